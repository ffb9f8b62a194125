// find_contact_atoms3: one pass over the atoms, as the plain loop, which it is.
#include "dispatch.h"
#include "ploxen.h"
#include "reference.h"

namespace ploxen {

void find_contact_atoms3(const double& x, const double& y, const double& z, const double* cc,
                         const double& rmin, const double& rmax, const int& iopt, int& npnt,
                         int* iatm, double* rij, const int& natm, const int& ndim) {
    reference::find_contact_atoms3(x, y, z, cc, rmin, rmax, iopt, npnt, iatm, rij, natm, ndim);
}

}  // namespace ploxen
