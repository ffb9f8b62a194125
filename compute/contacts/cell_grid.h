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
#include <memory>
#include <vector>

#include "common.h"

namespace ploxen {
namespace contacts {

class CellGrid {
  public:
    // On axis a, cells are at least the cutoff / kSpan[a] wide, and a point's
    // neighbours are the cells within kSpan[a] of its own.  Finer cells test
    // fewer candidates (x: runs of 2.25 instead of 3 cutoffs; y, z: 25 runs
    // instead of 9, 40% fewer), but at protein density the runs are short
    // and the cost per run ate the saving: one cell per cutoff measured best.
    static constexpr int kSpan[3] = {1, 1, 1};
    // Coordinate arrays run this far past the last atom, so that a vector
    // kernel may load a full group at the end of a run and mask the excess.
    static constexpr int kPad = 4;

    // Builds the grid over the atoms of `cc` (natm rows, column-major) whose
    // three coordinates are finite and, when `rad` is given, whose radius is not
    // NaN: the other atoms can never pass a test with a finite bound.  `reach2`
    // is a finite, positive bound such that every accepted pair has a computed
    // squared distance below it.  Returns false when no useful grid exists (a
    // non-finite extent, or fewer than `min_cells` cells); the caller then runs
    // the plain loop.
    bool build(const double* cc, index_t natm, const double* rad, double reach2, index_t min_cells);

    // The grid of the calling thread.  Its arrays are reused by the next call
    // on the same thread: fresh pages cost more to fault in than building the
    // grid takes.  Only the memory is kept, never a result; a grid that grew
    // beyond kKeepBytes is freed when its call ends (see Lease).
    static CellGrid& of_this_thread();
    static constexpr std::size_t kKeepBytes = std::size_t(32) << 20;
    void release_if_large();

    // Holds the thread's grid for one call.
    class Lease {
      public:
        Lease() : grid_(of_this_thread()) {}
        ~Lease() { grid_.release_if_large(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        CellGrid& grid() { return grid_; }

      private:
        CellGrid& grid_;
    };

    // A cell position, clamped as cell_of says.
    struct Cell {
        int x, y, z;
        bool operator==(const Cell& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    Cell cell_at(double x, double y, double z) const {
        return {cell_of(x, 0), cell_of(y, 1), cell_of(z, 2)};
    }

    // Calls f(begin, end) for the runs of grid positions in the rows of cells
    // around cell c; c may lie outside the grid.
    template <class F>
    void visit(Cell c, F&& f) const {
        const int x0 = std::max(c.x - kSpan[0], 0), x1 = std::min(c.x + kSpan[0], n_[0] - 1);
        if (x0 > x1) return;
        const int y0 = std::max(c.y - kSpan[1], 0), y1 = std::min(c.y + kSpan[1], n_[1] - 1);
        const int z0 = std::max(c.z - kSpan[2], 0), z1 = std::min(c.z + kSpan[2], n_[2] - 1);
        for (int zz = z0; zz <= z1; ++zz) {
            for (int yy = y0; yy <= y1; ++yy) {
                const index_t row =
                    static_cast<index_t>(n_[0]) * (yy + static_cast<index_t>(n_[1]) * zz);
                const index_t b = start_[row + x0], e = start_[row + x1 + 1];
                if (b < e) f(b, e);
            }
        }
    }

    // The same runs, written to `runs` (room for kMaxRuns); returns their
    // number and adds their total length to `total`.
    static constexpr int kMaxRuns = (2 * kSpan[1] + 1) * (2 * kSpan[2] + 1);
    struct Run {
        index_t beg, end;
    };
    int runs(Cell c, Run* runs, std::size_t& total) const {
        int nr = 0;
        visit(c, [&](index_t b, index_t e) {
            runs[nr++] = {b, e};
            total += static_cast<std::size_t>(e - b);
        });
        return nr;
    }

    // Grid position p: original row number and coordinates (and radius).
    const int* atom() const { return atom_.data(); }
    const double* x() const { return x_.data(); }
    const double* y() const { return y_.data(); }
    const double* z() const { return z_.data(); }
    const double* rad() const { return rad_.data(); }
    index_t size() const { return size_; }
    index_t cells() const { return static_cast<index_t>(n_[0]) * n_[1] * n_[2]; }

    // The cell coordinate on one axis.  Monotone in v and clamped to
    // [-span - 1, n + span], which keeps every point of the grid in [0, n) and
    // leaves a point far outside it with no neighbouring cell.
    int cell_of(double v, int axis) const {
        double t = (v - lo_[axis]) * inv_[axis];
        const double bottom = -kSpan[axis] - 1.0;
        if (!(t >= bottom)) t = bottom;
        const double top = n_[axis] + static_cast<double>(kSpan[axis]);
        if (t > top) t = top;
        // floor without a libm call: t is bounded here, so truncation is safe.
        const int c = static_cast<int>(t);
        return c > t ? c - 1 : c;
    }

  private:
    double lo_[3] = {0.0, 0.0, 0.0};
    double inv_[3] = {0.0, 0.0, 0.0};
    int n_[3] = {1, 1, 1};
    std::vector<index_t> start_;  // cells() + 1 entries
    index_t id_of(Cell c) const {
        // Grid atoms always fall inside; the clamp only guards the index.
        const index_t gx = std::min(std::max(c.x, 0), n_[0] - 1);
        const index_t gy = std::min(std::max(c.y, 0), n_[1] - 1);
        const index_t gz = std::min(std::max(c.z, 0), n_[2] - 1);
        return gx + static_cast<index_t>(n_[0]) * (gy + static_cast<index_t>(n_[1]) * gz);
    }

    index_t size_ = 0;
    std::vector<index_t> cell_;  // per input row: its cell, or -1
    std::vector<int> atom_;
    std::vector<double> x_, y_, z_, rad_;
};

inline bool finite3(double x, double y, double z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

}  // namespace contacts
}  // namespace ploxen
