// find_contact_atoms3: one pass over the atoms; no index can beat a single
// pass, but four atoms per step can.
#include <cmath>

#include "contacts_scan.h"
#include "dispatch.h"
#include "ploxen.h"
#include "reference.h"

namespace ploxen {

void find_contact_atoms3(const double& x, const double& y, const double& z, const double* cc,
                         const double& rmin, const double& rmax, const int& iopt, int& npnt,
                         int* iatm, double* rij, const int& natm, const int& ndim,
                         const Context& ctx) {
    if (ctx.reference || ctx.simd != SimdPath::avx2) {
        reference::find_contact_atoms3(x, y, z, cc, rmin, rmax, iopt, npnt, iatm, rij, natm, ndim);
        return;
    }
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    const contacts::index_t n = contacts::point_scan_avx2(cc, natm, x, y, z, a, b, iatm, rij);
    if (iopt == 0) {
        for (contacts::index_t p = 0; p < n; ++p) rij[p] = std::sqrt(rij[p]);
    }
    npnt = static_cast<int>(n);
}

}  // namespace ploxen
