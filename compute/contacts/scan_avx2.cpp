// AVX2 forms of the candidate loops, four candidates per step.  The squared
// distance is formed lane by lane with the scalar form's operations in its
// order (sub, mul, add, add; no FMA), and the comparisons are the ordered
// ones, false for NaN, so the accepted set is exactly the scalar one.  Runs are
// read in whole groups of four; the grid pads its arrays, and lanes past the
// end of a run are masked off.
#include <immintrin.h>

#include <climits>
#include <cstdint>

#include "scan.h"

namespace ploxen {
namespace contacts {

namespace {

// Turns the instruction set on per function, so helpers that use the intrinsics need the mark as
// well as their callers.
#define PLOXEN_AVX2 __attribute__((target(PLOXEN_AVX2_TARGET)))

// For each 4-bit lane mask: the 32-bit lanes that move the kept 64-bit lanes
// to the front, and the kept 32-bit lanes of a 4 x int32 vector likewise.
struct CompactTables {
    // Each row is 32 bytes, so aligning the table aligns every row, as the aligned loads in
    // store_kept require.
    alignas(32) std::int32_t d[16][8];
    alignas(32) std::int32_t i[16][8];
    CompactTables() {
        for (int m = 0; m < 16; ++m) {
            int k = 0;
            for (int lane = 0; lane < 4; ++lane) {
                // Mask 10 keeps lanes 1 and 3: its d row becomes 2 3 6 7 0 1 0 1 and its i row
                // starts 1 3 0 0.
                if (m & (1 << lane)) {
                    d[m][2 * k] = 2 * lane;
                    d[m][2 * k + 1] = 2 * lane + 1;
                    i[m][k] = lane;
                    ++k;
                }
            }
            // Slots behind the kept lanes only need a valid index. What they move lies past the
            // hit count and is overwritten by the next store or ignored.
            for (int rest = k; rest < 4; ++rest) {
                d[m][2 * rest] = 0;
                d[m][2 * rest + 1] = 1;
                i[m][rest] = 0;
            }
            for (int rest = 4; rest < 8; ++rest) i[m][rest] = 0;
        }
    }
};
// Filled during static initialization and only read afterwards, so threads share it without
// locking.
const CompactTables kTables;

// With left = 2, lanes 0 and 1 become all ones and lanes 2 and 3 zero; from left = 4 on, all four
// are live.
PLOXEN_AVX2 inline __m256i lanes_before(index_t left) {
    // Lane l is live when l < left.
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(left), _mm256_setr_epi64x(0, 1, 2, 3));
}

// Writes four entries whatever the mask, and the caller advances by the number of set bits. The
// output therefore needs a few slots beyond the last hit, which hits_room provides.
PLOXEN_AVX2 inline void store_kept(int mask, __m128i atoms, __m256d d2, int* oa, double* od) {
    const __m256i pd = _mm256_load_si256(reinterpret_cast<const __m256i*>(kTables.d[mask]));
    const __m256i pi = _mm256_load_si256(reinterpret_cast<const __m256i*>(kTables.i[mask]));
    // The cast leaves the upper half undefined, which is harmless: the indices are 0 to 3 and pick
    // from the lower half only.
    const __m256i ai = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(atoms), pi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(oa), _mm256_castsi256_si128(ai));
    // The contact scan passes null because it keeps no distances.
    if (od != nullptr) {
        const __m256i dd = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(d2), pd);
        _mm256_storeu_pd(od, _mm256_castsi256_pd(dd));
    }
}

// The window and contact loops, each written once: with kKeep the accepted
// candidates are stored, without it only counted (rows whose hits are not
// kept), by the same tests.
template <bool kKeep>
PLOXEN_AVX2 inline std::size_t window_runs(const CellGrid& g, const Run* runs, int nruns, double x,
                                           double y, double z, double a, double b, int above,
                                           Hits out) {
    const int* ga = g.atom();
    const double* gx = g.x();
    const double* gy = g.y();
    const double* gz = g.z();
    const __m256d X = _mm256_set1_pd(x), Y = _mm256_set1_pd(y), Z = _mm256_set1_pd(z);
    const __m256d A = _mm256_set1_pd(a), B = _mm256_set1_pd(b);
    // Atom numbers are compared as 64-bit lanes so that the result lines up with the four double
    // lanes and can be ANDed with their masks.
    const __m256i above4 = _mm256_set1_epi64x(above);
    std::size_t n = 0;
    for (int r = 0; r < nruns; ++r) {
        const index_t end = runs[r].end;
        // A run of six positions takes two steps: the first has left = 6 and uses all lanes, the
        // second has left = 2 and drops the last two. Those two lanes are still loaded, so the
        // grid arrays must be readable past the end.
        for (index_t p = runs[r].beg; p < end; p += 4) {
            const __m256d dx = _mm256_sub_pd(X, _mm256_loadu_pd(gx + p));
            const __m256d dy = _mm256_sub_pd(Y, _mm256_loadu_pd(gy + p));
            const __m256d dz = _mm256_sub_pd(Z, _mm256_loadu_pd(gz + p));
            const __m256d d2 = _mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
            const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ga + p));
            __m256d ok =
                _mm256_and_pd(_mm256_cmp_pd(d2, B, _CMP_LT_OQ), _mm256_cmp_pd(d2, A, _CMP_GE_OQ));
            // Lanes past the end can hold atoms of a neighbouring cell, which would be listed
            // wrongly or twice without lanes_before.
            const __m256i idx = _mm256_and_si256(
                lanes_before(end - p), _mm256_cmpgt_epi64(_mm256_cvtepi32_epi64(at), above4));
            ok = _mm256_and_pd(ok, _mm256_castsi256_pd(idx));
            // One bit per lane, lane 0 lowest, which is the row number that kTables expects.
            const int mask = _mm256_movemask_pd(ok);
            if constexpr (kKeep) store_kept(mask, at, d2, out.atom + n, out.d2 + n);
            // The next group starts right behind the kept entries, over the leftovers of this
            // store. A zero mask leaves n alone, so no branch is needed.
            n += static_cast<std::size_t>(_mm_popcnt_u32(static_cast<unsigned>(mask)));
        }
    }
    return n;
}

template <bool kKeep>
PLOXEN_AVX2 inline std::size_t contact_runs(const CellGrid& g, const Run* runs, int nruns, double x,
                                            double y, double z, double r, double margin, int below,
                                            Hits out) {
    const int* ga = g.atom();
    const double* gx = g.x();
    const double* gy = g.y();
    const double* gz = g.z();
    const double* gr = g.rad();
    const __m256d X = _mm256_set1_pd(x), Y = _mm256_set1_pd(y), Z = _mm256_set1_pd(z);
    const __m256d R = _mm256_set1_pd(r), M = _mm256_set1_pd(margin);
    // AVX2 compares signed integers only for equal and greater, so atom < below is tested as below
    // > atom.
    const __m256i below4 = _mm256_set1_epi64x(below);
    std::size_t n = 0;
    for (int q = 0; q < nruns; ++q) {
        const index_t end = runs[q].end;
        for (index_t p = runs[q].beg; p < end; p += 4) {
            const __m256d dx = _mm256_sub_pd(_mm256_loadu_pd(gx + p), X);
            const __m256d dy = _mm256_sub_pd(_mm256_loadu_pd(gy + p), Y);
            const __m256d dz = _mm256_sub_pd(_mm256_loadu_pd(gz + p), Z);
            const __m256d d2 = _mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
            const __m256d s = _mm256_add_pd(R, _mm256_loadu_pd(gr + p));
            // Squares s before multiplying by the margin, as the scalar form does; another
            // grouping could round differently and change which borderline pairs are accepted.
            const __m256d lim = _mm256_mul_pd(_mm256_mul_pd(s, s), M);
            const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ga + p));
            const __m256i idx = _mm256_and_si256(
                lanes_before(end - p), _mm256_cmpgt_epi64(below4, _mm256_cvtepi32_epi64(at)));
            const __m256d ok =
                _mm256_and_pd(_mm256_cmp_pd(lim, d2, _CMP_GT_OQ), _mm256_castsi256_pd(idx));
            const int mask = _mm256_movemask_pd(ok);
            // d2 is passed only to fill the parameter; the null pointer keeps it from being
            // stored.
            if constexpr (kKeep) store_kept(mask, at, d2, out.atom + n, nullptr);
            n += static_cast<std::size_t>(_mm_popcnt_u32(static_cast<unsigned>(mask)));
        }
    }
    return n;
}

}  // namespace

PLOXEN_AVX2 std::size_t scan_window_avx2(const CellGrid& g, const Run* runs, int nruns, double x,
                                         double y, double z, double a, double b, int above,
                                         Hits out) {
    return window_runs<true>(g, runs, nruns, x, y, z, a, b, above, out);
}

PLOXEN_AVX2 std::size_t scan_contact_avx2(const CellGrid& g, const Run* runs, int nruns, double x,
                                          double y, double z, double r, double margin, int below,
                                          Hits out) {
    return contact_runs<true>(g, runs, nruns, x, y, z, r, margin, below, out);
}

PLOXEN_AVX2 std::size_t count_window_avx2(const CellGrid& g, const Run* runs, int nruns, double x,
                                          double y, double z, double a, double b, int above) {
    // The null Hits is not dereferenced: the store is compiled out when kKeep is false.
    return window_runs<false>(g, runs, nruns, x, y, z, a, b, above, Hits{nullptr, nullptr});
}

PLOXEN_AVX2 std::size_t count_contact_avx2(const CellGrid& g, const Run* runs, int nruns, double x,
                                           double y, double z, double r, double margin, int below) {
    return contact_runs<false>(g, runs, nruns, x, y, z, r, margin, below, Hits{nullptr, nullptr});
}

PLOXEN_AVX2 int scan_reach_avx2(const CellGrid& g, const Run* runs, int nruns, double x, double y,
                                double z, double a, double b) {
    const double* gx = g.x();
    const double* gy = g.y();
    const double* gz = g.z();
    const __m256d X = _mm256_set1_pd(x), Y = _mm256_set1_pd(y), Z = _mm256_set1_pd(z);
    const __m256d A = _mm256_set1_pd(a), B = _mm256_set1_pd(b);
    int state = 0;
    for (int q = 0; q < nruns; ++q) {
        const index_t end = runs[q].end;
        // Both masks gather over one run and start again at zero for the next; what carries over
        // between runs is state.
        __m256d reached = _mm256_setzero_pd(), blocked = _mm256_setzero_pd();
        for (index_t p = runs[q].beg; p < end; p += 4) {
            const __m256d dx = _mm256_sub_pd(_mm256_loadu_pd(gx + p), X);
            const __m256d dy = _mm256_sub_pd(_mm256_loadu_pd(gy + p), Y);
            const __m256d dz = _mm256_sub_pd(_mm256_loadu_pd(gz + p), Z);
            const __m256d d2 = _mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
            // Without this mask a position past the end of the run could report a contact or a
            // block that belongs to another cell.
            const __m256d live = _mm256_castsi256_pd(lanes_before(end - p));
            reached = _mm256_or_pd(reached, _mm256_and_pd(live, _mm256_cmp_pd(d2, B, _CMP_LT_OQ)));
            blocked = _mm256_or_pd(blocked, _mm256_and_pd(live, _mm256_cmp_pd(d2, A, _CMP_LT_OQ)));
        }
        // Checked at the same point as in the scalar form, after each run and before reached, so
        // both return the same state.
        if (_mm256_movemask_pd(blocked)) return 2;
        if (_mm256_movemask_pd(reached)) state = 1;
    }
    return state;
}

// Works in whole groups, so n = 5 also rewrites entries 5 to 7. Nothing still needed may lie
// there.
PLOXEN_AVX2 void sqrt_hits_avx2(double* d2, std::size_t n) {
    for (std::size_t q = 0; q < n; q += 4)
        _mm256_storeu_pd(d2 + q, _mm256_sqrt_pd(_mm256_loadu_pd(d2 + q)));
}

// The usual case: all hits in K registers, loaded once; the work per hit is
// the same whatever n up to 8 K, so no branch within depends on it.
template <int K>
PLOXEN_AVX2 inline void rank_sort(Hits in, std::size_t n, Hits out) {
    // An aligned copy of the registers, from which the loop below takes single atoms. It holds all
    // hits only if n is at most 8 * K, which the caller ensures.
    alignas(32) int a[8 * K + 8];
    __m256i w[K];
    for (int k = 0; k < K; ++k) {
        // A register that starts at or past n is not read from memory at all. One that n cuts
        // through relies on the INT_MAX entries the caller has put behind the hits.
        w[k] = static_cast<std::size_t>(8 * k) < n
                   ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.atom + 8 * k))
                   : _mm256_set1_epi32(INT_MAX);
        _mm256_store_si256(reinterpret_cast<__m256i*>(a + 8 * k), w[k]);
    }
    for (std::size_t q = 0; q < n; ++q) {
        const __m256i v = _mm256_set1_epi32(a[q]);
        // Collects one bit per compared lane, eight for each register, so K may not exceed 8.
        std::uint64_t m = 0;
        for (int k = 0; k < K; ++k)
            m |= static_cast<std::uint64_t>(static_cast<unsigned>(
                     _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(v, w[k])))))
                 << (8 * k);
        // For atoms 9, 4, 7 the counts of smaller ones are 2, 0, 1, giving 4, 7, 9. INT_MAX
        // padding is smaller than no atom and adds nothing.
        const unsigned rank = static_cast<unsigned>(_mm_popcnt_u64(m));
        // Each hit goes straight to its final slot while `in` is still being read, so `out` must
        // be separate. Two equal atoms would get the same slot and lose one hit.
        out.atom[rank] = a[q];
        out.d2[rank] = in.d2[q];
    }
}

// Overwrites eight entries of in.atom behind the hits, hence the spare room asked of `in`. For n =
// 0 nothing is written to `out`.
PLOXEN_AVX2 void sort_hits_avx2(Hits in, std::size_t n, Hits out) {
    // Rank sort: the atoms are distinct, so the number of smaller ones is each
    // hit's place.  Padding with INT_MAX lets every compare take eight lanes.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(in.atom + n), _mm256_set1_epi32(INT_MAX));
    // Up to 16 hits fit two registers and up to 32 fit four; the fixed K lets the compiler unroll
    // the compare loop.
    if (n <= 16) return rank_sort<2>(in, n, out);
    if (n <= 32) return rank_sort<4>(in, n, out);
    // Larger sets are compared from memory, each hit against all: 40 hits take five loads apiece.
    // The cost grows with the square of n, and sort_hits sends more than 64 hits to std::sort
    // instead.
    for (std::size_t q = 0; q < n; ++q) {
        const __m256i v = _mm256_set1_epi32(in.atom[q]);
        unsigned rank = 0;
        // The last load starts below n and ends at most seven entries later, inside the padding.
        for (std::size_t k = 0; k < n; k += 8) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.atom + k));
            rank += static_cast<unsigned>(_mm_popcnt_u32(static_cast<unsigned>(
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(v, w))))));
        }
        out.atom[rank] = in.atom[q];
        out.d2[rank] = in.d2[q];
    }
}

}  // namespace contacts
}  // namespace ploxen

namespace ploxen {
namespace contacts {

// Reads cc directly, with no padding to rely on, so the vector loop takes full groups only and
// single atoms finish the range. Output starts at slot 0 of iatm and rij for any beg, while the
// listed numbers count from the start of cc.
PLOXEN_AVX2 index_t point_scan_avx2(const double* cc, index_t natm, index_t beg, index_t end,
                                    double x, double y, double z, double a, double b, int* iatm,
                                    double* rij) {
    const double* cx = cc;
    const double* cy = cc + natm;
    const double* cz = cc + 2 * natm;
    const __m256d X = _mm256_set1_pd(x), Y = _mm256_set1_pd(y), Z = _mm256_set1_pd(z);
    const __m256d A = _mm256_set1_pd(a), B = _mm256_set1_pd(b);
    index_t n = 0;
    index_t i = beg;
    // For the range 0 to 10 this covers atoms 0 to 7 and leaves 8 and 9 to the loop below.
    for (; i + 4 <= end; i += 4) {
        const __m256d dx = _mm256_sub_pd(X, _mm256_loadu_pd(cx + i));
        const __m256d dy = _mm256_sub_pd(Y, _mm256_loadu_pd(cy + i));
        const __m256d dz = _mm256_sub_pd(Z, _mm256_loadu_pd(cz + i));
        const __m256d d2 = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
        const int mask = _mm256_movemask_pd(
            _mm256_and_pd(_mm256_cmp_pd(d2, B, _CMP_LT_OQ), _mm256_cmp_pd(d2, A, _CMP_GE_OQ)));
        if (mask == 0) continue;  // the usual case: few atoms are near the point
        alignas(32) double v[4];
        _mm256_store_pd(v, d2);
        // Accepted lanes are written one at a time, in ascending atom order. A four-wide store
        // like store_kept's would touch entries beyond the listed ones.
        for (int lane = 0; lane < 4; ++lane) {
            if (mask & (1 << lane)) {
                iatm[n] = static_cast<int>(i + lane);
                rij[n] = v[lane];
                ++n;
            }
        }
    }
    for (; i < end; ++i) {
        const double dx = x - cx[i];
        const double dy = y - cy[i];
        const double dz = z - cz[i];
        // Adds in the same order as the vector loop, so whether an atom is accepted does not
        // depend on where the groups of four happen to fall.
        const double d2 = (dx * dx + dy * dy) + dz * dz;
        // Half-open as above: d2 equal to a is listed, d2 equal to b is not, and a NaN fails both
        // tests.
        if (d2 < b && d2 >= a) {
            iatm[n] = static_cast<int>(i);
            rij[n] = d2;
            ++n;
        }
    }
    return n;
}

}  // namespace contacts
}  // namespace ploxen
