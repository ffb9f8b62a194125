// find_contact_atoms1 and find_contact_atoms2: pairs within one set on a cell
// grid.  Outer atoms are visited in cell order (traversal.h) and the hits of
// each are sorted by partner, then laid out in scan order, so the lists, the
// counts and the overflow lines come out as the plain scan makes them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cell_grid.h"
#include "common/dispatch.h"
#include "kernels.h"
#include "ploxen.h"
#include "reference.h"
#include "scan.h"
#include "traversal.h"

namespace ploxen {
namespace contacts {

namespace {

// iatm[p] = jatm[p] = -1 for p in [from, to), on `workers` threads; false
// when cancelled.
bool fill_unlisted(int* iatm, int* jatm, index_t from, index_t to, int workers,
                   const Context& ctx) {
    if (from >= to) return true;
    return run_slices(workers, to - from, ctx, [&](int, index_t b, index_t e) {
        std::fill(iatm + from + b, iatm + from + e, -1);
        std::fill(jatm + from + b, jatm + from + e, -1);
    });
}

// The most pairs a call that tests each pair once keeps before it turns to
// the scan of larger sets: four times the lists, or the kept hits.
std::int64_t half_shell_cap(std::int64_t maxpair, const GridPolicy& policy) {
    return 4 * std::min(maxpair, policy.kept_hits);
}

double pair_tests(index_t natm) {
    return 0.5 * static_cast<double>(natm) * static_cast<double>(natm - 1);
}

}  // namespace

bool grid_find_contact_atoms1(const double* cc, const double* rad, double margin, int& n, int* iatm,
                              int* jatm, index_t natm, const GridPolicy& policy,
                              const Context& ctx) {
    if (natm <= 0) return false;
    if (pair_tests(natm) < policy.min_pair_tests) return false;
    const int scanners = workers_for(natm, policy.atoms_per_worker, ctx.threads);
    // Every pass below reads the call's own copy (common.h).
    Buffer<double> own, own_rad;
    if (!copy_columns(cc, natm, 3, own, scanners, ctx) ||
        !copy_columns(rad, natm, 1, own_rad, scanners, ctx))
        return true;
    cc = own.data();
    rad = own_rad.data();
    const double* cx = cc;
    const double* cy = cc + natm;
    const double* cz = cc + 2 * natm;
    // Where no grid serves, the plain loop runs on the copy.
    auto plain = [&] {
        const int m = static_cast<int>(natm), ndim = 3;
        reference::find_contact_atoms1(cc, rad, margin, n, iatm, jatm, ndim, m, ctx);
        return true;
    };

    // A bound on every pair's (s*s)*margin: rounding is monotone, so with R the
    // largest |radius| no |rad[j] + rad[k]| exceeds R + R, and so on.  An
    // infinite radius makes contact at any finite distance: no grid for that.
    // The largest is the same bits in any order: taken per block on all workers.
    struct alignas(64) Largest {
        double r = 0.0;
        bool inf = false;
    };
    std::vector<Largest> largest(static_cast<std::size_t>(scanners));
    if (!run_slices(scanners, natm, ctx, [&](int w, index_t b, index_t e) {
            Largest& l = largest[static_cast<std::size_t>(w)];
            for (index_t i = b; i < e && !l.inf; ++i) {
                if (!finite3(cx[i], cy[i], cz[i]) || std::isnan(rad[i])) continue;
                if (std::isinf(rad[i])) l.inf = true;
                l.r = std::max(l.r, std::fabs(rad[i]));
            }
        }))
        return true;
    double rmax = 0.0;
    for (const Largest& l : largest) {
        if (l.inf) return plain();
        rmax = std::max(rmax, l.r);
    }
    bool none = !(margin > 0.0);
    double reach2 = 0.0;
    if (!none) {
        const double s = rmax + rmax;
        reach2 = (s * s) * margin;
        if (std::isinf(reach2)) return plain();
        none = !(reach2 > 0.0);
    }

    CellGrid::Lease lease;
    CellGrid& grid = lease.grid();
    if (!none) {
        const bool built = grid.build(cc, natm, rad, reach2, sorters_for(natm, policy, ctx), ctx);
        if (ctx.cancelled()) return true;
        if (!built || grid.own().cells() < policy.min_cells) return plain();
    }
    // The grid holds its own sorted copy.
    Buffer<double>().swap(own);
    Buffer<double>().swap(own_rad);

    if (none) {
        fill_unlisted(iatm, jatm, 0, natm, 1, ctx);
        n = 0;
        return true;
    }
    const std::int64_t maxpair = 10 * static_cast<std::int64_t>(natm);
    const SimdPath path = choose_path(policy.simd);
    const SortedAtoms& outer = grid.own();
    const Plan plan = plan_for(outer.size, policy, ctx);
    auto scan = [&](Scratch& sc, const Outer& o, const Run* runs, int nr) {
        return scan_contact(path, grid, runs, nr, o.x, o.y, o.z, o.r, margin, o.row, sc.hits());
    };
    auto tally = [&](const Outer& o, const Run* runs, int nr) {
        return count_contact(path, grid, runs, nr, o.x, o.y, o.z, o.r, margin, o.row);
    };
    Buffer<RowHits> rows(static_cast<std::size_t>(natm));
    std::vector<ChunkHits>& chunks = grid.chunks;
    int half = -1;
    if (plan.workers == 1 && natm <= policy.half_shell_atoms) {
        auto scan_all = [&](const Outer& o, const Run* runs, int nr, Hits out) {
            return scan_contact(path, grid, runs, nr, o.x, o.y, o.z, o.r, margin, INT32_MAX, out);
        };
        half = collect_half(grid, ctx, path, half_shell_cap(maxpair, policy), false, false, false,
                            rows, chunks, scan_all);
    }
    if (half == 0 || (half < 0 && !collect_pairs(grid, outer, plan, ctx, path,
                                                 std::min(maxpair, policy.kept_hits), false, false,
                                                 rows, chunks, scan, tally)))
        return true;
    std::vector<std::int64_t> first;
    const std::int64_t count = lay_out(rows, first, maxpair, kOverflowText1, plan, ctx);
    if (count < 0) return true;
    // The plain scan marks the first natm entries -1 before listing: only
    // those past the lists keep the mark, so only they are written now.
    if (!fill_unlisted(iatm, jatm, std::min<std::int64_t>(count, maxpair), natm, plan.workers, ctx))
        return true;
    write_pairs(
        grid, outer, plan, ctx, path, false, rows, first, chunks, scan,
        [&](int row, std::int64_t o, const int* partner, const double*, std::size_t f) {
            std::copy_n(partner, f, iatm + o);
            std::fill_n(jatm + o, f, row);
        },
        [&](std::int64_t o) {
            __builtin_prefetch(iatm + o, 1);
            __builtin_prefetch(jatm + o, 1);
        });
    n = clamp_count(count);
    return true;
}

bool grid_find_contact_atoms2(const double* cc, double rmin, double rmax, int iopt, int& npair,
                              int* iatm, int* jatm, double* rij, index_t natm,
                              const GridPolicy& policy, const Context& ctx) {
    if (natm <= 1) return false;
    if (pair_tests(natm) < policy.min_pair_tests) return false;
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    if (!(a < b)) {  // the window holds nothing, NaN bounds included
        npair = 0;
        return true;
    }
    // Every pass below reads the call's own copy (common.h).
    Buffer<double> own;
    if (!copy_columns(cc, natm, 3, own, workers_for(natm, policy.atoms_per_worker, ctx.threads),
                      ctx))
        return true;
    cc = own.data();
    CellGrid::Lease lease;
    CellGrid& grid = lease.grid();
    const bool built = grid.build(cc, natm, nullptr, b, sorters_for(natm, policy, ctx), ctx);
    if (ctx.cancelled()) return true;
    if (!built || grid.own().cells() < policy.min_cells) {
        const int m = static_cast<int>(natm), ndim = 3;
        reference::find_contact_atoms2(cc, rmin, rmax, iopt, npair, iatm, jatm, rij, m, ndim, ctx);
        return true;
    }
    Buffer<double>().swap(own);  // the grid holds its own sorted copy
    const std::int64_t maxpair = 10 * static_cast<std::int64_t>(natm);
    const SimdPath path = choose_path(policy.simd);
    const SortedAtoms& outer = grid.own();
    const Plan plan = plan_for(outer.size, policy, ctx);
    auto scan = [&](Scratch& sc, const Outer& o, const Run* runs, int nr) {
        return scan_window(path, grid, runs, nr, o.x, o.y, o.z, a, b, o.row, sc.hits());
    };
    auto tally = [&](const Outer& o, const Run* runs, int nr) {
        return count_window(path, grid, runs, nr, o.x, o.y, o.z, a, b, o.row);
    };
    Buffer<RowHits> rows(static_cast<std::size_t>(natm));
    std::vector<ChunkHits>& chunks = grid.chunks;
    int half = -1;
    if (plan.workers == 1 && natm <= policy.half_shell_atoms) {
        auto scan_all = [&](const Outer& o, const Run* runs, int nr, Hits out) {
            return scan_window(path, grid, runs, nr, o.x, o.y, o.z, a, b, -1, out);
        };
        half = collect_half(grid, ctx, path, half_shell_cap(maxpair, policy), true, true, iopt == 0,
                            rows, chunks, scan_all);
    }
    if (half == 0 || (half < 0 && !collect_pairs(grid, outer, plan, ctx, path,
                                                 std::min(maxpair, policy.kept_hits), true,
                                                 iopt == 0, rows, chunks, scan, tally)))
        return true;
    std::vector<std::int64_t> first;
    const std::int64_t count = lay_out(rows, first, maxpair, kOverflowText2, plan, ctx);
    if (count < 0) return true;
    write_pairs(
        grid, outer, plan, ctx, path, iopt == 0, rows, first, chunks, scan,
        [&](int row, std::int64_t o, const int* partner, const double* d2, std::size_t f) {
            std::fill_n(iatm + o, f, row);
            std::copy_n(partner, f, jatm + o);
            std::copy_n(d2, f, rij + o);
        },
        [&](std::int64_t o) { prefetch_lists(iatm, jatm, rij, o); });
    npair = clamp_count(count);
    return true;
}

}  // namespace contacts

void find_contact_atoms1(const double* cc, const double* rad, const double& margin, int& n,
                         int* iatm, int* jatm, const int& ndim, const int& natm,
                         const Context& ctx) {
    if (!ctx.reference) {
        const contacts::GridPolicy policy = contacts::production_policy(ctx);
        const contacts::CallTeam team(ctx, natm, policy);
        if (contacts::grid_find_contact_atoms1(cc, rad, margin, n, iatm, jatm, natm, policy,
                                               team.ctx()))
            return;
    }
    reference::find_contact_atoms1(cc, rad, margin, n, iatm, jatm, ndim, natm, ctx);
}

void find_contact_atoms2(const double* cc, const double& rmin, const double& rmax, const int& iopt,
                         int& npair, int* iatm, int* jatm, double* rij, const int& natm,
                         const int& ndim, const Context& ctx) {
    if (!ctx.reference) {
        const contacts::GridPolicy policy = contacts::production_policy(ctx);
        const contacts::CallTeam team(ctx, natm, policy);
        if (contacts::grid_find_contact_atoms2(cc, rmin, rmax, iopt, npair, iatm, jatm, rij, natm,
                                               policy, team.ctx()))
            return;
    }
    reference::find_contact_atoms2(cc, rmin, rmax, iopt, npair, iatm, jatm, rij, natm, ndim, ctx);
}

}  // namespace ploxen
