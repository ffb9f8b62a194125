// The protocol engine's call path: one call of any routine, driven by the
// plan that prepare() makes of its signature at its first call (plan.cpp).
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "convert.h"
#include "interrupt.h"
#include "plan.h"
#include "pyref.h"
#include "settings.h"

namespace ploxen_binding {

namespace {

int type_num(Elem e) {
    return e == Elem::d ? NPY_DOUBLE : NPY_INT;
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
        set_error(std::string(sig.name) + ": " + sig.args[array].bounds[axis].c_str() + " (" +
                  values + ") exceeds 2147483647");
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
    s.array = array_from_pyobj(type_num(a.elem), s.dims, rank, intent, obj,
                               sig.parsed->messages[idx], &s.fresh);
    if (s.array == nullptr) {
        if (!PyErr_Occurred()) set_error(sig.parsed->messages[idx]);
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
    } else if (!int_from_pyobj(&s.i, s.given, sig.parsed->messages[idx])) {
        return false;
    }
    const bool ok = ref.is_len ? bound >= s.i : bound == s.i;
    if (!ok) {
        char text[512];
        std::snprintf(text, sizeof text, "%s: %s:%s=%d", sig.parsed->checks[idx], sig.name.c_str(),
                      a.name.c_str(), s.i);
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
            return double_from_pyobj(&s.d, s.given, sig.parsed->messages[idx]) == 1;
        case Kind::int_arg:
            return int_from_pyobj(&s.i, s.given, sig.parsed->messages[idx]) == 1;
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
                              sig.name.c_str(), sig.args[list.array].name.c_str(), k, v[k], lo, hi);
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
               args, kwds, sig.parsed->format, const_cast<char**>(sig.parsed->kwlist.data()),
               &given[0], &given[1], &given[2], &given[3], &given[4], &given[5], &given[6],
               &given[7], &given[8], &given[9], &given[10], &given[11], &given[12], &given[13],
               &given[14], &given[15], &given[16], &given[17], &given[18], &given[19]) != 0;
}

// Takes the arguments into their slots.  Positional arguments and keywords
// that each name a free slot are taken directly; anything else (too many or
// too few arguments, an unknown keyword, one given twice) goes to the
// interpreter's parser.
bool parse(const Signature& sig, const Arguments& given_in, CallState& st) {
    const Signature::Parsed& p = *sig.parsed;
    // A keyword dictionary with a key that is no exact string is read from a
    // copy that the call holds: a lookup may run Python code (a key of a str
    // subclass compares itself), which may change the dictionary (Python
    // 2.7 passes f(**d)'s own) and free the values read before it.  The copy
    // keeps them until they are held.  (Exact keys compare in C: no copy.)
    Arguments in = given_in;
    PyRef keywords;
    if (in.kwds != nullptr && !plain_string_keys(in.kwds)) {
        keywords = PyRef(PyDict_Copy(in.kwds));
        if (!keywords) return false;
        in.kwds = keywords.get();
    }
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
// touches Python, so other threads may run meanwhile.  Memory it cannot get
// becomes MemoryError (false), with the lock taken back first.
bool run_compute(Thunk thunk, void* compute, void* const* params, const ploxen::Context& ctx,
                 bool release_lock) {
    bool no_memory = false;
    auto run = [&] {
        try {
            thunk(compute, params, ctx);
        } catch (const std::bad_alloc&) {
            no_memory = true;
        }
    };
    if (release_lock) {
        Py_BEGIN_ALLOW_THREADS run();
        Py_END_ALLOW_THREADS
    } else {
        run();
    }
    if (no_memory) PyErr_NoMemory();
    return !no_memory;
}

}  // namespace

namespace {

PyObject* run(const Signature& sig, Thunk thunk, const Arguments& in, void* compute) {
    if (!sig.parsed && !prepare(sig)) return nullptr;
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
        switch (sig.codes.text[k]) {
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
    InterruptWatch watch(release && worth_watching(sig.work.single_pass(), st.largest_array()));
    ctx.cancel = watch.flag();
    if (!watch.interrupted() && !run_compute(thunk, compute, params, ctx, release)) return nullptr;
    if (watch.raise_if_interrupted() || PyErr_Occurred()) return nullptr;
    return build_result(sig, st);
}

// Memory that the engine's own steps cannot get (the copy of an atom list,
// a message) becomes MemoryError as the compute routine's does: no C++
// exception may leave a function that the interpreter called.  What the
// call made is released on the way out.
PyObject* run_guarded(const Signature& sig, Thunk thunk, const Arguments& in, void* compute) {
    try {
        return run(sig, thunk, in, compute);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    }
}

}  // namespace

PyObject* run_call(const Signature& sig, Thunk thunk, PyObject* args, PyObject* kwds,
                   void* compute) {
    const Arguments in{&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), nullptr, kwds, args};
    return run_guarded(sig, thunk, in, compute);
}

PyObject* run_vectorcall(const Signature& sig, Thunk thunk, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, void* compute) {
    const Arguments in{args, nargs, kwnames, nullptr, nullptr};
    return run_guarded(sig, thunk, in, compute);
}

}  // namespace ploxen_binding
