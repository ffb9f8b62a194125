// The plain loops of the contact searches, exactly as the routines are
// defined: the test oracle of the grid kernels and their fallback where the
// grid cannot serve.
//
// Plain procedures: every argument by reference, results only through the
// output arguments, no status codes, nothing kept between calls and no Python.
// Arrays are column-major: element (i, k) of an array with n rows lies at
// i + k*n.  Counts and atom numbers are 32-bit signed integers.  The binding
// checks sizes (and atom numbers) before calling; these routines trust them.
// The contact loops poll ctx.cancelled() once per outer atom.
#pragma once

#include "common/context.h"

namespace ploxen {
namespace reference {

// Atoms of set 2 whose nearest atom of set 1 lies in [rmin, rmax).
void find_contact_atoms(const double* cc1, const double* cc2, const double& rmin,
                        const double& rmax, int& natm, int* iatm, const int& ndim, const int& natm1,
                        const int& natm2, const Context& ctx = Context());

// Every cross pair (set 1, set 2) in [rmin, rmax), in scan order.
void find_contact_atoms0(const double* cc1, const double* cc2, const double& rmin,
                         const double& rmax, const int& iopt, int& npair, int* iatm, int* jatm,
                         double* rij, const int& ndim, const int& natm1, const int& natm2,
                         const Context& ctx = Context());

// Pairs within one set in contact by their radii; lists of 10*natm pairs.
void find_contact_atoms1(const double* cc, const double* rad, const double& margin, int& n,
                         int* iatm, int* jatm, const int& ndim, const int& natm,
                         const Context& ctx = Context());

// Pairs within one set in [rmin, rmax); lists of 10*natm pairs.
void find_contact_atoms2(const double* cc, const double& rmin, const double& rmax, const int& iopt,
                         int& npair, int* iatm, int* jatm, double* rij, const int& natm,
                         const int& ndim, const Context& ctx = Context());

// Atoms whose distance from (x, y, z) lies in [rmin, rmax).
void find_contact_atoms3(const double& x, const double& y, const double& z, const double* cc,
                         const double& rmin, const double& rmax, const int& iopt, int& npnt,
                         int* iatm, double* rij, const int& natm, const int& ndim,
                         const Context& ctx = Context());

}  // namespace reference
}  // namespace ploxen
