// find_contact_atoms and find_contact_atoms0: set 2 against set 1 on a cell
// grid, with the results of the plain scan over all natm1*natm2 pairs.  The
// outer set is sorted into the grid's cells and visited in cell order.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cell_grid.h"
#include "common/dispatch.h"
#include "kernels.h"
#include "ploxen.h"
#include "reach.h"
#include "reference.h"
#include "scan.h"
#include "traversal.h"

namespace ploxen {
namespace contacts {

namespace {

// Lists the rows marked in `listed` in iatm in ascending order, then -1 up to
// natm2 (all -1 when listed is empty); returns the number listed.  Blocks of
// rows are counted on all workers, then each writes its blocks' rows at the
// offsets the counts give.
int list_marked(const std::vector<char>& listed, int* iatm, index_t natm2, int workers,
                const Context& ctx) {
    if (listed.empty()) {
        std::fill_n(iatm, natm2, -1);
        return 0;
    }
    const index_t nb = workers;
    std::vector<index_t> first(static_cast<std::size_t>(nb) + 1, 0);
    auto block = [&](index_t b, index_t& lo, index_t& hi) {
        lo = natm2 * b / nb;
        hi = natm2 * (b + 1) / nb;
    };
    run_team(ctx, workers, [&](int w) {
        index_t lo, hi, k = 0;
        block(w, lo, hi);
        for (index_t i = lo; i < hi; ++i) {
            if ((i & kPollMask) == 0 && ctx.cancelled()) return;
            k += listed[i] != 0;
        }
        first[w + 1] = k;
    });
    if (ctx.cancelled()) return 0;
    for (index_t b = 0; b < nb; ++b) first[b + 1] += first[b];
    const index_t n = first[nb];
    run_team(ctx, workers, [&](int w) {
        index_t lo, hi, at = first[w];
        block(w, lo, hi);
        for (index_t i = lo; i < hi; ++i) {
            if ((i & kPollMask) == 0 && ctx.cancelled()) return;
            if (listed[i]) iatm[at++] = static_cast<int>(i);
        }
        // The -1 tail, split alike.
        const index_t tb = n + (natm2 - n) * w / nb, te = n + (natm2 - n) * (w + 1) / nb;
        std::fill(iatm + tb, iatm + te, -1);
    });
    return static_cast<int>(n);
}

}  // namespace

bool grid_find_contact_atoms(const double* cc1, const double* cc2, double rmin, double rmax,
                             int& natm, int* iatm, index_t natm1, index_t natm2,
                             const GridPolicy& policy, const Context& ctx) {
    if (natm2 <= 0) return false;
    if (static_cast<double>(natm1) * static_cast<double>(natm2) < policy.min_pair_tests)
        return false;
    // Every pass below reads the call's own copies (common.h); where no grid
    // serves, the plain loop runs on them.
    Buffer<double> own1, own2;
    if (!copy_columns(cc1, natm1, 3, own1, workers_for(natm1, policy.atoms_per_worker, ctx.threads),
                      ctx) ||
        !copy_columns(cc2, natm2, 3, own2, workers_for(natm2, policy.atoms_per_worker, ctx.threads),
                      ctx))
        return true;
    cc1 = own1.data();
    cc2 = own2.data();
    auto plain = [&] {
        const int m1 = static_cast<int>(natm1), m2 = static_cast<int>(natm2), ndim = 3;
        reference::find_contact_atoms(cc1, cc2, rmin, rmax, natm, iatm, ndim, m1, m2, ctx);
        return true;
    };
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    // No squared distance is below b, or every atom below b also blocks itself.
    bool none = !(b > 0.0) || a >= b;
    Box all1, bulk1, all2, bulk2;
    bool wide = false;
    if (!none) {
        // The sample's bulk lies within the bulk: windows inside its extent
        // (the usual ones) need no pass over the sets.
        Box range1, range2, sampled;
        bulk_region(cc1, natm1, range1, sampled);
        Box sampled2;
        bulk_region(cc2, natm2, range2, sampled2);
        sampled.add(sampled2);
        if (!range1.any || b > sampled.diagonal_d2()) {
            if (!boxes(cc1, natm1, range1, all1, bulk1, ctx) ||
                !boxes(cc2, natm2, range2, all2, bulk2, ctx))
                return true;
            none = !all1.any;  // no finite distance at all
            Box both = bulk1;
            both.add(bulk2);
            wide = !none && b > both.diagonal_d2();
        }
    }
    // A window reaching past the bulk of both sets: a grid sized by rmax
    // would be one cell.  Every atom is then reached that has some atom of
    // set 1 below rmax, found by a bound on the bulk of set 1, or else (far
    // atoms) by a scan that stops at the first; the atoms that rmin blocks
    // are found on a grid sized by rmin.
    std::vector<char> listed;
    if (!none) {
        CellGrid::Lease lease;
        CellGrid& grid = lease.grid();
        const double reach = wide ? a : b;
        const bool blocking = a > 0.0;
        const bool use_grid = !wide || blocking;
        if (use_grid) {
            const bool built = grid.build(cc1, natm1, nullptr, reach,
                                          sorters_for(natm1, policy, ctx), ctx, cc2, natm2);
            if (ctx.cancelled()) return true;
            if (!built || grid.own().cells() < policy.min_cells) return plain();
        }
        listed.assign(static_cast<std::size_t>(natm2), 0);
        SortedAtoms& outer = grid.other;
        const SimdPath path = choose_path(policy.simd);
        if (use_grid) {
            grid.sort_other(cc2, natm2, sorters_for(natm2, policy, ctx), ctx, outer);
            if (ctx.cancelled()) return true;
            const Plan plan = plan_for(outer.size, policy, ctx);
            // By position first, then to the rows (see collect_pairs); 2: blocked.
            Buffer<char> state(static_cast<std::size_t>(outer.size));
            if (!for_each_outer(grid, outer, plan, ctx,
                                [&](int, index_t, index_t p, const Run* runs, int nr, std::size_t) {
                                    const int s = scan_reach(path, grid, runs, nr, outer.x[p],
                                                             outer.y[p], outer.z[p], a, reach);
                                    state[p] =
                                        static_cast<char>(wide ? (s == 2 ? 2 : 0) : (s == 1));
                                }))
                return true;
            if (!scatter_to_rows(outer, state.data(), listed.data(), plan, ctx)) return true;
        }
        if (wide) {
            // listed holds 2 for blocked atoms; the others are listed when reached.
            const Plan plan = plan_for(natm2, policy, ctx);
            if (!mark_reached(cc1, natm1, cc2, natm2, b, all1, bulk1, plan.workers, ctx, listed))
                return true;
        }
    }
    natm = list_marked(listed, iatm, natm2, plan_for(natm2, policy, ctx).workers, ctx);
    return true;
}

bool grid_find_contact_atoms0(const double* cc1, const double* cc2, double rmin, double rmax,
                              int iopt, int& npair, int* iatm, int* jatm, double* rij,
                              index_t natm1, index_t natm2, const GridPolicy& policy,
                              const Context& ctx) {
    if (natm1 <= 0 || natm2 <= 0) return false;
    if (static_cast<double>(natm1) * static_cast<double>(natm2) < policy.min_pair_tests)
        return false;
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    if (!(a < b)) {  // the window holds nothing, NaN bounds included
        npair = 0;
        return true;
    }
    // Every pass below reads the call's own copies (common.h).
    Buffer<double> own1, own2;
    if (!copy_columns(cc1, natm1, 3, own1, workers_for(natm1, policy.atoms_per_worker, ctx.threads),
                      ctx) ||
        !copy_columns(cc2, natm2, 3, own2, workers_for(natm2, policy.atoms_per_worker, ctx.threads),
                      ctx))
        return true;
    cc1 = own1.data();
    cc2 = own2.data();
    CellGrid::Lease lease;
    CellGrid& grid = lease.grid();
    const bool built =
        grid.build(cc2, natm2, nullptr, b, sorters_for(natm2, policy, ctx), ctx, cc1, natm1);
    if (ctx.cancelled()) return true;
    if (!built || grid.own().cells() < policy.min_cells) {
        const int m1 = static_cast<int>(natm1), m2 = static_cast<int>(natm2), ndim = 3;
        reference::find_contact_atoms0(cc1, cc2, rmin, rmax, iopt, npair, iatm, jatm, rij, ndim, m1,
                                       m2, ctx);
        return true;
    }
    SortedAtoms& outer = grid.other;
    grid.sort_other(cc1, natm1, sorters_for(natm1, policy, ctx), ctx, outer);
    if (ctx.cancelled()) return true;
    // The grid and `outer` hold their own sorted copies.
    Buffer<double>().swap(own1);
    Buffer<double>().swap(own2);
    const SimdPath path = choose_path(policy.simd);
    const Plan plan = plan_for(outer.size, policy, ctx);
    auto scan = [&](Scratch& sc, const Outer& o, const Run* runs, int nr) {
        return scan_window(path, grid, runs, nr, o.x, o.y, o.z, a, b, -1, sc.hits());
    };
    auto tally = [&](const Outer& o, const Run* runs, int nr) {
        return count_window(path, grid, runs, nr, o.x, o.y, o.z, a, b, -1);
    };
    Buffer<RowHits> rows(static_cast<std::size_t>(natm1));
    std::vector<ChunkHits>& chunks = grid.chunks;
    if (!collect_pairs(grid, outer, plan, ctx, path, policy.kept_hits, true, iopt == 0, rows,
                       chunks, scan, tally))
        return true;
    std::vector<std::int64_t> first;
    const std::int64_t np = lay_out(rows, first, -1, nullptr, plan, ctx);
    if (np < 0) return true;
    write_pairs(
        grid, outer, plan, ctx, path, iopt == 0, rows, first, chunks, scan,
        [&](int row, std::int64_t o, const int* partner, const double* d2, std::size_t f) {
            std::fill_n(iatm + o, f, row);
            std::copy_n(partner, f, jatm + o);
            std::copy_n(d2, f, rij + o);
        },
        [&](std::int64_t o) { prefetch_lists(iatm, jatm, rij, o); });
    npair = static_cast<int>(np);
    return true;
}

}  // namespace contacts

void find_contact_atoms(const double* cc1, const double* cc2, const double& rmin,
                        const double& rmax, int& natm, int* iatm, const int& ndim, const int& natm1,
                        const int& natm2, const Context& ctx) {
    if (!ctx.reference) {
        const contacts::GridPolicy policy = contacts::production_policy(ctx);
        const contacts::CallTeam team(ctx, std::max(natm1, natm2), policy);
        if (contacts::grid_find_contact_atoms(cc1, cc2, rmin, rmax, natm, iatm, natm1, natm2,
                                              policy, team.ctx()))
            return;
    }
    reference::find_contact_atoms(cc1, cc2, rmin, rmax, natm, iatm, ndim, natm1, natm2, ctx);
}

void find_contact_atoms0(const double* cc1, const double* cc2, const double& rmin,
                         const double& rmax, const int& iopt, int& npair, int* iatm, int* jatm,
                         double* rij, const int& ndim, const int& natm1, const int& natm2,
                         const Context& ctx) {
    if (!ctx.reference) {
        const contacts::GridPolicy policy = contacts::production_policy(ctx);
        const contacts::CallTeam team(ctx, std::max(natm1, natm2), policy);
        if (contacts::grid_find_contact_atoms0(cc1, cc2, rmin, rmax, iopt, npair, iatm, jatm, rij,
                                               natm1, natm2, policy, team.ctx()))
            return;
    }
    reference::find_contact_atoms0(cc1, cc2, rmin, rmax, iopt, npair, iatm, jatm, rij, ndim, natm1,
                                   natm2, ctx);
}

}  // namespace ploxen
