// A routine's signature, stated once as data.  The protocol engine derives
// from it the parser format and keywords, every message, the bounds of each
// array, the documentation text and the routine's line in the module doc.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../compute/context.h"
#include "python.h"

namespace ploxen_binding {

enum class Kind {
    float_arg,   // "input float"
    int_arg,     // "input int"
    array_in,    // "input rank-r array(...)"
    dimension,   // optional int with a default taken from an array's bounds
    hidden_out,  // array made by the wrapper and returned
    scalar_out,  // number returned
};

enum class Elem { d, i };

struct Arg {
    const char* name;
    Kind kind;
    Elem elem;
    std::vector<const char*> bounds;  // arrays: "natm", "3", "10 * natm", "natm1*natm2"
    const char* default_;             // dimensions: "shape(cc0,0)" or "len(atmseq)"
};

Arg float_arg(const char* name);
Arg int_arg(const char* name);
Arg array_in(const char* name, Elem elem, std::vector<const char*> bounds);
Arg dimension(const char* name, const char* default_);
Arg hidden_out(const char* name, Elem elem, std::vector<const char*> bounds);
Arg scalar_out(const char* name, Elem elem);

// Atom numbers that must name rows of the coordinates before the compute
// routine may index with them.
enum class AtomListEnd {
    none,           // every entry up to the count
    first_nonpos,   // the list ends at its first entry <= 0
    skip_negative,  // negative entries name no atom and are not checked
};
struct AtomList {
    const char* array;
    const char* count;  // the dimension argument giving the used length
    AtomListEnd end;
};

class Call;
// Calls the compute routine with the converted arguments and the call's
// settings (threads, SIMD path, plain loops, cancellation).
typedef void (*Thunk)(void* compute, Call& call, const ploxen::Context& ctx);

struct Signature {
    const char* name;
    std::vector<Arg> args;             // signature order; outputs anywhere
    std::vector<const char*> results;  // the "Return objects:" order
    std::vector<const char*> order;    // order of conversion
    Thunk thunk;
    std::vector<const char*> three_columns;  // coordinate arrays the routine reads 3 axes of
    int atom_base = 0;                       // 0 or 1: how atom lists number the rows of cc
    std::vector<AtomList> atom_lists;

    // Derived once by prepare().
    std::string format, doc, module_doc_line;
    std::vector<std::string> messages;  // per argument: conversion failure text
    std::vector<std::string> checks;    // per argument: check text of a dimension
    std::vector<char*> kwlist;
    struct Parsed;  // defaults and bounds in the form the engine evaluates
    std::shared_ptr<const Parsed> parsed;
};

// Fills in the derived members; returns false (with an exception) if the
// signature is malformed, which is a programming error caught on import.
bool prepare(Signature& sig);

// Runs one call of the routine through the protocol.
PyObject* run_call(const Signature& sig, PyObject* args, PyObject* kwds, void* compute);

// What a thunk sees: the converted arguments by name, typed as the compute
// routine takes them.
class Call {
  public:
    virtual const double* in_d(const char* name) = 0;
    virtual const int* in_i(const char* name) = 0;
    virtual double* out_d(const char* name) = 0;
    virtual int* out_i(const char* name) = 0;
    virtual const double& f(const char* name) = 0;  // float argument
    virtual const int& n(const char* name) = 0;     // int or dimension argument
    virtual double& rd(const char* name) = 0;       // float result
    virtual int& ri(const char* name) = 0;          // int result

  protected:
    ~Call() = default;
};

}  // namespace ploxen_binding
