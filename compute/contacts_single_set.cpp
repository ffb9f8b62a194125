// find_contact_atoms1 and find_contact_atoms2: pairs within one set on a cell
// grid.  Outer atoms are visited in scan order and the hits of each are sorted
// by partner, so the lists, the counts and the overflow lines come out as the
// plain scan makes them.
#include <cmath>
#include <cstdint>
#include <vector>

#include "cell_grid.h"
#include "contacts_grid.h"
#include "dispatch.h"
#include "ploxen.h"
#include "reference.h"

namespace ploxen {
namespace contacts {

namespace {

// Formed in double so that the product cannot overflow an integer; natm = 1000 gives 499500.
double pair_tests(index_t natm) {
    return 0.5 * static_cast<double>(natm) * static_cast<double>(natm - 1);
}

}  // namespace

// Sweeps j upwards and looks for partners k < j, so each pair is found once, from its higher row,
// which goes to jatm. Each return of false comes before the first write to n, iatm or jatm, so the
// caller can still run the plain loop.
bool grid_find_contact_atoms1(const double* cc, const double* rad, double margin, int& n, int* iatm,
                              int* jatm, index_t natm, const GridPolicy& policy) {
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
        // A non-finite coordinate makes d2 infinite or NaN, and a NaN radius makes the contact
        // bound NaN. The strict test below then fails, so such an atom must not widen the reach.
        if (!finite3(cx[i], cy[i], cz[i]) || std::isnan(rad[i])) continue;
        if (std::isinf(rad[i])) return false;
        rmax = std::max(rmax, std::fabs(rad[i]));
    }
    // Written as a negated test so that a NaN margin also means no contacts; with a margin of zero
    // or less the bound can never exceed a squared distance.
    bool none = !(margin > 0.0);
    double reach2 = 0.0;
    if (!none) {
        const double s = rmax + rmax;
        // With a largest |radius| of 2 and a margin of 1.5, s is 4 and reach2 is 24: no pair at a
        // squared distance of 24 or more can touch.
        reach2 = (s * s) * margin;
        if (std::isinf(reach2)) return false;
        none = !(reach2 > 0.0);
    }

    CellGrid grid;
    if (!none && !grid.build(cc, natm, rad, reach2, policy.min_cells)) return false;

    // Only the first natm of up to 10 * natm entries are preset, so with fewer than natm pairs the
    // rest of that stretch reads -1.
    for (index_t p = 0; p < natm; ++p) {
        iatm[p] = -1;
        jatm[p] = -1;
    }
    if (none) {
        n = 0;
        return true;
    }
    const std::int64_t maxpair = 10 * static_cast<std::int64_t>(natm);
    const int* gatom = grid.atom();
    const double* gx = grid.x();
    const double* gy = grid.y();
    const double* gz = grid.z();
    const double* gr = grid.rad();
    std::vector<Hit> hits;
    hits.reserve(256);
    std::int64_t count = 0;
    for (index_t j = 0; j < natm; ++j) {
        const double xj = cx[j], yj = cy[j], zj = cz[j], rj = rad[j];
        if (!finite3(xj, yj, zj) || std::isnan(rj)) continue;
        hits.clear();
        grid.visit(xj, yj, zj, [&](index_t beg, index_t end) {
            for (index_t p = beg; p < end; ++p) {
                const int k = gatom[p];
                // Drops the atom itself and the pairs that come up when k is the outer atom.
                if (k >= j) continue;
                const double d2 = dist2(gx[p], gy[p], gz[p], xj, yj, zj);
                const double s = rj + gr[p];
                if ((s * s) * margin > d2) hits.push_back({k, d2});
            }
        });
        if (hits.empty()) continue;
        if (count >= maxpair) {  // full: the first partner found overflows
            ++count;
            write_overflow_line(kOverflowText1);
            continue;
        }
        sort_hits(hits);
        for (const Hit& h : hits) {
            ++count;
            // With natm = 100 the limit is 1000: from a count of 998, four hits store two pairs,
            // then the third makes 1001, writes the line and ends this atom. The next atom with
            // hits makes 1002 and writes another line, so n can exceed the number of stored pairs.
            if (count > maxpair) {
                write_overflow_line(kOverflowText1);
                break;
            }
            iatm[count - 1] = h.atom;
            jatm[count - 1] = static_cast<int>(j);
        }
    }
    n = clamp_count(count);
    return true;
}

// Here the outer atom i is the lower row and its partners are j > i, so iatm ascends. Nothing is
// preset: entries past the stored pairs keep what they held.
bool grid_find_contact_atoms2(const double* cc, double rmin, double rmax, int iopt, int& npair,
                              int* iatm, int* jatm, double* rij, index_t natm,
                              const GridPolicy& policy) {
    if (natm <= 1) return false;
    if (pair_tests(natm) < policy.min_pair_tests) return false;
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    if (!(a < b)) {  // the window holds nothing, NaN bounds included
        npair = 0;
        return true;
    }
    CellGrid grid;
    if (!grid.build(cc, natm, nullptr, b, policy.min_cells)) return false;
    const double* cx = cc;
    const double* cy = cc + natm;
    const double* cz = cc + 2 * natm;
    const std::int64_t maxpair = 10 * static_cast<std::int64_t>(natm);
    const int* gatom = grid.atom();
    const double* gx = grid.x();
    const double* gy = grid.y();
    const double* gz = grid.z();
    std::vector<Hit> hits;
    hits.reserve(256);
    std::int64_t count = 0;
    for (index_t i = 0; i + 1 < natm; ++i) {
        const double xi = cx[i], yi = cy[i], zi = cz[i];
        if (!finite3(xi, yi, zi)) continue;
        hits.clear();
        grid.visit(xi, yi, zi, [&](index_t beg, index_t end) {
            for (index_t p = beg; p < end; ++p) {
                const int j = gatom[p];
                if (j <= i) continue;
                const double d2 = dist2(xi, yi, zi, gx[p], gy[p], gz[p]);
                // The window is half-open and works on squares: with rmin 2 and rmax 5, d2 = 4 is
                // taken and d2 = 25 is not.
                if (d2 < b && d2 >= a) hits.push_back({j, d2});
            }
        });
        if (hits.empty()) continue;
        if (count >= maxpair) {
            ++count;
            write_overflow_line(kOverflowText2);
            continue;
        }
        sort_hits(hits);
        for (const Hit& h : hits) {
            ++count;
            if (count > maxpair) {
                write_overflow_line(kOverflowText2);
                break;
            }
            iatm[count - 1] = static_cast<int>(i);
            jatm[count - 1] = h.atom;
            // The root is taken only for pairs that are stored; any iopt other than 0 keeps the
            // squared distance.
            rij[count - 1] = iopt == 0 ? std::sqrt(h.d2) : h.d2;
        }
    }
    npair = clamp_count(count);
    return true;
}

}  // namespace contacts

void find_contact_atoms1(const double* cc, const double* rad, const double& margin, int& n,
                         int* iatm, int* jatm, const int& ndim, const int& natm) {
    if (!reference_forced() &&
        contacts::grid_find_contact_atoms1(cc, rad, margin, n, iatm, jatm, natm,
                                           contacts::kProductionPolicy))
        return;
    reference::find_contact_atoms1(cc, rad, margin, n, iatm, jatm, ndim, natm);
}

void find_contact_atoms2(const double* cc, const double& rmin, const double& rmax, const int& iopt,
                         int& npair, int* iatm, int* jatm, double* rij, const int& natm,
                         const int& ndim) {
    // The forced reference is tested first, so the grid is not even tried then.
    if (!reference_forced() &&
        contacts::grid_find_contact_atoms2(cc, rmin, rmax, iopt, npair, iatm, jatm, rij, natm,
                                           contacts::kProductionPolicy))
        return;
    reference::find_contact_atoms2(cc, rmin, rmax, iopt, npair, iatm, jatm, rij, natm, ndim);
}

}  // namespace ploxen
