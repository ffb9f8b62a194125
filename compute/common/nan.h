// One bit pattern for every NaN a routine returns.  IEEE arithmetic leaves
// the sign of a NaN to the order of the operations (x86 makes new NaNs
// negative and passes an operand's NaN on), and the fast kernels group their
// sums by SIMD path and tile, so without this a NaN result would differ in
// its sign between paths, thread counts and twins.
#pragma once

#include <cstddef>
#include <limits>

namespace ploxen {

// The quiet NaN with sign clear and no payload (0x7ff8000000000000): NumPy's
// nan, and Python 3's float('nan').
inline double canonical_nan(double v) {
    return v != v ? std::numeric_limits<double>::quiet_NaN() : v;
}

inline void canonical_nans(double* v, std::ptrdiff_t n) {
    for (std::ptrdiff_t i = 0; i < n; ++i) v[i] = canonical_nan(v[i]);
}

}  // namespace ploxen
