// The tile schedule of the energy pair loops and the sizes it fixes.
//
// Which tile adds into which sum, and in which order, depends only on the
// problem size, never on the number of threads, so every thread count gives
// the same bits.  The lanes and the tile rows below are part of that order:
// the kernels (pair_loop.h) and the schedule read them from here alone.
#pragma once

#include <cstddef>

namespace ploxen {
namespace pairs {

using std::ptrdiff_t;

// Logical lanes of every running sum: pair (i, j) lands in lane j % kLanes.
constexpr int kLanes = 8;

// Most rows of a block of the tile schedule; a tile's local gradient sums
// hold this many rows.
constexpr ptrdiff_t kTileRows = 128;
static_assert(kTileRows % (2 * kLanes) == 0, "blocks of either size hold whole lane groups");

// The atoms in blocks of rows (a multiple of the 8 lanes) and the tiles
// (I, J), I <= J, of the block pairs, in rounds: an odd number nb of blocks
// (an empty block is added when needed) gives nb rounds in which every block
// appears in exactly one tile, namely round (I + J) mod nb.  So the tiles of
// one round touch disjoint rows and each row receives its tiles'
// contributions in round order, however the tiles are spread over threads.
class TileGrid {
  public:
    static constexpr ptrdiff_t kMaxBlock = kTileRows;

    // Larger blocks halve the rows that move between threads per pair; smaller
    // ones keep enough tiles per round for every thread on mid-sized systems.
    static ptrdiff_t block_rows(ptrdiff_t n) {
        return n >= kLargeSystem ? kMaxBlock : kMaxBlock / 2;
    }

    explicit TileGrid(ptrdiff_t n) : n_(n), rows_(block_rows(n)) {
        const ptrdiff_t real = (n + rows_ - 1) / rows_;
        nb_ = (real % 2 == 1) ? real : real + 1;
    }

    ptrdiff_t rows() const { return rows_; }
    ptrdiff_t blocks() const { return nb_; }
    ptrdiff_t rounds() const { return nb_; }
    ptrdiff_t tiles_per_round() const { return (nb_ + 1) / 2; }
    ptrdiff_t tiles() const { return rounds() * tiles_per_round(); }
    ptrdiff_t lo(ptrdiff_t b) const { return clamp(b * rows_); }
    ptrdiff_t hi(ptrdiff_t b) const { return clamp((b + 1) * rows_); }

    // Tile t of the round-major order: round r, blocks bi <= bj.  A round
    // holds its diagonal tile (the block d with 2d = r mod nb), m = 0, and
    // the pairs (d - m, d + m) for m = 1 ... (nb - 1) / 2.  A block at m in
    // one round sits near (nb - 1) / 2 - m in the round before, so odd rounds
    // run m downwards: then every tile waits on tiles about a round behind
    // it, never on the ones just handed out, and threads do not queue.
    void tile(ptrdiff_t t, ptrdiff_t& r, ptrdiff_t& bi, ptrdiff_t& bj) const {
        r = t / tiles_per_round();
        ptrdiff_t m = t % tiles_per_round();
        if (r % 2 == 1) m = tiles_per_round() - 1 - m;
        const ptrdiff_t d = (r % 2 == 0) ? r / 2 : (r + nb_) / 2;
        ptrdiff_t a = (d - m) % nb_;
        if (a < 0) a += nb_;
        const ptrdiff_t b = (d + m) % nb_;
        bi = a < b ? a : b;
        bj = a < b ? b : a;
    }

    // The tile of round r in which block b appears (the inverse of tile).
    ptrdiff_t tile_of(ptrdiff_t b, ptrdiff_t r) const {
        const ptrdiff_t d = (r % 2 == 0) ? r / 2 : (r + nb_) / 2;
        ptrdiff_t m = (b - d) % nb_;
        if (m < 0) m += nb_;
        if (m > (nb_ - 1) / 2) m = nb_ - m;
        if (r % 2 == 1) m = tiles_per_round() - 1 - m;
        return r * tiles_per_round() + m;
    }

    // The partner of block b in round r.
    ptrdiff_t partner(ptrdiff_t b, ptrdiff_t r) const {
        ptrdiff_t p = (r - b) % nb_;
        return p < 0 ? p + nb_ : p;
    }

  private:
    ptrdiff_t clamp(ptrdiff_t v) const { return v < n_ ? v : n_; }

    static constexpr ptrdiff_t kLargeSystem = 4096;

    ptrdiff_t n_;
    ptrdiff_t rows_;
    ptrdiff_t nb_;
};

}  // namespace pairs
}  // namespace ploxen
