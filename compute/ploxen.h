// The twelve compute routines of ploxen.
//
// Plain procedures: every argument by reference, results only through the
// output arguments, no status codes, nothing kept between calls and no Python.
// Arrays are column-major: element (i, k) of an array with n rows lies at
// i + k*n.  Counts and atom numbers are 32-bit signed integers.  The binding
// checks sizes (and atom numbers) before calling; these routines trust them.
// Each takes last the caller's Context: threads, SIMD path, plain loops or
// not, and the flag that abandons a long call.
#pragma once

#include "common/context.h"

namespace ploxen {

// Sum over all atoms and the three axes of (cc0 - cc1)^2.
void chisq_cc(const double* cc0, const double* cc1, double& chisq, const int& natm,
              const Context& ctx = Context());

// Atoms whose displacement lies strictly inside (rmin, rmax); 1-based numbers.
void dist_cc(const double* cc0, const double* cc1, const double& rmin, const double& rmax, int& na,
             int* iatm, double* r, const int& natm, const Context& ctx = Context());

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

// The atmseq entry of the first candidate within 5.0 raster units on both axes, or -1.
void get_atom_at_raspos(const double& x, const double& y, const int* atmseq, const double* rasterx,
                        const double* rastery, int& iatm, const int& nsiz,
                        const Context& ctx = Context());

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

}  // namespace ploxen
