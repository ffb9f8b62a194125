// Picking the atom drawn at a raster position.
#include <cmath>
#include <cstddef>

#include "ploxen.h"

namespace ploxen {

void get_atom_at_raspos(const double& x, const double& y, const int* atmseq, const double* rasterx,
                        const double* rastery, int& iatm, const int& nsiz, const Context&) {
    // The pick tolerance is a single-precision constant of the routine.
    const double tolerance = static_cast<double>(5.0f);
    iatm = -1;
    for (std::ptrdiff_t i = 0; i < nsiz; ++i) {
        if (std::fabs(x - rasterx[i]) < tolerance && std::fabs(y - rastery[i]) < tolerance) {
            iatm = atmseq[i];
            return;
        }
    }
}

}  // namespace ploxen
