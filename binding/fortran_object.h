// The routine object: what the module holds under each routine's name.  Its
// type is called "fortran", the name callers of this module have always seen.
#pragma once

#include "signature.h"

namespace ploxen_binding {

// The wrapper of a routine: (routine object, args, kwargs, compute routine).
typedef PyObject* (*fortranfunc)(PyObject*, PyObject*, PyObject*, void*);

// One entry of the routine table.
struct FortranDataDef {
    const char* name;      // key in the module dictionary; nullptr ends the table
    int rank;              // -1: a routine (the only kind this module has)
    void* data;            // the compute routine
    fortranfunc func;      // its wrapper
    const Signature* sig;  // its signature, from which the documentation text comes
    Thunk thunk;           // calls the compute routine with the converted arguments
};

struct PyFortranObject {
    PyObject_HEAD int len;  // entries bound to the object, always 1
    FortranDataDef* defs;
    PyObject* dict;  // the object's own attributes (nullptr until first needed)
#if PLOXEN_VECTORCALL
    vectorcallfunc vectorcall;  // calls from the interpreter skip the argument tuple
#endif
};

extern PyTypeObject PyFortran_Type;

// A routine object bound to one table entry.
PyObject* PyFortranObject_NewAsAttr(FortranDataDef* def);

}  // namespace ploxen_binding
