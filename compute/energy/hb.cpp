// hb energy and gradient: restraint and bond terms as plain loops, the pair
// term and the restrained-pair exclusion through the SIMD tile kernels (the
// exclusion is the pair term, negated, over the restrained atoms gathered in
// list order).  Both routines run this one body, so the energy of
// hb_func_grad is that of hb_func bit for bit.
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "common/nan.h"
#include "energy/kernels.h"
#include "energy/reference.h"
#include "ploxen.h"

namespace ploxen {
namespace energy {

void hb_func(const double* cc, const double* q, const int* ibnd, const int* jbnd,
             const double* rbnd, const int* ifix, const double* ccfix, double fb, double fx,
             double& e_out, double* de, int natm_, int nfix_, int nbnd, const Exec& exec) {
    using std::ptrdiff_t;
    const ptrdiff_t n = natm_ > 0 ? natm_ : 0;
    const ptrdiff_t nfix = nfix_ > 0 ? nfix_ : 0;
    const double* x = cc;
    const double* y = cc + n;
    const double* z = cc + n + n;
    const double c = kHbCoefficient;
    const bool grad = de != nullptr;
    double e = 0.0;
    if (grad) {
        for (ptrdiff_t i = 0; i < 3 * n; ++i) de[i] = 0.0;
    }
    // Restraints, up to the first negative entry (0-based numbers).
    for (ptrdiff_t j = 0; j < nfix; ++j) {
        const int a = ifix[j];
        if (a < 0) break;
        const double u0 = x[a] - ccfix[j];
        const double u1 = y[a] - ccfix[j + nfix];
        const double u2 = z[a] - ccfix[j + nfix + nfix];
        e += fx * ((u0 * u0 + u1 * u1) + u2 * u2);
        if (grad) {
            const double f = fx + fx;
            de[a] += f * u0;
            de[a + n] += f * u1;
            de[a + n + n] += f * u2;
        }
    }
    // Restrained-pair exclusion over every two list positions whose entries
    // name atoms; a negative entry names none and takes part in no pair.
    if (nfix >= 2) {
        std::vector<ptrdiff_t> atom;
        atom.reserve(static_cast<std::size_t>(nfix));
        for (ptrdiff_t j = 0; j < nfix; ++j) {
            if (ifix[j] >= 0) atom.push_back(ifix[j]);
        }
        const ptrdiff_t m = static_cast<ptrdiff_t>(atom.size());
        if (m >= 2) {
            std::vector<double> buf(static_cast<std::size_t>(m) * (grad ? 7 : 4), 0.0);
            double* gx = buf.data();
            double* gy = gx + m;
            double* gz = gy + m;
            double* gq = gz + m;
            for (ptrdiff_t p = 0; p < m; ++p) {
                gx[p] = x[atom[p]];
                gy[p] = y[atom[p]];
                gz[p] = z[atom[p]];
                gq[p] = q[atom[p]];
            }
            double* g = grad ? gq + m : nullptr;
            double excluded = 0.0;
            hb_pairs(gx, gy, gz, gq, m, excluded, g, exec);
            e -= excluded;
            if (grad) {
                for (ptrdiff_t p = 0; p < m; ++p) {
                    const ptrdiff_t a = atom[p];
                    de[a] -= g[p];
                    de[a + n] -= g[p + m];
                    de[a + n + n] -= g[p + m + m];
                }
            }
        }
    }
    double epair = 0.0;
    hb_pairs(x, y, z, q, n, epair, de, exec);
    e += epair;
    if (exec.cancelled()) return;  // the caller drops the outputs
    for (ptrdiff_t k = 0; k < nbnd; ++k) {
        const int a = ibnd[k], b = jbnd[k];
        const double d0 = x[a] - x[b];
        const double d1 = y[a] - y[b];
        const double d2 = z[a] - z[b];
        const double s = (d0 * d0 + d1 * d1) + d2 * d2;
        const double r = std::sqrt(s);
        const double delta = r - rbnd[k];
        e += delta * (fb * delta);
        if (grad) {
            const double h = (delta * (fb + fb)) / r;
            de[a] += h * d0;
            de[a + n] += h * d1;
            de[a + n + n] += h * d2;
            de[b] -= h * d0;
            de[b + n] -= h * d1;
            de[b + n + n] -= h * d2;
        }
        const double w = (c * q[a]) * q[b];
        e -= w / r;
        if (grad) {
            const double g = w / (r * s);
            const double g0 = g * d0, g1 = g * d1, g2 = g * d2;
            de[a] += g0;
            de[a + n] += g1;
            de[a + n + n] += g2;
            de[b] -= g0;
            de[b + n] -= g1;
            de[b + n + n] -= g2;
        }
    }
    e_out = e;
}

}  // namespace energy

// As for the flattening energy: the plain loop stands in should memory for
// the kernels' working copies be refused.  No exception leaves a routine,
// and a NaN result leaves in its one bit pattern (nan.h).
void hb_func(const double* cc, const double* q, const int* ibnd, const int* jbnd,
             const double* rbnd, const int* ifix, const double* ccfix, const double& fb,
             const double& fx, double& e, const int& natm, const int& ndim, const int& nfix,
             const int& nbnd, const Context& ctx) {
    bool done = false;
    if (!ctx.reference) {
        try {
            energy::hb_func(cc, q, ibnd, jbnd, rbnd, ifix, ccfix, fb, fx, e, nullptr, natm, nfix,
                            nbnd, energy::exec_for(ctx));
            done = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!done)
        reference::hb_func(cc, q, ibnd, jbnd, rbnd, ifix, ccfix, fb, fx, e, natm, ndim, nfix, nbnd,
                           ctx);
    e = canonical_nan(e);
}

void hb_func_grad(const double* cc, const double* q, const int* ibnd, const int* jbnd,
                  const double* rbnd, const int* ifix, const double* ccfix, const double& fb,
                  const double& fx, double& e, double* de, const int& natm, const int& ndim,
                  const int& nfix, const int& nbnd, const Context& ctx) {
    bool done = false;
    if (!ctx.reference) {
        try {
            energy::hb_func(cc, q, ibnd, jbnd, rbnd, ifix, ccfix, fb, fx, e, de, natm, nfix, nbnd,
                            energy::exec_for(ctx));
            done = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!done)
        reference::hb_func_grad(cc, q, ibnd, jbnd, rbnd, ifix, ccfix, fb, fx, e, de, natm, ndim,
                                nfix, nbnd, ctx);
    e = canonical_nan(e);
    if (natm > 0) canonical_nans(de, 3 * static_cast<std::ptrdiff_t>(natm));
}

}  // namespace ploxen
