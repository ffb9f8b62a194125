// find_contact_atoms3: one pass over the atoms; no index can beat a single
// pass, but four atoms per step can.
#include <algorithm>
#include <cmath>

#include "common/dispatch.h"
#include "ploxen.h"
#include "reference.h"
#include "scan.h"

namespace ploxen {

void find_contact_atoms3(const double& x, const double& y, const double& z, const double* cc,
                         const double& rmin, const double& rmax, const int& iopt, int& npnt,
                         int* iatm, double* rij, const int& natm, const int& ndim,
                         const Context& ctx) {
    if (ctx.reference || contacts::contact_path(ctx.simd) != SimdPath::avx2) {
        reference::find_contact_atoms3(x, y, z, cc, rmin, rmax, iopt, npnt, iatm, rij, natm, ndim,
                                       ctx);
        return;
    }
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    contacts::index_t n = 0;
    // One pass: a poll per block of atoms is enough.
    for (contacts::index_t beg = 0; beg < natm; beg += contacts::kPollMask + 1) {
        if (ctx.cancelled()) return;
        const contacts::index_t end =
            std::min<contacts::index_t>(natm, beg + contacts::kPollMask + 1);
        n += contacts::point_scan_avx2(cc, natm, beg, end, x, y, z, a, b, iatm + n, rij + n);
    }
    if (iopt == 0) {
        for (contacts::index_t p = 0; p < n; ++p) rij[p] = std::sqrt(rij[p]);
    }
    npnt = static_cast<int>(n);
}

}  // namespace ploxen
