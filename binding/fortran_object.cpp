/*
 * Implements the callable Python object that stands for one compute routine. Construction readies
 * the shared type, then binds a new object to a table entry. A call goes through that entry's
 * wrapper or, where vectorcall is compiled in, straight to the protocol engine with the entry's
 * signature and thunk. Attribute reads try the object's own dictionary first and build a few
 * special names on demand, keeping the documentation and pointer objects there for later reads.
 */
#include "fortran_object.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "pyref.h"
#include "signature.h"

namespace ploxen_binding {

namespace {

#if !PLOXEN_PY3
// Attribute lookup ends in the interpreter's method search over this empty
// table, which gives AttributeError for every ordinary name.
PyMethodDef fortran_methods[] = {{nullptr, nullptr, 0, nullptr}};
#endif

// Releases the dictionary, which may never have been made, hence the null-tolerant decref. The
// table entry is borrowed and stays untouched.
void fortran_dealloc(PyObject* self) {
    PyFortranObject* fp = reinterpret_cast<PyFortranObject*>(self);
    Py_XDECREF(fp->dict);
    PyObject_Del(self);
}

PyObject* fortran_call(PyObject* self, PyObject* args, PyObject* kwds) {
    PyFortranObject* fp = reinterpret_cast<PyFortranObject*>(self);
    const FortranDataDef& def = fp->defs[0];
    return def.func(self, args, kwds, def.data);
}

#if PLOXEN_VECTORCALL
// The same call as fortran_call, taken straight from the interpreter's
// argument array; the protocol engine treats both alike.
PyObject* fortran_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                             PyObject* kwnames) {
    PyFortranObject* fp = reinterpret_cast<PyFortranObject*>(self);
    const FortranDataDef& def = fp->defs[0];
    // The count word can carry a flag bit beside the number of positional arguments, so it is
    // masked before use.
    return run_vectorcall(*def.sig, def.thunk, args, PyVectorcall_NARGS(nargsf), kwnames, def.data);
}
#endif

// The object's attribute dictionary, made when first needed: most programs
// never set or read an attribute of a routine.
PyObject* own_dict(PyFortranObject* fp) {
    if (fp->dict == nullptr) fp->dict = PyDict_New();
    return fp->dict;
}

PyObject* fortran_repr(PyObject* self) {
    PyFortranObject* fp = reinterpret_cast<PyFortranObject*>(self);
    // The lookup gives a borrowed reference, so nothing is released here. With `__name__` set to
    // "foo" the result is "<fortran foo>"; without usable text the generic form below is returned.
    PyObject* name = fp->dict != nullptr ? PyDict_GetItemString(fp->dict, "__name__") : nullptr;
    const char* text = name != nullptr ? native_string_text(name) : nullptr;
    if (text != nullptr) return native_string(("<fortran " + std::string(text) + ">").c_str());
    return native_string("<fortran object>");
}

// Stores a freshly built attribute so that later reads return the same object.
PyObject* cache(PyFortranObject* fp, const char* name, PyRef value) {
    // A null value means that building it failed, and the null is passed on with that exception.
    // The dictionary takes its own reference on success, so the one released at the end belongs to
    // the caller.
    if (!value || own_dict(fp) == nullptr) return nullptr;
    if (PyDict_SetItemString(fp->dict, name, value.get()) != 0) return nullptr;
    return value.release();
}

PyObject* fortran_getattro(PyObject* self, PyObject* name_obj) {
    PyFortranObject* fp = reinterpret_cast<PyFortranObject*>(self);
    const char* name = native_string_text(name_obj);
    if (name == nullptr) {
        PyErr_SetString(PyExc_TypeError, "attribute name must be a string");
        return nullptr;
    }
    // Looking here first lets an assigned `__doc__` win over the generated one, and makes cached
    // values found again without rebuilding.
    PyObject* stored = fp->dict != nullptr ? PyDict_GetItemString(fp->dict, name) : nullptr;
    if (stored != nullptr) {
        Py_INCREF(stored);
        return stored;
    }
    if (std::strcmp(name, "__dict__") == 0) {
        // Hands out the live dictionary, not a copy, so changes the caller makes to it show up in
        // later attribute reads.
        if (own_dict(fp) == nullptr) return nullptr;
        Py_INCREF(fp->dict);
        return fp->dict;
    }
    if (std::strcmp(name, "__doc__") == 0) {
        std::string doc;
        for (int i = 0; i < fp->len; ++i)
            doc += std::string(fp->defs[i].name) + " - " + routine_doc(*fp->defs[i].sig) + "\n";
        return cache(fp, name, PyRef(native_string(doc.c_str())));
    }
    if (std::strcmp(name, "_cpointer") == 0 && fp->len == 1) {
        return cache(fp, name, PyRef(opaque_pointer(fp->defs[0].data)));
    }
#if PLOXEN_PY3
    // Reaches what the type itself provides, such as `__class__`, and raises AttributeError for
    // unknown names.
    return PyObject_GenericGetAttr(self, name_obj);
#else
    return Py_FindMethod(fortran_methods, self, const_cast<char*>(name));
#endif
}

int fortran_setattro(PyObject* self, PyObject* name_obj, PyObject* value) {
    PyFortranObject* fp = reinterpret_cast<PyFortranObject*>(self);
    const char* name = native_string_text(name_obj);
    if (name == nullptr) {
        PyErr_SetString(PyExc_TypeError, "attribute name must be a string");
        return -1;
    }
    // Runs before the delete branch, so a bound routine's name can be neither assigned nor deleted
    // through this slot.
    for (int i = 0; i < fp->len; ++i) {
        if (std::strcmp(name, fp->defs[i].name) == 0) {
            PyErr_SetString(PyExc_AttributeError, "over-writing fortran routine");
            return -1;
        }
    }
    if (own_dict(fp) == nullptr) return -1;
    // The interpreter signals `del obj.name` by passing a null value. Deleting a generated
    // `__doc__` merely drops the cached text, and the next read builds it again.
    if (value == nullptr) {
        if (PyDict_DelItemString(fp->dict, name) != 0) {
            // Replaces the dictionary's KeyError with the exception type expected of attribute
            // access.
            PyErr_SetString(PyExc_AttributeError, "delete non-existing fortran attribute");
            return -1;
        }
        return 0;
    }
    return PyDict_SetItemString(fp->dict, name, value);
}

}  // namespace

// The remaining slots are filled in by type_ready(); the interpreter's own
// headers give no way to name them here without listing all of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyTypeObject PyFortran_Type = {PyVarObject_HEAD_INIT(nullptr, 0) "fortran"};
#pragma GCC diagnostic pop

// Fills the slots before PyType_Ready, which completes the type by inheriting what is left empty.
// A failure leaves `ready` false, so the next construction tries again.
static bool type_ready() {
    static bool ready = false;
    if (ready) return true;
    PyFortran_Type.tp_basicsize = sizeof(PyFortranObject);
    PyFortran_Type.tp_dealloc = fortran_dealloc;
    PyFortran_Type.tp_repr = fortran_repr;
    PyFortran_Type.tp_str = fortran_repr;
    PyFortran_Type.tp_call = fortran_call;
    PyFortran_Type.tp_getattro = fortran_getattro;
    PyFortran_Type.tp_setattro = fortran_setattro;
    PyFortran_Type.tp_flags = Py_TPFLAGS_DEFAULT;
#if PLOXEN_VECTORCALL
    // The offset tells the interpreter where each instance keeps its function pointer, and the
    // flag makes it look there; the two must be set together.
    PyFortran_Type.tp_vectorcall_offset = offsetof(PyFortranObject, vectorcall);
    PyFortran_Type.tp_flags |= PLOXEN_TPFLAGS_VECTORCALL;
#endif
    ready = PyType_Ready(&PyFortran_Type) == 0;
    return ready;
}

// Returns a new reference, or nullptr on failure. `def` is stored, not copied, so the entry must
// outlive the object.
PyObject* PyFortranObject_NewAsAttr(FortranDataDef* def) {
    if (!type_ready()) return nullptr;
    PyFortranObject* fp = PyObject_New(PyFortranObject, &PyFortran_Type);
    if (fp == nullptr) return nullptr;
    // PyObject_New initialises only the object header, so each remaining field has to be set here;
    // a stray `dict` value would be followed by the attribute code and the deallocator.
    fp->len = 1;
    fp->defs = def;
#if PLOXEN_VECTORCALL
    fp->vectorcall = fortran_vectorcall;
#endif
    fp->dict = nullptr;  // made when first needed
    return reinterpret_cast<PyObject*>(fp);
}

}  // namespace ploxen_binding
