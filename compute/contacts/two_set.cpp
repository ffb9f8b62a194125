// find_contact_atoms and find_contact_atoms0: set 2 against set 1 on a cell
// grid, with the results of the plain scan over all natm1*natm2 pairs.  The
// outer set is sorted into the grid's cells and visited in cell order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cell_grid.h"
#include "dispatch.h"
#include "kernels.h"
#include "ploxen.h"
#include "reference.h"
#include "scan.h"
#include "traversal.h"

namespace ploxen {
namespace contacts {

namespace {

// The largest squared distance the routines can compute between finite atoms
// of the two sets: rounding is monotone, so no pair's dist2 exceeds the dist2
// of the corners of the box around both.  Infinite when that overflows, NaN
// when set 1 has no finite atom (then no pair has a finite distance).
double extent_d2(const double* cc1, index_t n1, const double* cc2, index_t n2) {
    double lo[3], hi[3];
    bool any1 = false, any = false;
    auto take = [&](const double* cc, index_t n, bool& seen) {
        for (index_t i = 0; i < n; ++i) {
            const double v[3] = {cc[i], cc[i + n], cc[i + 2 * n]};
            if (!finite3(v[0], v[1], v[2])) continue;
            for (int k = 0; k < 3; ++k) {
                if (!any || v[k] < lo[k]) lo[k] = v[k];
                if (!any || v[k] > hi[k]) hi[k] = v[k];
            }
            any = seen = true;
        }
    };
    bool any2 = false;
    take(cc1, n1, any1);
    take(cc2, n2, any2);
    if (!any1) return std::numeric_limits<double>::quiet_NaN();
    return dist2(hi[0], hi[1], hi[2], lo[0], lo[1], lo[2]);
}

}  // namespace

bool grid_find_contact_atoms(const double* cc1, const double* cc2, double rmin, double rmax,
                             int& natm, int* iatm, index_t natm1, index_t natm2,
                             const GridPolicy& policy, const Context& ctx) {
    if (natm2 <= 0) return false;
    if (static_cast<double>(natm1) * static_cast<double>(natm2) < policy.min_pair_tests)
        return false;
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    // No squared distance is below b, or every atom below b also blocks itself.
    bool none = !(b > 0.0) || a >= b;
    std::vector<char> listed;
    if (!none) {
        // A window reaching past both sets reaches every finite atom: only
        // the atoms that rmin blocks are left to find, on a grid sized by rmin.
        const double far = extent_d2(cc1, natm1, cc2, natm2);
        const bool all_reached = b > far;
        if (std::isnan(far)) none = true;
        if (all_reached && a > far) none = true;
        const bool blocking = a > 0.0;
        CellGrid::Lease lease;
        CellGrid& grid = lease.grid();
        if (!none && (!all_reached || blocking)) {
            if (!grid.build(cc1, natm1, nullptr, all_reached ? a : b,
                            sorters_for(natm1, policy, ctx)))
                return false;
            if (grid.own().cells() < policy.min_cells) return false;
        }
        if (!none) {
            listed.assign(static_cast<std::size_t>(natm2), 0);
            const double* x2 = cc2;
            const double* y2 = cc2 + natm2;
            const double* z2 = cc2 + 2 * natm2;
            if (all_reached) {
                for (index_t i = 0; i < natm2; ++i) listed[i] = finite3(x2[i], y2[i], z2[i]);
            }
            if (!all_reached || blocking) {
                SortedAtoms outer;
                grid.sort_other(cc2, natm2, sorters_for(natm2, policy, ctx), outer);
                const SimdPath path = choose_path(policy.simd);
                const Plan plan = plan_for(outer.size, policy, ctx);
                const double reach = all_reached ? a : b;
                // By position first, then to the rows (see collect_pairs).
                std::vector<char> state(static_cast<std::size_t>(outer.size));
                if (!for_each_outer(
                        grid, outer, plan, ctx,
                        [&](int, index_t, index_t p, const Run* runs, int nr, std::size_t) {
                            const int s = scan_reach(path, grid, runs, nr, outer.x[p], outer.y[p],
                                                     outer.z[p], a, reach);
                            state[p] = all_reached ? s != 2 : s == 1;
                        }))
                    return true;
                scatter_to_rows(outer, state.data(), listed.data(), plan);
            }
        }
    }
    int n = 0;
    if (!none) {
        for (index_t i = 0; i < natm2; ++i) {
            if (listed[i]) iatm[n++] = static_cast<int>(i);
        }
    }
    for (index_t i = n; i < natm2; ++i) iatm[i] = -1;
    natm = n;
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
    CellGrid::Lease lease;
    CellGrid& grid = lease.grid();
    if (!grid.build(cc2, natm2, nullptr, b, sorters_for(natm2, policy, ctx))) return false;
    if (grid.own().cells() < policy.min_cells) return false;
    SortedAtoms outer;
    grid.sort_other(cc1, natm1, sorters_for(natm1, policy, ctx), outer);
    const SimdPath path = choose_path(policy.simd);
    const Plan plan = plan_for(outer.size, policy, ctx);
    auto scan = [&](Scratch& sc, const Outer& o, const Run* runs, int nr) {
        return scan_window(path, grid, runs, nr, o.x, o.y, o.z, a, b, -1, sc.hits());
    };
    // Every hit is kept: the lists hold them all anyway.
    auto outer_of = [&](int, Outer&) { return false; };
    std::vector<RowHits> rows(static_cast<std::size_t>(natm1));
    std::vector<ChunkHits> chunks;
    if (!collect_pairs(grid, outer, plan, ctx, path, INT64_MAX / 4, true, iopt == 0, rows, chunks,
                       scan))
        return true;
    std::vector<std::int64_t> first;
    const std::int64_t np = lay_out(rows, first, -1, nullptr, plan, ctx);
    if (np < 0) return true;
    write_pairs(grid, plan, ctx, path, iopt == 0, rows, first, chunks, outer_of, scan,
                [&](int row, std::int64_t o, const int* partner, const double* d2, std::size_t f) {
                    std::fill_n(iatm + o, f, row);
                    std::copy_n(partner, f, jatm + o);
                    std::copy_n(d2, f, rij + o);
                });
    npair = static_cast<int>(np);
    return true;
}

}  // namespace contacts

void find_contact_atoms(const double* cc1, const double* cc2, const double& rmin,
                        const double& rmax, int& natm, int* iatm, const int& ndim, const int& natm1,
                        const int& natm2, const Context& ctx) {
    if (!ctx.reference &&
        contacts::grid_find_contact_atoms(cc1, cc2, rmin, rmax, natm, iatm, natm1, natm2,
                                          contacts::production_policy(ctx), ctx))
        return;
    reference::find_contact_atoms(cc1, cc2, rmin, rmax, natm, iatm, ndim, natm1, natm2, ctx);
}

void find_contact_atoms0(const double* cc1, const double* cc2, const double& rmin,
                         const double& rmax, const int& iopt, int& npair, int* iatm, int* jatm,
                         double* rij, const int& ndim, const int& natm1, const int& natm2,
                         const Context& ctx) {
    if (!ctx.reference &&
        contacts::grid_find_contact_atoms0(cc1, cc2, rmin, rmax, iopt, npair, iatm, jatm, rij,
                                           natm1, natm2, contacts::production_policy(ctx), ctx))
        return;
    reference::find_contact_atoms0(cc1, cc2, rmin, rmax, iopt, npair, iatm, jatm, rij, ndim, natm1,
                                   natm2, ctx);
}

}  // namespace ploxen
