// The five contact routines as plain exhaustive loops: every pair in scan
// order, the accept test exactly as defined.  They are the oracle of the grid
// kernels and the fallback wherever a grid cannot serve.
#include "reference.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "common.h"

namespace ploxen {
namespace reference {

using contacts::dist2;
using contacts::index_t;

// Gathers two flags per atom of set 2 over all of set 1, then lists the atoms that are reached but
// not blocked, in ascending order. iatm needs natm2 entries, and those past natm end as -1. A
// cancelled call leaves natm at 0 and iatm untouched.
void find_contact_atoms(const double* cc1, const double* cc2, const double& rmin,
                        const double& rmax, int& natm, int* iatm, const int& /*ndim*/,
                        const int& natm1, const int& natm2, const Context& ctx) {
    natm = 0;
    if (natm2 <= 0) return;
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    const index_t n1 = natm1;
    const index_t n2 = natm2;
    std::vector<char> reached(static_cast<std::size_t>(n2), 0);
    std::vector<char> blocked(static_cast<std::size_t>(n2), 0);
    for (index_t i = 0; i < n2; ++i) {
        if (ctx.cancelled()) return;
        const double x = cc2[i], y = cc2[i + n2], z = cc2[i + 2 * n2];
        for (index_t j = 0; j < n1; ++j) {
            const double d2 = dist2(cc1[j], cc1[j + n1], cc1[j + 2 * n1], x, y, z);
            // Both flags are needed because one close partner rules the atom out whatever the
            // others do. With rmin 4 and rmax 6, partners at distances 3 and 5 give 9 and 25
            // against limits 16 and 36: the atom is reached by both, blocked by the first, and not
            // listed.
            if (d2 < b) reached[i] = 1;
            if (d2 < a) blocked[i] = 1;
        }
    }
    for (index_t i = 0; i < n2; ++i) iatm[i] = -1;
    int n = 0;
    for (index_t i = 0; i < n2; ++i) {
        if (reached[i] && !blocked[i]) iatm[n++] = static_cast<int>(i);
    }
    natm = n;
}

// Pairs come out by i, then by j. Nothing caps their number, so the output arrays must have room
// for every hit, up to natm1 * natm2. On cancellation npair is not written, though entries may
// already be.
void find_contact_atoms0(const double* cc1, const double* cc2, const double& rmin,
                         const double& rmax, const int& iopt, int& npair, int* iatm, int* jatm,
                         double* rij, const int& /*ndim*/, const int& natm1, const int& natm2,
                         const Context& ctx) {
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    const index_t n1 = natm1;
    const index_t n2 = natm2;
    index_t np = 0;
    for (index_t i = 0; i < n1; ++i) {
        if (ctx.cancelled()) return;
        const double x = cc1[i], y = cc1[i + n1], z = cc1[i + 2 * n1];
        for (index_t j = 0; j < n2; ++j) {
            const double d2 = dist2(x, y, z, cc2[j], cc2[j + n2], cc2[j + 2 * n2]);
            // The window is half open: with rmin 2 and rmax 3, a squared distance of 4 is kept and
            // 9 is not. A NaN distance fails both tests.
            if (d2 < b && d2 >= a) {
                iatm[np] = static_cast<int>(i);
                jatm[np] = static_cast<int>(j);
                rij[np] = d2;
                ++np;
            }
        }
    }
    // The roots wait until here because the window is tested on squares; any other iopt returns
    // squared distances.
    if (iopt == 0) {
        for (index_t p = 0; p < np; ++p) rij[p] = std::sqrt(rij[p]);
    }
    npair = static_cast<int>(np);
}

// Pairs have k below j and are ordered by the larger index j, so four mutually close atoms give
// 01, 02, 12, 03, 13, 23. The arrays need 10 * natm entries, of which the first natm are preset to
// -1.
void find_contact_atoms1(const double* cc, const double* rad, const double& margin, int& n,
                         int* iatm, int* jatm, const int& /*ndim*/, const int& natm,
                         const Context& ctx) {
    n = 0;
    if (natm <= 0) return;
    const index_t na = natm;
    const std::int64_t maxpair = 10 * static_cast<std::int64_t>(natm);
    for (index_t p = 0; p < na; ++p) {
        iatm[p] = -1;
        jatm[p] = -1;
    }
    std::int64_t count = 0;
    for (index_t j = 0; j < na; ++j) {
        if (ctx.cancelled()) return;
        const double xj = cc[j], yj = cc[j + na], zj = cc[j + 2 * na];
        for (index_t k = 0; k < j; ++k) {
            const double d2 = dist2(cc[k], cc[k + na], cc[k + 2 * na], xj, yj, zj);
            const double s = rad[j] + rad[k];
            // margin scales the squared radius sum: radii of 1.5 and 1.5 with margin 1.21 accept
            // squared distances below 10.89, or distances below 3.3.
            if ((s * s) * margin > d2) {
                ++count;
                // The break ends the scan for this j alone. Once the arrays are full, each later j
                // with a hit adds one to count and writes one more line. For 40 atoms the limit is
                // 400, and three such j give n = 403, so n can exceed the number of pairs stored.
                if (count > maxpair) {
                    contacts::write_overflow_line(contacts::kOverflowText1);
                    break;
                }
                iatm[count - 1] = static_cast<int>(k);
                jatm[count - 1] = static_cast<int>(j);
            }
        }
    }
    n = contacts::clamp_count(count);
}

// Here the smaller index i leads, so four mutually close atoms give 01, 02, 03, 12, 13, 23.
// Overflow counts and reports once per affected i, and unused entries are not preset.
void find_contact_atoms2(const double* cc, const double& rmin, const double& rmax, const int& iopt,
                         int& npair, int* iatm, int* jatm, double* rij, const int& natm,
                         const int& /*ndim*/, const Context& ctx) {
    const std::int64_t maxpair = 10 * static_cast<std::int64_t>(natm);
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    const index_t na = natm;
    std::int64_t count = 0;
    for (index_t i = 0; i + 1 < na; ++i) {
        if (ctx.cancelled()) return;
        const double xi = cc[i], yi = cc[i + na], zi = cc[i + 2 * na];
        for (index_t j = i + 1; j < na; ++j) {
            const double d2 = dist2(xi, yi, zi, cc[j], cc[j + na], cc[j + 2 * na]);
            if (d2 < b && d2 >= a) {
                ++count;
                if (count > maxpair) {
                    contacts::write_overflow_line(contacts::kOverflowText2);
                    break;
                }
                iatm[count - 1] = static_cast<int>(i);
                jatm[count - 1] = static_cast<int>(j);
                rij[count - 1] = d2;
            }
        }
    }
    if (iopt == 0) {
        // count passes maxpair on overflow, but entries beyond maxpair were never written, so the
        // roots stop there.
        const std::int64_t stored = count < maxpair ? count : maxpair;
        for (std::int64_t p = 0; p < stored; ++p) rij[p] = std::sqrt(rij[p]);
    }
    npair = contacts::clamp_count(count);
}

// Hits keep atom order, and the arrays need room for natm of them. Cancellation returns before
// npnt is set and before any roots are taken.
void find_contact_atoms3(const double& x, const double& y, const double& z, const double* cc,
                         const double& rmin, const double& rmax, const int& iopt, int& npnt,
                         int* iatm, double* rij, const int& natm, const int& /*ndim*/,
                         const Context& ctx) {
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    const index_t na = natm;
    index_t np = 0;
    for (index_t i = 0; i < na; ++i) {
        // One pass: a poll per block of atoms is enough.
        if ((i & contacts::kPollMask) == 0 && ctx.cancelled()) return;
        const double dx = x - cc[i];
        const double dy = y - cc[i + na];
        const double dz = z - cc[i + 2 * na];
        const double d2 = (dx * dx + dy * dy) + dz * dz;
        if (d2 < b && d2 >= a) {
            iatm[np] = static_cast<int>(i);
            rij[np] = d2;
            ++np;
        }
    }
    if (iopt == 0) {
        for (index_t p = 0; p < np; ++p) rij[p] = std::sqrt(rij[p]);
    }
    npnt = static_cast<int>(np);
}

}  // namespace reference
}  // namespace ploxen
