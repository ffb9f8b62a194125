// The protocol engine: one call of any routine, driven by its signature.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "interrupt.h"
#include "pyref.h"
#include "settings.h"
#include "signature.h"

namespace ploxen_binding {

Arg float_arg(const char* name) {
    return Arg{name, Kind::float_arg, Elem::d, {}, nullptr};
}
Arg int_arg(const char* name) {
    return Arg{name, Kind::int_arg, Elem::i, {}, nullptr};
}
Arg array_in(const char* name, Elem elem, std::vector<const char*> bounds) {
    return Arg{name, Kind::array_in, elem, std::move(bounds), nullptr};
}
Arg dimension(const char* name, const char* default_) {
    return Arg{name, Kind::dimension, Elem::i, {}, default_};
}
Arg hidden_out(const char* name, Elem elem, std::vector<const char*> bounds) {
    return Arg{name, Kind::hidden_out, elem, std::move(bounds), nullptr};
}
Arg scalar_out(const char* name, Elem elem) {
    return Arg{name, Kind::scalar_out, elem, {}, nullptr};
}

namespace {

const int max_args = 20;

bool is_required(const Arg& a) {
    return a.kind == Kind::float_arg || a.kind == Kind::int_arg || a.kind == Kind::array_in;
}
bool is_parsed(const Arg& a) {
    return is_required(a) || a.kind == Kind::dimension;
}

int index_of(const Signature& sig, const char* name) {
    for (size_t i = 0; i < sig.args.size(); ++i)
        if (std::strcmp(name, sig.args[i].name) == 0) return static_cast<int>(i);
    return -1;
}
// The argument named by the n characters at text.
int index_of(const Signature& sig, const char* text, size_t n) {
    for (size_t i = 0; i < sig.args.size(); ++i)
        if (std::strncmp(text, sig.args[i].name, n) == 0 && sig.args[i].name[n] == '\0')
            return static_cast<int>(i);
    return -1;
}

// "shape(X,k)" or "len(X)": which array and which of its bounds.
struct DefaultRef {
    int array = -1;
    int axis = 0;
    bool is_len = false;
};

DefaultRef parse_default(const Signature& sig, const char* text) {
    DefaultRef ref;
    if (std::strncmp(text, "shape(", 6) == 0) {
        const char* comma = std::strchr(text, ',');
        if (comma == nullptr) return ref;
        ref.array = index_of(sig, text + 6, static_cast<size_t>(comma - text - 6));
        ref.axis = std::atoi(comma + 1);
    } else if (std::strncmp(text, "len(", 4) == 0) {
        const size_t n = std::strlen(text);
        if (n < 5) return ref;
        ref.array = index_of(sig, text + 4, n - 5);
        ref.is_len = true;
    }
    return ref;
}

// A bound is a product of literals and dimension arguments ("10 * natm").
struct Factor {
    long long literal;
    int dim;  // argument index, or -1 for a literal
};

std::vector<Factor> parse_bound(const Signature& sig, const char* text) {
    std::vector<Factor> factors;
    factors.reserve(2);
    const char* start = text;
    for (;;) {
        const char* star = std::strchr(start, '*');
        const char* stop = star != nullptr ? star : start + std::strlen(start);
        while (start < stop && *start == ' ') ++start;
        while (stop > start && stop[-1] == ' ') --stop;
        if (start < stop && *start >= '0' && *start <= '9')
            factors.push_back(Factor{std::atoll(start), -1});
        else
            factors.push_back(Factor{0, index_of(sig, start, static_cast<size_t>(stop - start))});
        if (star == nullptr) break;
        start = star + 1;
    }
    return factors;
}

}  // namespace

struct Signature::Parsed {
    std::vector<int> parser_slots;                         // argument index of each parser slot
    std::vector<PyObject*> keywords;                       // interned name of each parser slot
    int required = 0;                                      // parser slots that must be given
    std::vector<int> order;                                // order of conversion, as indices
    std::vector<DefaultRef> defaults;                      // per argument (dimensions)
    std::vector<std::vector<std::vector<Factor>>> bounds;  // per argument, per axis
    std::vector<std::vector<bool>> free;                   // per argument, per axis
    struct Axis {
        bool free;        // an input array's bound taken from its shape
        int dim;          // the bound is this dimension argument alone, or -1
        bool literal;     // the bound is the number `value`
        long long value;  // (else: a product, evaluated with an overflow check)
    };
    std::vector<std::vector<Axis>> axes;  // per argument, per axis
    std::vector<int> params;              // argument index of each parameter
    std::vector<int> results;             // argument index of each result
    std::vector<int> three_columns;
    struct List {
        int array, count;
        AtomListEnd end;
    };
    std::vector<List> lists;
    int natm = -1;           // the argument counting the rows that atom lists name
    int work[2] = {-1, -1};  // arguments whose product is the call's work
};

namespace {

const char* elem_char(Elem e) {
    return e == Elem::d ? "d" : "i";
}
int type_num(Elem e) {
    return e == Elem::d ? NPY_DOUBLE : NPY_INT;
}

std::string bounds_text(const Arg& a) {
    std::string s = "(";
    for (size_t k = 0; k < a.bounds.size(); ++k) s += (k ? "," : "") + std::string(a.bounds[k]);
    return s + ")";
}

std::string array_text(const Arg& a) {
    return "rank-" + std::to_string(a.bounds.size()) + " array('" + elem_char(a.elem) +
           "') with bounds " + bounds_text(a);
}

// Call-owned ints: inline for the short lists of small calls.
class IntBuffer {
  public:
    int* get(size_t n) {
        if (n <= sizeof(local_) / sizeof(local_[0])) return local_;
        heap_.reset(new int[n]);
        return heap_.get();
    }

  private:
    int local_[64];
    std::unique_ptr<int[]> heap_;
};

// Per-call state of one argument.
struct Slot {
    PyObject* given;  // owned: the argument, held while any Python code can run
    PyObject* array;  // owned: the converted array or hidden output
    bool fresh;       // the array is a new one, made by this call for itself
    const int* ints;  // a call-owned copy of an atom list, if one was made
    double d;
    int i;
    npy_intp dims[2];
};

// The per-call state, on the stack: only the signature's own slots are set.
class CallState {
  public:
    // All zero: no object, no copy, scalar outputs 0 (each bound is set
    // before it is read).
    explicit CallState(int n) : n_(n) { std::memset(slots_, 0, sizeof(Slot) * n); }
    ~CallState() {
        for (int k = 0; k < n_; ++k) {
            Py_XDECREF(slots_[k].array);
            Py_XDECREF(slots_[k].given);
        }
    }
    CallState(const CallState&) = delete;
    CallState& operator=(const CallState&) = delete;

    Slot& at(int i) { return slots_[i]; }
    // Elements of the largest array of the call: a measure of its work.
    long long largest_array() const {
        long long most = 0;
        for (int k = 0; k < n_; ++k) {
            if (slots_[k].array == nullptr) continue;
            const long long size = PyArray_SIZE(reinterpret_cast<PyArrayObject*>(slots_[k].array));
            if (size > most) most = size;
        }
        return most;
    }
    IntBuffer& buffer(size_t k) { return buffers_[k]; }
    void* data(int i) {
        const Slot& s = slots_[i];
        if (s.ints != nullptr) return const_cast<int*>(s.ints);
        return PyArray_DATA(reinterpret_cast<PyArrayObject*>(s.array));
    }

  private:
    int n_;
    Slot slots_[max_args];
    IntBuffer buffers_[3];
};

void set_error(const char* text) {
    PyErr_SetString(ploxen_error, text);
}
void set_error(const std::string& text) {
    set_error(text.c_str());
}

// Evaluates a bound of an array from the dimension arguments settled so far,
// in 32 bits as the compute routines take it.  False, with ploxen.error, when
// the product does not fit; only then are the values formatted.
bool eval_bound(const Signature& sig, CallState& st, int array, int axis, npy_intp& out) {
    const std::vector<Factor>& factors = sig.parsed->bounds[array][axis];
    long long value = 1;
    bool overflow = false;
    for (const Factor& f : factors) {
        const long long v = f.dim < 0 ? f.literal : st.at(f.dim).i;
        if (__builtin_mul_overflow(value, v, &value) || value > INT_MAX || value < INT_MIN)
            overflow = true;
    }
    if (overflow) {
        std::string values;
        for (const Factor& f : factors)
            values += (values.empty() ? "" : "*") +
                      std::to_string(f.dim < 0 ? f.literal : st.at(f.dim).i);
        set_error(std::string(sig.name) + ": " + sig.args[array].bounds[axis] + " (" + values +
                  ") exceeds 2147483647");
        return false;
    }
    out = static_cast<npy_intp>(value);
    return true;
}

bool convert_array(const Signature& sig, CallState& st, int idx, Intent intent) {
    const Arg& a = sig.args[idx];
    Slot& s = st.at(idx);
    const int rank = static_cast<int>(a.bounds.size());
    const std::vector<Signature::Parsed::Axis>& axes = sig.parsed->axes[idx];
    for (int k = 0; k < rank; ++k) {
        const Signature::Parsed::Axis& ax = axes[k];
        if (intent == Intent::in && ax.free) {
            s.dims[k] = -1;
        } else if (ax.literal) {
            s.dims[k] = static_cast<npy_intp>(ax.value);
        } else if (ax.dim >= 0) {
            s.dims[k] = st.at(ax.dim).i;
        } else if (!eval_bound(sig, st, idx, k, s.dims[k])) {
            return false;
        }
    }
    PyObject* obj = s.given != nullptr ? s.given : Py_None;
    s.array =
        array_from_pyobj(type_num(a.elem), s.dims, rank, intent, obj, sig.messages[idx], &s.fresh);
    if (s.array == nullptr) {
        if (!PyErr_Occurred()) set_error(sig.messages[idx]);
        return false;
    }
    return true;
}

bool settle_dimension(const Signature& sig, CallState& st, int idx) {
    const Arg& a = sig.args[idx];
    Slot& s = st.at(idx);
    const DefaultRef& ref = sig.parsed->defaults[idx];
    const npy_intp bound = st.at(ref.array).dims[ref.axis];
    if (s.given == nullptr || s.given == Py_None) {
        // The compute routines count in 32 bits: a longer array must not
        // wrap into a small or negative count.
        if (bound > INT_MAX) {
            set_error(std::string(sig.name) + ": " + a.default_ + " (" +
                      std::to_string(static_cast<long long>(bound)) + ") exceeds 2147483647");
            return false;
        }
        s.i = static_cast<int>(bound);
    } else if (!int_from_pyobj(&s.i, s.given, sig.messages[idx])) {
        return false;
    }
    const bool ok = ref.is_len ? bound >= s.i : bound == s.i;
    if (!ok) {
        char text[512];
        std::snprintf(text, sizeof text, "%s: %s:%s=%d", sig.checks[idx], sig.name, a.name, s.i);
        set_error(text);
        return false;
    }
    return true;
}

bool process(const Signature& sig, CallState& st, int idx) {
    const Arg& a = sig.args[idx];
    Slot& s = st.at(idx);
    switch (a.kind) {
        case Kind::float_arg:
            return double_from_pyobj(&s.d, s.given, sig.messages[idx]) == 1;
        case Kind::int_arg:
            return int_from_pyobj(&s.i, s.given, sig.messages[idx]) == 1;
        case Kind::array_in:
            return convert_array(sig, st, idx, Intent::in);
        case Kind::dimension:
            return settle_dimension(sig, st, idx);
        case Kind::hidden_out:
            return convert_array(sig, st, idx, Intent::hidden_out);
        case Kind::scalar_out:
            return true;
    }
    return false;
}

// What the compute routines cannot check themselves: three axes present, and
// atom numbers that name rows, so no access falls outside an array.
bool validate(const Signature& sig, CallState& st) {
    const Signature::Parsed& p = *sig.parsed;
    for (int idx : p.three_columns) {
        const npy_intp columns = st.at(idx).dims[1];
        if (columns < 3) {
            set_error(std::string(sig.name) + ": " + sig.args[idx].name + " has " +
                      std::to_string(static_cast<long long>(columns)) + " columns, 3 are needed");
            return false;
        }
    }
    if (p.lists.empty()) return true;
    const int natm = st.at(p.natm).i;
    const long long lo = sig.atom_base, hi = static_cast<long long>(natm) - 1 + sig.atom_base;
    for (size_t n = 0; n < p.lists.size(); ++n) {
        const Signature::Parsed::List& list = p.lists[n];
        const int count = st.at(list.count).i;
        Slot& s = st.at(list.array);
        const int* v = static_cast<const int*>(st.data(list.array));
        if (!s.fresh && count > 0) {
            // The caller's memory (its array, or NumPy's view of its buffer):
            // another thread may change it at any time, so the compute
            // routine gets the values checked here, read once.
            int* copy = st.buffer(n).get(static_cast<size_t>(count));
            std::memcpy(copy, v, static_cast<size_t>(count) * sizeof(int));
            s.ints = v = copy;
        }
        for (int k = 0; k < count; ++k) {
            if (list.end == AtomListEnd::first_nonpos && v[k] <= 0) break;
            if (list.end == AtomListEnd::skip_negative && v[k] < 0) continue;
            if (v[k] < lo || v[k] > hi) {
                char text[256];
                std::snprintf(text, sizeof text, "%s: %s[%d]=%d is not an atom number (%lld..%lld)",
                              sig.name, sig.args[list.array].name, k, v[k], lo, hi);
                set_error(text);
                return false;
            }
        }
    }
    return true;
}

PyObject* int_object(int v) {
#if PLOXEN_PY3
    return PyLong_FromLong(v);
#else
    return PyInt_FromLong(v);
#endif
}

PyObject* result_object(const Signature& sig, CallState& st, int idx) {
    const Arg& a = sig.args[idx];
    Slot& s = st.at(idx);
    if (a.kind == Kind::hidden_out) {
        PyObject* array = s.array;
        s.array = nullptr;
        return array;
    }
    return a.elem == Elem::d ? PyFloat_FromDouble(s.d) : int_object(s.i);
}

PyObject* build_result(const Signature& sig, CallState& st) {
    const std::vector<int>& results = sig.parsed->results;
    if (results.size() == 1) return result_object(sig, st, results[0]);
    PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(results.size())));
    if (!tuple) return nullptr;
    for (size_t k = 0; k < results.size(); ++k) {
        PyObject* item = result_object(sig, st, results[k]);
        if (item == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(k), item);
    }
    return tuple.release();
}

// The arguments of one call, as either calling convention hands them over.
struct Arguments {
    PyObject* const* items;  // the positional values, then (vectorcall) the keyword values
    Py_ssize_t nargs;
    PyObject* kwnames;  // vectorcall: the keywords' names, or nullptr
    PyObject* kwds;     // tuple call: the keyword dictionary, or nullptr
    PyObject* tuple;    // tuple call: the argument tuple, else nullptr
};

// Runs the interpreter's parser, whose TypeError texts the caller sees; a
// vectorcall's arguments are first put into a tuple and a dictionary.
bool parse_fully(const Signature& sig, const Arguments& in, PyObject** given) {
    PyRef tuple, dict;
    PyObject* args = in.tuple;
    PyObject* kwds = in.kwds;
    if (args == nullptr) {
        tuple = PyRef(PyTuple_New(in.nargs));
        if (!tuple) return false;
        for (Py_ssize_t k = 0; k < in.nargs; ++k) {
            Py_INCREF(in.items[k]);
            PyTuple_SET_ITEM(tuple.get(), k, in.items[k]);
        }
        if (in.kwnames != nullptr) {
            dict = PyRef(PyDict_New());
            if (!dict) return false;
            for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(in.kwnames); ++j)
                if (PyDict_SetItem(dict.get(), PyTuple_GET_ITEM(in.kwnames, j),
                                   in.items[in.nargs + j]) != 0)
                    return false;
        }
        args = tuple.get();
        kwds = dict.get();
    }
    // One parser call serves every signature: the parser fills as many
    // pointers as the format names and ignores the rest.  The values stay
    // alive after the tuple and dictionary go: the caller holds them until
    // parse() takes references of its own.
    for (int k = 0; k < max_args; ++k) given[k] = nullptr;
    return PyArg_ParseTupleAndKeywords(
               args, kwds, sig.format, const_cast<char**>(sig.kwlist.data()), &given[0], &given[1],
               &given[2], &given[3], &given[4], &given[5], &given[6], &given[7], &given[8],
               &given[9], &given[10], &given[11], &given[12], &given[13], &given[14], &given[15],
               &given[16], &given[17], &given[18], &given[19]) != 0;
}

// Takes the arguments into their slots.  Positional arguments and keywords
// that each name a free slot are taken directly; anything else (too many or
// too few arguments, an unknown keyword, one given twice) goes to the
// interpreter's parser.
bool parse(const Signature& sig, const Arguments& in, CallState& st) {
    const Signature::Parsed& p = *sig.parsed;
    const Py_ssize_t slots = static_cast<Py_ssize_t>(p.parser_slots.size());
    const Py_ssize_t nargs = in.nargs;
    PyObject* given[max_args];
    bool direct = nargs <= slots;
    if (direct) {
        for (Py_ssize_t k = 0; k < nargs; ++k) given[k] = in.items[k];
        for (Py_ssize_t k = nargs; k < slots; ++k) given[k] = nullptr;
        if (in.kwnames != nullptr) {
            const Py_ssize_t nkw = PyTuple_GET_SIZE(in.kwnames);
            for (Py_ssize_t j = 0; direct && j < nkw; ++j) {
                // Keyword names in calls are interned, as ours are: identity
                // finds them; any other name takes the parser's way.
                PyObject* name = PyTuple_GET_ITEM(in.kwnames, j);
                Py_ssize_t k = nargs;
                while (k < slots && p.keywords[k] != name) ++k;
                direct = k < slots && given[k] == nullptr;
                if (direct) given[k] = in.items[nargs + j];
            }
        } else if (in.kwds != nullptr) {
            const Py_ssize_t nkw = PyDict_Size(in.kwds);
            Py_ssize_t found = 0;
            for (Py_ssize_t k = nargs; k < slots && found < nkw; ++k) {
                given[k] = PyDict_GetItem(in.kwds, p.keywords[k]);
                if (given[k] != nullptr) ++found;
            }
            direct = found == nkw;
        }
        for (int k = 0; direct && k < p.required; ++k) direct = given[k] != nullptr;
    }
    if (!direct && !parse_fully(sig, in, given)) return false;
    // Strong references from here on: a conversion may run the caller's code
    // (__float__, __array__), which may drop the caller's own, as when it
    // clears the dictionary that Python 2.7 passes for f(**d).
    for (Py_ssize_t k = 0; k < slots; ++k) {
        Py_XINCREF(given[k]);
        st.at(p.parser_slots[k]).given = given[k];
    }
    return true;
}

// Releasing and retaking the interpreter lock costs about as much as a small
// call; it pays only when another thread can use the time.  A call whose work
// (pairs of atoms, or atoms) reaches this runs with the lock released.
// (bench/lock_release.py builds with other values to measure it.)
#ifndef PLOXEN_RELEASE_THRESHOLD
#define PLOXEN_RELEASE_THRESHOLD (1LL << 15)
#endif
const long long release_threshold = PLOXEN_RELEASE_THRESHOLD;

bool worth_releasing(const Signature& sig, CallState& st) {
    const int* w = sig.parsed->work;
    if (w[0] < 0) return true;
    long long work = st.at(w[0]).i;
    if (w[1] >= 0) work *= st.at(w[1]).i;
    return work >= release_threshold;
}

// The one place where a compute routine runs.  The compute layer never
// touches Python, so other threads may run meanwhile.
void run_compute(const Signature& sig, void* compute, void* const* params,
                 const ploxen::Context& ctx, bool release_lock) {
    if (release_lock) {
        Py_BEGIN_ALLOW_THREADS sig.thunk.run(compute, params, ctx);
        Py_END_ALLOW_THREADS
    } else {
        sig.thunk.run(compute, params, ctx);
    }
}

}  // namespace

namespace {

int arg_index(const Signature& sig, const char* name) {
    return name == nullptr ? -1 : index_of(sig, name);
}

// The letter of thunk_for() that an argument of this kind and type takes.
char param_code(const Arg& a) {
    const bool dbl = a.elem == Elem::d;
    switch (a.kind) {
        case Kind::float_arg:
            return 'f';
        case Kind::int_arg:
        case Kind::dimension:
            return 'n';
        case Kind::array_in:
            return dbl ? 'D' : 'I';
        case Kind::hidden_out:
            return dbl ? 'E' : 'J';
        case Kind::scalar_out:
            return dbl ? 'r' : 'q';
    }
    return '?';
}

// The per-call plan: argument names resolved to slot indices once, and the
// thunk's parameters checked against the arguments they name.
bool plan_signature(const Signature& sig, Signature::Parsed& parsed) {
    const std::string codes = sig.thunk.codes;
    if (codes.size() != sig.params.size() || codes.size() > static_cast<size_t>(max_args)) {
        PyErr_Format(PyExc_SystemError, "%s: %d parameters named, the routine takes %d", sig.name,
                     static_cast<int>(sig.params.size()), static_cast<int>(codes.size()));
        return false;
    }
    for (size_t k = 0; k < sig.params.size(); ++k) {
        const int idx = arg_index(sig, sig.params[k]);
        if (idx < 0 || param_code(sig.args[idx]) != codes[k]) {
            PyErr_Format(PyExc_SystemError, "%s: parameter %d (%s) does not fit the routine",
                         sig.name, static_cast<int>(k), sig.params[k]);
            return false;
        }
        parsed.params.push_back(idx);
    }
    for (const char* name : sig.three_columns) parsed.three_columns.push_back(arg_index(sig, name));
    for (const AtomList& l : sig.atom_lists)
        parsed.lists.push_back({arg_index(sig, l.array), arg_index(sig, l.count), l.end});
    if (!sig.atom_lists.empty()) parsed.natm = arg_index(sig, "natm");
    for (int k = 0; k < 2; ++k) parsed.work[k] = arg_index(sig, sig.work[k]);
    for (int idx : parsed.three_columns)
        if (idx < 0) goto bad;
    for (const Signature::Parsed::List& l : parsed.lists)
        if (l.array < 0 || l.count < 0 || parsed.natm < 0) goto bad;
    if (sig.work[0] != nullptr && parsed.work[0] < 0) goto bad;
    if (sig.work[1] != nullptr && parsed.work[1] < 0) goto bad;
    for (int idx : parsed.parser_slots) {
        PyObject* name = intern_native(sig.args[idx].name);
        if (name == nullptr) return false;
        parsed.keywords.push_back(name);  // kept while the module lives
        if (is_required(sig.args[idx])) ++parsed.required;
    }
    return true;
bad:
    PyErr_Format(PyExc_SystemError, "%s: a check names an unknown argument", sig.name);
    return false;
}

// The evaluable form of a signature; false with SystemError if it names an
// argument it does not have.
bool parse_signature(const Signature& sig, Signature::Parsed& parsed) {
    const size_t n = sig.args.size();
    parsed.order.reserve(sig.order.size());
    parsed.parser_slots.reserve(n);
    parsed.keywords.reserve(n);
    parsed.defaults.reserve(n);
    parsed.bounds.reserve(n);
    parsed.free.reserve(n);
    parsed.axes.reserve(n);
    parsed.params.reserve(sig.params.size());
    parsed.results.reserve(sig.results.size());
    for (const char* o : sig.order) {
        parsed.order.push_back(index_of(sig, o));
        if (parsed.order.back() < 0) {
            PyErr_Format(PyExc_SystemError, "%s: unknown argument %s", sig.name, o);
            return false;
        }
    }
    for (size_t i = 0; i < sig.args.size(); ++i) {
        const Arg& a = sig.args[i];
        if (is_parsed(a)) parsed.parser_slots.push_back(static_cast<int>(i));
        DefaultRef ref;
        if (a.kind == Kind::dimension) {
            ref = parse_default(sig, a.default_);
            if (ref.array < 0) {
                PyErr_Format(PyExc_SystemError, "%s: bad default %s", sig.name, a.default_);
                return false;
            }
        }
        parsed.defaults.push_back(ref);
        parsed.bounds.emplace_back();
        parsed.bounds.back().reserve(a.bounds.size());
        for (size_t k = 0; k < a.bounds.size(); ++k) {
            parsed.bounds.back().push_back(parse_bound(sig, a.bounds[k]));
            for (const Factor& f : parsed.bounds.back().back()) {
                if (f.dim < 0 && f.literal == 0 && std::strcmp(a.bounds[k], "0") != 0) {
                    PyErr_Format(PyExc_SystemError, "%s: bad bound %s", sig.name, a.bounds[k]);
                    return false;
                }
            }
        }
    }
    // A bound is free when it is the dimension argument that defaults to this
    // very bound of this array: the array supplies it.
    for (size_t i = 0; i < sig.args.size(); ++i) {
        parsed.free.emplace_back();
        parsed.free.back().reserve(parsed.bounds[i].size());
        for (size_t k = 0; k < parsed.bounds[i].size(); ++k) {
            const std::vector<Factor>& f = parsed.bounds[i][k];
            const bool is_free = f.size() == 1 && f[0].dim >= 0 &&
                                 parsed.defaults[f[0].dim].array == static_cast<int>(i) &&
                                 parsed.defaults[f[0].dim].axis == static_cast<int>(k);
            parsed.free.back().push_back(is_free);
        }
    }
    for (size_t i = 0; i < sig.args.size(); ++i) {
        parsed.axes.emplace_back();
        parsed.axes.back().reserve(parsed.bounds[i].size());
        for (size_t k = 0; k < parsed.bounds[i].size(); ++k) {
            const std::vector<Factor>& f = parsed.bounds[i][k];
            Signature::Parsed::Axis ax{parsed.free[i][k], -1, false, 0};
            if (f.size() == 1 && f[0].dim >= 0) ax.dim = f[0].dim;
            if (f.size() == 1 && f[0].dim < 0 && f[0].literal <= INT_MAX) {
                ax.literal = true;
                ax.value = f[0].literal;
            }
            parsed.axes.back().push_back(ax);
        }
    }
    for (const char* r : sig.results) {
        parsed.results.push_back(index_of(sig, r));
        if (parsed.results.back() < 0) {
            PyErr_Format(PyExc_SystemError, "%s: unknown result %s", sig.name, r);
            return false;
        }
    }
    return plan_signature(sig, parsed);
}

}  // namespace

namespace {

// Appends the parts and a terminating NUL to the arena; returns where the
// text starts (an offset: the arena may still grow).
void append(std::string& arena, std::initializer_list<const char*> parts) {
    for (const char* p : parts) arena += p;
}
size_t put(std::string& arena, std::initializer_list<const char*> parts) {
    const size_t at = arena.size();
    append(arena, parts);
    arena += '\0';
    return at;
}

// "1st", "2nd", ... as the messages number arguments.
struct Ordinal {
    char text[16];
    explicit Ordinal(int n) {
        static const char* suffix[] = {"th", "st", "nd", "rd", "th", "th", "th", "th", "th", "th"};
        // At most max_args: two digits.
        char* t = text;
        if (n >= 10) *t++ = static_cast<char>('0' + n / 10 % 10);
        *t++ = static_cast<char>('0' + n % 10);
        std::memcpy(t, suffix[n % 10], 3);
    }
};

}  // namespace

bool prepare(Signature& sig) {
    if (sig.args.size() > static_cast<size_t>(max_args) || sig.atom_lists.size() > 3) {
        PyErr_Format(PyExc_SystemError, "%s: too many arguments", sig.name);
        return false;
    }
    auto parsed = std::make_shared<Signature::Parsed>();
    if (!parse_signature(sig, *parsed)) return false;

    // Every text a call may need, in one arena: import builds a dozen
    // signatures, and one allocation each keeps that cheap.
    std::string& arena = sig.texts;
    arena.clear();
    arena.reserve(2048);
    const size_t none = static_cast<size_t>(-1);
    size_t message_at[max_args], check_at[max_args];
    char format[2 * max_args + 2];
    int n_format = 0;
    int n_req = 0, n_opt = 0;
    sig.kwlist.clear();
    for (size_t i = 0; i < sig.args.size(); ++i) {
        const Arg& a = sig.args[i];
        message_at[i] = check_at[i] = none;
        if (is_parsed(a)) sig.kwlist.push_back(const_cast<char*>(a.name));
        if (is_required(a)) {
            const Ordinal ord(++n_req);
            format[n_format++] = 'O';
            if (a.kind == Kind::array_in) {
                message_at[i] =
                    put(arena, {"failed in converting ", ord.text, " argument `", a.name,
                                "' of ploxen.", sig.name, " to C/Fortran array"});
            } else {
                const char* type = a.kind == Kind::float_arg ? "double" : "int";
                message_at[i] = put(arena, {"ploxen.", sig.name, "() ", ord.text, " argument (",
                                            a.name, ") can't be converted to ", type});
            }
        } else if (a.kind == Kind::hidden_out) {
            message_at[i] = put(arena, {"failed in converting hidden `", a.name, "' of ploxen.",
                                        sig.name, " to C/Fortran array"});
        }
    }
    format[n_format++] = '|';
    for (size_t i = 0; i < sig.args.size(); ++i) {
        const Arg& a = sig.args[i];
        if (a.kind != Kind::dimension) continue;
        const Ordinal ord(++n_opt);
        format[n_format++] = 'O';
        message_at[i] = put(arena, {"ploxen.", sig.name, "() ", ord.text, " keyword (", a.name,
                                    ") can't be converted to int"});
        const char* op = parsed->defaults[i].is_len ? ">=" : "==";
        check_at[i] = put(
            arena, {"(", a.default_, op, a.name, ") failed for ", ord.text, " keyword ", a.name});
    }
    format[n_format] = '\0';
    sig.kwlist.push_back(nullptr);
    const size_t format_at = put(arena, {format, ":ploxen.", sig.name});
    // The routine's line of the module doc.
    const size_t line_at = arena.size();
    arena += "  ";
    for (size_t k = 0; k < sig.results.size(); ++k) {
        if (k) arena += ',';
        arena += sig.results[k];
    }
    append(arena, {" = ", sig.name, "("});
    bool first = true;
    for (const Arg& a : sig.args) {
        if (!is_required(a)) continue;
        if (!first) arena += ',';
        arena += a.name;
        first = false;
    }
    for (const Arg& a : sig.args)
        if (a.kind == Kind::dimension) append(arena, {",", a.name, "=", a.default_});
    put(arena, {")"});

    const char* base = arena.c_str();
    sig.messages.assign(sig.args.size(), nullptr);
    sig.checks.assign(sig.args.size(), nullptr);
    for (size_t i = 0; i < sig.args.size(); ++i) {
        if (message_at[i] != none) sig.messages[i] = base + message_at[i];
        if (check_at[i] != none) sig.checks[i] = base + check_at[i];
    }
    sig.format = base + format_at;
    sig.module_doc_line = base + line_at;
    sig.parsed = parsed;
    return true;
}

// Built on the first request for it (the interpreter lock makes that once):
// most programs never read a routine's documentation.
const std::string& routine_doc(const Signature& sig) {
    if (!sig.doc.empty()) return sig.doc;
    std::string req_list, opt_list, doc_req, doc_opt, doc_ret, results;
    for (const Arg& a : sig.args) {
        if (is_required(a)) {
            req_list += (req_list.empty() ? "" : ",") + std::string(a.name);
            if (a.kind == Kind::array_in)
                doc_req += std::string("\n  ") + a.name + " : input " + array_text(a);
            else
                doc_req += std::string("\n  ") + a.name + " : input " +
                           (a.kind == Kind::float_arg ? "float" : "int");
        } else if (a.kind == Kind::dimension) {
            opt_list += (opt_list.empty() ? "" : ",") + std::string(a.name);
            doc_opt += std::string("\n  ") + a.name + " := " + a.default_ + " input int";
        }
    }
    const Signature::Parsed& p = *sig.parsed;
    for (size_t k = 0; k < sig.results.size(); ++k) {
        const char* r = sig.results[k];
        const Arg& a = sig.args[p.results[k]];
        results += (results.empty() ? "" : ",") + std::string(r);
        doc_ret += std::string("\n  ") + r + " : " +
                   (a.kind == Kind::hidden_out ? array_text(a)
                                               : std::string(a.elem == Elem::d ? "float" : "int"));
    }
    sig.doc = "Function signature:\n  " + results + " = " + sig.name + "(" + req_list + ",[" +
              opt_list + "])\nRequired arguments:" + doc_req + "\nOptional arguments:" + doc_opt +
              "\nReturn objects:" + doc_ret;
    return sig.doc;
}

namespace {

PyObject* run(const Signature& sig, const Arguments& in, void* compute) {
    const Signature::Parsed& p = *sig.parsed;
    CallState st(static_cast<int>(sig.args.size()));
    if (!parse(sig, in, st)) return nullptr;
    for (int idx : p.order)
        if (!process(sig, st, idx)) return nullptr;
    if (!validate(sig, st)) return nullptr;

    void* params[max_args];
    for (size_t k = 0; k < p.params.size(); ++k) {
        const int idx = p.params[k];
        Slot& s = st.at(idx);
        switch (sig.thunk.codes[k]) {
            case 'f':
            case 'r':
                params[k] = &s.d;
                break;
            case 'n':
            case 'q':
                params[k] = &s.i;
                break;
            default:
                params[k] = st.data(idx);
        }
    }
    static const ploxen::Context no_settings;
    ploxen::Context ctx = sig.reads_settings ? call_context() : no_settings;
    // Only calls that release the lock can run long enough to be worth a
    // SIGINT handler of their own.
    const bool release = worth_releasing(sig, st);
    InterruptWatch watch(release && worth_watching(sig.name, st.largest_array()));
    ctx.cancel = watch.flag();
    if (!watch.interrupted()) run_compute(sig, compute, params, ctx, release);
    if (watch.raise_if_interrupted() || PyErr_Occurred()) return nullptr;
    return build_result(sig, st);
}

}  // namespace

PyObject* run_call(const Signature& sig, PyObject* args, PyObject* kwds, void* compute) {
    const Arguments in{&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), nullptr, kwds, args};
    return run(sig, in, compute);
}

PyObject* run_vectorcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, void* compute) {
    const Arguments in{args, nargs, kwnames, nullptr, nullptr};
    return run(sig, in, compute);
}

}  // namespace ploxen_binding
