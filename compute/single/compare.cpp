// Comparison of two conformations of the same atoms.
#include <cmath>
#include <cstddef>

#include "common/nan.h"
#include "ploxen.h"

namespace ploxen {

// Compares two conformations stored as column-major arrays, either as one sum of squared
// differences or as the list of atoms whose displacement falls inside an open window.
void chisq_cc(const double* cc0, const double* cc1, double& chisq, const int& natm,
              const Context&) {
    const std::ptrdiff_t n = natm;
    // One running sum, axis by axis, as the terms are defined.
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const double d = cc0[i + k * n] - cc1[i + k * n];
            sum += d * d;
        }
    }
    chisq = canonical_nan(sum);
}

void dist_cc(const double* cc0, const double* cc1, const double& rmin, const double& rmax, int& na,
             int* iatm, double* r, const int& natm, const Context&) {
    const std::ptrdiff_t n = natm;
    if (n < 1) {
        na = 0;
        return;
    }
    // Fills all natm entries first, because hits are packed at the front and the entries past na
    // must read -1 and -1.0.
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        iatm[j] = -1;
        r[j] = -1.0;
    }
    // Squaring drops the sign of a bound, so -2 and -3 act as 2 and 3. A NaN in a bound or
    // coordinate fails the comparison below and the atom is left out.
    const double a = rmin * rmin;
    const double b = rmax * rmax;
    int count = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double dx = cc0[i] - cc1[i];
        const double dy = cc0[i + n] - cc1[i + n];
        const double dz = cc0[i + 2 * n] - cc1[i + 2 * n];
        const double s = (dx * dx + dy * dy) + dz * dz;
        if (s > a && s < b) {
            iatm[count] = static_cast<int>(i + 1);
            r[count] = std::sqrt(s);
            ++count;
        }
    }
    na = count;
}

}  // namespace ploxen
