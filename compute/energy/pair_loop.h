// SIMD pair loops of the energy models with a reduction order that no machine
// choice can change.
//
// Every running sum of the pair loops has 8 logical lanes: pair (i, j) always
// lands in lane j % 8, whatever the register width.  A Vec8 type carries those
// 8 lanes as eight doubles (scalar), four SSE2 registers, two AVX2 registers
// or one AVX-512 register,
// and the kernels are templates over it, so every path performs the same IEEE
// operations on the same values in the same order.  Lanes are folded by one
// fixed tree (Vec8::sum).  Masked lanes are cleared with a bitwise and, never
// by multiplying, so a pair outside the range (i itself, padding) cannot leak
// an infinity or a NaN into a sum.
//
// AVX2 methods carry the avx2 path's target (PLOXEN_AVX2_TARGET, dispatch.h)
// and are inlined only into kernels compiled with that target
// (PLOXEN_AVX2_KERNEL), which the dispatch calls only when the CPU has it;
// AVX-512 likewise (PLOXEN_AVX512_TARGET, PLOXEN_AVX512_KERNEL).  No -march
// flag is involved.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/dispatch.h"
#include "energy/tiles.h"

namespace ploxen {
namespace pairs {

// ---------------------------------------------------------------------------
// Eight lanes in plain doubles.
struct VecScalar {
    double v[kLanes];

    static VecScalar zero() { return set1(0.0); }
    static VecScalar set1(double a) {
        VecScalar r;
        for (int l = 0; l < kLanes; ++l) r.v[l] = a;
        return r;
    }
    static VecScalar load(const double* p) {
        VecScalar r;
        for (int l = 0; l < kLanes; ++l) r.v[l] = p[l];
        return r;
    }
    static void store(double* p, const VecScalar& a) {
        for (int l = 0; l < kLanes; ++l) p[l] = a.v[l];
    }
#define PLOXEN_SCALAR_OP(name, expr)                                \
    static VecScalar name(const VecScalar& a, const VecScalar& b) { \
        VecScalar r;                                                \
        for (int l = 0; l < kLanes; ++l) r.v[l] = expr;             \
        return r;                                                   \
    }
    PLOXEN_SCALAR_OP(add, a.v[l] + b.v[l])
    PLOXEN_SCALAR_OP(sub, a.v[l] - b.v[l])
    PLOXEN_SCALAR_OP(mul, a.v[l] * b.v[l])
    PLOXEN_SCALAR_OP(div, a.v[l] / b.v[l])
#undef PLOXEN_SCALAR_OP
    static VecScalar sqrt(const VecScalar& a) {
        VecScalar r;
        for (int l = 0; l < kLanes; ++l) r.v[l] = std::sqrt(a.v[l]);
        return r;
    }
    // Lanes whose index j0 + l lies in [lo, hi) keep their bits, the rest become +0.
    static VecScalar keep(const VecScalar& a, ptrdiff_t j0, ptrdiff_t lo, ptrdiff_t hi) {
        VecScalar r;
        for (int l = 0; l < kLanes; ++l) {
            const ptrdiff_t j = j0 + l;
            r.v[l] = (j >= lo && j < hi) ? a.v[l] : 0.0;
        }
        return r;
    }
    static double sum(const VecScalar& a) {
        const double t0 = a.v[0] + a.v[4], t1 = a.v[1] + a.v[5];
        const double t2 = a.v[2] + a.v[6], t3 = a.v[3] + a.v[7];
        return (t0 + t2) + (t1 + t3);
    }
};

// ---------------------------------------------------------------------------
// Eight lanes in four SSE2 registers (lanes 2k, 2k+1 in register k).
struct VecSse2 {
    __m128d v[4];

    static VecSse2 zero() { return set1(0.0); }
    static VecSse2 set1(double a) {
        VecSse2 r;
        for (int k = 0; k < 4; ++k) r.v[k] = _mm_set1_pd(a);
        return r;
    }
    static VecSse2 load(const double* p) {
        VecSse2 r;
        for (int k = 0; k < 4; ++k) r.v[k] = _mm_loadu_pd(p + 2 * k);
        return r;
    }
    static void store(double* p, const VecSse2& a) {
        for (int k = 0; k < 4; ++k) _mm_storeu_pd(p + 2 * k, a.v[k]);
    }
#define PLOXEN_SSE2_OP(name, intr)                                 \
    static VecSse2 name(const VecSse2& a, const VecSse2& b) {      \
        VecSse2 r;                                                 \
        for (int k = 0; k < 4; ++k) r.v[k] = intr(a.v[k], b.v[k]); \
        return r;                                                  \
    }
    PLOXEN_SSE2_OP(add, _mm_add_pd)
    PLOXEN_SSE2_OP(sub, _mm_sub_pd)
    PLOXEN_SSE2_OP(mul, _mm_mul_pd)
    PLOXEN_SSE2_OP(div, _mm_div_pd)
#undef PLOXEN_SSE2_OP
    static VecSse2 sqrt(const VecSse2& a) {
        VecSse2 r;
        for (int k = 0; k < 4; ++k) r.v[k] = _mm_sqrt_pd(a.v[k]);
        return r;
    }
    static VecSse2 keep(const VecSse2& a, ptrdiff_t j0, ptrdiff_t lo, ptrdiff_t hi) {
        // Indices as doubles are exact far beyond any array size.
        const __m128d vlo = _mm_set1_pd(static_cast<double>(lo));
        const __m128d vhi = _mm_set1_pd(static_cast<double>(hi));
        VecSse2 r;
        for (int k = 0; k < 4; ++k) {
            const double j = static_cast<double>(j0 + 2 * k);
            const __m128d idx = _mm_set_pd(j + 1.0, j);
            const __m128d m = _mm_and_pd(_mm_cmpge_pd(idx, vlo), _mm_cmplt_pd(idx, vhi));
            r.v[k] = _mm_and_pd(a.v[k], m);
        }
        return r;
    }
    static double sum(const VecSse2& a) {
        const __m128d t01 = _mm_add_pd(a.v[0], a.v[2]);  // (l0+l4, l1+l5)
        const __m128d t23 = _mm_add_pd(a.v[1], a.v[3]);  // (l2+l6, l3+l7)
        const __m128d u = _mm_add_pd(t01, t23);          // (t0+t2, t1+t3)
        return _mm_cvtsd_f64(_mm_add_sd(u, _mm_unpackhi_pd(u, u)));
    }
};

// ---------------------------------------------------------------------------
// Eight lanes in two AVX2 registers (lanes 4k .. 4k+3 in register k).
#define PLOXEN_AVX2 __attribute__((target(PLOXEN_AVX2_TARGET)))
struct VecAvx2 {
    __m256d v[2];

    PLOXEN_AVX2 static VecAvx2 zero() { return set1(0.0); }
    PLOXEN_AVX2 static VecAvx2 set1(double a) {
        VecAvx2 r;
        r.v[0] = r.v[1] = _mm256_set1_pd(a);
        return r;
    }
    PLOXEN_AVX2 static VecAvx2 load(const double* p) {
        VecAvx2 r;
        r.v[0] = _mm256_loadu_pd(p);
        r.v[1] = _mm256_loadu_pd(p + 4);
        return r;
    }
    PLOXEN_AVX2 static void store(double* p, const VecAvx2& a) {
        _mm256_storeu_pd(p, a.v[0]);
        _mm256_storeu_pd(p + 4, a.v[1]);
    }
#define PLOXEN_AVX2_OP(name, intr)                                        \
    PLOXEN_AVX2 static VecAvx2 name(const VecAvx2& a, const VecAvx2& b) { \
        VecAvx2 r;                                                        \
        r.v[0] = intr(a.v[0], b.v[0]);                                    \
        r.v[1] = intr(a.v[1], b.v[1]);                                    \
        return r;                                                         \
    }
    PLOXEN_AVX2_OP(add, _mm256_add_pd)
    PLOXEN_AVX2_OP(sub, _mm256_sub_pd)
    PLOXEN_AVX2_OP(mul, _mm256_mul_pd)
    PLOXEN_AVX2_OP(div, _mm256_div_pd)
#undef PLOXEN_AVX2_OP
    PLOXEN_AVX2 static VecAvx2 sqrt(const VecAvx2& a) {
        VecAvx2 r;
        r.v[0] = _mm256_sqrt_pd(a.v[0]);
        r.v[1] = _mm256_sqrt_pd(a.v[1]);
        return r;
    }
    PLOXEN_AVX2 static VecAvx2 keep(const VecAvx2& a, ptrdiff_t j0, ptrdiff_t lo, ptrdiff_t hi) {
        const __m256d vlo = _mm256_set1_pd(static_cast<double>(lo));
        const __m256d vhi = _mm256_set1_pd(static_cast<double>(hi));
        VecAvx2 r;
        for (int k = 0; k < 2; ++k) {
            const double j = static_cast<double>(j0 + 4 * k);
            const __m256d idx = _mm256_set_pd(j + 3.0, j + 2.0, j + 1.0, j);
            const __m256d m = _mm256_and_pd(_mm256_cmp_pd(idx, vlo, _CMP_GE_OQ),
                                            _mm256_cmp_pd(idx, vhi, _CMP_LT_OQ));
            r.v[k] = _mm256_and_pd(a.v[k], m);
        }
        return r;
    }
    PLOXEN_AVX2 static double sum(const VecAvx2& a) {
        const __m256d t = _mm256_add_pd(a.v[0], a.v[1]);  // (t0, t1, t2, t3)
        const __m128d u = _mm_add_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1));
        return _mm_cvtsd_f64(_mm_add_sd(u, _mm_unpackhi_pd(u, u)));
    }
};

// ---------------------------------------------------------------------------
// Eight lanes in one AVX-512 register.  The same operations as above, lane
// by lane (AVX512F alone: masked lanes are cleared with a zero-masked move).
// The square root and the halves are taken in their zero-masked forms with
// every lane set: the plain forms pass GCC an undefined source, of which it
// warns once inlined.
#define PLOXEN_AVX512 __attribute__((target(PLOXEN_AVX512_TARGET)))
struct VecAvx512 {
    __m512d v;

    PLOXEN_AVX512 static VecAvx512 zero() { return set1(0.0); }
    PLOXEN_AVX512 static VecAvx512 set1(double a) { return VecAvx512{_mm512_set1_pd(a)}; }
    PLOXEN_AVX512 static VecAvx512 load(const double* p) { return VecAvx512{_mm512_loadu_pd(p)}; }
    PLOXEN_AVX512 static void store(double* p, const VecAvx512& a) { _mm512_storeu_pd(p, a.v); }
#define PLOXEN_AVX512_OP(name, intr)                                              \
    PLOXEN_AVX512 static VecAvx512 name(const VecAvx512& a, const VecAvx512& b) { \
        return VecAvx512{intr(a.v, b.v)};                                         \
    }
    PLOXEN_AVX512_OP(add, _mm512_add_pd)
    PLOXEN_AVX512_OP(sub, _mm512_sub_pd)
    PLOXEN_AVX512_OP(mul, _mm512_mul_pd)
    PLOXEN_AVX512_OP(div, _mm512_div_pd)
#undef PLOXEN_AVX512_OP
    PLOXEN_AVX512 static VecAvx512 sqrt(const VecAvx512& a) {
        return VecAvx512{_mm512_maskz_sqrt_pd(0xff, a.v)};
    }
    PLOXEN_AVX512 static VecAvx512 keep(const VecAvx512& a, ptrdiff_t j0, ptrdiff_t lo,
                                        ptrdiff_t hi) {
        // Lane l is kept when lo - j0 <= l < hi - j0.
        const ptrdiff_t from = lo - j0, to = hi - j0;
        unsigned m = 0;
        if (from < kLanes && to > 0) {
            const unsigned below_to = to >= kLanes ? 0xffu : (1u << to) - 1u;
            const unsigned from_on = from <= 0 ? 0xffu : (0xffu << from) & 0xffu;
            m = below_to & from_on;
        }
        return VecAvx512{_mm512_maskz_mov_pd(static_cast<__mmask8>(m), a.v)};
    }
    PLOXEN_AVX512 static double sum(const VecAvx512& a) {
        // (l0+l4, l1+l5, l2+l6, l3+l7), then as VecAvx2::sum.
        const __m256d t = _mm256_add_pd(_mm512_maskz_extractf64x4_pd(0xf, a.v, 0),
                                        _mm512_maskz_extractf64x4_pd(0xf, a.v, 1));
        const __m128d u = _mm_add_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1));
        return _mm_cvtsd_f64(_mm_add_sd(u, _mm_unpackhi_pd(u, u)));
    }
};

// Kernels for one path are compiled as one flattened function, so the Vec8
// methods inline into code of their own target.
#define PLOXEN_AVX2_KERNEL __attribute__((target(PLOXEN_AVX2_TARGET), flatten))
#define PLOXEN_AVX512_KERNEL __attribute__((target(PLOXEN_AVX512_TARGET), flatten))
#define PLOXEN_PLAIN_KERNEL __attribute__((flatten))
// The loops below are shared by every path and carry no target, so Clang,
// which inlines callees into a function only within its target, would keep
// the Vec methods out of them as calls, unless they are first inlined into
// the kernel (GCC's flatten inlines all of it in any order).
#define PLOXEN_PAIR_INLINE inline __attribute__((always_inline))

// ---------------------------------------------------------------------------
// The arrays one pair loop works on: coordinates (and q for hb) padded with
// zeros to a multiple of 8 rows, and the pair gradient in the same layout.
struct PairArrays {
    const double* x;
    const double* y;
    const double* z;
    const double* q;  // hb only
    double* gx;       // gradient of the j side; null when none is formed
    double* gy;
    double* gz;
    double* gix;  // gradient of the i side (see pairs.cpp)
    double* giy;
    double* giz;
    ptrdiff_t n;  // atoms (rows that count)
};

// One chunk's pair gradient g*d (g already formed): masked to the pairs in
// range, added into row i's running sums (with sign +1) and taken from the
// partner rows j (or the other way round for sign -1).
template <class V, bool Masked, int SignI>
PLOXEN_PAIR_INLINE void scatter_pair_gradient(const V& g, const V& dx, const V& dy, const V& dz,
                                              ptrdiff_t j, ptrdiff_t lo, ptrdiff_t hi, V& agx,
                                              V& agy, V& agz, double* gj) {
    V gx = V::mul(g, dx), gy = V::mul(g, dy), gz = V::mul(g, dz);
    if (Masked) {
        gx = V::keep(gx, j, lo, hi);
        gy = V::keep(gy, j, lo, hi);
        gz = V::keep(gz, j, lo, hi);
    }
    if (SignI > 0) {
        agx = V::add(agx, gx);
        agy = V::add(agy, gy);
        agz = V::add(agz, gz);
        V::store(gj, V::sub(V::load(gj), gx));
        V::store(gj + kTileRows, V::sub(V::load(gj + kTileRows), gy));
        V::store(gj + 2 * kTileRows, V::sub(V::load(gj + 2 * kTileRows), gz));
    } else {
        agx = V::sub(agx, gx);
        agy = V::sub(agy, gy);
        agz = V::sub(agz, gz);
        V::store(gj, V::add(V::load(gj), gx));
        V::store(gj + kTileRows, V::add(V::load(gj + kTileRows), gy));
        V::store(gj + 2 * kTileRows, V::add(V::load(gj + 2 * kTileRows), gz));
    }
}

// Row i's offsets d = r_i - r_j to the chunk j .. j+7, and their squared
// length (dx*dx + dy*dy) + dz*dz: the one distance of both models.
template <class V>
PLOXEN_PAIR_INLINE V pair_offsets(const PairArrays& a, const V& xi, const V& yi, const V& zi,
                                  ptrdiff_t j, V& dx, V& dy, V& dz) {
    dx = V::sub(xi, V::load(a.x + j));
    dy = V::sub(yi, V::load(a.y + j));
    dz = V::sub(zi, V::load(a.z + j));
    return V::add(V::add(V::mul(dx, dx), V::mul(dy, dy)), V::mul(dz, dz));
}

// Each model forms a chunk of 8 pairs (i, j .. j+7) in two steps: head, the
// pair values from the coordinates (the square roots and divisions), and
// tail, which adds them to the running sums, masked to lo <= j < hi when
// Masked.  The tile loop (below) may run one chunk's head before the tail of
// the chunk before; the additions keep their order either way.
//
// Flattening pair term: fnb1/(s*s) then fnb2/s into the energy, and with the
// pair factor g = -(fnb2+fnb2)/(s*s) - (4*fnb1)/((s*s)*s): de[i] += g*d,
// de[j] -= g*d.
struct FlattenModel {
    double fnb1, fnb2, m2fnb2, f4fnb1;

    FlattenModel(double a, double b) : fnb1(a), fnb2(b), m2fnb2(-(b + b)), f4fnb1(4.0 * a) {}

    template <class V>
    struct Row {
        V x, y, z, fnb1, fnb2, m2fnb2, f4fnb1;
    };
    template <class V>
    PLOXEN_PAIR_INLINE Row<V> row(const PairArrays& a, ptrdiff_t i) const {
        return Row<V>{V::set1(a.x[i]), V::set1(a.y[i]), V::set1(a.z[i]), V::set1(fnb1),
                      V::set1(fnb2),   V::set1(m2fnb2), V::set1(f4fnb1)};
    }

    template <class V>
    struct Pending {
        V dx, dy, dz, e1, e2, g;
    };
    template <class V, bool Grad>
    PLOXEN_PAIR_INLINE static Pending<V> head(const PairArrays& a, const Row<V>& r, ptrdiff_t j) {
        Pending<V> p;
        const V s = pair_offsets(a, r.x, r.y, r.z, j, p.dx, p.dy, p.dz);
        const V ss = V::mul(s, s);
        p.e1 = V::div(r.fnb1, ss);
        p.e2 = V::div(r.fnb2, s);
        if (Grad) p.g = V::sub(V::div(r.m2fnb2, ss), V::div(r.f4fnb1, V::mul(ss, s)));
        return p;
    }
    template <class V, bool Grad, bool Masked>
    PLOXEN_PAIR_INLINE static void tail(const Pending<V>& p, ptrdiff_t j, ptrdiff_t lo,
                                        ptrdiff_t hi, V& acc_e, V& agx, V& agy, V& agz,
                                        double* gj) {
        V e1 = p.e1, e2 = p.e2;
        if (Masked) {
            e1 = V::keep(e1, j, lo, hi);
            e2 = V::keep(e2, j, lo, hi);
        }
        acc_e = V::add(V::add(acc_e, e1), e2);
        if (Grad) {
            scatter_pair_gradient<V, Masked, +1>(p.g, p.dx, p.dy, p.dz, j, lo, hi, agx, agy, agz,
                                                 gj);
        }
    }
};

// hb pair term: w/r into the energy with w = (c*q[i])*q[j], r = sqrt(s), and
// with g = w/(r*s): de[i] -= g*d, de[j] += g*d.
struct HbModel {
    double c;

    explicit HbModel(double coefficient) : c(coefficient) {}

    template <class V>
    struct Row {
        V x, y, z, cq;
    };
    template <class V>
    PLOXEN_PAIR_INLINE Row<V> row(const PairArrays& a, ptrdiff_t i) const {
        return Row<V>{V::set1(a.x[i]), V::set1(a.y[i]), V::set1(a.z[i]), V::set1(c * a.q[i])};
    }

    template <class V>
    struct Pending {
        V dx, dy, dz, ev, g;
    };
    template <class V, bool Grad>
    PLOXEN_PAIR_INLINE static Pending<V> head(const PairArrays& a, const Row<V>& r, ptrdiff_t j) {
        Pending<V> p;
        const V s = pair_offsets(a, r.x, r.y, r.z, j, p.dx, p.dy, p.dz);
        const V w = V::mul(r.cq, V::load(a.q + j));
        const V rr = V::sqrt(s);
        p.ev = V::div(w, rr);
        if (Grad) p.g = V::div(w, V::mul(rr, s));
        return p;
    }
    template <class V, bool Grad, bool Masked>
    PLOXEN_PAIR_INLINE static void tail(const Pending<V>& p, ptrdiff_t j, ptrdiff_t lo,
                                        ptrdiff_t hi, V& acc_e, V& agx, V& agy, V& agz,
                                        double* gj) {
        acc_e = V::add(acc_e, Masked ? V::keep(p.ev, j, lo, hi) : p.ev);
        if (Grad) {
            scatter_pair_gradient<V, Masked, -1>(p.g, p.dx, p.dy, p.dz, j, lo, hi, agx, agy, agz,
                                                 gj);
        }
    }
};

// One chunk of a tile's row, masked to the pairs (i, j) with lo <= j < hi.
// A function of its own rather than a lambda: a lambda's body is a function
// that always_inline does not reach, and Clang would leave the Vec methods
// in it as calls.
template <class V, class Model, bool Grad, class Row>
PLOXEN_PAIR_INLINE void masked_chunk(const PairArrays& a, const Row& r, ptrdiff_t j, ptrdiff_t lo,
                                     ptrdiff_t hi, V& acc_e, V& agx, V& agy, V& agz, double* gj) {
    const auto pend = Model::template head<V, Grad>(a, r, j);
    Model::template tail<V, Grad, true>(pend, j, lo, hi, acc_e, agx, agy, agz, gj);
}

// One tile: rows i in [i0, i1) against columns j in [j0, j1), or, on the
// diagonal (the same block twice), the pairs i < j of one block.  j0 is a
// multiple of 8; j1 is too unless it is n.  Returns the tile's energy.
//
// The gradient of the tile is summed in two local arrays of 3 * kTileRows
// that stay in L1 (given by the caller when Grad): lj collects the j side
// row by row (k + c * kTileRows for row j0 + k, axis c), li the i side of
// each row, its 8 lanes folded; on the diagonal li is unused and row i's i
// side joins its j side in lj.  The shared gradient is not touched here:
// add_tile (below) adds the arrays to it, once per row, at whatever time the
// schedule allows.
template <class V, class Model, bool Grad>
PLOXEN_PAIR_INLINE double tile(const Model& model, const PairArrays& a, ptrdiff_t i0, ptrdiff_t i1,
                               ptrdiff_t j0, ptrdiff_t j1, bool diagonal, double* lj, double* li) {
    if (Grad) {
        // The columns' rows that the chunks reach (whole chunks past j1).
        const ptrdiff_t cols = (j1 - j0 + kLanes - 1) & ~static_cast<ptrdiff_t>(kLanes - 1);
        const V zero = V::zero();
        for (int c = 0; c < 3; ++c) {
            for (ptrdiff_t k = 0; k < cols; k += kLanes) V::store(lj + c * kTileRows + k, zero);
        }
    }
    V acc_e = V::zero();
    for (ptrdiff_t i = i0; i < i1; ++i) {
        const auto r = model.template row<V>(a, i);
        V agx = V::zero(), agy = V::zero(), agz = V::zero();
        ptrdiff_t j = j0;
        if (diagonal) {
            j = (i + 1) & ~static_cast<ptrdiff_t>(kLanes - 1);
            if (j >= j1) continue;
            masked_chunk<V, Model, Grad>(a, r, j, i + 1, j1, acc_e, agx, agy, agz, lj + (j - j0));
            j += kLanes;
        }
        // The whole chunks, each chunk's divisions started before the
        // chunk before adds its values: the divider need not wait for
        // those additions to pass.
        if (j + kLanes <= j1) {
            auto cur = Model::template head<V, Grad>(a, r, j);
            for (; j + 2 * kLanes <= j1; j += kLanes) {
                const auto next = Model::template head<V, Grad>(a, r, j + kLanes);
                Model::template tail<V, Grad, false>(cur, j, j, j1, acc_e, agx, agy, agz,
                                                     lj + (j - j0));
                cur = next;
            }
            Model::template tail<V, Grad, false>(cur, j, j, j1, acc_e, agx, agy, agz,
                                                 lj + (j - j0));
            j += kLanes;
        }
        if (j < j1)
            masked_chunk<V, Model, Grad>(a, r, j, j, j1, acc_e, agx, agy, agz, lj + (j - j0));
        if (Grad) {
            // On the diagonal row i's j side is complete by now (it comes
            // from rows before i): its i side joins it there.
            double* dst = diagonal ? lj + (i - j0) : li + (i - i0);
            const double sx = V::sum(agx), sy = V::sum(agy), sz = V::sum(agz);
            if (diagonal) {
                dst[0] += sx;
                dst[kTileRows] += sy;
                dst[2 * kTileRows] += sz;
            } else {
                dst[0] = sx;
                dst[kTileRows] = sy;
                dst[2 * kTileRows] = sz;
            }
        }
    }
    return V::sum(acc_e);
}

// Asks for the shared gradient rows lo .. hi - 1 ahead of their use: they
// were last written by whichever thread added its block's previous tile, and
// fetched together their transfers overlap instead of stalling the adds.
inline void prefetch_rows(double* gx, double* gy, double* gz, ptrdiff_t lo, ptrdiff_t hi) {
    for (ptrdiff_t i = lo & ~static_cast<ptrdiff_t>(kLanes - 1); i < hi; i += kLanes) {
        __builtin_prefetch(gx + i, 1, 3);
        __builtin_prefetch(gy + i, 1, 3);
        __builtin_prefetch(gz + i, 1, 3);
    }
}

// Adds a tile's local gradient sums (tile above) to the shared gradient
// rows, a.g* for the j side and a.gi* for the i side, 8 rows to an
// operation (each row its own addition, as one at a time would form it).
// The first tile to reach a row writes it (0.0 + the sum: the bits of an
// add to a cleared row); the rest add to it.
template <class V>
PLOXEN_PAIR_INLINE void add_column(double* __restrict g, const double* __restrict sums,
                                   ptrdiff_t rows, bool first) {
    ptrdiff_t k = 0;
    if (first) {
        const V zero = V::zero();
        for (; k + kLanes <= rows; k += kLanes) V::store(g + k, V::add(zero, V::load(sums + k)));
        for (; k < rows; ++k) g[k] = 0.0 + sums[k];
    } else {
        for (; k + kLanes <= rows; k += kLanes) {
            V::store(g + k, V::add(V::load(g + k), V::load(sums + k)));
        }
        for (; k < rows; ++k) g[k] += sums[k];
    }
}
template <class V>
PLOXEN_PAIR_INLINE void add_tile(const PairArrays& a, ptrdiff_t i0, ptrdiff_t i1, ptrdiff_t j0,
                                 ptrdiff_t j1, bool diagonal, const double* lj, const double* li,
                                 bool first_i, bool first_j) {
    add_column<V>(a.gx + j0, lj, j1 - j0, first_j);
    add_column<V>(a.gy + j0, lj + kTileRows, j1 - j0, first_j);
    add_column<V>(a.gz + j0, lj + 2 * kTileRows, j1 - j0, first_j);
    if (!diagonal) {
        add_column<V>(a.gix + i0, li, i1 - i0, first_i);
        add_column<V>(a.giy + i0, li + kTileRows, i1 - i0, first_i);
        add_column<V>(a.giz + i0, li + 2 * kTileRows, i1 - i0, first_i);
    }
}

// What the divider alone needs for the same pairs: per pair the square roots
// and divisions of a kernel, with the few multiplications that feed them, on
// operands with full mantissas like real squared distances (a divider may be
// quicker on short ones).
template <class V>
PLOXEN_PAIR_INLINE double divider_only(ptrdiff_t npairs, int nsqrt, int ndiv) {
    alignas(64) double s_in[4 * kLanes];
    alignas(64) double w_in[4 * kLanes];
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int k = 0; k < 4 * kLanes; ++k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double u = static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
        s_in[k] = 1.0 + 399.0 * u;        // squared distances, 1 .. 400
        w_in[k] = 0.1 + 2.0 * (1.0 - u);  // coefficients and charge products
    }
    V acc0 = V::zero(), acc1 = V::zero(), acc2 = V::zero(), acc3 = V::zero();
    for (ptrdiff_t p = 0; p < npairs; p += kLanes) {
        const ptrdiff_t at = p & (3 * kLanes);
        const V s = V::load(s_in + at);
        const V w = V::load(w_in + at);
        if (nsqrt > 0) {
            const V r = V::sqrt(s);
            acc0 = V::add(acc0, V::div(w, r));
            if (ndiv > 1) acc1 = V::add(acc1, V::div(w, V::mul(r, s)));
        } else {
            const V ss = V::mul(s, s);
            acc0 = V::add(acc0, V::div(w, ss));
            acc1 = V::add(acc1, V::div(w, s));
            if (ndiv > 2) {
                acc2 = V::add(acc2, V::div(V::add(w, w), ss));
                acc3 = V::add(acc3, V::div(w, V::mul(ss, s)));
            }
        }
    }
    return V::sum(V::add(V::add(acc0, acc1), V::add(acc2, acc3)));
}

}  // namespace pairs
}  // namespace ploxen
