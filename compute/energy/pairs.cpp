// The pair terms of both energy models: padded copies of the coordinates,
// the tile schedule over threads and the per-path tile kernels.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "common/parallel.h"
#include "energy/kernels.h"
#include "energy/pair_loop.h"
#include "energy/tiles.h"

namespace ploxen {
namespace energy {

namespace {

using pairs::FlattenModel;
using pairs::HbModel;
using pairs::PairArrays;
using pairs::TileGrid;
using std::ptrdiff_t;

using TileFn = double (*)(const void* model, const PairArrays& a, ptrdiff_t i0, ptrdiff_t i1,
                          ptrdiff_t j0, ptrdiff_t j1, bool diagonal, double* lj, double* li);

// A tile on each path: the shared loop inlined into a kernel of its target.
#define PLOXEN_TILE(name, attr, V)                                                                 \
    template <class Model, bool Grad>                                                              \
    attr double name(const void* m, const PairArrays& a, ptrdiff_t i0, ptrdiff_t i1, ptrdiff_t j0, \
                     ptrdiff_t j1, bool diagonal, double* lj, double* li) {                        \
        return pairs::tile<V, Model, Grad>(*static_cast<const Model*>(m), a, i0, i1, j0, j1,       \
                                           diagonal, lj, li);                                      \
    }
PLOXEN_TILE(tile_scalar, PLOXEN_PLAIN_KERNEL, pairs::VecScalar)
PLOXEN_TILE(tile_sse2, PLOXEN_PLAIN_KERNEL, pairs::VecSse2)
PLOXEN_TILE(tile_avx2, PLOXEN_AVX2_KERNEL, pairs::VecAvx2)
PLOXEN_TILE(tile_avx512, PLOXEN_AVX512_KERNEL, pairs::VecAvx512)
#undef PLOXEN_TILE

// Adding a tile's sums to the shared rows, on each path.
using AddFn = void (*)(const PairArrays& a, ptrdiff_t i0, ptrdiff_t i1, ptrdiff_t j0, ptrdiff_t j1,
                       bool diagonal, const double* lj, const double* li, bool first_i,
                       bool first_j);

#define PLOXEN_ADD_TILE(name, attr, V)                                                          \
    attr void name(const PairArrays& a, ptrdiff_t i0, ptrdiff_t i1, ptrdiff_t j0, ptrdiff_t j1, \
                   bool diagonal, const double* lj, const double* li, bool first_i,             \
                   bool first_j) {                                                              \
        pairs::add_tile<V>(a, i0, i1, j0, j1, diagonal, lj, li, first_i, first_j);              \
    }
PLOXEN_ADD_TILE(add_scalar, PLOXEN_PLAIN_KERNEL, pairs::VecScalar)
PLOXEN_ADD_TILE(add_sse2, PLOXEN_PLAIN_KERNEL, pairs::VecSse2)
PLOXEN_ADD_TILE(add_avx2, PLOXEN_AVX2_KERNEL, pairs::VecAvx2)
PLOXEN_ADD_TILE(add_avx512, PLOXEN_AVX512_KERNEL, pairs::VecAvx512)
#undef PLOXEN_ADD_TILE

AddFn pick_add(SimdPath path) {
    switch (path) {
        case SimdPath::avx512:
            if (cpu_has(SimdPath::avx512)) return &add_avx512;
            break;
        case SimdPath::avx2:
            if (cpu_has(SimdPath::avx2)) return &add_avx2;
            break;
        case SimdPath::sse2:
            return &add_sse2;
        case SimdPath::scalar:
            break;
    }
    return &add_scalar;
}

template <class Model, bool Grad>
TileFn pick(SimdPath path) {
    switch (path) {
        case SimdPath::avx512:
            if (cpu_has(SimdPath::avx512)) return &tile_avx512<Model, Grad>;
            break;
        case SimdPath::avx2:
            if (cpu_has(SimdPath::avx2)) return &tile_avx2<Model, Grad>;
            break;
        case SimdPath::sse2:
            return &tile_sse2<Model, Grad>;
        case SimdPath::scalar:
            break;
    }
    return &tile_scalar<Model, Grad>;
}

int workers_for(const Exec& exec, ptrdiff_t n, ptrdiff_t cap) {
    if (exec.threads <= 1) return 1;
    const std::int64_t npairs = static_cast<std::int64_t>(n) * (n - 1) / 2;
    const std::int64_t per = exec.thread_pairs > 0 ? exec.thread_pairs : 1;
    std::int64_t w = static_cast<std::int64_t>(std::sqrt(static_cast<double>(npairs / per)));
    w = std::min<std::int64_t>(w, exec.threads);
    w = std::min<std::int64_t>(w, cap);
    return w < 1 ? 1 : static_cast<int>(w);
}

// Padded working copies: columns of a multiple of 8 rows, zeros beyond n
// (masked lanes), every column on a cache-line boundary.  In the gradient
// columns each block of rows is followed by kGap unused rows: neighbouring
// blocks are often written by two threads at once, and without the gap the
// hardware prefetcher of one core keeps pulling the other's lines.
struct Padded {
    static constexpr ptrdiff_t kLine = 64 / sizeof(double);
    static constexpr ptrdiff_t kGap = 4 * kLine;
    std::unique_ptr<double[]> buf;
    PairArrays a;
    ptrdiff_t rows;  // per block

    Padded(const double* x, const double* y, const double* z, const double* q, ptrdiff_t n,
           bool grad) {
        const ptrdiff_t np = (n + pairs::kLanes - 1) / pairs::kLanes * pairs::kLanes;
        const TileGrid grid(n);
        rows = grid.rows();
        const ptrdiff_t ng = grad ? grid.blocks() * (rows + kGap) : 0;
        const ptrdiff_t size = np * (q != nullptr ? 4 : 3) + 3 * ng + kLine;
        // Not cleared: the coordinates are copied and their padding zeroed;
        // each gradient row is written first by the first tile that reaches
        // it (add_tile), in the workers, and the rows past n are never read.
        buf.reset(new double[static_cast<std::size_t>(size)]);
        double* p = buf.get();
        while (reinterpret_cast<std::uintptr_t>(p) % 64 != 0) ++p;
        auto column = [&](const double* src, ptrdiff_t rows) {
            double* dst = p;
            if (src != nullptr) {
                std::copy(src, src + n, dst);
                std::fill(dst + n, dst + rows, 0.0);
            }
            p += rows;
            return dst;
        };
        a.x = column(x, np);
        a.y = column(y, np);
        a.z = column(z, np);
        a.q = q != nullptr ? column(q, np) : nullptr;
        a.gx = grad ? column(nullptr, ng) : nullptr;
        a.gy = grad ? column(nullptr, ng) : nullptr;
        a.gz = grad ? column(nullptr, ng) : nullptr;
        a.gix = a.gx;
        a.giy = a.gy;
        a.giz = a.gz;
        a.n = n;
    }

    // Row i of a gradient column lives at i + gap(block of i).
    static ptrdiff_t gap(ptrdiff_t block) { return block * kGap; }

    // The arrays as tile (bi, bj) sees them: each side's gradient shifted so
    // that its rows index directly.
    PairArrays for_tile(ptrdiff_t bi, ptrdiff_t bj) const {
        PairArrays t = a;
        t.gix = a.gx + gap(bi);
        t.giy = a.gy + gap(bi);
        t.giz = a.gz + gap(bi);
        t.gx = a.gx + gap(bj);
        t.gy = a.gy + gap(bj);
        t.gz = a.gz + gap(bj);
        return t;
    }
};

// Copies a tile's sums (lj for cols columns, li for rows rows unless on
// the diagonal) from where the kernel formed them to a buffer.
void copy_sums(const double* from, double* to, ptrdiff_t rows, ptrdiff_t cols, bool diagonal) {
    for (int c = 0; c < 3; ++c) {
        std::copy(from + c * pairs::kTileRows, from + c * pairs::kTileRows + cols,
                  to + c * pairs::kTileRows);
        if (!diagonal) {
            std::copy(from + (3 + c) * pairs::kTileRows, from + (3 + c) * pairs::kTileRows + rows,
                      to + (3 + c) * pairs::kTileRows);
        }
    }
}

// Sums the pair term tile by tile.  The energy of tile (I, J), I <= J, goes
// to block I's sum in round order; the block sums are added in block order.
// With the gradient (g not null), the rows of every block are added to
// g[i + k*n] once the block has received its last tile.
template <class Model>
double run_pairs(const Model& model, const Padded& p, double* g, const Exec& exec) {
    const PairArrays& a = p.a;
    const ptrdiff_t n = a.n;
    const bool grad = g != nullptr;
    if (n < 2) {
        // No pair: the gradient receives the zeros of its empty sums.
        for (ptrdiff_t k = 0; grad && k < 3 * n; ++k) g[k] += 0.0;
        return 0.0;
    }
    const TileGrid grid(n);
    const ptrdiff_t nb = grid.blocks();
    const TileFn fn = grad ? pick<Model, true>(exec.path) : pick<Model, false>(exec.path);
    const AddFn add_tile = pick_add(exec.path);
    // One cache line per block for its sum and its round counter.
    struct alignas(64) BlockSum {
        double e = 0.0;
    };
    struct alignas(64) BlockDone {
        std::atomic<ptrdiff_t> round{0};
    };
    std::vector<BlockSum> eblk(static_cast<std::size_t>(nb));
    // A block past its last round adds its rows to the caller's gradient.
    auto finish = [&](ptrdiff_t b) {
        const ptrdiff_t off = Padded::gap(b);
        for (ptrdiff_t i = grid.lo(b); i < grid.hi(b); ++i) {
            g[i] += a.gx[i + off];
            g[i + n] += a.gy[i + off];
            g[i + n + n] += a.gz[i + off];
        }
    };

    if (grad && workers_for(exec, n, grid.tiles_per_round()) == 1) {
        // One worker: the tiles in round-major order, each added as soon as
        // it is formed, which is the order the schedule below gives them,
        // without its hand-over (whose atomic steps, a few per tile, each
        // drain the pipeline: a tenth of a small call).
        alignas(64) double local[6 * pairs::kTileRows];
        std::vector<char> started(static_cast<std::size_t>(nb), 0);
        const ptrdiff_t total = grid.tiles();
        for (ptrdiff_t t = 0; t < total && !exec.cancelled(); ++t) {
            ptrdiff_t r, bi, bj;
            grid.tile(t, r, bi, bj);
            if (grid.lo(bj) < grid.hi(bj) && grid.lo(bi) < grid.hi(bi)) {
                const double e_tile =
                    fn(&model, a, grid.lo(bi), grid.hi(bi), grid.lo(bj), grid.hi(bj), bi == bj,
                       local, local + 3 * pairs::kTileRows);
                add_tile(p.for_tile(bi, bj), grid.lo(bi), grid.hi(bi), grid.lo(bj), grid.hi(bj),
                         bi == bj, local, local + 3 * pairs::kTileRows, !started[bi], !started[bj]);
                started[bi] = started[bj] = 1;
                eblk[bi].e += e_tile;
            }
            if (r + 1 == grid.rounds()) {
                finish(bi);
                if (bj != bi) finish(bj);
            }
        }
    } else if (grad) {
        // Tiles in round-major order from a shared counter.  A worker works
        // out a tile's sums at once, in one of its buffers; the sums are
        // added to the shared rows (and the tile's energy to its block's
        // sum) only once both of the tile's blocks have received every tile
        // of the rounds before, so rows never see two writers and always
        // receive their tiles in round order, however the work is spread.
        // Any worker adds any tile that is ready: the one that computed it,
        // the one whose addition made it ready (it follows each block to its
        // next round's tile), or an idle one looking from the oldest tile not
        // yet added.  So a slow or preempted thread holds up only the tiles
        // it is still computing, and the divisions go on meanwhile.  The
        // oldest tile not yet added is always ready once computed, so work
        // never stops.
        constexpr int kMinAhead = 16, kMaxAhead = 96;
        // Per buffer: lj, li, then the tile's energy (a cache line of its own).
        constexpr ptrdiff_t kSums = 6 * pairs::kTileRows + Padded::kLine;
        const int workers = workers_for(exec, n, grid.tiles_per_round());
        // Buffers enough for the workers to hold about three rounds between
        // them (a round's tiles are added only after the round before).
        const ptrdiff_t three_rounds = 3 * grid.tiles_per_round() / workers + 1;
        const int ahead = static_cast<int>(
            std::min<ptrdiff_t>(kMaxAhead, std::max<ptrdiff_t>(kMinAhead, three_rounds)));
        const ptrdiff_t total = grid.tiles();
        // 8 bytes per tile: natm^2 / 4096 bytes in all.
        struct Tile {
            std::atomic<std::int32_t> state;  // kComputing, kComputed, kAdded
            std::int32_t slot;                // buffer, -1 for a tile of an empty block
        };
        enum { kComputing = 0, kComputed = 1, kAdded = 2 };
        const std::unique_ptr<Tile[]> tiles(new Tile[static_cast<std::size_t>(total)]());
        const std::unique_ptr<std::atomic<bool>[]> used(
            new std::atomic<bool>[static_cast<std::size_t>(workers) * ahead]());
        std::vector<BlockDone> done(static_cast<std::size_t>(nb));
        // Written before read: no need to clear it.
        const std::unique_ptr<double[]> sums(
            new double[static_cast<std::size_t>(workers) * ahead * kSums + Padded::kLine]);
        double* sums0 = sums.get();
        while (reinterpret_cast<std::uintptr_t>(sums0) % 64 != 0) ++sums0;
        std::atomic<ptrdiff_t> next(0), added(0), oldest(0);
        // Per block: whether a tile has reached its rows yet.  Only the
        // worker adding the block's tile of the round reads or writes it.
        std::vector<char> started(static_cast<std::size_t>(nb), 0);

        // Adds the sums lj and the energy of a ready tile of blocks bi <= bj;
        // close_round then marks round r done for both blocks.
        auto add_sums = [&](ptrdiff_t bi, ptrdiff_t bj, const double* lj, double e_tile) {
            const PairArrays at = p.for_tile(bi, bj);
            pairs::prefetch_rows(at.gx, at.gy, at.gz, grid.lo(bj), grid.hi(bj));
            if (bi != bj) pairs::prefetch_rows(at.gix, at.giy, at.giz, grid.lo(bi), grid.hi(bi));
            add_tile(at, grid.lo(bi), grid.hi(bi), grid.lo(bj), grid.hi(bj), bi == bj, lj,
                     lj + 3 * pairs::kTileRows, !started[bi], !started[bj]);
            started[bi] = started[bj] = 1;
            eblk[bi].e += e_tile;
        };
        auto close_round = [&](ptrdiff_t r, ptrdiff_t bi, ptrdiff_t bj) {
            done[bi].round.store(r + 1);
            if (bj != bi) done[bj].round.store(r + 1);
            if (r + 1 == grid.rounds()) {
                finish(bi);
                if (bj != bi) finish(bj);
            }
            added.fetch_add(1, std::memory_order_relaxed);
        };
        // Adds tile t if it is computed and ready, then the tiles that this
        // makes ready (also those after tile t of round r, blocks bi, bj,
        // when t is -1: that tile has just been added).  (Publishing a tile
        // and finishing a round are sequentially consistent, so of the
        // worker that publishes a tile and the one that finishes the round
        // before it, at least one sees the other's step and adds the tile.)
        auto add_from = [&](ptrdiff_t first, ptrdiff_t r0, ptrdiff_t bi0, ptrdiff_t bj0) {
            ptrdiff_t todo[32];
            int ntodo = 0;
            auto follow = [&](ptrdiff_t r, ptrdiff_t bi, ptrdiff_t bj) {
                if (r + 1 < grid.rounds()) {
                    for (const ptrdiff_t b : {bi, bj}) {
                        if (ntodo < 32) todo[ntodo++] = grid.tile_of(b, r + 1);
                        if (bj == bi) break;
                    }
                }
            };
            if (first >= 0) {
                todo[ntodo++] = first;
            } else {
                follow(r0, bi0, bj0);
            }
            while (ntodo > 0) {
                const ptrdiff_t t = todo[--ntodo];
                ptrdiff_t r, bi, bj;
                grid.tile(t, r, bi, bj);
                if (done[bi].round.load() < r || done[bj].round.load() < r) continue;
                std::int32_t expected = kComputed;
                if (!tiles[t].state.compare_exchange_strong(expected, kAdded)) continue;
                const Tile& tt = tiles[t];
                if (tt.slot >= 0) {
                    const double* lj = sums0 + tt.slot * kSums;
                    add_sums(bi, bj, lj, lj[6 * pairs::kTileRows]);
                    used[tt.slot].store(false, std::memory_order_release);
                }
                close_round(r, bi, bj);
                follow(r, bi, bj);
            }
        };
        // From the oldest tile not yet added: adds what is ready.
        auto help = [&]() {
            ptrdiff_t t = oldest.load(std::memory_order_relaxed);
            while (t < total && tiles[t].state.load(std::memory_order_acquire) == kAdded) {
                ++t;
            }
            oldest.store(t, std::memory_order_relaxed);  // a hint: any value at most the truth
            const ptrdiff_t end = std::min(total, t + 2 * grid.tiles_per_round());
            for (; t < end; ++t) {
                if (tiles[t].state.load(std::memory_order_acquire) == kComputed) {
                    add_from(t, 0, 0, 0);
                }
            }
        };

        parallel::run_workers(workers, [&](int w) {
            std::atomic<bool>* const mine = used.get() + static_cast<ptrdiff_t>(w) * ahead;
            // The tile's sums are formed here, in lines that stay in this
            // core's L1, and copied to the buffer in one burst: written in
            // the pair loop, the buffer's lines (last read by whichever core
            // added its previous tile) would be fetched back one by one.
            alignas(64) double local[6 * pairs::kTileRows];
            int idle = 0;
            // Every worker leaves on cancellation, waiting or not, so none
            // waits for a tile that no one will add.
            while (!exec.cancelled()) {
                int slot = 0;
                while (slot < ahead && mine[slot].load(std::memory_order_acquire)) ++slot;
                if (slot == ahead) {  // every buffer holds a tile not yet added
                    help();
                    parallel::pause(++idle);
                    continue;
                }
                const ptrdiff_t t = next.fetch_add(1, std::memory_order_relaxed);
                if (t >= total) break;
                idle = 0;
                ptrdiff_t r, bi, bj;
                grid.tile(t, r, bi, bj);
                Tile& tt = tiles[t];
                tt.slot = -1;
                if (grid.lo(bj) < grid.hi(bj) && grid.lo(bi) < grid.hi(bi)) {
                    const double e_tile =
                        fn(&model, a, grid.lo(bi), grid.hi(bi), grid.lo(bj), grid.hi(bj), bi == bj,
                           local, local + 3 * pairs::kTileRows);
                    if (done[bi].round.load() >= r && done[bj].round.load() >= r) {
                        // Ready already: no other worker adds a tile not yet
                        // published, so this one adds it from where it was
                        // formed, without the copy.
                        add_sums(bi, bj, local, e_tile);
                        tt.state.store(kAdded, std::memory_order_release);
                        close_round(r, bi, bj);
                        add_from(-1, r, bi, bj);
                        continue;
                    }
                    mine[slot].store(true, std::memory_order_relaxed);
                    tt.slot = static_cast<int>(w * ahead + slot);
                    double* lj = sums0 + tt.slot * kSums;
                    copy_sums(local, lj, grid.hi(bi) - grid.lo(bi), grid.hi(bj) - grid.lo(bj),
                              bi == bj);
                    lj[6 * pairs::kTileRows] = e_tile;
                }
                tt.state.store(kComputed);
                add_from(t, 0, 0, 0);
            }
            // Every tile claimed: add what is left.
            while (!exec.cancelled() && added.load(std::memory_order_acquire) < total) {
                help();
                parallel::pause(++idle);
            }
        });
    } else {
        // No gradient, no shared rows: one worker owns a block's sum and runs
        // its tiles in the same round order as above.
        const int workers = workers_for(exec, n, nb);
        std::atomic<ptrdiff_t> next(0);
        parallel::run_workers(workers, [&](int) {
            for (;;) {
                const ptrdiff_t b = next.fetch_add(1, std::memory_order_relaxed);
                if (b >= nb) break;
                if (grid.lo(b) >= grid.hi(b)) continue;
                double sum = 0.0;
                for (ptrdiff_t r = 0; r < nb && !exec.cancelled(); ++r) {
                    const ptrdiff_t c = grid.partner(b, r);
                    if (c < b || grid.lo(c) >= grid.hi(c)) continue;
                    sum += fn(&model, a, grid.lo(b), grid.hi(b), grid.lo(c), grid.hi(c), c == b,
                              nullptr, nullptr);
                }
                eblk[b].e = sum;
            }
        });
    }
    double e = 0.0;
    for (ptrdiff_t b = 0; b < nb; ++b) e += eblk[b].e;
    return e;
}

template <class V>
PLOXEN_PLAIN_KERNEL double divider_plain(ptrdiff_t npairs, int nsqrt, int ndiv) {
    return pairs::divider_only<V>(npairs, nsqrt, ndiv);
}

PLOXEN_AVX2_KERNEL double divider_avx2(ptrdiff_t npairs, int nsqrt, int ndiv) {
    return pairs::divider_only<pairs::VecAvx2>(npairs, nsqrt, ndiv);
}

PLOXEN_AVX512_KERNEL double divider_avx512(ptrdiff_t npairs, int nsqrt, int ndiv) {
    return pairs::divider_only<pairs::VecAvx512>(npairs, nsqrt, ndiv);
}

}  // namespace

Exec exec_for(const Context& ctx) {
    return Exec{ctx.simd, ctx.threads, kThreadPairs, ctx.cancel};
}

void flatten_pairs(const double* x, const double* y, const double* z, ptrdiff_t n, double fnb1,
                   double fnb2, double& e, double* g, const Exec& exec) {
    if (n < 0) n = 0;
    const bool grad = g != nullptr;
    Padded p(x, y, z, nullptr, n, grad);
    e = run_pairs(FlattenModel(fnb1, fnb2), p, g, exec);
}

void hb_pairs(const double* x, const double* y, const double* z, const double* q, ptrdiff_t n,
              double& e, double* g, const Exec& exec) {
    if (n < 0) n = 0;
    const bool grad = g != nullptr;
    Padded p(x, y, z, q, n, grad);
    e = run_pairs(HbModel(kHbCoefficient), p, g, exec);
}

double divider_only(std::int64_t npairs, int nsqrt, int ndiv, SimdPath path) {
    switch (path) {
        case SimdPath::avx512:
            if (cpu_has(SimdPath::avx512)) return divider_avx512(npairs, nsqrt, ndiv);
            break;
        case SimdPath::avx2:
            if (cpu_has(SimdPath::avx2)) return divider_avx2(npairs, nsqrt, ndiv);
            break;
        case SimdPath::sse2:
            return divider_plain<pairs::VecSse2>(npairs, nsqrt, ndiv);
        case SimdPath::scalar:
            break;
    }
    return divider_plain<pairs::VecScalar>(npairs, nsqrt, ndiv);
}

double divider_only_threads(std::int64_t npairs, int nsqrt, int ndiv, SimdPath path, int threads) {
    // Chunks from a shared counter, as the kernels take their tiles, so the
    // figure is what the dividers give, not what the slowest CPU gives.
    const int workers = threads < 1 ? 1 : threads;
    const std::int64_t chunk = 1 << 16;
    const std::int64_t chunks = (npairs + chunk - 1) / chunk;
    std::vector<double> sums(static_cast<std::size_t>(workers), 0.0);
    std::atomic<std::int64_t> next(0);
    parallel::run_workers(workers, [&](int w) {
        for (;;) {
            const std::int64_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks) break;
            const std::int64_t size = std::min(chunk, npairs - c * chunk);
            sums[w] += divider_only(size, nsqrt, ndiv, path);
        }
    });
    double total = 0.0;
    for (double v : sums) total += v;
    return total;
}

}  // namespace energy
}  // namespace ploxen
