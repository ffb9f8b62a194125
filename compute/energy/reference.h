// The plain loops of the two energy models, exactly as the routines are
// defined: the test oracle of the tile kernels and the fallback where memory
// for the kernels' working copies is refused.
//
// Plain procedures: every argument by reference, results only through the
// output arguments, no status codes, nothing kept between calls and no Python.
// Arrays are column-major: element (i, k) of an array with n rows lies at
// i + k*n.  Counts and atom numbers are 32-bit signed integers.  The binding
// checks sizes (and atom numbers) before calling; these routines trust them.
// The pair loops poll ctx.cancelled() once per outer atom.
#pragma once

#include "common/context.h"

namespace ploxen {
namespace reference {

// Flattening energy; atom numbers in ibnd, jbnd, ifix are 1-based.
void flatten_func(const double* cc, const int* ibnd, const int* jbnd, const double* rbnd,
                  const int* ifix, const double* ccfix, const double& fb, const double& fnb1,
                  const double& fnb2, const double& fz, const double& fix, double& e,
                  const int& natm, const int& ndim, const int& nbnd, const int& nfix,
                  const Context& ctx = Context());

// Flattening energy and its gradient de (natm x ndim, columns from 3 on untouched).
void flatten_func_grad(const double* cc, const int* ibnd, const int* jbnd, const double* rbnd,
                       const int* ifix, const double* ccfix, const double& fb, const double& fnb1,
                       const double& fnb2, const double& fz, const double& fix, double& e,
                       double* de, const int& natm, const int& ndim, const int& nbnd,
                       const int& nfix, const Context& ctx = Context());

// hb energy; atom numbers in ibnd, jbnd, ifix are 0-based.
void hb_func(const double* cc, const double* q, const int* ibnd, const int* jbnd,
             const double* rbnd, const int* ifix, const double* ccfix, const double& fb,
             const double& fx, double& e, const int& natm, const int& ndim, const int& nfix,
             const int& nbnd, const Context& ctx = Context());

// hb energy and its gradient de (natm x ndim, columns from 3 on untouched).
void hb_func_grad(const double* cc, const double* q, const int* ibnd, const int* jbnd,
                  const double* rbnd, const int* ifix, const double* ccfix, const double& fb,
                  const double& fx, double& e, double* de, const int& natm, const int& ndim,
                  const int& nfix, const int& nbnd, const Context& ctx = Context());

}  // namespace reference
}  // namespace ploxen
