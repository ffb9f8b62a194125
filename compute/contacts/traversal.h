// Cell-order traversal: the outer atoms are visited in the grid's cell order,
// so that neighbouring outer atoms scan the same cached candidates, on as many
// threads as the call may use.  The pair routines keep each outer atom's hits
// (sorted by partner) per chunk of the traversal, then lay them out in the
// plain scan's order: the lists, the counts and the overflow lines are the
// plain scan's whatever the atom order and the number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "cell_grid.h"
#include "common.h"
#include "context.h"
#include "parallel.h"
#include "scan.h"

namespace ploxen {
namespace contacts {

using Run = CellGrid::Run;

// Outer atoms per chunk of the traversal, the unit a thread takes at a time.
constexpr index_t kChunkAtoms = 1024;
// Outer atoms per thread below which fewer threads run: a thread costs some
// tens of microseconds to start, as much as scanning a few hundred atoms.
constexpr index_t kAtomsPerWorker = 8192;

inline int traversal_workers(index_t outer_atoms, int threads) {
    if (threads <= 1) return 1;
    const index_t most = std::max<index_t>(1, outer_atoms / kAtomsPerWorker);
    return static_cast<int>(std::min<index_t>(threads, most));
}

inline index_t chunk_count(index_t n) {
    return (n + kChunkAtoms - 1) / kChunkAtoms;
}

// Calls f(worker, chunk, position, runs, nruns, total) for every position of
// `outer` (sorted into g's cells), in cell order within each chunk, the
// chunks spread over `workers` threads.  Returns false when the caller's
// cancel flag stopped it.
template <class F>
bool for_each_outer(const CellGrid& g, const SortedAtoms& outer, int workers, const Context& ctx,
                    const F& f) {
    const index_t n = outer.size;
    const index_t nchunks = chunk_count(n);
    std::atomic<index_t> next(0);
    std::atomic<bool> stopped(false);
    parallel::run_workers(workers, [&](int w) {
        CellGrid::Finder finder(g);
        Run runs[CellGrid::kMaxRuns];
        for (;;) {
            // Chunks are taken in ascending order, so each worker's keys ascend.
            const index_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= nchunks) return;
            const index_t pb = k * kChunkAtoms, pe = std::min(n, pb + kChunkAtoms);
            index_t c = outer.cell_of_position(pb);
            for (index_t p = pb; p < pe; ++c) {
                if (stopped.load(std::memory_order_relaxed) || ctx.cancelled()) {
                    stopped.store(true, std::memory_order_relaxed);
                    return;
                }
                std::size_t total = 0;
                const int nr = finder.runs(outer.key[c], runs, total);
                const index_t ce = std::min(outer.start[c + 1], pe);
                for (; p < ce; ++p) {
                    // Crowded cells make single atoms slow: poll within cells too.
                    if ((p & 63) == 63 && ctx.cancelled()) {
                        stopped.store(true, std::memory_order_relaxed);
                        return;
                    }
                    f(w, k, p, runs, nr, total);
                }
            }
        }
    });
    return !stopped.load();
}

// The hits of one chunk's outer atoms, in the chunk's position order.
struct ChunkHits {
    std::vector<int> atom;
    std::vector<double> d2;
    std::vector<int> stored;  // per position: hits kept, or -1 when not kept
    std::size_t read = 0;
};

// Scans every outer atom (scan(scratch, position, runs, nruns) -> number of
// unsorted hits in scratch.hits()), sorts its hits by partner and keeps them,
// as long as fewer than `budget` hits are kept in all; counts go to nh by
// outer row.  take_sqrt replaces the kept squared distances by their roots.
template <class Scan>
bool collect_pairs(const CellGrid& g, const SortedAtoms& outer, int workers, const Context& ctx,
                   SimdPath path, std::int64_t budget, bool with_d2, bool take_sqrt,
                   std::vector<int>& nh, std::vector<ChunkHits>& chunks, const Scan& scan) {
    chunks.assign(static_cast<std::size_t>(chunk_count(outer.size)), ChunkHits());
    std::vector<Scratch> scratch(static_cast<std::size_t>(workers));
    std::vector<std::int64_t> allowance(static_cast<std::size_t>(workers), 0);
    std::atomic<std::int64_t> granted(0);
    constexpr std::int64_t kGrant = 1 << 14;
    return for_each_outer(
        g, outer, workers, ctx,
        [&](int w, index_t k, index_t p, const Run* runs, int nr, std::size_t total) {
            Scratch& sc = scratch[w];
            sc.reserve(total);
            const std::size_t n = scan(sc, p, runs, nr);
            ChunkHits& ch = chunks[k];
            nh[outer.atom[p]] = static_cast<int>(n);
            const std::int64_t sn = static_cast<std::int64_t>(n);
            std::int64_t& allow = allowance[w];
            if (allow < sn) {
                const std::int64_t req = std::max(sn, kGrant);
                if (granted.fetch_add(req, std::memory_order_relaxed) + req <= budget) allow += req;
            }
            if (n == 0 || allow < sn) {
                ch.stored.push_back(n == 0 ? 0 : -1);
                return;
            }
            allow -= sn;
            const Hits h = sc.sorted();
            sort_hits(path, sc.hits(), n, h);
            if (take_sqrt) sqrt_hits(path, h.d2, n);
            ch.atom.insert(ch.atom.end(), h.atom, h.atom + n);
            if (with_d2) ch.d2.insert(ch.d2.end(), h.d2, h.d2 + n);
            ch.stored.push_back(static_cast<int>(n));
        });
}

// Lays the lists out: fit[i] hits of outer row i from position off[i], by
// write(row, off, partners, d2, count).  Hits not kept are scanned again.
template <class Scan, class Write>
bool write_pairs(const CellGrid& g, const SortedAtoms& outer, int workers, const Context& ctx,
                 SimdPath path, bool take_sqrt, const std::vector<int>& fit,
                 const std::vector<std::int64_t>& off, std::vector<ChunkHits>& chunks,
                 const Scan& scan, const Write& write) {
    std::vector<Scratch> scratch(static_cast<std::size_t>(workers));
    return for_each_outer(
        g, outer, workers, ctx,
        [&](int w, index_t k, index_t p, const Run* runs, int nr, std::size_t total) {
            ChunkHits& ch = chunks[k];
            const int stored = ch.stored[static_cast<std::size_t>(p - k * kChunkAtoms)];
            const std::size_t at = ch.read;
            if (stored > 0) ch.read += static_cast<std::size_t>(stored);
            const int row = outer.atom[p];
            const int f = fit[row];
            if (f <= 0) return;
            if (stored >= 0) {
                write(row, off[row], ch.atom.data() + at,
                      ch.d2.empty() ? nullptr : ch.d2.data() + at, static_cast<std::size_t>(f));
                return;
            }
            Scratch& sc = scratch[w];
            sc.reserve(total);
            const std::size_t n = scan(sc, p, runs, nr);
            const Hits h = sc.sorted();
            sort_hits(path, sc.hits(), n, h);
            if (take_sqrt) sqrt_hits(path, h.d2, static_cast<std::size_t>(f));
            write(row, off[row], h.atom, h.d2, static_cast<std::size_t>(f));
        });
}

// The plain scan's bookkeeping of a list of maxpair entries over the outer rows
// in scan order: nh[i] hits of row i become fit[i] (in place) stored from
// off[i]; a hit past a full list counts once more and writes `text` (no line
// once the cancel flag is seen).  Returns the count, or -1 when cancelled.
inline std::int64_t lay_out_capped(std::vector<int>& nh, std::vector<std::int64_t>& off,
                                   std::int64_t maxpair, const char* text, const Context& ctx) {
    std::int64_t count = 0;
    const index_t n = static_cast<index_t>(nh.size());
    for (index_t i = 0; i < n; ++i) {
        if ((i & kPollMask) == 0 && ctx.cancelled()) return -1;
        const std::int64_t h = nh[i];
        if (h == 0) continue;
        if (count >= maxpair) {
            ++count;
            nh[i] = 0;
            write_overflow_line(text);
            continue;
        }
        const std::int64_t f = std::min(h, maxpair - count);
        off[i] = count;
        nh[i] = static_cast<int>(f);
        count += f;
        if (f < h) {
            ++count;
            write_overflow_line(text);
        }
    }
    return count;
}

}  // namespace contacts
}  // namespace ploxen
