// find_contact_atoms1 and find_contact_atoms2: pairs within one set on a cell
// grid.  Outer atoms are visited in scan order and the hits of each are sorted
// by partner, so the lists, the counts and the overflow lines come out as the
// plain scan makes them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cell_grid.h"
#include "dispatch.h"
#include "kernels.h"
#include "ploxen.h"
#include "reference.h"
#include "scan.h"

namespace ploxen {
namespace contacts {

namespace {

double pair_tests(index_t natm) {
    return 0.5 * static_cast<double>(natm) * static_cast<double>(natm - 1);
}

}  // namespace

bool grid_find_contact_atoms1(const double* cc, const double* rad, double margin, int& n, int* iatm,
                              int* jatm, index_t natm, const GridPolicy& policy,
                              const Context& ctx) {
    if (natm <= 0) return false;
    if (pair_tests(natm) < policy.min_pair_tests) return false;
    const double* cx = cc;
    const double* cy = cc + natm;
    const double* cz = cc + 2 * natm;

    // A bound on every pair's (s*s)*margin: rounding is monotone, so with R the
    // largest |radius| no |rad[j] + rad[k]| exceeds R + R, and so on.  An
    // infinite radius makes contact at any finite distance: no grid for that.
    double rmax = 0.0;
    for (index_t i = 0; i < natm; ++i) {
        if (!finite3(cx[i], cy[i], cz[i]) || std::isnan(rad[i])) continue;
        if (std::isinf(rad[i])) return false;
        rmax = std::max(rmax, std::fabs(rad[i]));
    }
    bool none = !(margin > 0.0);
    double reach2 = 0.0;
    if (!none) {
        const double s = rmax + rmax;
        reach2 = (s * s) * margin;
        if (std::isinf(reach2)) return false;
        none = !(reach2 > 0.0);
    }

    CellGrid::Lease lease;
    CellGrid& grid = lease.grid();
    if (!none && !grid.build(cc, natm, rad, reach2, policy.min_cells)) return false;

    for (index_t p = 0; p < natm; ++p) {
        iatm[p] = -1;
        jatm[p] = -1;
    }
    if (none) {
        n = 0;
        return true;
    }
    const std::int64_t maxpair = 10 * static_cast<std::int64_t>(natm);
    const SimdPath path = choose_path(policy.simd);
    Scratch sc;
    std::int64_t count = 0;
    for (index_t j = 0; j < natm; ++j) {
        if (ctx.cancelled()) return true;
        const double xj = cx[j], yj = cy[j], zj = cz[j], rj = rad[j];
        if (!finite3(xj, yj, zj) || std::isnan(rj)) continue;
        sc.around(grid, xj, yj, zj);
        const std::size_t nh = scan_contact(path, grid, sc.runs, sc.nruns, xj, yj, zj, rj, margin,
                                            static_cast<int>(j), sc.hits());
        if (nh == 0) continue;
        if (count >= maxpair) {  // full: the first partner found overflows
            ++count;
            write_overflow_line(kOverflowText1);
            continue;
        }
        const Hits h = sc.sorted();
        sort_hits(path, sc.hits(), nh, h);
        const std::size_t fit = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(nh), maxpair - count));
        std::copy_n(h.atom, fit, iatm + count);
        std::fill_n(jatm + count, fit, static_cast<int>(j));
        count += static_cast<std::int64_t>(fit);
        if (fit < nh) {
            ++count;
            write_overflow_line(kOverflowText1);
        }
    }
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
    CellGrid::Lease lease;
    CellGrid& grid = lease.grid();
    if (!grid.build(cc, natm, nullptr, b, policy.min_cells)) return false;
    const double* cx = cc;
    const double* cy = cc + natm;
    const double* cz = cc + 2 * natm;
    const std::int64_t maxpair = 10 * static_cast<std::int64_t>(natm);
    const SimdPath path = choose_path(policy.simd);
    Scratch sc;
    std::int64_t count = 0;
    for (index_t i = 0; i + 1 < natm; ++i) {
        if (ctx.cancelled()) return true;
        const double xi = cx[i], yi = cy[i], zi = cz[i];
        if (!finite3(xi, yi, zi)) continue;
        sc.around(grid, xi, yi, zi);
        const std::size_t nh = scan_window(path, grid, sc.runs, sc.nruns, xi, yi, zi, a, b,
                                           static_cast<int>(i), sc.hits());
        if (nh == 0) continue;
        if (count >= maxpair) {
            ++count;
            write_overflow_line(kOverflowText2);
            continue;
        }
        const Hits h = sc.sorted();
        sort_hits(path, sc.hits(), nh, h);
        // The hits that fit are stored; one more past a full list is the overflow.
        const std::size_t fit = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(nh), maxpair - count));
        if (iopt == 0) sqrt_hits(path, h.d2, fit);
        std::fill_n(iatm + count, fit, static_cast<int>(i));
        std::copy_n(h.atom, fit, jatm + count);
        std::copy_n(h.d2, fit, rij + count);
        count += static_cast<std::int64_t>(fit);
        if (fit < nh) {
            ++count;
            write_overflow_line(kOverflowText2);
        }
    }
    npair = clamp_count(count);
    return true;
}

}  // namespace contacts

void find_contact_atoms1(const double* cc, const double* rad, const double& margin, int& n,
                         int* iatm, int* jatm, const int& ndim, const int& natm,
                         const Context& ctx) {
    if (!ctx.reference && contacts::grid_find_contact_atoms1(cc, rad, margin, n, iatm, jatm, natm,
                                                             contacts::production_policy(ctx), ctx))
        return;
    reference::find_contact_atoms1(cc, rad, margin, n, iatm, jatm, ndim, natm, ctx);
}

void find_contact_atoms2(const double* cc, const double& rmin, const double& rmax, const int& iopt,
                         int& npair, int* iatm, int* jatm, double* rij, const int& natm,
                         const int& ndim, const Context& ctx) {
    if (!ctx.reference &&
        contacts::grid_find_contact_atoms2(cc, rmin, rmax, iopt, npair, iatm, jatm, rij, natm,
                                           contacts::production_policy(ctx), ctx))
        return;
    reference::find_contact_atoms2(cc, rmin, rmax, iopt, npair, iatm, jatm, rij, natm, ndim, ctx);
}

}  // namespace ploxen
