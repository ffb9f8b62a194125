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
#include <memory>
#include <vector>

#include "cell_grid.h"
#include "common.h"
#include "common/context.h"
#include "common/parallel.h"
#include "kernels.h"
#include "scan.h"

namespace ploxen {
namespace contacts {

using Run = CellGrid::Run;

// How a traversal is spread: `workers` threads taking `chunk` outer atoms at
// a time, and the layout copying `copy_rows` rows at a time.
struct Plan {
    int workers;
    index_t chunk;
    index_t copy_rows;
    index_t chunks(index_t n) const { return (n + chunk - 1) / chunk; }
};

inline int workers_for(index_t items, index_t per_worker, int threads) {
    if (threads <= 1) return 1;
    const index_t most = std::max<index_t>(1, items / std::max<index_t>(per_worker, 1));
    return static_cast<int>(std::min<index_t>(threads, most));
}

inline Plan plan_for(index_t outer_atoms, const GridPolicy& policy, const Context& ctx) {
    return {workers_for(outer_atoms, policy.atoms_per_worker, ctx.threads), policy.chunk_atoms,
            4 * policy.chunk_atoms};
}

// The team of a grid call over sets of at most `atoms` atoms: as many threads
// as its widest step uses, started once for all its steps (common/team.h).
class CallTeam {
  public:
    CallTeam(const Context& ctx, index_t atoms, const GridPolicy& policy) : ctx_(ctx) {
        const int size = workers_for(atoms, policy.atoms_per_worker, ctx.threads);
        if (size > 1 && ctx.team == nullptr) {
            team_.reset(new parallel::Team(size));
            ctx_.team = team_.get();
        }
    }
    const Context& ctx() const { return ctx_; }

  private:
    std::unique_ptr<parallel::Team> team_;
    Context ctx_;
};

// Threads for sorting natm rows into cells.
inline int sorters_for(index_t natm, const GridPolicy& policy, const Context& ctx) {
    return workers_for(natm, policy.rows_per_sorter, ctx.threads);
}

// Calls f(worker, chunk, position, runs, nruns, total) for every position of
// `outer` (sorted into g's cells), in cell order within each chunk, the
// chunks spread over `workers` threads.  Returns false when the caller's
// cancel flag stopped it.
template <class F>
bool for_each_outer(const CellGrid& g, const SortedAtoms& outer, const Plan& plan,
                    const Context& ctx, const F& f) {
    const index_t n = outer.size;
    const index_t nchunks = plan.chunks(n);
    const index_t chunk = plan.chunk;
    std::atomic<index_t> next(0);
    std::atomic<bool> stopped(false);
    run_team(ctx, plan.workers, [&](int w) {
        CellGrid::Finder finder(g);
        Run runs[CellGrid::kMaxRuns];
        for (;;) {
            // Chunks are taken in ascending order, so each worker's keys ascend.
            const index_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= nchunks) return;
            const index_t pb = k * chunk, pe = std::min(n, pb + chunk);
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

// Per outer row: its number of hits (after the layout: the number listed),
// and where they are kept (chunk, offset in it), or chunk -1 and its
// position among the outer atoms when not kept.
struct RowHits {
    int n;
    int chunk;
    std::int64_t at;
};

// An outer atom for a scan: row number, coordinates, radius.
struct Outer {
    int row;
    double x, y, z, r;
};

// rows[outer.atom[p]] = v[p] for every position, on `workers` threads;
// false when cancelled.
template <class T>
bool scatter_to_rows(const SortedAtoms& outer, const T* v, T* rows, const Plan& plan,
                     const Context& ctx) {
    return run_slices(plan.workers, outer.size, ctx, [&](int, index_t b, index_t e) {
        for (index_t p = b; p < e; ++p) rows[outer.atom[p]] = v[p];
    });
}

// Scans every outer atom (scan(scratch, outer, runs, nruns) -> number of
// unsorted hits in scratch.hits()), sorts its hits by partner and keeps them,
// as long as fewer than `budget` hits are kept in all; once the budget is
// spent, a worker with no room left only counts (count(outer, runs, nruns)
// -> the number of hits scan would write).  take_sqrt replaces the kept
// squared distances by their roots.
template <class Scan, class Count>
bool collect_pairs(const CellGrid& g, const SortedAtoms& outer, const Plan& plan,
                   const Context& ctx, SimdPath path, std::int64_t budget, bool with_d2,
                   bool take_sqrt, Buffer<RowHits>& rows, std::vector<ChunkHits>& chunks,
                   const Scan& scan, const Count& count) {
    const int workers = plan.workers;
    // Emptied, their memory kept (`chunks` may come from an earlier call).
    chunks.resize(static_cast<std::size_t>(plan.chunks(outer.size)));
    for (ChunkHits& c : chunks) c.clear();
    // What each worker writes for every atom, on cache lines of its own: a
    // line shared by workers (their allowances, neighbouring chunks' vectors)
    // would bounce between their cores on every atom.
    struct alignas(64) Worker {
        Scratch sc;
        std::int64_t allow = 0;
        index_t k = -1;  // the chunk whose hits `cur` holds
        ChunkHits cur;
        // Takes chunk c's (empty) place in `to` and the memory it holds.
        void take(std::vector<ChunkHits>& to, index_t c) {
            hand_over(to);
            k = c;
            std::swap(cur, to[static_cast<std::size_t>(c)]);
        }
        // Hands the current chunk's hits over to its place in `to`.
        void hand_over(std::vector<ChunkHits>& to) {
            if (k >= 0) std::swap(to[static_cast<std::size_t>(k)], cur);
            k = -1;
        }
    };
    std::vector<Worker> state(static_cast<std::size_t>(workers));
    std::atomic<std::int64_t> granted(0);
    // Room is granted to workers in slices, a small share of the budget each.
    const std::int64_t grant = std::max<std::int64_t>(
        1, std::min<std::int64_t>(std::int64_t(1) << 14, budget / (4 * workers)));
    const bool have_rad = !outer.rad.empty();
    // Recorded by position, in the traversal's order, and moved to the rows
    // in a pass of their own: a random store per atom amid the scan's stores
    // would stall them all on its cache miss.
    Buffer<RowHits> by_position(static_cast<std::size_t>(outer.size));
    const bool done = for_each_outer(
        g, outer, plan, ctx,
        [&](int w, index_t k, index_t p, const Run* runs, int nr, std::size_t total) {
            Worker& ws = state[static_cast<std::size_t>(w)];
            Scratch& sc = ws.sc;
            const Outer o = {outer.atom[p], outer.x[p], outer.y[p], outer.z[p],
                             have_rad ? outer.rad[p] : 0.0};
            RowHits& rh = by_position[p];
            if (ws.allow == 0 && granted.load(std::memory_order_relaxed) >= budget) {
                // Nothing more is kept: the row is scanned again when written.
                rh = {static_cast<int>(count(o, runs, nr)), -1, static_cast<std::int64_t>(p)};
                return;
            }
            sc.reserve(total);
            const std::size_t n = scan(sc, o, runs, nr);
            rh = {static_cast<int>(n), -1, static_cast<std::int64_t>(p)};
            if (n == 0) return;
            const std::int64_t sn = static_cast<std::int64_t>(n);
            std::int64_t& allow = ws.allow;
            if (allow < sn) {
                const std::int64_t req = std::max(sn, grant);
                if (granted.fetch_add(req, std::memory_order_relaxed) + req <= budget) allow += req;
            }
            if (allow < sn) return;  // not kept: scanned again if listed
            allow -= sn;
            if (ws.k != k) ws.take(chunks, k);
            ChunkHits& ch = ws.cur;
            const Hits h = sc.sorted();
            sort_hits(path, sc.hits(), n, h);
            if (take_sqrt) sqrt_hits(path, h.d2, n);
            rh.chunk = static_cast<int>(k);
            rh.at = static_cast<std::int64_t>(ch.atom.size());
            ch.atom.insert(ch.atom.end(), h.atom, h.atom + n);
            if (with_d2) ch.d2.insert(ch.d2.end(), h.d2, h.d2 + n);
        });
    for (Worker& ws : state) ws.hand_over(chunks);
    if (!done) return false;
    // Rows left out of the traversal have no hits.
    const index_t nrows = static_cast<index_t>(rows.size());
    return run_slices(workers, nrows, ctx,
                      [&](int, index_t b, index_t e) {
                          for (index_t i = b; i < e; ++i) rows[i] = {0, -1, 0};
                      }) &&
           scatter_to_rows(outer, by_position.data(), rows.data(), plan, ctx);
}

// collect_pairs for a grid's own atoms on one worker, each pair of
// neighbouring positions tested once, from the earlier position in cell
// order: its own x-row from the next position on and the rows after it (half
// the candidates).  scan(outer, runs, nruns, out) makes the routine's test
// with no bound on the partner's number; both tests are symmetric in the two
// atoms, bit for bit (common.h).  A pair goes to the row of its lower number
// (lower_row) or of its higher, and the pairs are put in row and partner
// order by two stable counting sorts.  All are kept, in chunk 0.  Returns 1,
// 0 when cancelled, or -1 (the outputs untouched) when more than `cap` pairs
// turn up: the caller then collects as for a larger set.
template <class Scan>
int collect_half(CellGrid& g, const Context& ctx, SimdPath path, std::int64_t cap, bool lower_row,
                 bool with_d2, bool take_sqrt, Buffer<RowHits>& rows,
                 std::vector<ChunkHits>& chunks, const Scan& scan) {
    const SortedAtoms& own = g.own();
    CellGrid::Pairs& pr = g.pairs;
    const bool have_rad = !own.rad.empty();
    const index_t nrows = static_cast<index_t>(rows.size());
    // Per row: its pairs as partner (by_partner) and as row (by_row), counted
    // as they are found, one place on.
    std::vector<index_t>& by_partner = pr.count;
    std::vector<index_t>& by_row = pr.count2;
    by_partner.assign(static_cast<std::size_t>(nrows) + 1, 0);
    by_row.assign(static_cast<std::size_t>(nrows) + 1, 0);
    std::size_t h = 0;
    // The three lists kept with the grid may differ in size after a call
    // that ran out of memory halfway through growing them: room is what all
    // three hold, or the scan would write past the shortest.
    const auto room = [&](std::size_t need) {
        const std::size_t have = std::min({pr.row.size(), pr.partner.size(), pr.d2.size()});
        if (need <= have) return;
        const std::size_t grow = std::max(need, 2 * have);
        pr.row.resize(grow);
        pr.partner.resize(grow);
        pr.d2.resize(grow);
    };
    CellGrid::Finder finder(g);
    Run runs[CellGrid::kMaxRuns];
    for (index_t c = 0; c < own.cells(); ++c) {
        if (ctx.cancelled()) return 0;
        std::size_t total = 0;
        const int nr = finder.runs(own.key[c], runs, total, 4);
        for (index_t p = own.start[c]; p < own.start[c + 1]; ++p) {
            // Crowded cells make single atoms slow: poll within cells too.
            if ((p & 63) == 63 && ctx.cancelled()) return 0;
            runs[0].beg = p + 1;
            room(h + hits_room(total));
            const int i = own.atom[p];
            const Outer o = {i, own.x[p], own.y[p], own.z[p], have_rad ? own.rad[p] : 0.0};
            const std::size_t n = scan(o, runs, nr, Hits{pr.partner.data() + h, pr.d2.data() + h});
            for (std::size_t k = h; k < h + n; ++k) {
                const int j = pr.partner[k];
                const bool swap = (j < i) == lower_row;
                const int row = swap ? j : i, partner = swap ? i : j;
                pr.row[k] = row;
                pr.partner[k] = partner;
                ++by_row[static_cast<std::size_t>(row) + 1];
                ++by_partner[static_cast<std::size_t>(partner) + 1];
            }
            h += n;
            if (static_cast<std::int64_t>(h) > cap) return -1;
        }
    }
    // Stable by partner, then stable by row: row and partner order.
    for (index_t r = 0; r < nrows; ++r) {
        by_partner[r + 1] += by_partner[r];
        const index_t n = by_row[r + 1];
        by_row[r + 1] += by_row[r];
        rows[r] = {static_cast<int>(n), n > 0 ? 0 : -1, static_cast<std::int64_t>(by_row[r])};
    }
    pr.row2.resize(h);
    pr.partner2.resize(h);
    pr.d22.resize(with_d2 ? h : 0);
    for (std::size_t k = 0; k < h; ++k) {
        const index_t q = by_partner[static_cast<std::size_t>(pr.partner[k])]++;
        pr.row2[q] = pr.row[k];
        pr.partner2[q] = pr.partner[k];
        if (with_d2) pr.d22[q] = pr.d2[k];
    }
    if (ctx.cancelled()) return 0;
    chunks.resize(1);
    ChunkHits& out = chunks[0];
    out.atom.resize(h);
    out.d2.resize(with_d2 ? h + 4 : 0);  // sqrt_hits runs on past the end
    for (std::size_t k = 0; k < h; ++k) {
        const index_t q = by_row[static_cast<std::size_t>(pr.row2[k])]++;
        out.atom[q] = pr.partner2[k];
        if (with_d2) out.d2[q] = pr.d22[k];
    }
    if (with_d2) {
        if (take_sqrt) sqrt_hits(path, out.d2.data(), h);
        out.d2.resize(h);
    }
    return 1;
}

// Writes the lists in scan order: rows[i].n hits of outer row i, by
// write(row, offset, partners, d2, count), from offset first[b] on for the
// rows of block b.  Kept hits are copied in row order; the rows not kept are
// then scanned again in cell order, from the same sorted copies (`outer` and
// the grid's own) as the first time, so that the scan finds the hits it
// counted: the count laid out is never more than the hits written.
// ahead(offset) fetches the list entries from `offset` on for writing: the
// rows scanned again land at random places in lists far larger than the
// caches, and a row's stores would otherwise wait for their lines one row
// after another.
template <class Scan, class Write, class Ahead>
bool write_pairs(const CellGrid& g, const SortedAtoms& outer, const Plan& plan, const Context& ctx,
                 SimdPath path, bool take_sqrt, const Buffer<RowHits>& rows,
                 const std::vector<std::int64_t>& first, const std::vector<ChunkHits>& chunks,
                 const Scan& scan, const Write& write, const Ahead& ahead) {
    const index_t n = static_cast<index_t>(rows.size());
    const index_t copy = plan.copy_rows;
    const index_t nblocks = (n + copy - 1) / copy;
    // Per outer position: the list offset of its row when it is scanned again.
    Buffer<std::int64_t> again(static_cast<std::size_t>(outer.size));
    if (!run_slices(plan.workers, outer.size, ctx, [&](int, index_t b, index_t e) {
            std::fill(again.data() + b, again.data() + e, -1);
        }))
        return false;
    std::atomic<index_t> next(0);
    std::atomic<bool> stopped(false);
    bool any_again = false;
    std::atomic<bool> any(false);
    run_team(ctx, plan.workers, [&](int) {
        bool mine = false;
        for (;;) {
            const index_t b = next.fetch_add(1, std::memory_order_relaxed);
            if (b >= nblocks) break;
            if (ctx.cancelled()) {
                stopped.store(true, std::memory_order_relaxed);
                break;
            }
            std::int64_t off = first[b];
            const index_t e = std::min(n, (b + 1) * copy);
            for (index_t i = b * copy; i < e; ++i) {
                // Kept hits lie in cell order: fetch a few rows ahead.
                if (i + 8 < e && rows[i + 8].chunk >= 0) {
                    const RowHits& ahead = rows[i + 8];
                    const ChunkHits& ch = chunks[ahead.chunk];
                    __builtin_prefetch(ch.atom.data() + ahead.at);
                    if (!ch.d2.empty()) __builtin_prefetch(ch.d2.data() + ahead.at);
                }
                const RowHits& rh = rows[i];
                if (rh.n <= 0) continue;
                const std::size_t f = static_cast<std::size_t>(rh.n);
                if (rh.chunk >= 0) {
                    const ChunkHits& ch = chunks[rh.chunk];
                    write(static_cast<int>(i), off, ch.atom.data() + rh.at,
                          ch.d2.empty() ? nullptr : ch.d2.data() + rh.at, f);
                } else {
                    again[static_cast<std::size_t>(rh.at)] = off;
                    mine = true;
                }
                off += static_cast<std::int64_t>(f);
            }
        }
        if (mine) any.store(true, std::memory_order_relaxed);
    });
    if (stopped.load()) return false;
    any_again = any.load();
    if (!any_again) return true;
    const bool have_rad = !outer.rad.empty();
    std::vector<Scratch> scratch(static_cast<std::size_t>(plan.workers));
    return for_each_outer(
        g, outer, plan, ctx,
        [&](int w, index_t, index_t p, const Run* runs, int nr, std::size_t total) {
            constexpr index_t kAhead = 8;
            if (p + kAhead < outer.size) {
                const std::int64_t later = again[static_cast<std::size_t>(p + kAhead)];
                if (later >= 0) {
                    ahead(later);
                    __builtin_prefetch(&rows[outer.atom[p + kAhead]]);
                }
            }
            const std::int64_t off = again[static_cast<std::size_t>(p)];
            if (off < 0) return;
            const int row = outer.atom[p];
            const std::size_t f = static_cast<std::size_t>(rows[row].n);
            Scratch& sc = scratch[static_cast<std::size_t>(w)];
            sc.reserve(total);
            const Outer o = {row, outer.x[p], outer.y[p], outer.z[p],
                             have_rad ? outer.rad[p] : 0.0};
            const std::size_t nh = scan(sc, o, runs, nr);
            const Hits h = sc.sorted();
            sort_hits(path, sc.hits(), nh, h);
            if (take_sqrt) sqrt_hits(path, h.d2, f);
            write(row, off, h.atom, h.d2, f);
        });
}

// Fetches for writing the entries of three pair lists from `o` on: about a
// row's worth (the distances of ten pairs span two lines).
inline void prefetch_lists(const int* iatm, const int* jatm, const double* rij, std::int64_t o) {
    __builtin_prefetch(iatm + o, 1);
    __builtin_prefetch(jatm + o, 1);
    __builtin_prefetch(rij + o, 1);
    __builtin_prefetch(rij + o + 8, 1);
}

// The plain scan's bookkeeping of a list of maxpair entries (maxpair < 0:
// unbounded) over the outer rows in scan order: rows[i].n hits of row i
// become the number listed; a hit past a full list counts once more and
// writes `text` (no line once the cancel flag is seen).  first[b] is the
// list offset of the first row of copy block b.  Returns the count, or -1
// when cancelled.
//
// The blocks' sums are taken on all workers; only the block in which the
// list fills is followed row by row.  Past it every row with hits adds one
// line and lists nothing, so the lines (all alike) are written afterwards,
// as many as the plain scan writes.
inline std::int64_t lay_out(Buffer<RowHits>& rows, std::vector<std::int64_t>& first,
                            std::int64_t maxpair, const char* text, const Plan& plan,
                            const Context& ctx) {
    const index_t n = static_cast<index_t>(rows.size());
    const index_t copy = plan.copy_rows;
    const index_t nblocks = (n + copy - 1) / copy;
    first.assign(static_cast<std::size_t>(nblocks), 0);
    std::vector<std::int64_t> hits(static_cast<std::size_t>(nblocks), 0);
    std::vector<std::int64_t> busy(static_cast<std::size_t>(nblocks), 0);
    std::atomic<index_t> next(0);
    std::atomic<bool> stopped(false);
    run_team(ctx, plan.workers, [&](int) {
        for (;;) {
            const index_t b = next.fetch_add(1, std::memory_order_relaxed);
            if (b >= nblocks) return;
            if (ctx.cancelled()) {
                stopped.store(true, std::memory_order_relaxed);
                return;
            }
            std::int64_t h = 0, k = 0;
            const index_t e = std::min(n, (b + 1) * copy);
            for (index_t i = b * copy; i < e; ++i) {
                h += rows[i].n;
                k += rows[i].n != 0;
            }
            hits[b] = h;
            busy[b] = k;
        }
    });
    if (stopped.load()) return -1;
    std::int64_t count = 0;
    index_t full = 0;  // the block in which the list fills
    for (; full < nblocks; ++full) {
        if (maxpair >= 0 && count + hits[full] > maxpair) break;
        first[full] = count;
        count += hits[full];
    }
    if (full == nblocks) return count;
    if (ctx.cancelled()) return -1;
    first[full] = count;
    const index_t fe = std::min(n, (full + 1) * copy);
    for (index_t i = full * copy; i < fe; ++i) {
        RowHits& rh = rows[i];
        const std::int64_t h = rh.n;
        if (h == 0) continue;
        if (count >= maxpair) {
            ++count;
            rh.n = 0;
            write_overflow_line(text);
            continue;
        }
        const std::int64_t f = std::min(h, maxpair - count);
        rh.n = static_cast<int>(f);
        count += f;
        if (f < h) {
            ++count;
            write_overflow_line(text);
        }
    }
    std::int64_t lines = 0;
    for (index_t b = full + 1; b < nblocks; ++b) {
        first[b] = maxpair;
        lines += busy[b];
    }
    if (full + 1 < nblocks) {
        const index_t rb = (full + 1) * copy;
        if (!run_slices(plan.workers, n - rb, ctx, [&](int, index_t b, index_t e) {
                for (index_t i = rb + b; i < rb + e; ++i) rows[i].n = 0;
            }))
            return -1;
    }
    for (std::int64_t k = 0; k < lines; ++k) {
        if (k % copy == 0 && ctx.cancelled()) return -1;
        write_overflow_line(text);
        ++count;
    }
    return count;
}

}  // namespace contacts
}  // namespace ploxen
