// Module initialisation: initploxen (Python 2) and PyInit_ploxen (Python 3).
#define PLOXEN_DEFINE_ARRAY_API
#include <string>

#include "convert.h"
#include "fortran_object.h"
#include "pyref.h"
#include "routines.h"

using namespace ploxen_binding;

static PyObject* ploxen_module = nullptr;

// Names with f2py_ (this table, f2py_routine_defs, the wrappers
// f2py_rout_ploxen_*), PyFortranObject and the type name "fortran" are those
// of the interface that callers and tools have always met: kept as they are.
static PyMethodDef f2py_module_methods[] = {{nullptr, nullptr, 0, nullptr}};

namespace {

// The NumPy version whose headers this module was compiled with (setup.py
// passes it), named when NumPy's ABI rules refuse the NumPy found at run time.
#ifndef PLOXEN_NUMPY_BUILD_VERSION
#define PLOXEN_NUMPY_BUILD_VERSION "(unknown)"
#endif

// The module that holds NumPy's C-API table.  NumPy 2 keeps it in numpy._core;
// NumPy 1.x (and NumPy 2's compatibility shim) in numpy.core.  Trying NumPy 2's
// place first lets one build run on both, whichever NumPy it was built with,
// so that the version checks below decide rather than a missing module.
PyObject* import_numpy_core() {
#if PLOXEN_PY3
    PyObject* m = PyImport_ImportModule("numpy._core._multiarray_umath");
    if (m != nullptr || !PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) return m;
    PyErr_Clear();
#endif
    return PyImport_ImportModule("numpy.core.multiarray");
}

// The running NumPy's version string, for messages only.
std::string running_numpy_version() {
    std::string out = "(unknown)";
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyRef numpy(PyImport_ImportModule("numpy"));
    PyRef version(numpy ? PyObject_GetAttrString(numpy.get(), "__version__") : nullptr);
    const char* text = version ? native_string_text(version.get()) : nullptr;
    if (text != nullptr) out = text;
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
    return out;
}

// Sets the RuntimeError of a refused version: NumPy's own text, then which
// NumPy the module was built for, that it must be rebuilt and how (without
// pip's cache, which may hold the wheel built for the other NumPy).
void version_refused(const char* what, unsigned built, unsigned running) {
    const std::string numpy = running_numpy_version();
    PyErr_Format(PyExc_RuntimeError,
                 "module compiled against %s version %x but this version of numpy is %x "
                 "(ploxen was built for NumPy " PLOXEN_NUMPY_BUILD_VERSION
                 " and must be rebuilt for NumPy %s: pip install --no-build-isolation "
                 "--force-reinstall --no-deps --no-cache-dir ploxen, or . for ploxen in its "
                 "source folder)",
                 what, static_cast<int>(built), static_cast<int>(running), numpy.c_str());
}

// The failure of the C-API import, printed on standard error as NumPy's own
// import does, then raised as the ImportError that a program catches: its
// text begins as NumPy's ("numpy.core.multiarray failed to import") and goes
// on with the cause's, so that the versions and the remedy reach the program
// too; on Python 3 the cause is also its __cause__.
void numpy_import_failed() {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    PyRef cause = PyRef::borrow(value);
    PyRef text(value != nullptr ? PyObject_Str(value) : nullptr);
    const char* cause_text = text ? native_string_text(text.get()) : nullptr;
    std::string message = "numpy.core.multiarray failed to import";
    if (cause_text != nullptr && *cause_text != '\0' && message != cause_text)
        (message += ": ") += cause_text;
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, message.c_str());
#if PLOXEN_PY3
    if (cause) {
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        if (value != nullptr) PyException_SetCause(value, cause.release());
        PyErr_Restore(type, value, trace);
    }
#endif
}

// NumPy's standard import of its C-API table, with NumPy's compatibility rules
// against the headers this module was built with: a 1.x build needs the 1.x ABI
// exactly; a 2.x build runs on any ABI up to its own (2.x down to 1.x), and on
// a feature version no lower than the one it targets (NPY_TARGET_VERSION).
// On failure the exception is set.
bool import_numpy_api() {
    PyRef numpy(import_numpy_core());
    if (!numpy) {
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        return false;
    }
    PyRef c_api(PyObject_GetAttrString(numpy.get(), "_ARRAY_API"));
    numpy.reset();
    if (!c_api) {
        PyErr_SetString(PyExc_AttributeError, "_ARRAY_API not found");
        return false;
    }
    void* table = nullptr;
    if (PyCapsule_CheckExact(c_api.get())) {
        table = PyCapsule_GetPointer(c_api.get(), nullptr);
        PyErr_Clear();
#if !PLOXEN_PY3
    } else if (PyCObject_Check(c_api.get())) {
        table = PyCObject_AsVoidPtr(c_api.get());
#endif
    } else {
        PyErr_SetString(PyExc_RuntimeError, PLOXEN_PY3 ? "_ARRAY_API is not PyCapsule object"
                                                       : "_ARRAY_API is not PyCObject object");
        return false;
    }
    c_api.reset();
    PyArray_API = static_cast<void**>(table);
    if (PyArray_API == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "_ARRAY_API is NULL pointer");
        return false;
    }
    const unsigned abi = PyArray_GetNDArrayCVersion();
    const bool abi_ok = NPY_ABI_VERSION >= 0x02000000 ? abi >= 0x01000009 && abi <= NPY_ABI_VERSION
                                                      : abi == NPY_ABI_VERSION;
    if (!abi_ok) {
        version_refused("ABI", NPY_ABI_VERSION, abi);
        return false;
    }
    const unsigned feature = PyArray_GetNDArrayCFeatureVersion();
    if (feature < NPY_FEATURE_VERSION) {
        version_refused("API", NPY_FEATURE_VERSION, feature);
        return false;
    }
#if NPY_ABI_VERSION >= 0x02000000
    PyArray_RUNTIME_VERSION = static_cast<int>(feature);
#endif
    const int endian = PyArray_GetEndianness();
    if (endian == NPY_CPU_UNKNOWN_ENDIAN) {
        PyErr_SetString(PyExc_RuntimeError, "FATAL: module compiled as unknown endian");
        return false;
    }
    if (endian != NPY_CPU_LITTLE) {
        PyErr_SetString(PyExc_RuntimeError,
                        "FATAL: module compiled as little endian, but detected different "
                        "endianness at runtime");
        return false;
    }
    return true;
}

// ploxen.error travels through pickle (multiprocessing, concurrent.futures)
// without a name in the module's dictionary: copyreg reduces an instance to
// a call of `rebuild` with its arguments, and `rebuild` is found by pickle
// as ploxen._error.rebuild, a module entered in sys.modules by this import
// (so unpickling in a process that has not imported ploxen imports it).
PyObject* rebuild_error(PyObject*, PyObject* args) {
    return PyObject_Call(ploxen_error, args, nullptr);
}

PyMethodDef rebuild_def = {"rebuild", rebuild_error, METH_VARARGS,
                           "rebuild(*args) -> ploxen.error(*args), for unpickling"};
PyObject* rebuild = nullptr;

// copyreg's reducer: (rebuild, args) and the instance's attributes, if any.
PyObject* reduce_error(PyObject*, PyObject* exc) {
    PyRef args(PyObject_GetAttrString(exc, "args"));
    if (!args) return nullptr;
    PyRef attrs(PyObject_GetAttrString(exc, "__dict__"));
    if (!attrs) PyErr_Clear();
    if (attrs && PyDict_Check(attrs.get()) && PyDict_Size(attrs.get()) > 0)
        return Py_BuildValue("(OOO)", rebuild, args.get(), attrs.get());
    return Py_BuildValue("(OO)", rebuild, args.get());
}

PyMethodDef reduce_def = {"reduce_error", reduce_error, METH_O, nullptr};

bool make_error_picklable() {
    const char* name = "ploxen._error";
    PyRef helper(PyModule_New(name));
    PyRef module_name(native_string(name));
    if (!helper || !module_name) return false;
    rebuild = PyCFunction_NewEx(&rebuild_def, nullptr, module_name.get());
    if (rebuild == nullptr || PyModule_AddObject(helper.get(), "rebuild", rebuild) != 0)
        return false;
    Py_INCREF(rebuild);  // PyModule_AddObject took one reference; the reducer keeps one
    if (PyDict_SetItemString(PyImport_GetModuleDict(), name, helper.get()) != 0) return false;
    PyRef copyreg(PyImport_ImportModule(PLOXEN_PY3 ? "copyreg" : "copy_reg"));
    PyRef reducer(PyCFunction_NewEx(&reduce_def, nullptr, module_name.get()));
    if (!copyreg || !reducer) return false;
    PyRef done(PyObject_CallMethod(copyreg.get(), const_cast<char*>("pickle"),
                                   const_cast<char*>("OO"), ploxen_error, reducer.get()));
    return static_cast<bool>(done);
}

// The class ploxen.error: a subclass of Exception, as the interpreter makes
// one from its name, but a static type readied once; a class made at run time
// (PyErr_NewException) costs about as much as the rest of the import.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyTypeObject error_type = {PyVarObject_HEAD_INIT(nullptr, 0) "ploxen.error"};
#pragma GCC diagnostic pop

PyObject* error_class() {
    error_type.tp_base = reinterpret_cast<PyTypeObject*>(PyExc_Exception);
    error_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    if (PyType_Ready(&error_type) != 0) return nullptr;
    Py_INCREF(&error_type);
    return reinterpret_cast<PyObject*>(&error_type);
}

// Steps after the module exists; returns the module or nullptr.
PyObject* fill_module(PyObject* m) {
    if (!import_numpy_api()) {
        numpy_import_failed();
        return nullptr;
    }
    if (PyErr_Occurred() || m == nullptr) {
        PyErr_SetString(PyExc_ImportError,
                        "can't initialize module ploxen (failed to import numpy)");
        return nullptr;
    }
    PyObject* d = PyModule_GetDict(m);
    // The version string that callers have always found here (an unexpanded
    // keyword of old version control); the package's version is its metadata.
    PyRef version(native_string("$Revision: $"));
    PyDict_SetItemString(d, "__version__", version.get());
    PyRef doc(native_string(module_doc));
    PyDict_SetItemString(d, "__doc__", doc.get());
    // Kept by the module for its wrappers, not entered in its dictionary.
    ploxen_error = error_class();
    if (ploxen_error == nullptr || !make_error_picklable()) return nullptr;
    for (FortranDataDef* def = f2py_routine_defs; def->name != nullptr; ++def) {
        PyRef routine(PyFortranObject_NewAsAttr(def));
        if (routine) PyDict_SetItemString(d, def->name, routine.get());
    }
    if (PyErr_Occurred()) return nullptr;
    return m;
}

}  // namespace

#if PLOXEN_PY3
static struct PyModuleDef ploxen_def = {PyModuleDef_HEAD_INIT,
                                        "ploxen",
                                        nullptr,
                                        -1,
                                        f2py_module_methods,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

// Before Python 3.9 PyMODINIT_FUNC does not mark the entry point exported, and
// the module is built with -fvisibility=hidden.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_ploxen(void) {
    ploxen_module = PyModule_Create(&ploxen_def);
    if (fill_module(ploxen_module) == nullptr) {
        Py_CLEAR(ploxen_module);
        return nullptr;
    }
    return ploxen_module;
}
#else
// Python 2's PyMODINIT_FUNC does not export the symbol under -fvisibility=hidden.
extern "C" __attribute__((visibility("default"))) void initploxen(void) {
    ploxen_module = Py_InitModule4("ploxen", f2py_module_methods, nullptr, nullptr, 1013);
    fill_module(ploxen_module);
}
#endif
