// find_contact_atoms and find_contact_atoms0: set 2 against set 1 on a cell
// grid, with the results of the plain scan over all natm1*natm2 pairs.
#include <algorithm>
#include <cmath>
#include <vector>

#include "cell_grid.h"
#include "dispatch.h"
#include "kernels.h"
#include "ploxen.h"
#include "reference.h"
#include "scan.h"

namespace ploxen {
namespace contacts {

bool grid_find_contact_atoms(const double* cc1, const double* cc2, double rmin, double rmax,
                             int& natm, int* iatm, index_t natm1, index_t natm2,
                             const GridPolicy& policy, const Context& ctx) {
    if (natm2 <= 0) return false;
    if (static_cast<double>(natm1) * static_cast<double>(natm2) < policy.min_pair_tests)
        return false;
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    int n = 0;
    // No squared distance is below b, or every atom below b also blocks itself.
    const bool none = !(b > 0.0) || a >= b;
    if (!none) {
        CellGrid::Lease lease;
        CellGrid& grid = lease.grid();
        if (!grid.build(cc1, natm1, nullptr, b, policy.min_cells)) return false;
        const SimdPath path = choose_path(policy.simd);
        Scratch sc;
        for (index_t i = 0; i < natm2; ++i) {
            if (ctx.cancelled()) return true;
            const double x = cc2[i], y = cc2[i + natm2], z = cc2[i + 2 * natm2];
            if (!finite3(x, y, z)) continue;  // never reached
            sc.around(grid, x, y, z);
            if (scan_reach(path, grid, sc.runs, sc.nruns, x, y, z, a, b) == 1)
                iatm[n++] = static_cast<int>(i);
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
    if (!grid.build(cc2, natm2, nullptr, b, policy.min_cells)) return false;
    const SimdPath path = choose_path(policy.simd);
    Scratch sc;
    index_t np = 0;
    for (index_t i = 0; i < natm1; ++i) {
        if (ctx.cancelled()) return true;
        const double x = cc1[i], y = cc1[i + natm1], z = cc1[i + 2 * natm1];
        if (!finite3(x, y, z)) continue;
        sc.around(grid, x, y, z);
        const std::size_t nh =
            scan_window(path, grid, sc.runs, sc.nruns, x, y, z, a, b, -1, sc.hits());
        if (nh == 0) continue;
        const Hits h = sc.sorted();
        sort_hits(path, sc.hits(), nh, h);
        if (iopt == 0) sqrt_hits(path, h.d2, nh);
        std::fill_n(iatm + np, nh, static_cast<int>(i));
        std::copy_n(h.atom, nh, jatm + np);
        std::copy_n(h.d2, nh, rij + np);
        np += static_cast<index_t>(nh);
    }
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
