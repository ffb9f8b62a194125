// A routine's record, everything about it stated once as data: its
// signature, order of conversion, compute routine and parameters, the checks
// its compute routine relies on, how its work grows and whether it reads the
// call's settings.  From it prepare() (plan.cpp) derives, at the first call,
// the parser format and keywords, every message and the bounds of each
// array, and plan.cpp the routine's line in the module doc and its
// documentation; the call path (protocol.cpp) runs a call from that plan.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "../compute/common/context.h"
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

// Calls the compute routine `compute` with the addresses of its parameters,
// in its own order, and the call's settings (threads, SIMD path, plain loops,
// cancellation).
typedef void (*Thunk)(void* compute, void* const* params, const ploxen::Context& ctx);

// A thunk and the kinds of its parameters, made from the compute routine's
// own type, so that a signature cannot hand a routine an argument of the
// wrong kind: prepare() checks each named parameter against its letter.
struct ThunkInfo {
    Thunk run;
    const char* codes;  // per parameter: D/I input array, E/J output array ('d'/'i'),
                        // f float, n int or dimension, r/q scalar output ('d'/'i')
};

namespace thunk_detail {

template <class T>
struct Param;
#define PLOXEN_PARAM(type, letter, expr)          \
    template <>                                   \
    struct Param<type> {                          \
        static constexpr char code = letter;      \
        static type get(void* p) { return expr; } \
    }
PLOXEN_PARAM(const double*, 'D', static_cast<const double*>(p));
PLOXEN_PARAM(const int*, 'I', static_cast<const int*>(p));
PLOXEN_PARAM(double*, 'E', static_cast<double*>(p));
PLOXEN_PARAM(int*, 'J', static_cast<int*>(p));
PLOXEN_PARAM(const double&, 'f', *static_cast<const double*>(p));
PLOXEN_PARAM(const int&, 'n', *static_cast<const int*>(p));
PLOXEN_PARAM(double&, 'r', *static_cast<double*>(p));
PLOXEN_PARAM(int&, 'q', *static_cast<int*>(p));
#undef PLOXEN_PARAM

template <class F>
struct Of;
template <class... A>
struct Of<void(A...)> {
    typedef std::tuple<A...> Types;
    static constexpr std::size_t n = sizeof...(A) - 1;  // all but the trailing Context
    static_assert(
        std::is_same<typename std::tuple_element<n, Types>::type, const ploxen::Context&>::value,
        "a compute routine ends with its Context");

    template <std::size_t... K>
    static void call(void* f, void* const* p, const ploxen::Context& x, std::index_sequence<K...>) {
        reinterpret_cast<void (*)(A...)>(f)(
            Param<typename std::tuple_element<K, Types>::type>::get(p[K])..., x);
    }
    static void run(void* f, void* const* p, const ploxen::Context& x) {
        call(f, p, x, std::make_index_sequence<n>{});
    }
    template <std::size_t... K>
    static const char* codes(std::index_sequence<K...>) {
        static const char c[] = {Param<typename std::tuple_element<K, Types>::type>::code..., '\0'};
        return c;
    }
};

}  // namespace thunk_detail

// The thunk of a compute routine of type F, e.g. thunk_for<decltype(ploxen::chisq_cc)>().
template <class F>
ThunkInfo thunk_for() {
    typedef thunk_detail::Of<F> O;
    return ThunkInfo{&O::run, O::codes(std::make_index_sequence<O::n>{})};
}

// The work of a call: the product of dimension arguments, over the pairs of
// two sets (or of one set with itself), or a single pass over one set.
struct Work {
    const char* of[2] = {nullptr, nullptr};  // of[1] nullptr: a single pass over of[0]
    bool single_pass() const { return of[1] == nullptr; }
};

struct Signature {
    const char* name;
    std::vector<Arg> args;             // signature order; outputs anywhere
    std::vector<const char*> results;  // the "Return objects:" order
    std::vector<const char*> order;    // order of conversion
    std::vector<const char*> params;   // the compute routine's parameters, in its order
    ThunkInfo thunk;
    std::vector<const char*> three_columns;  // coordinate arrays the routine reads 3 axes of
    int atom_base = 0;                       // 0 or 1: how atom lists number the rows of cc
    std::vector<AtomList> atom_lists;
    // How the call's work grows with its dimension arguments: whether the
    // lock is released and Ctrl-C watched follows from it.
    Work work;
    // False for a compute routine that ignores its Context (one plain loop,
    // no threads): its calls skip reading the environment.
    bool reads_settings = true;

    // Derived once by prepare(), at the first call (most programs call a few
    // of the routines, and import stays cheap).
    std::string texts;                  // the arena the texts below point into
    const char* format = nullptr;       // the parser's format
    std::vector<const char*> messages;  // per argument: conversion failure text
    std::vector<const char*> checks;    // per argument: check text of a dimension
    mutable std::string doc;            // routine_doc() builds it when first asked
    std::vector<char*> kwlist;
    struct Parsed;  // defaults and bounds in the form the engine evaluates
    std::shared_ptr<const Parsed> parsed;
};

// Fills in the derived members unless they are there; returns false (with
// SystemError) if the signature is malformed, a programming error that the
// first call of the routine meets (the tests call every routine).
bool prepare(Signature& sig);

// Appends the routine's line of the module documentation, with its newline.
void append_module_doc_line(std::string& doc, const Signature& sig);

// The routine's documentation ("Function signature: ..."), built when first
// asked for; call it with the interpreter lock held.
const std::string& routine_doc(const Signature& sig);

// Runs one call of the routine through the protocol: with an argument tuple
// and keyword dictionary (or nullptr), or with the interpreter's argument
// array of nargs positional values followed by the values of the keywords
// named in kwnames (or nullptr).
PyObject* run_call(const Signature& sig, PyObject* args, PyObject* kwds, void* compute);
PyObject* run_vectorcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, void* compute);

}  // namespace ploxen_binding
