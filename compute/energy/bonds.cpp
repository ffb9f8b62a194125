// The bond terms of both energy models.  Each bond's values (its square root
// and divisions, the products with its distance vector) depend on that bond
// alone, so they are formed 8 bonds to an operation on the call's SIMD path,
// a block of bonds at a time; the values then go into the energy and the
// gradient one bond after another, in list order, as the plain loop adds
// them.  The divisions, one lane at a time, took a twentieth of a call at
// 500 atoms.
#include <cmath>
#include <cstddef>
#include <memory>

#include "energy/kernels.h"
#include "energy/pair_loop.h"

namespace ploxen {
namespace energy {

namespace {

using pairs::kLanes;
using std::ptrdiff_t;

// Bonds per block, a multiple of the lanes; the block's columns stay in L1.
constexpr ptrdiff_t kBlock = 128;

// The columns of a block: the inputs (distance vector, reference length, hb's
// charge product), then the values.
enum Column {
    kD0,
    kD1,
    kD2,
    kRef,
    kW,   // hb: (c*q[a])*q[b]
    kEb,  // delta*(fb*delta)
    kE1,  // hb: w/r; flattening: fnb1/(s*s)
    kE2,  // flattening: fnb2/s
    kH0,  // h*d, h the length term's factor
    kH1,
    kH2,
    kG0,  // g*d, g the pair term's factor
    kG1,
    kG2,
    kColumns
};

struct Coefficients {
    double fb, fnb1, fnb2;
};

template <class V, bool Hb, bool Grad>
PLOXEN_PAIR_INLINE void values(double* col, ptrdiff_t m, const Coefficients& k) {
    auto at = [col](int c, ptrdiff_t i) { return col + c * kBlock + i; };
    const V fb = V::set1(k.fb), fb2 = V::set1(k.fb + k.fb);
    const V fnb1 = V::set1(k.fnb1), fnb2 = V::set1(k.fnb2);
    const V m2fnb2 = V::set1(-(k.fnb2 + k.fnb2)), f4fnb1 = V::set1(4.0 * k.fnb1);
    for (ptrdiff_t i = 0; i < m; i += kLanes) {
        const V d0 = V::load(at(kD0, i)), d1 = V::load(at(kD1, i)), d2 = V::load(at(kD2, i));
        const V s = V::add(V::add(V::mul(d0, d0), V::mul(d1, d1)), V::mul(d2, d2));
        const V r = V::sqrt(s);
        const V delta = V::sub(r, V::load(at(kRef, i)));
        V::store(at(kEb, i), V::mul(delta, V::mul(fb, delta)));
        V g;
        if (Hb) {
            const V w = V::load(at(kW, i));
            V::store(at(kE1, i), V::div(w, r));
            if (Grad) g = V::div(w, V::mul(r, s));
        } else {
            const V ss = V::mul(s, s);
            V::store(at(kE1, i), V::div(fnb1, ss));
            V::store(at(kE2, i), V::div(fnb2, s));
            if (Grad) g = V::sub(V::div(m2fnb2, ss), V::div(f4fnb1, V::mul(ss, s)));
        }
        if (Grad) {
            const V h = Hb ? V::div(V::mul(delta, fb2), r) : V::div(V::mul(fb2, delta), r);
            V::store(at(kH0, i), V::mul(h, d0));
            V::store(at(kH1, i), V::mul(h, d1));
            V::store(at(kH2, i), V::mul(h, d2));
            V::store(at(kG0, i), V::mul(g, d0));
            V::store(at(kG1, i), V::mul(g, d1));
            V::store(at(kG2, i), V::mul(g, d2));
        }
    }
}

using ValuesFn = void (*)(double* col, ptrdiff_t m, const Coefficients& k);

template <bool Hb, bool Grad>
PLOXEN_PLAIN_KERNEL void values_scalar(double* col, ptrdiff_t m, const Coefficients& k) {
    values<pairs::VecScalar, Hb, Grad>(col, m, k);
}
template <bool Hb, bool Grad>
PLOXEN_PLAIN_KERNEL void values_sse2(double* col, ptrdiff_t m, const Coefficients& k) {
    values<pairs::VecSse2, Hb, Grad>(col, m, k);
}
template <bool Hb, bool Grad>
PLOXEN_AVX2_KERNEL void values_avx2(double* col, ptrdiff_t m, const Coefficients& k) {
    values<pairs::VecAvx2, Hb, Grad>(col, m, k);
}
template <bool Hb, bool Grad>
PLOXEN_AVX512_KERNEL void values_avx512(double* col, ptrdiff_t m, const Coefficients& k) {
    values<pairs::VecAvx512, Hb, Grad>(col, m, k);
}

template <bool Hb, bool Grad>
ValuesFn pick(SimdPath path) {
    switch (path) {
        case SimdPath::avx512:
            if (cpu_has(SimdPath::avx512)) return &values_avx512<Hb, Grad>;
            break;
        case SimdPath::avx2:
            if (cpu_has(SimdPath::avx2)) return &values_avx2<Hb, Grad>;
            break;
        case SimdPath::sse2:
            return &values_sse2<Hb, Grad>;
        case SimdPath::scalar:
            break;
    }
    return &values_scalar<Hb, Grad>;
}

template <bool Hb>
ValuesFn pick(SimdPath path, bool grad) {
    return grad ? pick<Hb, true>(path) : pick<Hb, false>(path);
}

// The block's inputs for bonds k0 .. k0+m-1 (atoms a = ibnd[k] - base,
// b = jbnd[k] - base), the lanes past m filled with a harmless bond.
void gather(double* col, const double* x, const double* y, const double* z, const double* q,
            const int* ibnd, const int* jbnd, const double* rbnd, int base, ptrdiff_t k0,
            ptrdiff_t m, double c) {
    for (ptrdiff_t i = 0; i < m; ++i) {
        const ptrdiff_t a = ibnd[k0 + i] - base, b = jbnd[k0 + i] - base;
        col[kD0 * kBlock + i] = x[a] - x[b];
        col[kD1 * kBlock + i] = y[a] - y[b];
        col[kD2 * kBlock + i] = z[a] - z[b];
        col[kRef * kBlock + i] = rbnd[k0 + i];
        if (q != nullptr) col[kW * kBlock + i] = (c * q[a]) * q[b];
    }
    for (ptrdiff_t i = m; i % kLanes != 0; ++i) {
        col[kD0 * kBlock + i] = col[kD1 * kBlock + i] = col[kD2 * kBlock + i] = 1.0;
        col[kRef * kBlock + i] = col[kW * kBlock + i] = 1.0;
    }
}

}  // namespace

void hb_bonds(const double* x, const double* y, const double* z, const double* q,
              const int* ibnd, const int* jbnd, const double* rbnd, int nbnd, double fb,
              ptrdiff_t n, double& e, double* de, SimdPath path) {
    if (nbnd <= 0) return;
    const bool grad = de != nullptr;
    const ValuesFn fn = pick<true>(path, grad);
    const std::unique_ptr<double[]> buf(new double[kColumns * kBlock]);
    double* col = buf.get();
    const Coefficients coef{fb, 0.0, 0.0};
    for (ptrdiff_t k0 = 0; k0 < nbnd; k0 += kBlock) {
        const ptrdiff_t m = nbnd - k0 < kBlock ? nbnd - k0 : kBlock;
        gather(col, x, y, z, q, ibnd, jbnd, rbnd, 0, k0, m, kHbCoefficient);
        fn(col, m, coef);
        for (ptrdiff_t i = 0; i < m; ++i) {
            const ptrdiff_t a = ibnd[k0 + i], b = jbnd[k0 + i];
            e += col[kEb * kBlock + i];
            if (grad) {
                const double h0 = col[kH0 * kBlock + i], h1 = col[kH1 * kBlock + i],
                             h2 = col[kH2 * kBlock + i];
                de[a] += h0;
                de[a + n] += h1;
                de[a + n + n] += h2;
                de[b] -= h0;
                de[b + n] -= h1;
                de[b + n + n] -= h2;
            }
            e -= col[kE1 * kBlock + i];
            if (grad) {
                const double g0 = col[kG0 * kBlock + i], g1 = col[kG1 * kBlock + i],
                             g2 = col[kG2 * kBlock + i];
                de[a] += g0;
                de[a + n] += g1;
                de[a + n + n] += g2;
                de[b] -= g0;
                de[b + n] -= g1;
                de[b + n + n] -= g2;
            }
        }
    }
}

void flatten_bonds(const double* x, const double* y, const double* z, const int* ibnd,
                   const int* jbnd, const double* rbnd, int nbnd, double fb, double fnb1,
                   double fnb2, ptrdiff_t n, double& e, double* de, SimdPath path) {
    if (nbnd <= 0) return;
    const bool grad = de != nullptr;
    const ValuesFn fn = pick<false>(path, grad);
    const std::unique_ptr<double[]> buf(new double[kColumns * kBlock]);
    double* col = buf.get();
    const Coefficients coef{fb, fnb1, fnb2};
    for (ptrdiff_t k0 = 0; k0 < nbnd; k0 += kBlock) {
        const ptrdiff_t m = nbnd - k0 < kBlock ? nbnd - k0 : kBlock;
        gather(col, x, y, z, nullptr, ibnd, jbnd, rbnd, 1, k0, m, 0.0);
        fn(col, m, coef);
        for (ptrdiff_t i = 0; i < m; ++i) {
            const ptrdiff_t a = ibnd[k0 + i] - 1, b = jbnd[k0 + i] - 1;
            if (grad) {
                const double h0 = col[kH0 * kBlock + i], h1 = col[kH1 * kBlock + i],
                             h2 = col[kH2 * kBlock + i];
                de[a] += h0;
                de[a + n] += h1;
                de[a + n + n] += h2;
                de[b] -= h0;
                de[b + n] -= h1;
                de[b + n + n] -= h2;
            }
            e += col[kEb * kBlock + i];
            e -= col[kE1 * kBlock + i];
            e -= col[kE2 * kBlock + i];
            if (grad) {
                const double g0 = col[kG0 * kBlock + i], g1 = col[kG1 * kBlock + i],
                             g2 = col[kG2 * kBlock + i];
                de[a] -= g0;
                de[a + n] -= g1;
                de[a + n + n] -= g2;
                de[b] += g0;
                de[b + n] += g1;
                de[b + n + n] += g2;
            }
        }
    }
}

}  // namespace energy
}  // namespace ploxen
