// Flattening energy and gradient: the restraint, plane and bond terms as plain
// loops (linear in their lists), the pair term through the SIMD tile kernels.
// Both routines run this one body, so the energy of flatten_func_grad is that
// of flatten_func bit for bit.
#include <cmath>
#include <cstddef>
#include <new>

#include "common/nan.h"
#include "energy/kernels.h"
#include "energy/reference.h"
#include "ploxen.h"

namespace ploxen {
namespace energy {

void flatten_func(const double* cc, const int* ibnd, const int* jbnd, const double* rbnd,
                  const int* ifix, const double* ccfix, double fb, double fnb1, double fnb2,
                  double fz, double fix, double& e_out, double* de, int natm_, int nbnd, int nfix_,
                  const Exec& exec) {
    using std::ptrdiff_t;
    const ptrdiff_t n = natm_ > 0 ? natm_ : 0;
    const ptrdiff_t nfix = nfix_ > 0 ? nfix_ : 0;
    const double* x = cc;
    const double* y = cc + n;
    const double* z = cc + n + n;
    const bool grad = de != nullptr;
    double e = 0.0;
    if (grad) {
        for (ptrdiff_t i = 0; i < 3 * n; ++i) de[i] = 0.0;
    }
    // Restraints, up to the first entry that names no atom (1-based numbers).
    for (ptrdiff_t j = 0; j < nfix; ++j) {
        const int v = ifix[j];
        if (v <= 0) break;
        const ptrdiff_t a = v - 1;
        const double u0 = x[a] - ccfix[j];
        const double u1 = y[a] - ccfix[j + nfix];
        const double u2 = z[a] - ccfix[j + nfix + nfix];
        e += ((u0 * u0 + u1 * u1) + u2 * u2) * fix;
        if (grad) {
            const double f = fix + fix;
            de[a] += f * u0;
            de[a + n] += f * u1;
            de[a + n + n] += f * u2;
        }
    }
    for (ptrdiff_t i = 0; i < n; ++i) {
        e += z[i] * (z[i] * fz);
        if (grad) de[i + n + n] += (fz + fz) * z[i];
    }
    double epair = 0.0;
    flatten_pairs(x, y, z, n, fnb1, fnb2, epair, de, exec);
    e += epair;
    if (exec.cancelled()) return;  // the caller drops the outputs
    for (ptrdiff_t k = 0; k < nbnd; ++k) {
        const ptrdiff_t a = ibnd[k] - 1, b = jbnd[k] - 1;
        const double d0 = x[a] - x[b];
        const double d1 = y[a] - y[b];
        const double d2 = z[a] - z[b];
        const double s = (d0 * d0 + d1 * d1) + d2 * d2;
        const double r = std::sqrt(s);
        const double delta = r - rbnd[k];
        if (grad) {
            const double h = ((fb + fb) * delta) / r;
            de[a] += h * d0;
            de[a + n] += h * d1;
            de[a + n + n] += h * d2;
            de[b] -= h * d0;
            de[b + n] -= h * d1;
            de[b + n + n] -= h * d2;
        }
        e += delta * (fb * delta);
        e -= fnb1 / (s * s);
        e -= fnb2 / s;
        if (grad) {
            const double g = -(fnb2 + fnb2) / (s * s) - (4.0 * fnb1) / ((s * s) * s);
            const double g0 = g * d0, g1 = g * d1, g2 = g * d2;
            de[a] -= g0;
            de[a + n] -= g1;
            de[a + n + n] -= g2;
            de[b] += g0;
            de[b + n] += g1;
            de[b + n + n] += g2;
        }
    }
    e_out = e;
}

}  // namespace energy

// The fast kernels need working copies of O(natm); should memory for them
// be refused, the plain loop, which needs none, gives the energy instead
// (agreeing with the kernels to rounding).  No exception leaves a routine.
// Whichever ran, a NaN result leaves in its one bit pattern (nan.h).
void flatten_func(const double* cc, const int* ibnd, const int* jbnd, const double* rbnd,
                  const int* ifix, const double* ccfix, const double& fb, const double& fnb1,
                  const double& fnb2, const double& fz, const double& fix, double& e,
                  const int& natm, const int& ndim, const int& nbnd, const int& nfix,
                  const Context& ctx) {
    bool done = false;
    if (!ctx.reference) {
        try {
            energy::flatten_func(cc, ibnd, jbnd, rbnd, ifix, ccfix, fb, fnb1, fnb2, fz, fix, e,
                                 nullptr, natm, nbnd, nfix, energy::exec_for(ctx));
            done = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!done)
        reference::flatten_func(cc, ibnd, jbnd, rbnd, ifix, ccfix, fb, fnb1, fnb2, fz, fix, e, natm,
                                ndim, nbnd, nfix, ctx);
    e = canonical_nan(e);
}

void flatten_func_grad(const double* cc, const int* ibnd, const int* jbnd, const double* rbnd,
                       const int* ifix, const double* ccfix, const double& fb, const double& fnb1,
                       const double& fnb2, const double& fz, const double& fix, double& e,
                       double* de, const int& natm, const int& ndim, const int& nbnd,
                       const int& nfix, const Context& ctx) {
    bool done = false;
    if (!ctx.reference) {
        try {
            energy::flatten_func(cc, ibnd, jbnd, rbnd, ifix, ccfix, fb, fnb1, fnb2, fz, fix, e, de,
                                 natm, nbnd, nfix, energy::exec_for(ctx));
            done = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!done)
        reference::flatten_func_grad(cc, ibnd, jbnd, rbnd, ifix, ccfix, fb, fnb1, fnb2, fz, fix, e,
                                     de, natm, ndim, nbnd, nfix, ctx);
    e = canonical_nan(e);
    if (natm > 0) canonical_nans(de, 3 * static_cast<std::ptrdiff_t>(natm));
}

}  // namespace ploxen
