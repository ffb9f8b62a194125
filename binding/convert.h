// Conversions of call arguments: scalars to a 64-bit float or a 32-bit int,
// arrays to column-major arrays of the element type a compute routine needs.
#pragma once

#include "python.h"

namespace ploxen_binding {

// The exception class ploxen.error (set once by module init).
extern PyObject* ploxen_error;

// Each writes the value and returns 1, or returns 0 with an exception set
// whose text is `message` (the type is that of the conversion's own failure,
// else ploxen.error).
int double_from_pyobj(double* v, PyObject* obj, const char* message);
int int_from_pyobj(int* v, PyObject* obj, const char* message);

enum class Intent { in, hidden_out };

// Converts `obj` to a column-major array of `type_num` and rank `rank`,
// filling the free (negative) entries of `dims` with the bounds found.
// Returns a new reference, or nullptr: with an exception set, or without one
// when the dimension rules refused the argument (after one line on stderr).
// For Intent::hidden_out `obj` is ignored and a new zero-filled array made.
// For 'i', values that do not fit a 32-bit int, however the object holds
// them (wider or float elements, Python integers, objects), raise
// OverflowError with `overflow_message`; 32-bit unsigned ones are read as
// signed.  *fresh tells whether the array is a new one that this call made
// and no one else can reach (else it may be, or wrap, the caller's memory).
PyObject* array_from_pyobj(int type_num, npy_intp* dims, int rank, Intent intent, PyObject* obj,
                           const char* overflow_message, bool* fresh);

}  // namespace ploxen_binding
