// The plain sequential loops of the two energy models, one running sum in the
// written order: the oracle of the fast kernels in flatten.cpp and hb.cpp and
// what PLOXEN_KERNEL=reference runs.
#include "energy/reference.h"

#include <cmath>
#include <cstddef>

#include "energy/model.h"

namespace ploxen {
namespace reference {

namespace {

using std::ptrdiff_t;

// Read-only view of a column-major array with n rows: atom i has its values at i, i + n and i +
// 2n. With n = 5, atom 2 is read from 2, 7 and 12. Indices are 0-based and unchecked.
struct Coords {
    const double* cc;
    ptrdiff_t n;
    double x(ptrdiff_t i) const { return cc[i]; }
    double y(ptrdiff_t i) const { return cc[i + n]; }
    double z(ptrdiff_t i) const { return cc[i + n + n]; }
};

// Writes with the layout of Coords. The energy-only instantiations build it over a null de, so add
// and sub may only be called under WithGrad.
struct Grad {
    double* de;
    ptrdiff_t n;
    void add(ptrdiff_t i, double gx, double gy, double gz) const {
        de[i] += gx;
        de[i + n] += gy;
        de[i + n + n] += gz;
    }
    void sub(ptrdiff_t i, double gx, double gy, double gz) const {
        de[i] -= gx;
        de[i + n] -= gy;
        de[i + n + n] -= gz;
    }
};

// Both twins of a model run one loop body; the energy updates are the same
// statements whether or not the gradient is formed.
template <bool WithGrad>
void flatten(const double* cc, const int* ibnd, const int* jbnd, const double* rbnd,
             const int* ifix, const double* ccfix, double fb, double fnb1, double fnb2, double fz,
             double fix, double& e_out, double* de, int natm_, int nbnd, int nfix_,
             const Context& ctx) {
    // A negative count becomes 0 before any use, because natm and nfix are also the column strides
    // of cc, de and ccfix, not just loop bounds.
    const ptrdiff_t natm = natm_ > 0 ? natm_ : 0;
    const ptrdiff_t nfix = nfix_ > 0 ? nfix_ : 0;
    const Coords c{cc, natm};
    const Grad g{de, natm};
    double e = 0.0;
    // The gradient terms below accumulate into de, so the caller's old contents have to be cleared
    // first.
    if (WithGrad) {
        for (ptrdiff_t i = 0; i < 3 * natm; ++i) de[i] = 0.0;
    }
    for (ptrdiff_t j = 0; j < nfix; ++j) {
        const int v = ifix[j];
        // Numbers are 1-based, so the first entry of 0 or less ends the list: with ifix = {3, 0,
        // 7} only atom 3 is restrained. The stride into ccfix stays nfix all the same.
        if (v <= 0) break;
        const ptrdiff_t a = v - 1;
        const double u0 = c.x(a) - ccfix[j];
        const double u1 = c.y(a) - ccfix[j + nfix];
        const double u2 = c.z(a) - ccfix[j + nfix + nfix];
        e += ((u0 * u0 + u1 * u1) + u2 * u2) * fix;
        if (WithGrad) {
            // Derivative of fix * |u|^2: for fix = 0.5 and u = (1, 2, 2) the energy is 4.5 and the
            // gradient (1, 2, 2).
            const double f = fix + fix;
            g.add(a, f * u0, f * u1, f * u2);
        }
    }
    for (ptrdiff_t i = 0; i < natm; ++i) {
        const double z = c.z(i);
        e += z * (z * fz);
        if (WithGrad) de[i + natm + natm] += (fz + fz) * z;
    }
    // Cancellation ends just this loop: the bond terms still run and e_out is still written, so a
    // caller that cancels must consult ctx before using the energy.
    for (ptrdiff_t i = 0; i < natm && !ctx.cancelled(); ++i) {
        for (ptrdiff_t j = i + 1; j < natm; ++j) {
            const double d0 = c.x(i) - c.x(j);
            const double d1 = c.y(i) - c.y(j);
            const double d2 = c.z(i) - c.z(j);
            const double s = (d0 * d0 + d1 * d1) + d2 * d2;
            e += fnb1 / (s * s);
            e += fnb2 / s;
            if (WithGrad) {
                // Twice the derivative with respect to s; times d it is the gradient on i. With
                // fnb1 = fnb2 = 1 and s = 2 the energy is 0.75 and gf = -0.5 - 0.5 = -1. Atoms
                // must not coincide, as s = 0 makes the quotients non-finite.
                const double gf = -(fnb2 + fnb2) / (s * s) - (4.0 * fnb1) / ((s * s) * s);
                const double g0 = gf * d0, g1 = gf * d1, g2 = gf * d2;
                g.add(i, g0, g1, g2);
                g.sub(j, g0, g1, g2);
            }
        }
    }
    for (ptrdiff_t k = 0; k < nbnd; ++k) {
        const ptrdiff_t a = ibnd[k] - 1, b = jbnd[k] - 1;
        const double d0 = c.x(a) - c.x(b);
        const double d1 = c.y(a) - c.y(b);
        const double d2 = c.z(a) - c.z(b);
        const double s = (d0 * d0 + d1 * d1) + d2 * d2;
        const double r = std::sqrt(s);
        const double delta = r - rbnd[k];
        if (WithGrad) {
            // Gradient factor of fb * delta^2. For d = (3, 0, 4), rbnd = 4 and fb = 2: r = 5,
            // delta = 1, the energy is 2, h = 0.8, and atom a receives (2.4, 0, 3.2).
            const double h = ((fb + fb) * delta) / r;
            g.add(a, h * d0, h * d1, h * d2);
            g.sub(b, h * d0, h * d1, h * d2);
        }
        e += delta * (fb * delta);
        // The loop over all pairs has already counted this bonded pair, so its two terms come out
        // again here, and the gradient signs below are swapped to match. A bond listed twice would
        // be taken out twice.
        e -= fnb1 / (s * s);
        e -= fnb2 / s;
        if (WithGrad) {
            const double gf = -(fnb2 + fnb2) / (s * s) - (4.0 * fnb1) / ((s * s) * s);
            const double g0 = gf * d0, g1 = gf * d1, g2 = gf * d2;
            g.sub(a, g0, g1, g2);
            g.add(b, g0, g1, g2);
        }
    }
    e_out = e;
}

// Same scheme as flatten, but with 0-based atom numbers and a single w / r pair term. The counts
// come as nfix, nbnd, the reverse of flatten, and since both are int a swapped call would still
// compile.
template <bool WithGrad>
void hb(const double* cc, const double* q, const int* ibnd, const int* jbnd, const double* rbnd,
        const int* ifix, const double* ccfix, double fb, double fx, double& e_out, double* de,
        int natm_, int nfix_, int nbnd, const Context& ctx) {
    const ptrdiff_t natm = natm_ > 0 ? natm_ : 0;
    const ptrdiff_t nfix = nfix_ > 0 ? nfix_ : 0;
    const Coords c{cc, natm};
    const Grad g{de, natm};
    const double cq = energy::kHbCoefficient;
    double e = 0.0;
    if (WithGrad) {
        for (ptrdiff_t i = 0; i < 3 * natm; ++i) de[i] = 0.0;
    }
    for (ptrdiff_t j = 0; j < nfix; ++j) {
        const int a = ifix[j];
        // Atom 0 is valid here, so only a negative entry ends the restraints. With ifix = {2, -1,
        // 5} atom 2 alone is restrained, yet the exclusion below still handles the pair 2, 5.
        if (a < 0) break;
        const double u0 = c.x(a) - ccfix[j];
        const double u1 = c.y(a) - ccfix[j + nfix];
        const double u2 = c.z(a) - ccfix[j + nfix + nfix];
        e += fx * ((u0 * u0 + u1 * u1) + u2 * u2);
        if (WithGrad) {
            const double f = fx + fx;
            g.add(a, f * u0, f * u1, f * u2);
        }
    }
    // Restrained-pair exclusion: a negative entry names no atom, so every pair
    // that involves one is skipped (the list itself has no end mark here).
    for (ptrdiff_t i = 0; i + 1 < nfix && !ctx.cancelled(); ++i) {
        const int a = ifix[i];
        if (a < 0) continue;
        for (ptrdiff_t j = i + 1; j < nfix; ++j) {
            const int b = ifix[j];
            if (b < 0) continue;
            const double d0 = c.x(a) - c.x(b);
            const double d1 = c.y(a) - c.y(b);
            const double d2 = c.z(a) - c.z(b);
            const double s = (d0 * d0 + d1 * d1) + d2 * d2;
            const double r = std::sqrt(s);
            const double w = (cq * q[a]) * q[b];
            // Taken out before the loop over all pairs puts it in. Entries must name distinct
            // atoms, since a repeated one gives r = 0.
            e -= w / r;
            if (WithGrad) {
                const double gf = w / (r * s);
                g.add(a, gf * d0, gf * d1, gf * d2);
                g.sub(b, gf * d0, gf * d1, gf * d2);
            }
        }
    }
    for (ptrdiff_t i = 0; i < natm && !ctx.cancelled(); ++i) {
        for (ptrdiff_t j = i + 1; j < natm; ++j) {
            const double d0 = c.x(i) - c.x(j);
            const double d1 = c.y(i) - c.y(j);
            const double d2 = c.z(i) - c.z(j);
            const double s = (d0 * d0 + d1 * d1) + d2 * d2;
            const double r = std::sqrt(s);
            const double w = (cq * q[i]) * q[j];
            e += w / r;
            if (WithGrad) {
                // As r * s is r^3, the gradient of w / r on i is -gf * d: hence sub for i and add
                // for j, while both exclusions use the opposite signs. With w = 8 and d = (0, 0,
                // 2): r = 2, the energy is 4, gf = 1, and i receives -2 in z.
                const double gf = w / (r * s);
                g.sub(i, gf * d0, gf * d1, gf * d2);
                g.add(j, gf * d0, gf * d1, gf * d2);
            }
        }
    }
    for (ptrdiff_t k = 0; k < nbnd; ++k) {
        const int a = ibnd[k], b = jbnd[k];
        const double d0 = c.x(a) - c.x(b);
        const double d1 = c.y(a) - c.y(b);
        const double d2 = c.z(a) - c.z(b);
        const double s = (d0 * d0 + d1 * d1) + d2 * d2;
        const double r = std::sqrt(s);
        const double delta = r - rbnd[k];
        e += delta * (fb * delta);
        if (WithGrad) {
            const double h = (delta * (fb + fb)) / r;
            g.add(a, h * d0, h * d1, h * d2);
            g.sub(b, h * d0, h * d1, h * d2);
        }
        const double w = (cq * q[a]) * q[b];
        // The pair loop has counted the bonded pair too, so its w / r term is removed, as in
        // flatten.
        e -= w / r;
        if (WithGrad) {
            const double gf = w / (r * s);
            g.add(a, gf * d0, gf * d1, gf * d2);
            g.sub(b, gf * d0, gf * d1, gf * d2);
        }
    }
    e_out = e;
}

}  // namespace

void flatten_func(const double* cc, const int* ibnd, const int* jbnd, const double* rbnd,
                  const int* ifix, const double* ccfix, const double& fb, const double& fnb1,
                  const double& fnb2, const double& fz, const double& fix, double& e,
                  const int& natm, const int& /*ndim*/, const int& nbnd, const int& nfix,
                  const Context& ctx) {
    // A null de is allowed because every access to it sits under WithGrad.
    flatten<false>(cc, ibnd, jbnd, rbnd, ifix, ccfix, fb, fnb1, fnb2, fz, fix, e, nullptr, natm,
                   nbnd, nfix, ctx);
}

void flatten_func_grad(const double* cc, const int* ibnd, const int* jbnd, const double* rbnd,
                       const int* ifix, const double* ccfix, const double& fb, const double& fnb1,
                       const double& fnb2, const double& fz, const double& fix, double& e,
                       double* de, const int& natm, const int& /*ndim*/, const int& nbnd,
                       const int& nfix, const Context& ctx) {
    // ndim is not passed on: the loops work on three columns whatever its value.
    flatten<true>(cc, ibnd, jbnd, rbnd, ifix, ccfix, fb, fnb1, fnb2, fz, fix, e, de, natm, nbnd,
                  nfix, ctx);
}

void hb_func(const double* cc, const double* q, const int* ibnd, const int* jbnd,
             const double* rbnd, const int* ifix, const double* ccfix, const double& fb,
             const double& fx, double& e, const int& natm, const int& /*ndim*/, const int& nfix,
             const int& nbnd, const Context& ctx) {
    hb<false>(cc, q, ibnd, jbnd, rbnd, ifix, ccfix, fb, fx, e, nullptr, natm, nfix, nbnd, ctx);
}

void hb_func_grad(const double* cc, const double* q, const int* ibnd, const int* jbnd,
                  const double* rbnd, const int* ifix, const double* ccfix, const double& fb,
                  const double& fx, double& e, double* de, const int& natm, const int& /*ndim*/,
                  const int& nfix, const int& nbnd, const Context& ctx) {
    hb<true>(cc, q, ibnd, jbnd, rbnd, ifix, ccfix, fb, fx, e, de, natm, nfix, nbnd, ctx);
}

}  // namespace reference
}  // namespace ploxen
