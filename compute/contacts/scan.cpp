/*
 * Tests one outer atom against runs of grid positions, then orders the accepted partners by atom
 * number and turns squared distances into distances. Each entry point hands the work to its AVX2
 * form when the path is avx2 and otherwise runs the scalar loop here. Scans fill the caller's Hits
 * arrays from slot 0 and return the count, which the sort and the square root then take as n. No
 * state outlives a call.
 */
#include "scan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ploxen {
namespace contacts {

// Scalar forms: every candidate is written and the count advances only on
// acceptance, so there is no branch per candidate to mispredict.  Each loop
// is written once; without kKeep it only counts (rows whose hits are not
// kept), by the same tests.

namespace {

// The strict j > above lists a pair once when the caller passes the outer atom's own number;
// passing -1 lets all atom numbers from 0 up through.
template <bool kKeep>
std::size_t window_runs(const CellGrid& g, const Run* runs, int nruns, double x, double y, double z,
                        double a, double b, int above, Hits out) {
    const int* __restrict ga = g.atom();
    const double* __restrict gx = g.x();
    const double* __restrict gy = g.y();
    const double* __restrict gz = g.z();
    // __restrict promises that the output arrays do not overlap the grid's, so a store need not
    // force the inputs to be loaded again.
    int* __restrict oa = out.atom;
    double* __restrict od = out.d2;
    std::size_t n = 0;
    for (int r = 0; r < nruns; ++r) {
        for (index_t p = runs[r].beg; p < runs[r].end; ++p) {
            const int j = ga[p];
            const double d2 = dist2(x, y, z, gx[p], gy[p], gz[p]);
            if constexpr (kKeep) {
                // A rejected candidate is overwritten by the next one. Slot n cannot exceed the
                // number of candidates already seen, so the arrays need room for all candidates,
                // not just for the hits.
                oa[n] = j;
                od[n] = d2;
            }
            // Single & evaluates all three tests without a jump. With a = 4 and b = 25, d2 = 4
            // adds 1 and d2 = 25 adds 0; a NaN d2 adds 0.
            n += (j > above) & (d2 < b) & (d2 >= a);
        }
    }
    return n;
}

// Distances are not stored here, so out.d2 keeps whatever it held.
template <bool kKeep>
std::size_t contact_runs(const CellGrid& g, const Run* runs, int nruns, double x, double y,
                         double z, double r, double margin, int below, Hits out) {
    const int* __restrict ga = g.atom();
    const double* __restrict gx = g.x();
    const double* __restrict gy = g.y();
    const double* __restrict gz = g.z();
    const double* __restrict gr = g.rad();
    int* __restrict oa = out.atom;
    std::size_t n = 0;
    for (int q = 0; q < nruns; ++q) {
        for (index_t p = runs[q].beg; p < runs[q].end; ++p) {
            const int k = ga[p];
            const double d2 = dist2(gx[p], gy[p], gz[p], x, y, z);
            const double s = r + gr[p];
            if constexpr (kKeep) oa[n] = k;
            // With radii 1 and 2 and margin 1.5, s is 3 and the limit 13.5, so d2 = 13 counts.
            // Keep the grouping (s * s) * margin: the AVX2 form rounds in the same order.
            n += (k < below) & ((s * s) * margin > d2);
        }
    }
    return n;
}

}  // namespace

// Any path other than avx2 runs the scalar loop, so avx512 has to go through contact_path first to
// get the vector form.
std::size_t scan_window(SimdPath path, const CellGrid& g, const Run* runs, int nruns, double x,
                        double y, double z, double a, double b, int above, Hits out) {
    if (path == SimdPath::avx2) return scan_window_avx2(g, runs, nruns, x, y, z, a, b, above, out);
    return window_runs<true>(g, runs, nruns, x, y, z, a, b, above, out);
}

std::size_t scan_contact(SimdPath path, const CellGrid& g, const Run* runs, int nruns, double x,
                         double y, double z, double r, double margin, int below, Hits out) {
    if (path == SimdPath::avx2)
        return scan_contact_avx2(g, runs, nruns, x, y, z, r, margin, below, out);
    return contact_runs<true>(g, runs, nruns, x, y, z, r, margin, below, out);
}

std::size_t count_window(SimdPath path, const CellGrid& g, const Run* runs, int nruns, double x,
                         double y, double z, double a, double b, int above) {
    if (path == SimdPath::avx2) return count_window_avx2(g, runs, nruns, x, y, z, a, b, above);
    // Null arrays are fine here: without kKeep nothing is stored through them.
    return window_runs<false>(g, runs, nruns, x, y, z, a, b, above, Hits{nullptr, nullptr});
}

std::size_t count_contact(SimdPath path, const CellGrid& g, const Run* runs, int nruns, double x,
                          double y, double z, double r, double margin, int below) {
    if (path == SimdPath::avx2)
        return count_contact_avx2(g, runs, nruns, x, y, z, r, margin, below);
    return contact_runs<false>(g, runs, nruns, x, y, z, r, margin, below, Hits{nullptr, nullptr});
}

int scan_reach(SimdPath path, const CellGrid& g, const Run* runs, int nruns, double x, double y,
               double z, double a, double b) {
    if (path == SimdPath::avx2) return scan_reach_avx2(g, runs, nruns, x, y, z, a, b);
    const double* gx = g.x();
    const double* gy = g.y();
    const double* gz = g.z();
    int state = 0;
    for (int q = 0; q < nruns; ++q) {
        bool reached = false, blocked = false;
        for (index_t p = runs[q].beg; p < runs[q].end; ++p) {
            const double d2 = dist2(gx[p], gy[p], gz[p], x, y, z);
            reached |= d2 < b;
            blocked |= d2 < a;
        }
        // Tested only after a whole run, which keeps the inner loop free of exits. Blocked
        // outranks reached, even if an earlier run already set state to 1.
        if (blocked) return 2;
        if (reached) state = 1;
    }
    return state;
}

// `in` and `out` must be separate arrays, since hits are read by position while `out` is being
// filled.
void sort_hits(SimdPath path, Hits in, std::size_t n, Hits out) {
    if (n > 64) {
        // Crowded cells: an O(n log n) sort of (atom, position) keys.
        std::vector<std::uint64_t> key(n);
        // The atom fills the high 32 bits and the position the low 32, so atom 5 at position 3
        // sorts before atom 6 at position 0.
        for (std::size_t i = 0; i < n; ++i)
            key[i] = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(in.atom[i])) << 32) | i;
        std::sort(key.begin(), key.end());
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t from = static_cast<std::size_t>(key[i] & 0xffffffffu);
            out.atom[i] = in.atom[from];
            out.d2[i] = in.d2[from];
        }
        return;
    }
    if (path == SimdPath::avx2) return sort_hits_avx2(in, n, out);
    // Insertion sort: a few dozen hits, and within each cell already ascending.
    for (std::size_t i = 0; i < n; ++i) {
        const int v = in.atom[i];
        const double d = in.d2[i];
        std::size_t k = i;
        // out[0 .. i) is already sorted; larger atoms move up one slot until v fits. Nearly
        // ascending input needs few moves.
        while (k > 0 && out.atom[k - 1] > v) {
            out.atom[k] = out.atom[k - 1];
            out.d2[k] = out.d2[k - 1];
            --k;
        }
        out.atom[k] = v;
        out.d2[k] = d;
    }
}

void sqrt_hits(SimdPath path, double* d2, std::size_t n) {
    // Scalar sqrt is a throughput limit: several cycles each on the divider.
    if (path == SimdPath::avx2) return sqrt_hits_avx2(d2, n);
    for (std::size_t q = 0; q < n; ++q) d2[q] = std::sqrt(d2[q]);
}

}  // namespace contacts
}  // namespace ploxen
