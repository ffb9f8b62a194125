// The protocol engine: one call of any routine, driven by its signature.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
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

int index_of(const Signature& sig, const std::string& name) {
    for (size_t i = 0; i < sig.args.size(); ++i)
        if (name == sig.args[i].name) return static_cast<int>(i);
    return -1;
}

std::string ordinal(int n) {
    static const char* suffix[] = {"th", "st", "nd", "rd", "th", "th", "th", "th", "th", "th"};
    return std::to_string(n) + suffix[n % 10];
}

// "shape(X,k)" or "len(X)": which array and which of its bounds.
struct DefaultRef {
    int array = -1;
    int axis = 0;
    bool is_len = false;
};

DefaultRef parse_default(const Signature& sig, const char* text) {
    DefaultRef ref;
    std::string t(text);
    if (t.compare(0, 6, "shape(") == 0) {
        size_t comma = t.find(',');
        ref.array = index_of(sig, t.substr(6, comma - 6));
        ref.axis = std::atoi(t.c_str() + comma + 1);
    } else if (t.compare(0, 4, "len(") == 0) {
        ref.array = index_of(sig, t.substr(4, t.size() - 5));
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
    std::string t(text);
    size_t start = 0;
    while (start <= t.size()) {
        size_t star = t.find('*', start);
        std::string tok =
            t.substr(start, star == std::string::npos ? std::string::npos : star - start);
        tok.erase(0, tok.find_first_not_of(' '));
        tok.erase(tok.find_last_not_of(' ') + 1);
        if (!tok.empty() && tok[0] >= '0' && tok[0] <= '9')
            factors.push_back(Factor{std::atoll(tok.c_str()), -1});
        else
            factors.push_back(Factor{0, index_of(sig, tok)});
        if (star == std::string::npos) break;
        start = star + 1;
    }
    return factors;
}

}  // namespace

struct Signature::Parsed {
    std::vector<int> parser_slots;                         // argument index of each parser slot
    std::vector<int> order;                                // order of conversion, as indices
    std::vector<DefaultRef> defaults;                      // per argument (dimensions)
    std::vector<std::vector<std::vector<Factor>>> bounds;  // per argument, per axis
    std::vector<std::vector<bool>> free;                   // per argument, per axis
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
    PyObject* given = nullptr;  // borrowed from the parser
    double d = 0.0;
    int i = 0;
    PyRef array;
    npy_intp dims[2] = {-1, -1};
    const int* ints = nullptr;  // a call-owned copy of an atom list, if one was made
};

class CallState final : public Call {
  public:
    CallState(const Signature& sig) : sig_(sig), slots_(sig.args.size()) {}

    Slot& slot(const char* name) { return slots_[index_of(sig_, name)]; }
    Slot& at(int i) { return slots_[i]; }

    const double* in_d(const char* name) override { return data<double>(name); }
    const int* in_i(const char* name) override {
        Slot& s = slot(name);
        return s.ints != nullptr ? s.ints : data<int>(name);
    }
    double* out_d(const char* name) override { return data<double>(name); }
    int* out_i(const char* name) override { return data<int>(name); }
    const double& f(const char* name) override { return slot(name).d; }
    const int& n(const char* name) override { return slot(name).i; }
    double& rd(const char* name) override { return slot(name).d; }
    int& ri(const char* name) override { return slot(name).i; }

    // Elements of the largest array of the call: a measure of its work.
    long long largest_array() const {
        long long most = 0;
        for (const Slot& s : slots_) {
            if (!s.array) continue;
            const long long size = PyArray_SIZE(reinterpret_cast<PyArrayObject*>(s.array.get()));
            if (size > most) most = size;
        }
        return most;
    }

    IntBuffer& buffer(size_t k) { return buffers_[k]; }

  private:
    template <class T>
    T* data(const char* name) {
        return static_cast<T*>(
            PyArray_DATA(reinterpret_cast<PyArrayObject*>(slot(name).array.get())));
    }
    const Signature& sig_;
    std::vector<Slot> slots_;
    IntBuffer buffers_[3];
};

void set_error(const std::string& text) {
    PyErr_SetString(ploxen_error, text.c_str());
}

// Evaluates a bound of an array from the dimension arguments settled so far,
// in 32 bits as the compute routines take it.  False, with ploxen.error, when
// the product does not fit.
bool eval_bound(const Signature& sig, CallState& st, int array, int axis, npy_intp& out) {
    const char* text = sig.args[array].bounds[axis];
    const std::vector<Factor>& factors = sig.parsed->bounds[array][axis];
    long long value = 1;
    std::string values;
    bool overflow = false;
    for (const Factor& f : factors) {
        const long long v = f.dim < 0 ? f.literal : st.at(f.dim).i;
        values += (values.empty() ? "" : "*") + std::to_string(v);
        if (__builtin_mul_overflow(value, v, &value) || value > INT_MAX || value < INT_MIN)
            overflow = true;
    }
    if (overflow) {
        set_error(std::string(sig.name) + ": " + text + " (" + values + ") exceeds 2147483647");
        return false;
    }
    out = static_cast<npy_intp>(value);
    return true;
}

bool convert_array(const Signature& sig, CallState& st, int idx, Intent intent) {
    const Arg& a = sig.args[idx];
    Slot& s = st.at(idx);
    const int rank = static_cast<int>(a.bounds.size());
    for (int k = 0; k < rank; ++k) {
        if (intent == Intent::in && sig.parsed->free[idx][k]) {
            s.dims[k] = -1;
        } else if (!eval_bound(sig, st, idx, k, s.dims[k])) {
            return false;
        }
    }
    PyObject* obj = s.given != nullptr ? s.given : Py_None;
    s.array = PyRef(
        array_from_pyobj(type_num(a.elem), s.dims, rank, intent, obj, sig.messages[idx].c_str()));
    if (!s.array) {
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
    } else if (!int_from_pyobj(&s.i, s.given, sig.messages[idx].c_str())) {
        return false;
    }
    const bool ok = ref.is_len ? bound >= s.i : bound == s.i;
    if (!ok) {
        char text[512];
        std::snprintf(text, sizeof text, "%s: %s:%s=%d", sig.checks[idx].c_str(), sig.name, a.name,
                      s.i);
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
            return double_from_pyobj(&s.d, s.given, sig.messages[idx].c_str()) == 1;
        case Kind::int_arg:
            return int_from_pyobj(&s.i, s.given, sig.messages[idx].c_str()) == 1;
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
    for (const char* name : sig.three_columns) {
        Slot& s = st.slot(name);
        const npy_intp columns = s.dims[1];
        if (columns < 3) {
            set_error(std::string(sig.name) + ": " + name + " has " +
                      std::to_string(static_cast<long long>(columns)) + " columns, 3 are needed");
            return false;
        }
    }
    if (sig.atom_lists.empty()) return true;
    const int natm = st.slot("natm").i;
    const long long lo = sig.atom_base, hi = static_cast<long long>(natm) - 1 + sig.atom_base;
    for (size_t n = 0; n < sig.atom_lists.size(); ++n) {
        const AtomList& list = sig.atom_lists[n];
        const int count = st.slot(list.count).i;
        Slot& s = st.slot(list.array);
        const int* v = st.in_i(list.array);
        if (s.array.get() == s.given && count > 0) {
            // The caller's own array: another thread may change it at any
            // time, so the compute routine gets the values checked here.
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
                              sig.name, list.array, k, v[k], lo, hi);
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

PyObject* result_object(const Signature& sig, CallState& st, const char* name) {
    const Arg& a = sig.args[index_of(sig, name)];
    Slot& s = st.slot(name);
    if (a.kind == Kind::hidden_out) return s.array.release();
    return a.elem == Elem::d ? PyFloat_FromDouble(s.d) : int_object(s.i);
}

PyObject* build_result(const Signature& sig, CallState& st) {
    if (sig.results.size() == 1) return result_object(sig, st, sig.results[0]);
    PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(sig.results.size())));
    if (!tuple) return nullptr;
    for (size_t k = 0; k < sig.results.size(); ++k) {
        PyObject* item = result_object(sig, st, sig.results[k]);
        if (item == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(k), item);
    }
    return tuple.release();
}

}  // namespace

namespace {

// The evaluable form of a signature; false with SystemError if it names an
// argument it does not have.
bool parse_signature(const Signature& sig, Signature::Parsed& parsed) {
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
        for (size_t k = 0; k < a.bounds.size(); ++k) {
            parsed.bounds.back().push_back(parse_bound(sig, a.bounds[k]));
            for (const Factor& f : parsed.bounds.back().back()) {
                if (f.dim < 0 && f.literal == 0 && std::string(a.bounds[k]) != "0") {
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
        for (size_t k = 0; k < parsed.bounds[i].size(); ++k) {
            const std::vector<Factor>& f = parsed.bounds[i][k];
            const bool is_free = f.size() == 1 && f[0].dim >= 0 &&
                                 parsed.defaults[f[0].dim].array == static_cast<int>(i) &&
                                 parsed.defaults[f[0].dim].axis == static_cast<int>(k);
            parsed.free.back().push_back(is_free);
        }
    }
    return true;
}

}  // namespace

bool prepare(Signature& sig) {
    if (sig.args.size() > static_cast<size_t>(max_args) || sig.atom_lists.size() > 3) {
        PyErr_Format(PyExc_SystemError, "%s: too many arguments", sig.name);
        return false;
    }
    auto parsed = std::make_shared<Signature::Parsed>();
    if (!parse_signature(sig, *parsed)) return false;

    std::string required, optional, req_list, opt_list, opt_defaults;
    std::string doc_req, doc_opt, doc_ret;
    int n_req = 0, n_opt = 0;
    sig.messages.assign(sig.args.size(), std::string());
    sig.checks.assign(sig.args.size(), std::string());
    sig.kwlist.clear();
    const std::string qual = std::string("ploxen.") + sig.name;
    for (size_t i = 0; i < sig.args.size(); ++i) {
        const Arg& a = sig.args[i];
        if (is_parsed(a)) sig.kwlist.push_back(const_cast<char*>(a.name));
        if (is_required(a)) {
            const std::string ord = ordinal(++n_req);
            required += "O";
            req_list += (req_list.empty() ? "" : ",") + std::string(a.name);
            if (a.kind == Kind::array_in) {
                sig.messages[i] = "failed in converting " + ord + " argument `" + a.name + "' of " +
                                  qual + " to C/Fortran array";
                doc_req += std::string("\n  ") + a.name + " : input " + array_text(a);
            } else {
                const char* type = a.kind == Kind::float_arg ? "double" : "int";
                sig.messages[i] =
                    qual + "() " + ord + " argument (" + a.name + ") can't be converted to " + type;
                doc_req += std::string("\n  ") + a.name + " : input " +
                           (a.kind == Kind::float_arg ? "float" : "int");
            }
        } else if (a.kind == Kind::dimension) {
            const std::string ord = ordinal(++n_opt);
            optional += "O";
            opt_list += (opt_list.empty() ? "" : ",") + std::string(a.name);
            opt_defaults += "," + std::string(a.name) + "=" + a.default_;
            sig.messages[i] =
                qual + "() " + ord + " keyword (" + a.name + ") can't be converted to int";
            const char* op = parsed->defaults[i].is_len ? ">=" : "==";
            sig.checks[i] = "(" + std::string(a.default_) + op + a.name + ") failed for " + ord +
                            " keyword " + a.name;
            doc_opt += std::string("\n  ") + a.name + " := " + a.default_ + " input int";
        } else if (a.kind == Kind::hidden_out) {
            sig.messages[i] = std::string("failed in converting hidden `") + a.name + "' of " +
                              qual + " to C/Fortran array";
        }
    }
    sig.kwlist.push_back(nullptr);
    std::string results;
    for (const char* r : sig.results) {
        int idx = index_of(sig, r);
        if (idx < 0) {
            PyErr_Format(PyExc_SystemError, "%s: unknown result %s", sig.name, r);
            return false;
        }
        const Arg& a = sig.args[idx];
        results += (results.empty() ? "" : ",") + std::string(r);
        doc_ret += std::string("\n  ") + r + " : " +
                   (a.kind == Kind::hidden_out ? array_text(a)
                                               : std::string(a.elem == Elem::d ? "float" : "int"));
    }
    sig.format = required + "|" + optional + ":ploxen." + sig.name;
    sig.doc = "Function signature:\n  " + results + " = " + sig.name + "(" + req_list + ",[" +
              opt_list + "])\nRequired arguments:" + doc_req + "\nOptional arguments:" + doc_opt +
              "\nReturn objects:" + doc_ret;
    sig.module_doc_line = "  " + results + " = " + sig.name + "(" + req_list + opt_defaults + ")";
    sig.parsed = parsed;
    return true;
}

PyObject* run_call(const Signature& sig, PyObject* args, PyObject* kwds, void* compute) {
    CallState st(sig);
    // One parser call serves every signature: the parser fills as many
    // pointers as the format names and ignores the rest.
    PyObject* given[max_args] = {nullptr};
    const std::vector<int>& parsed = sig.parsed->parser_slots;
    if (!PyArg_ParseTupleAndKeywords(
            args, kwds, sig.format.c_str(), const_cast<char**>(sig.kwlist.data()), &given[0],
            &given[1], &given[2], &given[3], &given[4], &given[5], &given[6], &given[7], &given[8],
            &given[9], &given[10], &given[11], &given[12], &given[13], &given[14], &given[15],
            &given[16], &given[17], &given[18], &given[19]))
        return nullptr;
    for (size_t k = 0; k < parsed.size(); ++k) st.at(parsed[k]).given = given[k];

    for (int idx : sig.parsed->order)
        if (!process(sig, st, idx)) return nullptr;
    if (!validate(sig, st)) return nullptr;

    // The compute layer never touches Python, so other threads may run.
    ploxen::Context ctx = call_context();
    InterruptWatch watch(worth_watching(sig.name, st.largest_array()));
    ctx.cancel = watch.flag();
    Py_BEGIN_ALLOW_THREADS if (!watch.interrupted()) sig.thunk(compute, st, ctx);
    Py_END_ALLOW_THREADS

        if (watch.raise_if_interrupted() || PyErr_Occurred()) return nullptr;
    return build_result(sig, st);
}

}  // namespace ploxen_binding
