// Every difference between Python 2.7 and Python 3 that the binding meets.
#pragma once

#include <Python.h>

#if PY_MAJOR_VERSION >= 3
#define PLOXEN_PY3 1
#else
#define PLOXEN_PY3 0
#endif

// The vectorcall protocol (3.8 on): calls without an argument tuple or a
// keyword dictionary.
#if PY_VERSION_HEX >= 0x03080000
#define PLOXEN_VECTORCALL 1
#ifdef Py_TPFLAGS_HAVE_VECTORCALL
#define PLOXEN_TPFLAGS_VECTORCALL Py_TPFLAGS_HAVE_VECTORCALL
#else
#define PLOXEN_TPFLAGS_VECTORCALL _Py_TPFLAGS_HAVE_VECTORCALL
#endif
#else
#define PLOXEN_VECTORCALL 0
#endif

namespace ploxen_binding {

// An interned native string (a new reference), for names compared often.
inline PyObject* intern_native(const char* s) {
#if PLOXEN_PY3
    return PyUnicode_InternFromString(s);
#else
    return PyString_InternFromString(s);
#endif
}

// A native string: str on both (bytes on 2, unicode on 3).
inline PyObject* native_string(const char* s) {
#if PLOXEN_PY3
    return PyUnicode_FromString(s);
#else
    return PyString_FromString(s);
#endif
}

// The UTF-8 text of a native string, or nullptr (with no exception) when the
// object is no native string.
inline const char* native_string_text(PyObject* obj) {
#if PLOXEN_PY3
    if (!PyUnicode_Check(obj)) return nullptr;
    const char* s = PyUnicode_AsUTF8(obj);
    if (s == nullptr) PyErr_Clear();
    return s;
#else
    return PyString_Check(obj) ? PyString_AS_STRING(obj) : nullptr;
#endif
}

// Whether every key of a dictionary is an exact str or unicode: comparing
// such keys runs no Python code.
inline bool plain_string_keys(PyObject* dict) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
#if PLOXEN_PY3
        if (!PyUnicode_CheckExact(key)) return false;
#else
        if (!PyString_CheckExact(key) && !PyUnicode_CheckExact(key)) return false;
#endif
    }
    return true;
}

// Text objects that the scalar conversions never index into: str and unicode
// on 2; str and bytes on 3 (bytes are 2's str).
inline bool is_text(PyObject* obj) {
#if PLOXEN_PY3
    return PyUnicode_Check(obj) || PyBytes_Check(obj);
#else
    return PyString_Check(obj) || PyUnicode_Check(obj);
#endif
}

// The interpreter's own integer of the object (what int() gives), or nullptr
// with the interpreter's exception pending.
inline PyObject* number_int(PyObject* obj) {
#if PLOXEN_PY3
    return PyNumber_Long(obj);
#else
    return PyNumber_Int(obj);
#endif
}

// An exact integer (int or long) as a C long long; false on overflow, with
// OverflowError pending.
inline bool integer_value(PyObject* obj, long long& out) {
#if !PLOXEN_PY3
    if (PyInt_Check(obj)) {
        out = PyInt_AS_LONG(obj);
        return true;
    }
#endif
    int overflow = 0;
    out = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow != 0) {
        PyErr_SetString(PyExc_OverflowError, "integer out of range");
        return false;
    }
    return !(out == -1 && PyErr_Occurred());
}

inline bool is_exact_or_sub_int(PyObject* obj) {
#if PLOXEN_PY3
    return PyLong_Check(obj);
#else
    return PyInt_Check(obj) || PyLong_Check(obj);
#endif
}

// An opaque pointer object without destructor: PyCObject on 2, capsule on 3.
inline PyObject* opaque_pointer(void* p) {
#if PLOXEN_PY3
    return PyCapsule_New(p, nullptr, nullptr);
#else
    return PyCObject_FromVoidPtr(p, nullptr);
#endif
}

}  // namespace ploxen_binding
