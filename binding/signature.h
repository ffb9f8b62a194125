// A routine's record, everything about it stated once as data: its
// signature, order of conversion, compute routine and parameters, the checks
// its compute routine relies on, how its work grows and whether it reads the
// call's settings.  The records are constants, built and checked by the
// compiler along with the module's documentation (routines.cpp).  From a
// record prepare() (plan.cpp) derives, at the first call, the parser format
// and keywords, every message and the bounds of each array, and plan.cpp the
// routine's documentation; the call path (protocol.cpp) runs a call from
// that plan.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "../compute/common/context.h"
#include "python.h"

namespace ploxen_binding {

// At most this many arguments per routine: the parser call fills as many
// slots.
const int max_args = 20;

// The records are constants that the compiler builds, and hold no address:
// loading the module runs no code for them, allocates nothing and relocates
// nothing in them, so their pages are read from the file when first used.
// Their lists and texts are held in place.

// Up to N entries; an entry beyond N makes a record fail to compile.
template <class T, std::size_t N>
struct Few {
    T items[N] = {};
    std::size_t count = 0;

    constexpr Few() = default;
    constexpr Few(std::initializer_list<T> list) {
        for (const T& x : list) push_back(x);
    }
    constexpr void push_back(const T& x) { items[count++] = x; }
    constexpr std::size_t size() const { return count; }
    constexpr bool empty() const { return count == 0; }
    constexpr const T* begin() const { return items; }
    constexpr const T* end() const { return items + count; }
    constexpr const T& operator[](std::size_t k) const { return items[k]; }
};

// A text of up to N - 1 characters, e.g. a name: a longer one makes a record
// fail to compile.  It reads as the C string it holds.
template <std::size_t N>
struct Text {
    char text[N] = {};

    constexpr Text() = default;
    template <std::size_t M>
    constexpr Text(
        const char (&s)[M]) {  // NOLINT(google-explicit-constructor): written as literals
        static_assert(M <= N, "a record's text is longer than its field");
        for (std::size_t k = 0; k < M; ++k) text[k] = s[k];
    }
    constexpr operator const char*() const { return text; }  // NOLINT
    constexpr const char* c_str() const { return text; }
    constexpr bool empty() const { return text[0] == '\0'; }
};

template <std::size_t N>
std::string operator+(std::string left, const Text<N>& right) {
    return left += right.text;
}

typedef Text<8> Name;   // an argument's name: "natm1"
typedef Text<16> Expr;  // a bound or default: "natm1*natm2", "shape(cc1,0)"

enum class Kind {
    float_arg,   // "input float"
    int_arg,     // "input int"
    array_in,    // "input rank-r array(...)"
    dimension,   // optional int with a default taken from an array's bounds
    hidden_out,  // array made by the wrapper and returned
    scalar_out,  // number returned
};

enum class Elem { d, i };

typedef Few<Expr, 2> Bounds;  // arrays: "natm", "3", "10 * natm", "natm1*natm2"

struct Arg {
    Name name;
    Kind kind = Kind::float_arg;
    Elem elem = Elem::d;
    Bounds bounds;
    Expr default_;  // dimensions: "shape(cc0,0)" or "len(atmseq)"
};

constexpr Arg float_arg(Name name) {
    return Arg{name, Kind::float_arg, Elem::d, {}, {}};
}
constexpr Arg int_arg(Name name) {
    return Arg{name, Kind::int_arg, Elem::i, {}, {}};
}
constexpr Arg array_in(Name name, Elem elem, Bounds bounds) {
    return Arg{name, Kind::array_in, elem, bounds, {}};
}
constexpr Arg dimension(Name name, Expr default_) {
    return Arg{name, Kind::dimension, Elem::i, {}, default_};
}
constexpr Arg hidden_out(Name name, Elem elem, Bounds bounds) {
    return Arg{name, Kind::hidden_out, elem, bounds, {}};
}
constexpr Arg scalar_out(Name name, Elem elem) {
    return Arg{name, Kind::scalar_out, elem, {}, {}};
}

// Atom numbers that must name rows of the coordinates before the compute
// routine may index with them.
enum class AtomListEnd {
    none,           // every entry up to the count
    first_nonpos,   // the list ends at its first entry <= 0
    skip_negative,  // negative entries name no atom and are not checked
};
struct AtomList {
    Name array;
    Name count;  // the dimension argument giving the used length
    AtomListEnd end = AtomListEnd::none;
};

// Calls the compute routine `compute` with the addresses of its parameters,
// in its own order, and the call's settings (threads, SIMD path, plain loops,
// cancellation).
typedef void (*Thunk)(void* compute, void* const* params, const ploxen::Context& ctx);

// The kinds of a compute routine's parameters, a letter each, made from its
// own type, so that a signature cannot hand a routine an argument of the
// wrong kind: prepare() checks each named parameter against its letter.
// D/I input array, E/J output array ('d'/'i'), f float, n int or dimension,
// r/q scalar output ('d'/'i').
typedef Text<max_args + 1> ParamCodes;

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
};

template <class Types, std::size_t... K>
constexpr ParamCodes codes(std::index_sequence<K...>) {
    return ParamCodes({Param<typename std::tuple_element<K, Types>::type>::code..., '\0'});
}

}  // namespace thunk_detail

// The thunk of a compute routine of type F, e.g. thunk_for<decltype(ploxen::chisq_cc)>(),
// and the letters of its parameters.
template <class F>
constexpr Thunk thunk_for() {
    return &thunk_detail::Of<F>::run;
}
template <class F>
constexpr ParamCodes param_codes() {
    typedef thunk_detail::Of<F> O;
    return thunk_detail::codes<typename O::Types>(std::make_index_sequence<O::n>{});
}

// The work of a call: the product of dimension arguments, over the pairs of
// two sets (or of one set with itself), or a single pass over one set.
struct Work {
    Name of[2];  // of[1] empty: a single pass over of[0]
    constexpr bool single_pass() const { return of[1].empty(); }
};

struct Signature {
    Text<24> name;
    Few<Arg, max_args> args;     // signature order; outputs anywhere
    Few<Name, 4> results;        // the "Return objects:" order
    Few<Name, max_args> order;   // order of conversion
    Few<Name, max_args> params;  // the compute routine's parameters, in its order
    ParamCodes codes;            // the letters of those parameters (param_codes)
    Few<Name, 2> three_columns;  // coordinate arrays the routine reads 3 axes of
    int atom_base = 0;           // 0 or 1: how atom lists number the rows of cc
    Few<AtomList, 3> atom_lists;
    // How the call's work grows with its dimension arguments: whether the
    // lock is released and Ctrl-C watched follows from it.
    Work work;
    // False for a compute routine that ignores its Context (one plain loop,
    // no threads): its calls skip reading the environment.
    bool reads_settings = true;

    // Derived by prepare() at the first call (most programs call a few of
    // the routines, and import stays cheap): the plan, the parser's format
    // and keywords, every message.  Kept for the life of the process.  (Set
    // only then: loading the module writes nothing into a record.)
    struct Parsed;
    mutable const Parsed* parsed = nullptr;
    mutable const std::string* doc = nullptr;  // routine_doc() builds it when first asked
};

// Fills in the derived members unless they are there; returns false (with
// SystemError) if the signature is malformed, a programming error that the
// first call of the routine meets (the tests call every routine).
bool prepare(const Signature& sig);

// The routine's documentation ("Function signature: ..."), built when first
// asked for; call it with the interpreter lock held.
const std::string& routine_doc(const Signature& sig);

// Runs one call of the routine through the protocol: with an argument tuple
// and keyword dictionary (or nullptr), or with the interpreter's argument
// array of nargs positional values followed by the values of the keywords
// named in kwnames (or nullptr).
// `thunk` calls the routine's compute routine `compute`.
PyObject* run_call(const Signature& sig, Thunk thunk, PyObject* args, PyObject* kwds,
                   void* compute);
PyObject* run_vectorcall(const Signature& sig, Thunk thunk, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, void* compute);

}  // namespace ploxen_binding
