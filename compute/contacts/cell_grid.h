// A hashed cell grid over one coordinate set, used only as a conservative
// pre-filter: every pair that the exact accept test of a contact routine can
// accept lies in neighbouring cells, and the test itself is always made on the
// original coordinates with the routine's own expression.
//
// Only occupied cells exist.  Each atom's cell has a 64-bit key (z slowest,
// x fastest), and the atoms are stored sorted by key, ascending row number
// within a cell, with their coordinates copied alongside; so the cells of one
// x-row are one contiguous run of memory.
//
// Far atoms neither widen nor merge cells: the grid has up to kMaxLevels
// levels, each a box of at most 2^20 cells per axis around the median of the
// atoms that earlier levels left, with a key range of its own.  A box is
// chosen with no atom of either set in the two cells around it, so no pair
// crosses from one level to another and a pair is always found within one
// level.  Atoms parked far away thus form a level of their own, as fine as the
// bulk, whatever the distance.  Only what is left at the last level (or when
// no such box exists) is clamped into the border cells of its box, which
// keeps neighbours neighbours but may merge far cells.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common.h"

namespace ploxen {
namespace contacts {

// The hits kept for one chunk of a traversal's outer atoms, in the chunk's
// position order (traversal.h).
struct ChunkHits {
    std::vector<int> atom;
    std::vector<double> d2;
    void clear() {
        atom.clear();
        d2.clear();
    }
};

// Atoms of one set in cell order: the grid's own atoms, or another set's
// atoms sorted into the grid's cells (the outer atoms of a two-set search).
struct SortedAtoms {
    Buffer<int> atom;  // original row number of each position
    Buffer<double> x, y, z, rad;
    Buffer<std::int64_t> key;  // per cell, ascending
    Buffer<index_t> start;     // per cell its first position; one more at the end
    index_t size = 0;
    index_t cells() const { return static_cast<index_t>(key.size()); }
    // The cell holding position p.
    index_t cell_of_position(index_t p) const {
        return static_cast<index_t>(std::upper_bound(start.begin(), start.end() - 1, p) -
                                    start.begin()) -
               1;
    }
};

class CellGrid {
  public:
    // Coordinate arrays run this far past the last atom, so that a vector
    // kernel may load a full group at the end of a run and mask the excess.
    static constexpr int kPad = 4;
    // The x-rows of cells around a cell: 3 x 3.
    static constexpr int kMaxRuns = 9;
    struct Run {
        index_t beg, end;
    };

    // Builds the grid over the atoms of `cc` (natm rows, column-major) whose
    // three coordinates are finite and, when `rad` is given, whose radius is not
    // NaN: the other atoms can never pass a test with a finite bound.  `reach2`
    // is a finite, positive bound such that every accepted pair has a computed
    // squared distance below it.  Returns false when no grid exists (reach2 not
    // finite and positive); the caller then runs the plain loop.  `workers`
    // threads sort the atoms.  Once the cancel flag is seen it returns at
    // once, the grid unfinished: callers look at the flag before using it.
    // `other` (nother rows), when given, is the set that sort_other will sort
    // into the grid: the boxes keep clear of its atoms too.
    bool build(const double* cc, index_t natm, const double* rad, double reach2, int workers,
               const Context& ctx, const double* other = nullptr, index_t nother = 0);

    // Sorts the atoms of another set (natm rows) into this grid's cells.  Atoms
    // with a non-finite coordinate, or more than one cell outside the grid on
    // some axis, have no neighbour and are left out.
    void sort_other(const double* cc, index_t natm, int workers, const Context& ctx,
                    SortedAtoms& out) const;

    const SortedAtoms& own() const { return own_; }

    // Holds a grid for one call.  The process keeps one grid between calls,
    // whose arrays the next call reuses: fresh pages cost more to fault in
    // than building the grid takes.  Only the memory is kept, never a result;
    // a grid that grew beyond kKeepBytes is freed when its call ends, and
    // calls that run at the same time get grids of their own.  (Not a
    // thread-local grid: the C library aborts when it cannot allocate a
    // thread's block of a loaded module's thread-locals.)
    class Lease {
      public:
        Lease();
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        CellGrid& grid() { return *grid_; }

      private:
        CellGrid* grid_;
    };
    static constexpr std::size_t kKeepBytes = std::size_t(32) << 20;
    void release_if_large();

    // The rest of a call's larger scratch, kept with the grid for the same
    // reason: the other set sorted into the cells, and the hits kept per
    // chunk.  A small call would otherwise spend up to a third of its time
    // having the C library hand these pages back and fault them in again.
    SortedAtoms other;
    std::vector<ChunkHits> chunks;
    // Pairs of a call that tests each once (traversal.h), as found and
    // ordered by partner, and their counts per row.
    struct Pairs {
        Buffer<int> row, partner, row2, partner2;
        Buffer<double> d2, d22;
        std::vector<index_t> count, count2;
        std::size_t bytes() const {
            return (row.capacity() + partner.capacity() + row2.capacity() + partner2.capacity()) *
                       sizeof(int) +
                   (d2.capacity() + d22.capacity()) * sizeof(double) +
                   (count.capacity() + count2.capacity()) * sizeof(index_t);
        }
    } pairs;

    // Grid position p: original row number and coordinates (and radius).
    const int* atom() const { return own_.atom.data(); }
    const double* x() const { return own_.x.data(); }
    const double* y() const { return own_.y.data(); }
    const double* z() const { return own_.z.data(); }
    const double* rad() const { return own_.rad.data(); }
    index_t size() const { return own_.size; }

    // The runs of grid positions in the rows of cells around the cell with
    // key `key` (of this grid or of a set sorted by sort_other).  Calls of
    // one Finder must come in ascending key order: its cursors into the cells
    // only move forwards, so a whole traversal costs a few steps per cell.
    class Finder {
      public:
        explicit Finder(const CellGrid& g) : g_(g) {
            for (int r = 0; r < kMaxRuns; ++r) lo_[r] = hi_[r] = 0;
        }
        // From row `first` on of the 3 x 3 (z slowest): 4 gives the cell's
        // own x-row first (never empty for a cell of the grid), then the rows
        // after it, whose cells all come later in cell order.
        int runs(std::int64_t key, Run* out, std::size_t& total, int first = 0);

      private:
        index_t advance(index_t c, std::int64_t target) const;
        const CellGrid& g_;
        index_t lo_[kMaxRuns], hi_[kMaxRuns];
    };

    static constexpr int kMaxLevels = 4;
    int levels() const { return nlevels_; }

  private:
    // Cell coordinates of a level run over [0, n) on each axis for its grid
    // atoms; keys give one extra cell on each side, so that a neighbouring
    // atom of another set has a key too.  A level's atoms are those within
    // `half` cells of its origin on every axis (the last level: all that
    // are left, their cell coordinates clamped to 2^19 cells of the origin).
    static constexpr double kHalf = double(1 << 19);
    struct Level {
        double origin[3] = {0.0, 0.0, 0.0};
        double inv[3] = {0.0, 0.0, 0.0};
        double half = kHalf;  // the box, in cells from the origin
        bool last = true;
        std::int64_t lo[3] = {0, 0, 0};  // cell coordinate of grid cell 0
        std::int64_t n[3] = {1, 1, 1};
        std::int64_t base = 0;  // its first key
        std::int64_t keys() const { return (n[0] + 2) * (n[1] + 2) * (n[2] + 2); }
        // Cells from the origin on the farthest axis (for finite points).
        double reach(double x, double y, double z) const {
            const double v[3] = {x, y, z};
            double m = 0.0;
            for (int a = 0; a < 3; ++a) m = std::max(m, std::fabs((v[a] - origin[a]) * inv[a]));
            return m;
        }
        // Cell coordinates within the level, clamped on the last level.
        void coords(double x, double y, double z, std::int64_t c[3]) const {
            const double v[3] = {x, y, z};
            for (int a = 0; a < 3; ++a) {
                // Shifted to be positive, so truncation is the floor (no
                // branch for atoms below the origin to mispredict), and
                // clamped so it is safe (on the last level only: elsewhere
                // |t| stays below half + kRim).  The shift's rounding moves a
                // cell coordinate by at most 2^-33 cells, the same way for
                // every atom: far inside the edge margin.
                double t = (v[a] - origin[a]) * inv[a] + kHalf;
                t = std::min(std::max(t, 0.0), 2.0 * kHalf - 1.0);
                c[a] = static_cast<std::int64_t>(t) - static_cast<std::int64_t>(kHalf) - lo[a];
            }
        }
        std::int64_t key_of(const std::int64_t c[3]) const {
            return base + ((c[2] + 1) * (n[1] + 2) + (c[1] + 1)) * (n[0] + 2) + (c[0] + 1);
        }
    };
    // The key of a finite point's cell; false when it has no neighbouring cell.
    bool locate(double x, double y, double z, std::int64_t& key) const;
    const Level& level_of_key(std::int64_t key) const {
        int l = nlevels_ - 1;
        while (l > 0 && key < levels_[l].base) --l;
        return levels_[l];
    }
    std::int64_t none_key() const {
        const Level& l = levels_[nlevels_ - 1];
        return l.base + l.keys();
    }
    void sort_into(const double* cc, index_t natm, const double* rad, int workers,
                   const Context& ctx, SortedAtoms& out) const;

    Level levels_[kMaxLevels];
    int nlevels_ = 1;
    SortedAtoms own_;
};

inline bool finite3(double x, double y, double z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

}  // namespace contacts
}  // namespace ploxen
