// The pair terms of both energy models: padded copies of the coordinates,
// the tile schedule over threads and the per-path tile kernels.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
                          ptrdiff_t j0, ptrdiff_t j1, bool diagonal);

template <class Model, bool Grad>
PLOXEN_PLAIN_KERNEL double tile_scalar(const void* m, const PairArrays& a, ptrdiff_t i0,
                                       ptrdiff_t i1, ptrdiff_t j0, ptrdiff_t j1, bool diagonal) {
    return pairs::tile<pairs::VecScalar, Model, Grad>(*static_cast<const Model*>(m), a, i0, i1, j0,
                                                      j1, diagonal);
}

template <class Model, bool Grad>
PLOXEN_PLAIN_KERNEL double tile_sse2(const void* m, const PairArrays& a, ptrdiff_t i0, ptrdiff_t i1,
                                     ptrdiff_t j0, ptrdiff_t j1, bool diagonal) {
    return pairs::tile<pairs::VecSse2, Model, Grad>(*static_cast<const Model*>(m), a, i0, i1, j0,
                                                    j1, diagonal);
}

template <class Model, bool Grad>
PLOXEN_AVX2_KERNEL double tile_avx2(const void* m, const PairArrays& a, ptrdiff_t i0, ptrdiff_t i1,
                                    ptrdiff_t j0, ptrdiff_t j1, bool diagonal) {
    return pairs::tile<pairs::VecAvx2, Model, Grad>(*static_cast<const Model*>(m), a, i0, i1, j0,
                                                    j1, diagonal);
}

template <class Model, bool Grad>
TileFn pick(SimdPath path) {
    switch (path) {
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
    std::vector<double> buf;
    PairArrays a;
    ptrdiff_t rows;  // per block

    Padded(const double* x, const double* y, const double* z, const double* q, ptrdiff_t n,
           bool grad) {
        const ptrdiff_t np = (n + pairs::kLanes - 1) / pairs::kLanes * pairs::kLanes;
        const TileGrid grid(n);
        rows = grid.rows();
        const ptrdiff_t ng = grad ? grid.blocks() * (rows + kGap) : 0;
        const ptrdiff_t size = np * (q != nullptr ? 4 : 3) + 3 * ng + kLine;
        buf.assign(static_cast<std::size_t>(size), 0.0);
        double* p = buf.data();
        while (reinterpret_cast<std::uintptr_t>(p) % 64 != 0) ++p;
        auto column = [&](const double* src, ptrdiff_t rows) {
            double* dst = p;
            if (src != nullptr) std::copy(src, src + n, dst);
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

// Sums the pair term tile by tile.  The energy of tile (I, J), I <= J, goes
// to block I's sum in round order; the block sums are added in block order.
template <class Model>
double run_pairs(const Model& model, const Padded& p, bool grad, const Exec& exec) {
    const PairArrays& a = p.a;
    const ptrdiff_t n = a.n;
    if (n < 2) return 0.0;
    const TileGrid grid(n);
    const ptrdiff_t nb = grid.blocks();
    const TileFn fn = grad ? pick<Model, true>(exec.path) : pick<Model, false>(exec.path);
    // One cache line per block for its sum and its round counter.
    struct alignas(64) BlockSum {
        double e = 0.0;
    };
    struct alignas(64) BlockDone {
        std::atomic<ptrdiff_t> round{0};
    };
    std::vector<BlockSum> eblk(static_cast<std::size_t>(nb));

    if (grad) {
        // Tiles in round-major order from a shared counter; a tile starts when
        // both of its blocks have finished the previous round, so rows never
        // see two writers and always receive their tiles in round order.  A
        // worker holds up to kAhead claimed tiles and runs the oldest that is
        // ready, so one slow tile does not stall the workers that come to
        // its blocks next.  The oldest unfinished tile of all is always
        // ready (its blocks' earlier tiles are done), so work never stops.
        const int workers = workers_for(exec, n, grid.tiles_per_round());
        std::vector<BlockDone> done(static_cast<std::size_t>(nb));
        std::atomic<ptrdiff_t> next(0);
        const ptrdiff_t total = grid.tiles();
        parallel::run_workers(workers, [&](int) {
            constexpr int kAhead = 4;
            ptrdiff_t held[kAhead];
            int nheld = 0;
            bool claimed_all = false;
            int idle = 0;
            // Every worker leaves on cancellation, waiting or not, so none
            // waits for a tile that no one will run.
            while (!exec.cancelled()) {
                int k = 0;
                ptrdiff_t r = 0, bi = 0, bj = 0;
                for (; k < nheld; ++k) {
                    grid.tile(held[k], r, bi, bj);
                    if (done[bi].round.load(std::memory_order_acquire) >= r &&
                        done[bj].round.load(std::memory_order_acquire) >= r) {
                        break;
                    }
                }
                if (k < nheld) {
                    for (int m = k + 1; m < nheld; ++m) held[m - 1] = held[m];
                    --nheld;
                    idle = 0;
                    if (grid.lo(bj) < grid.hi(bj) && grid.lo(bi) < grid.hi(bi)) {
                        const PairArrays at = p.for_tile(bi, bj);
                        eblk[bi].e += fn(&model, at, grid.lo(bi), grid.hi(bi), grid.lo(bj),
                                         grid.hi(bj), bi == bj);
                    }
                    done[bi].round.store(r + 1, std::memory_order_release);
                    if (bj != bi) done[bj].round.store(r + 1, std::memory_order_release);
                    continue;
                }
                if (!claimed_all && nheld < kAhead) {
                    const ptrdiff_t t = next.fetch_add(1, std::memory_order_relaxed);
                    if (t < total) {
                        held[nheld++] = t;
                    } else {
                        claimed_all = true;
                    }
                    continue;
                }
                if (nheld == 0) break;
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
                    sum += fn(&model, a, grid.lo(b), grid.hi(b), grid.lo(c), grid.hi(c), c == b);
                }
                eblk[b].e = sum;
            }
        });
    }
    double e = 0.0;
    for (ptrdiff_t b = 0; b < nb; ++b) e += eblk[b].e;
    return e;
}

void add_gradient(const Padded& p, double* g) {
    const PairArrays& a = p.a;
    const ptrdiff_t n = a.n;
    for (ptrdiff_t i = 0; i < n; ++i) {
        const ptrdiff_t at = i + Padded::gap(i / p.rows);
        g[i] += a.gx[at];
        g[i + n] += a.gy[at];
        g[i + n + n] += a.gz[at];
    }
}

template <class V>
PLOXEN_PLAIN_KERNEL double divider_plain(ptrdiff_t npairs, int nsqrt, int ndiv) {
    return pairs::divider_only<V>(npairs, nsqrt, ndiv);
}

PLOXEN_AVX2_KERNEL double divider_avx2(ptrdiff_t npairs, int nsqrt, int ndiv) {
    return pairs::divider_only<pairs::VecAvx2>(npairs, nsqrt, ndiv);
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
    e = run_pairs(FlattenModel(fnb1, fnb2), p, grad, exec);
    if (grad && !exec.cancelled()) add_gradient(p, g);
}

void hb_pairs(const double* x, const double* y, const double* z, const double* q, ptrdiff_t n,
              double& e, double* g, const Exec& exec) {
    if (n < 0) n = 0;
    const bool grad = g != nullptr;
    Padded p(x, y, z, q, n, grad);
    e = run_pairs(HbModel(kHbCoefficient), p, grad, exec);
    if (grad && !exec.cancelled()) add_gradient(p, g);
}

double divider_only(std::int64_t npairs, int nsqrt, int ndiv, SimdPath path) {
    switch (path) {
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
