// A uniform cell grid over one coordinate set, used only as a conservative
// pre-filter: every pair that the exact accept test of a contact routine can
// accept lies in neighbouring cells, and the test itself is always made on the
// original coordinates with the routine's own expression.
//
// Cells are numbered x fastest, so the three cells of one x-row around a cell
// are consecutive; each cell lists its atoms in ascending row order (a stable
// counting sort), and the atoms are stored in cell order with their coordinates
// copied alongside, so a row of cells is one contiguous run of memory.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "contacts_common.h"

namespace ploxen {
namespace contacts {

class CellGrid {
  public:
    // Builds the grid over the atoms of `cc` (natm rows, column-major) whose
    // three coordinates are finite and, when `rad` is given, whose radius is not
    // NaN: the other atoms can never pass a test with a finite bound.  `reach2`
    // is a finite, positive bound such that every accepted pair has a computed
    // squared distance below it.  Returns false when no useful grid exists (a
    // non-finite extent, or fewer than `min_cells` cells); the caller then runs
    // the plain loop.
    bool build(const double* cc, index_t natm, const double* rad, double reach2, index_t min_cells);

    // Calls f(begin, end) for the runs of grid positions in the 3x3 rows of cells
    // around the cell of point (x, y, z); the point may lie outside the grid.
    template <class F>
    void visit(double x, double y, double z, F&& f) const {
        const int cx = cell_of(x, 0);
        const int cy = cell_of(y, 1);
        const int cz = cell_of(z, 2);
        const int x0 = std::max(cx - 1, 0), x1 = std::min(cx + 1, n_[0] - 1);
        if (x0 > x1) return;
        const int y0 = std::max(cy - 1, 0), y1 = std::min(cy + 1, n_[1] - 1);
        const int z0 = std::max(cz - 1, 0), z1 = std::min(cz + 1, n_[2] - 1);
        for (int zz = z0; zz <= z1; ++zz) {
            for (int yy = y0; yy <= y1; ++yy) {
                const index_t row =
                    static_cast<index_t>(n_[0]) * (yy + static_cast<index_t>(n_[1]) * zz);
                const index_t b = start_[row + x0], e = start_[row + x1 + 1];
                if (b < e) f(b, e);
            }
        }
    }

    // Grid position p: original row number and coordinates (and radius).
    const int* atom() const { return atom_.data(); }
    const double* x() const { return x_.data(); }
    const double* y() const { return y_.data(); }
    const double* z() const { return z_.data(); }
    const double* rad() const { return rad_.data(); }
    index_t size() const { return static_cast<index_t>(atom_.size()); }
    index_t cells() const { return static_cast<index_t>(n_[0]) * n_[1] * n_[2]; }

    // The cell coordinate on one axis.  Monotone in v and clamped to
    // [-2, n + 1], which keeps every point of the grid in [0, n) and leaves a
    // point far outside it with no neighbouring cell.
    int cell_of(double v, int axis) const {
        double t = (v - lo_[axis]) * inv_;
        if (!(t >= -2.0)) t = -2.0;
        const double top = n_[axis] + 1.0;
        if (t > top) t = top;
        return static_cast<int>(std::floor(t));
    }

  private:
    double lo_[3] = {0.0, 0.0, 0.0};
    double inv_ = 0.0;
    int n_[3] = {1, 1, 1};
    std::vector<index_t> start_;  // cells() + 1 entries
    std::vector<int> atom_;
    std::vector<double> x_, y_, z_, rad_;
};

inline bool finite3(double x, double y, double z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

}  // namespace contacts
}  // namespace ploxen
