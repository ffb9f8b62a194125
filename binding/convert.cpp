#include "convert.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "pyref.h"

namespace ploxen_binding {

PyObject* ploxen_error = nullptr;

namespace {

// The message replaces whatever failure is pending, keeping its type.  A
// type that cannot be made from the message alone (its constructor wants
// other arguments, or refuses) leaves the failure as the caller raised it,
// rather than the constructor's own complaint.
int fail_with(const char* message) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
        PyErr_SetString(ploxen_error, message);
        return 0;
    }
    PyRef text(native_string(message));
    PyRef replacement(text ? PyObject_CallFunctionObjArgs(type, text.get(), nullptr) : nullptr);
    if (!replacement || PyObject_IsInstance(replacement.get(), type) != 1) {
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        return 0;
    }
    PyErr_SetObject(type, replacement.get());
    Py_DECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return 0;
}

// An exact ndarray of one or more dimensions goes straight to its item 0:
// float() and int() of a one-element array give that same value, but NumPy
// 1.25 and later deprecate them, and for any other size they fail and the
// rules take item 0 anyway.  (Subclasses may index differently: not them.)
bool is_plain_nd_array(PyObject* obj) {
    return PyArray_CheckExact(obj) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(obj)) > 0;
}

// The object tried next when a scalar does not convert: the real part of a
// complex number, item 0 of a sequence (never of a string), else nothing.
// The failure pending on entry is set aside meanwhile, since the attribute
// and item lookups must not run with an exception set (NumPy's complex
// scalars then fail with AttributeError when warnings are errors).  It stands
// again when there is no fallback; a failed lookup's own exception replaces it.
PyRef fallback_of(PyObject* obj) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef next;
    if (PyComplex_Check(obj)) {
        next = PyRef(PyObject_GetAttrString(obj, "real"));
    } else if (!is_text(obj) && PySequence_Check(obj)) {
        next = PyRef(PySequence_GetItem(obj, 0));
    } else {
        PyErr_Restore(type, value, traceback);
        return next;
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return next;
}

// A guard against sequences that contain themselves.
struct RecursionGuard {
    bool entered;
    RecursionGuard()
        : entered(Py_EnterRecursiveCall(const_cast<char*>(" in argument conversion")) == 0) {}
    ~RecursionGuard() {
        if (entered) Py_LeaveRecursiveCall();
    }
};

bool double_value(double* v, PyObject* obj) {
    RecursionGuard guard;
    if (!guard.entered) return false;
    if (PyFloat_Check(obj)) {
        *v = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    PyRef f(is_plain_nd_array(obj) ? nullptr : PyNumber_Float(obj));
    if (f) {
        *v = PyFloat_AS_DOUBLE(f.get());
        return true;
    }
    PyRef next = fallback_of(obj);
    if (!next) return false;
    PyErr_Clear();
    return double_value(v, next.get());
}

bool int_value(int* v, PyObject* obj) {
    RecursionGuard guard;
    if (!guard.entered) return false;
    PyRef number;
    if (is_exact_or_sub_int(obj)) {
        number = PyRef::borrow(obj);
    } else if (!is_plain_nd_array(obj)) {
        number = PyRef(number_int(obj));
    }
    if (number) {
        // Values beyond 32 bits are refused rather than wrapped.
        long long value = 0;
        if (!integer_value(number.get(), value)) return false;
        if (value < INT_MIN || value > INT_MAX) {
            PyErr_SetString(PyExc_OverflowError, "value does not fit a 32-bit int");
            return false;
        }
        *v = static_cast<int>(value);
        return true;
    }
    PyRef next = fallback_of(obj);
    if (!next) return false;
    PyErr_Clear();
    return int_value(v, next.get());
}

// Checked product for the dimension rules; an overflow reads as a size that
// matches nothing.
npy_intp times(npy_intp a, npy_intp b) {
    npy_intp r;
    if (__builtin_mul_overflow(a, b, &r)) return -1;
    return r;
}

void diagnostic(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

std::string format(const char* fmt, long long a, long long b = 0, long long c = 0,
                   long long d = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return buf;
}

// Fills the free entries of dims from the array's shape and checks the fixed
// ones.  Returns false (after one diagnostic line) when the shape is refused.
bool check_and_fix_dimensions(PyArrayObject* arr, int rank, npy_intp* dims) {
    const int nd = PyArray_NDIM(arr);
    const npy_intp* shape = PyArray_DIMS(arr);
    const npy_intp arr_size = nd ? PyArray_SIZE(arr) : 1;

    if (rank > nd) {
        npy_intp new_size = 1;
        for (int i = 0; i < nd; ++i) {
            const npy_intp d = shape[i];
            if (dims[i] >= 0) {
                if (d > 1 && dims[i] != d) {
                    diagnostic(format("%lld-th dimension must be fixed to %lld but got %lld\n", i,
                                      dims[i], d));
                    return false;
                }
                if (dims[i] == 0) dims[i] = 1;
            } else {
                dims[i] = d ? d : 1;
            }
            new_size = times(new_size, dims[i]);
        }
        int free_axis = -1;
        for (int i = nd; i < rank; ++i) {
            if (dims[i] > 1) {
                diagnostic(format("%lld-th dimension must be %lld but got 0 (not defined).\n", i,
                                  dims[i]));
                return false;
            } else if (free_axis < 0) {
                free_axis = i;
            } else {
                dims[i] = 1;
            }
        }
        if (free_axis >= 0 && new_size > 0) {
            dims[free_axis] = arr_size / new_size;
            new_size = times(new_size, dims[free_axis]);
        }
        if (new_size != arr_size) {
            diagnostic(
                format("unexpected array size: new_size=%lld, got array with arr_size=%lld "
                       "(maybe too many free indices)\n",
                       new_size, arr_size));
            return false;
        }
    } else if (rank == nd) {
        npy_intp new_size = 1;
        for (int i = 0; i < rank; ++i) {
            const npy_intp d = shape[i];
            if (dims[i] >= 0) {
                if (d > 1 && d != dims[i]) {
                    diagnostic(format("%lld-th dimension must be fixed to %lld but got %lld\n", i,
                                      dims[i], d));
                    return false;
                }
                if (dims[i] == 0) dims[i] = 1;
            } else {
                dims[i] = d;
            }
            new_size = times(new_size, dims[i]);
        }
        if (new_size != arr_size) {
            diagnostic(
                format("unexpected array size: new_size=%lld, got array with arr_size=%lld\n",
                       new_size, arr_size));
            return false;
        }
    } else {
        int effrank = 0;
        for (int i = 0; i < nd; ++i)
            if (shape[i] > 1) ++effrank;
        if (dims[rank - 1] >= 0 && effrank > rank) {
            diagnostic(format("too many axes: %lld (effrank=%lld), expected rank=%lld\n", nd,
                              effrank, rank));
            return false;
        }
        int j = 0;
        for (int i = 0; i < rank; ++i) {
            while (j < nd && shape[j] < 2) ++j;
            const npy_intp d = j >= nd ? 1 : shape[j++];
            if (dims[i] >= 0) {
                if (d > 1 && d != dims[i]) {
                    diagnostic(
                        format("%lld-th dimension must be fixed to %lld but got %lld (real "
                               "index=%lld)\n",
                               i, dims[i], d, j - 1));
                    return false;
                }
                if (dims[i] == 0) dims[i] = 1;
            } else {
                dims[i] = d;
            }
        }
        for (int i = rank; i < nd; ++i) {
            while (j < nd && shape[j] < 2) ++j;
            const npy_intp d = j >= nd ? 1 : shape[j++];
            dims[rank - 1] = times(dims[rank - 1], d);
        }
        npy_intp size = 1;
        for (int i = 0; i < rank; ++i) size = times(size, dims[i]);
        if (size != arr_size) {
            std::string line = format(
                "unexpected array size: size=%lld, arr_size=%lld, rank=%lld, "
                "effrank=%lld, arr.nd=",
                size, arr_size, rank, effrank);
            line += format("%lld, dims=[", nd);
            for (int i = 0; i < rank; ++i) line += format(" %lld", dims[i]);
            line += " ], arr.dims=[";
            for (int i = 0; i < nd; ++i) line += format(" %lld", shape[i]);
            line += " ]\n";
            diagnostic(line);
            return false;
        }
    }
    return true;
}

// The common case of the dimension rules, decided at once: as many axes as
// the rank, each fixed bound equal to its extent (none of 0), the free ones
// filled in.  False, with dims unchanged, for every other case, which the
// rules then settle (and may refuse); called only for an array used as it
// is, since the rules read a bound filled in here as a fixed one.
bool fits_exactly(PyArrayObject* arr, npy_intp* dims, int rank) {
    if (PyArray_NDIM(arr) != rank) return false;
    const npy_intp* shape = PyArray_DIMS(arr);
    for (int i = 0; i < rank; ++i)
        if (dims[i] >= 0 && (dims[i] != shape[i] || dims[i] == 0)) return false;
    for (int i = 0; i < rank; ++i)
        if (dims[i] < 0) dims[i] = shape[i];
    return true;
}

// An array that the compute routine may use as it is.
bool usable_as_is(PyArrayObject* arr, int type_num) {
    PyArray_Descr* descr = PyArray_DESCR(arr);
    const int kind_ok =
        PyTypeNum_ISINTEGER(type_num) ? PyArray_ISINTEGER(arr) : PyArray_ISFLOAT(arr);
    const npy_intp needed = type_num == NPY_DOUBLE ? sizeof(npy_double) : sizeof(npy_int);
    return PyArray_ITEMSIZE(arr) == needed && kind_ok && PyArray_ISFARRAY(arr) &&
           descr->byteorder != '>';
}

// Calls fn(p) with the address of every element of the array, in C order,
// until it returns false; returns whether all passed.
template <class Fn>
bool every_element(PyArrayObject* arr, Fn fn) {
    const int nd = PyArray_NDIM(arr);
    const npy_intp* shape = PyArray_DIMS(arr);
    const npy_intp* strides = PyArray_STRIDES(arr);
    if (PyArray_SIZE(arr) == 0) return true;
    npy_intp index[NPY_MAXDIMS] = {0};
    const char* base = static_cast<const char*>(PyArray_DATA(arr));
    for (;;) {
        const char* p = base;
        for (int k = 0; k < nd; ++k) p += index[k] * strides[k];
        if (!fn(p)) return false;
        int k = nd - 1;
        while (k >= 0 && ++index[k] == shape[k]) index[k--] = 0;
        if (k < 0) return true;
    }
}

// Whether every element of an 8-byte integer array fits a 32-bit int: the
// cast to 'i' would wrap the others silently.
bool wide_ints_fit(PyArrayObject* arr) {
    const bool is_unsigned = PyArray_ISUNSIGNED(arr);
    const bool swapped = !PyArray_ISNOTSWAPPED(arr);
    return every_element(arr, [&](const char* p) {
        std::uint64_t bits;
        std::memcpy(&bits, p, 8);
        if (swapped) bits = __builtin_bswap64(bits);
        return is_unsigned ? bits <= static_cast<std::uint64_t>(INT_MAX)
                           : static_cast<std::int64_t>(bits) >= INT_MIN &&
                                 static_cast<std::int64_t>(bits) <= INT_MAX;
    });
}

// Whether every element of a native float64 array truncates to a 32-bit int
// (NaN and the infinities do not; the cast would give an undefined value).
bool doubles_fit(PyArrayObject* arr) {
    return every_element(arr, [](const char* p) {
        double v;
        std::memcpy(&v, p, sizeof v);
        return v > -2147483649.0 && v < 2147483648.0;
    });
}

// A new array of the argument's shape and element type `type_num`, in C
// order, holding NumPy's cast of its elements; nullptr with the exception.
PyObject* cast_to(PyArrayObject* arr, int type_num) {
    PyRef out(PyArray_New(&PyArray_Type, PyArray_NDIM(arr), PyArray_DIMS(arr), type_num, nullptr,
                          nullptr, 0, 0, nullptr));
    if (!out || PyArray_CopyInto(reinterpret_cast<PyArrayObject*>(out.get()), arr) != 0)
        return nullptr;
    return out.release();
}

// The array from which an 'i' argument's copy is cast, with every value
// checked to fit 32 bits: the argument itself when NumPy's cast of its
// elements cannot wrap or is checked here in place (integers; 32-bit unsigned
// ones keep NumPy's reading as signed), else its elements as 64-bit ints
// (objects: Python's int() of each) or floats, whose values are then checked.
// nullptr with OverflowError and `message` when a value does not fit, or with
// the cast's own exception.
PyRef checked_ints(PyArrayObject* arr, const char* message) {
    PyRef source = PyRef::borrow(reinterpret_cast<PyObject*>(arr));
    bool fits = true;
    if (PyArray_ISINTEGER(arr)) {
        if (PyArray_ITEMSIZE(arr) == 8) fits = wide_ints_fit(arr);
    } else if (PyArray_ISFLOAT(arr) || PyArray_ISOBJECT(arr)) {
        const bool objects = PyArray_ISOBJECT(arr);
        if (objects || PyArray_TYPE(arr) != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(arr)) {
            source = PyRef(cast_to(arr, objects ? NPY_INT64 : NPY_DOUBLE));
            if (!source) {
                // A Python integer beyond 64 bits fits 32 bits no better.
                if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
                    PyErr_SetString(PyExc_OverflowError, message);
                }
                return source;
            }
        }
        PyArrayObject* s = reinterpret_cast<PyArrayObject*>(source.get());
        fits = objects ? wide_ints_fit(s) : doubles_fit(s);
    }
    if (!fits) {
        PyErr_SetString(PyExc_OverflowError, message);
        return PyRef();
    }
    return source;
}

// Element (i, j) of a 1-D or 2-D array into column-major `out`, converted.
template <class From, class To>
void copy_cast(PyArrayObject* src, To* out) {
    const bool two = PyArray_NDIM(src) == 2;
    const npy_intp n0 = PyArray_DIM(src, 0), n1 = two ? PyArray_DIM(src, 1) : 1;
    const npy_intp s0 = PyArray_STRIDE(src, 0), s1 = two ? PyArray_STRIDE(src, 1) : 0;
    const char* base = static_cast<const char*>(PyArray_DATA(src));
    for (npy_intp j = 0; j < n1; ++j)
        for (npy_intp i = 0; i < n0; ++i)
            out[i + j * n0] =
                static_cast<To>(*reinterpret_cast<const From*>(base + i * s0 + j * s1));
}

// The copies that callers make most (C-ordered or strided coordinates,
// float32, wider or unsigned integers already checked to fit), done without
// NumPy's general casting machinery, which costs more than the copy itself on
// small arrays.  The values are those NumPy's cast gives: float32 widens
// exactly, and the integers fit (or, for uint32, wrap as NumPy's cast does).
// False, with nothing written, for anything else.
bool copy_directly(PyArrayObject* src, PyArrayObject* dst) {
    const int nd = PyArray_NDIM(src);
    if ((nd != 1 && nd != 2) || !PyArray_ISALIGNED(src) || !PyArray_ISNOTSWAPPED(src)) return false;
    const int from = PyArray_TYPE(src);
    const size_t size = static_cast<size_t>(PyArray_ITEMSIZE(src));
    void* out = PyArray_DATA(dst);
    if (PyArray_TYPE(dst) == NPY_DOUBLE) {
        if (PyArray_ISFLOAT(src) && size == 8) {
            copy_cast<npy_double, double>(src, static_cast<double*>(out));
        } else if (from == NPY_FLOAT) {
            copy_cast<npy_float, double>(src, static_cast<double*>(out));
        } else {
            return false;
        }
        return true;
    }
    if (!PyArray_ISINTEGER(src)) return false;
    int* o = static_cast<int*>(out);
    if (size == 4 && PyArray_ISSIGNED(src)) {
        copy_cast<std::int32_t, int>(src, o);
    } else if (size == 4) {
        copy_cast<std::uint32_t, int>(src, o);
    } else if (size == 8 && PyArray_ISSIGNED(src)) {
        copy_cast<std::int64_t, int>(src, o);
    } else if (size == 8) {
        copy_cast<std::uint64_t, int>(src, o);
    } else {
        return false;
    }
    return true;
}

// One item of a plain list: an exact float for 'd', an exact int for 'i'
// that fits 32 bits.
bool plain_item(PyObject* item, int type_num, char* to) {
    if (type_num == NPY_DOUBLE) {
        if (!PyFloat_CheckExact(item)) return false;
        const double v = PyFloat_AS_DOUBLE(item);
        std::memcpy(to, &v, sizeof v);
        return true;
    }
#if PLOXEN_PY3
    if (!PyLong_CheckExact(item)) return false;
    const long v = PyLong_AsLong(item);
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
#else
    if (!PyInt_CheckExact(item)) return false;
    const long v = PyInt_AS_LONG(item);
#endif
    if (v < INT_MIN || v > INT_MAX) return false;
    const int i = static_cast<int>(v);
    std::memcpy(to, &i, sizeof i);
    return true;
}

// A list or tuple of exact floats (for 'd') or ints (for 'i'), or of equally
// long lists or tuples of them, as the column-major array that NumPy's
// conversion would give, without its type discovery.  nullptr with no
// exception for anything else, which NumPy then converts.
PyObject* list_array(PyObject* obj, int type_num) {
    if (!PyList_Check(obj) && !PyTuple_Check(obj)) return nullptr;
    const npy_intp n0 = PySequence_Fast_GET_SIZE(obj);
    if (n0 == 0) return nullptr;
    PyObject* first = PySequence_Fast_ITEMS(obj)[0];
    const bool nested = PyList_Check(first) || PyTuple_Check(first);
    const npy_intp n1 = nested ? PySequence_Fast_GET_SIZE(first) : 1;
    if (n1 == 0) return nullptr;
    npy_intp dims[2] = {n0, n1};
    PyRef arr(PyArray_New(&PyArray_Type, nested ? 2 : 1, dims, type_num, nullptr, nullptr, 0, 1,
                          nullptr));
    if (!arr) return nullptr;
    // The allocation may run a collection, and with it Python code that
    // changes the list: its items are read only from here on, and no step
    // below runs Python code.
    if (PySequence_Fast_GET_SIZE(obj) != n0) return nullptr;
    PyObject** rows = PySequence_Fast_ITEMS(obj);
    char* data = static_cast<char*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr.get())));
    const npy_intp size = type_num == NPY_DOUBLE ? sizeof(double) : sizeof(int);
    for (npy_intp i = 0; i < n0; ++i) {
        if (!nested) {
            if (!plain_item(rows[i], type_num, data + i * size)) return nullptr;
            continue;
        }
        PyObject* row = rows[i];
        if (!(PyList_Check(row) || PyTuple_Check(row)) || PySequence_Fast_GET_SIZE(row) != n1)
            return nullptr;
        PyObject** items = PySequence_Fast_ITEMS(row);
        for (npy_intp j = 0; j < n1; ++j)
            if (!plain_item(items[j], type_num, data + (i + j * n0) * size)) return nullptr;
    }
    return arr.release();
}

PyObject* hidden_array(int type_num, const npy_intp* dims, int rank) {
    for (int i = 0; i < rank; ++i) {
        if (dims[i] <= 0) {
            std::string text =
                "failed to create intent(cache|hide)|optional array-- must have defined "
                "dimensions but got (";
            for (int k = 0; k < rank; ++k)
                text += std::to_string(static_cast<long long>(dims[k])) + ",";
            text += ")";
            PyErr_SetString(PyExc_ValueError, text.c_str());
            return nullptr;
        }
    }
    // Calloc-backed zeros: pages the compute routine never writes cost no memory.
    return PyArray_ZEROS(rank, const_cast<npy_intp*>(dims), type_num, 1);
}

}  // namespace

int double_from_pyobj(double* v, PyObject* obj, const char* message) {
    if (PyFloat_CheckExact(obj)) {  // the common case, without the recursion guard
        *v = PyFloat_AS_DOUBLE(obj);
        return 1;
    }
    if (double_value(v, obj)) return 1;
    return fail_with(message);
}

int int_from_pyobj(int* v, PyObject* obj, const char* message) {
    // The common case, without the recursion guard.
#if PLOXEN_PY3
    if (PyLong_CheckExact(obj)) {
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(obj, &overflow);
#else
    if (PyInt_CheckExact(obj)) {
        const int overflow = 0;
        const long value = PyInt_AS_LONG(obj);
#endif
        if (overflow == 0 && value >= INT_MIN && value <= INT_MAX) {
            *v = static_cast<int>(value);
            return 1;
        }
    }
    if (int_value(v, obj)) return 1;
    return fail_with(message);
}

namespace {

// An ndarray argument (or the array NumPy made of another object) under the
// dimension rules, as the compute routine may use it: itself, or a new
// column-major copy (then *fresh).
PyObject* converted(PyArrayObject* arr, int type_num, npy_intp* dims, int rank,
                    const char* overflow_message, bool* fresh) {
    if (!check_and_fix_dimensions(arr, rank, dims)) return nullptr;
    if (usable_as_is(arr, type_num)) {
        Py_INCREF(arr);
        return reinterpret_cast<PyObject*>(arr);
    }
    PyRef source = PyRef::borrow(reinterpret_cast<PyObject*>(arr));
    if (type_num == NPY_INT) {
        source = checked_ints(arr, overflow_message);
        if (!source) return nullptr;
    }
    PyArrayObject* from = reinterpret_cast<PyArrayObject*>(source.get());
    PyRef copy(PyArray_New(&PyArray_Type, PyArray_NDIM(arr), PyArray_DIMS(arr), type_num, nullptr,
                           nullptr, 0, 1, nullptr));
    if (!copy) return nullptr;
    PyArrayObject* to = reinterpret_cast<PyArrayObject*>(copy.get());
    if (!copy_directly(from, to) && PyArray_CopyInto(to, from) != 0) return nullptr;
    *fresh = true;
    return copy.release();
}

}  // namespace

PyObject* array_from_pyobj(int type_num, npy_intp* dims, int rank, Intent intent, PyObject* obj,
                           const char* overflow_message, bool* fresh) {
    *fresh = false;
    if (intent == Intent::hidden_out) {
        *fresh = true;
        return hidden_array(type_num, dims, rank);
    }
    if (PyArray_Check(obj)) {
        PyArrayObject* arr = reinterpret_cast<PyArrayObject*>(obj);
        // fits_exactly fills in the free bounds: asked only of an array that
        // is used as it is, so that a copy meets the rules with the bounds
        // as the caller gave them.
        if (usable_as_is(arr, type_num) && fits_exactly(arr, dims, rank)) {
            Py_INCREF(obj);
            return obj;
        }
        return converted(arr, type_num, dims, rank, overflow_message, fresh);
    }

    PyRef arr(list_array(obj, type_num));
    if (arr) {
        *fresh = true;
    } else if (!PyErr_Occurred()) {
        if (type_num == NPY_INT) {
            // Integers take the ndarray's way, from the array of the object's
            // own element type: the same checked cast, whatever the object
            // (a buffer, an array interface, a nested sequence).  NumPy may
            // wrap the object's memory: that is the caller's, never fresh.
            PyRef natural(PyArray_FromAny(obj, nullptr, 0, 0, 0, nullptr));
            if (!natural) return nullptr;
            return converted(reinterpret_cast<PyArrayObject*>(natural.get()), type_num, dims, rank,
                             overflow_message, fresh);
        }
        arr = PyRef(PyArray_FromAny(obj, PyArray_DescrFromType(type_num), 0, 0,
                                    NPY_ARRAY_FARRAY | NPY_ARRAY_FORCECAST, nullptr));
    }
    if (!arr) return nullptr;
    if (!check_and_fix_dimensions(reinterpret_cast<PyArrayObject*>(arr.get()), rank, dims))
        return nullptr;
    return arr.release();
}

}  // namespace ploxen_binding
