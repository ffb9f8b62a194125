// Python and NumPy headers for the binding, included through this one file so
// that every translation unit sees the same NumPy C-API symbol.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
// The NumPy C-API function table is called PyArray_API, as NumPy names it;
// ploxenmodule.cpp defines it, the other files refer to it.
#define PY_ARRAY_UNIQUE_SYMBOL PyArray_API
#ifndef PLOXEN_DEFINE_ARRAY_API
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include "compat.h"
