// An owned Python reference that is released when it goes out of scope, so
// every path out of a function releases what it made.
#pragma once

#include <Python.h>

namespace ploxen_binding {

class PyRef {
  public:
    PyRef() = default;
    // Takes over a new reference (may be nullptr).
    explicit PyRef(PyObject* owned) : obj_(owned) {}
    static PyRef borrow(PyObject* borrowed) {
        Py_XINCREF(borrowed);
        return PyRef(borrowed);
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : obj_(other.release()) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~PyRef() { Py_XDECREF(obj_); }

    PyObject* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    // Hands the reference to the caller (e.g. into a result tuple).
    PyObject* release() {
        PyObject* o = obj_;
        obj_ = nullptr;
        return o;
    }
    void reset(PyObject* owned = nullptr) {
        PyObject* old = obj_;
        obj_ = owned;
        Py_XDECREF(old);
    }

  private:
    PyObject* obj_ = nullptr;
};

}  // namespace ploxen_binding
