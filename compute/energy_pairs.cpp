// The pair terms of both energy models: padded copies of the coordinates,
// the tile schedule over threads and the per-path tile kernels.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "energy_kernels.h"
#include "pair_loop.h"
#include "parallel.h"

namespace ploxen {
namespace energy {

namespace {

using pairs::FlattenModel;
using pairs::HbModel;
using pairs::PairArrays;
using parallel::TileGrid;
using std::ptrdiff_t;

using TileFn = double (*)(const void* model, const PairArrays& a, ptrdiff_t i0, ptrdiff_t i1,
                          ptrdiff_t j0, ptrdiff_t j1, bool diagonal);

// Gives the tile kernel the TileFn signature. The model travels as void*, so Model must be the
// type run_pairs passes; pick and run_pairs share that template argument.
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

// Reached only through pick, which first asks cpu_has; a direct call would skip that check.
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
            // Without CPU support the request ends at the scalar kernel, not at sse2.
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
    // Computed in 64 bits. For example, n = 1000 gives 499500 pairs; with per = 100000 that is 4
    // workers, even if 8 threads are allowed.
    const std::int64_t npairs = static_cast<std::int64_t>(n) * (n - 1) / 2;
    // A zero or negative setting counts as 1, which keeps the division below defined.
    const std::int64_t per = exec.min_pairs_per_thread > 0 ? exec.min_pairs_per_thread : 1;
    std::int64_t w = npairs / per;
    w = std::min<std::int64_t>(w, exec.threads);
    w = std::min<std::int64_t>(w, cap);
    return w < 1 ? 1 : static_cast<int>(w);
}

// Padded working copies: 8-row aligned ends, zeros beyond n (masked lanes).
struct Padded {
    // Owns the storage that the pointers in a refer to; a copied Padded would still point into the
    // source's buffer.
    std::vector<double> buf;
    PairArrays a;

    Padded(const double* x, const double* y, const double* z, const double* q, ptrdiff_t n,
           bool grad) {
        // Rounds up to whole groups of lanes: n = 13 gives np = 16, n = 16 stays 16.
        const ptrdiff_t np = (n + pairs::kLanes - 1) / pairs::kLanes * pairs::kLanes;
        const int columns = (q != nullptr ? 4 : 3) + (grad ? 3 : 0);
        // The zero fill serves the rows past n and also the gradient columns, which
        // column(nullptr) leaves as they are. buf must not be resized afterwards, or the pointers
        // handed out below dangle.
        buf.assign(static_cast<std::size_t>(np) * columns, 0.0);
        double* p = buf.data();
        auto column = [&](const double* src) {
            double* dst = p;
            if (src != nullptr) std::copy(src, src + n, dst);
            p += np;
            return dst;
        };
        a.x = column(x);
        a.y = column(y);
        a.z = column(z);
        a.q = q != nullptr ? column(q) : nullptr;
        a.gx = grad ? column(nullptr) : nullptr;
        a.gy = grad ? column(nullptr) : nullptr;
        a.gz = grad ? column(nullptr) : nullptr;
        a.n = n;
    }
};

// Sums the pair term tile by tile.  The energy of tile (I, J), I <= J, goes
// to block I's sum in round order; the block sums are added in block order.
template <class Model>
double run_pairs(const Model& model, const PairArrays& a, bool grad, const Exec& exec) {
    const ptrdiff_t n = a.n;
    if (n < 2) return 0.0;
    const TileGrid grid(n);
    const ptrdiff_t nb = grid.blocks();
    const TileFn fn = grad ? pick<Model, true>(exec.path) : pick<Model, false>(exec.path);
    std::vector<double> eblk(static_cast<std::size_t>(nb), 0.0);

    if (grad) {
        // Tiles in round-major order from a shared counter; a tile starts when
        // both of its blocks have finished the previous round, so rows never
        // see two writers and always receive their tiles in round order.
        const int workers = workers_for(exec, n, grid.tiles_per_round());
        // done[b] counts the rounds block b has finished. The entries are set before any worker
        // starts, so relaxed stores suffice.
        std::unique_ptr<std::atomic<ptrdiff_t>[]> done(new std::atomic<ptrdiff_t>[nb]);
        for (ptrdiff_t b = 0; b < nb; ++b) done[b].store(0, std::memory_order_relaxed);
        std::atomic<ptrdiff_t> next(0);
        const ptrdiff_t total = grid.tiles();
        parallel::run_workers(workers, [&](int) {
            for (;;) {
                // The counter only hands out tile numbers; the ordering of row data comes from
                // done, so relaxed is enough.
                const ptrdiff_t t = next.fetch_add(1, std::memory_order_relaxed);
                if (t >= total) break;
                ptrdiff_t r, bi, bj;
                grid.tile(t, r, bi, bj);
                // A tile waits only on earlier rounds, whose lower-numbered tiles some worker has
                // already taken, so no circular wait arises. With 3 blocks, tile 3 is block 2's
                // diagonal in round 1 and waits for tile 1, the pair (1, 2) of round 0.
                parallel::wait_at_least(done[bi], r);
                if (bj != bi) parallel::wait_at_least(done[bj], r);
                // An empty block has lo == hi and gets no kernel call, but its round is still
                // marked done below; otherwise its tiles in later rounds would wait forever.
                if (grid.lo(bj) < grid.hi(bj) && grid.lo(bi) < grid.hi(bi)) {
                    eblk[bi] +=
                        fn(&model, a, grid.lo(bi), grid.hi(bi), grid.lo(bj), grid.hi(bj), bi == bj);
                }
                // Must follow both the row writes and the eblk addition, since the release
                // publishes them to the next tile of these blocks. The same hand-over lets
                // eblk[bi] do without a lock.
                done[bi].store(r + 1, std::memory_order_release);
                if (bj != bi) done[bj].store(r + 1, std::memory_order_release);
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
                for (ptrdiff_t r = 0; r < nb; ++r) {
                    const ptrdiff_t p = grid.partner(b, r);
                    // A tile whose partner is the lower block belongs to that block's sum. With nb
                    // = 3, block 1 meets partners 2, 0, 1: it runs (1, 2), skips 0 and ends with
                    // its diagonal.
                    if (p < b || grid.lo(p) >= grid.hi(p)) continue;
                    sum += fn(&model, a, grid.lo(b), grid.hi(b), grid.lo(p), grid.hi(p), p == b);
                }
                eblk[b] = sum;
            }
        });
    }
    // run_workers has joined its threads, so eblk is complete and plain reads suffice.
    double e = 0.0;
    for (ptrdiff_t b = 0; b < nb; ++b) e += eblk[b];
    return e;
}

// Adds to g rather than assigning, so the caller must have initialised it. Columns of g lie n
// apart, without the padding of the working copies.
void add_gradient(const PairArrays& a, double* g) {
    const ptrdiff_t n = a.n;
    for (ptrdiff_t i = 0; i < n; ++i) g[i] += a.gx[i];
    for (ptrdiff_t i = 0; i < n; ++i) g[i + n] += a.gy[i];
    for (ptrdiff_t i = 0; i < n; ++i) g[i + n + n] += a.gz[i];
}

template <class V>
PLOXEN_PLAIN_KERNEL double divider_plain(ptrdiff_t npairs, int nsqrt, int ndiv) {
    return pairs::divider_only<V>(npairs, nsqrt, ndiv);
}

PLOXEN_AVX2_KERNEL double divider_avx2(ptrdiff_t npairs, int nsqrt, int ndiv) {
    return pairs::divider_only<pairs::VecAvx2>(npairs, nsqrt, ndiv);
}

}  // namespace

Exec default_exec() {
    return Exec{simd_path(), thread_count(), kPairsPerThread};
}

// Overwrites e but accumulates into g; a null g selects the energy-only path. A negative n is
// treated as 0 and gives e = 0.
void flatten_pairs(const double* x, const double* y, const double* z, ptrdiff_t n, double fnb1,
                   double fnb2, double& e, double* g, const Exec& exec) {
    if (n < 0) n = 0;
    const bool grad = g != nullptr;
    Padded p(x, y, z, nullptr, n, grad);
    e = run_pairs(FlattenModel(fnb1, fnb2), p.a, grad, exec);
    if (grad) add_gradient(p.a, g);
}

// Same contract as flatten_pairs, with q copied as a fourth column. The coefficient has to stay
// the one reference::hb uses, or the two energies are no longer comparable.
void hb_pairs(const double* x, const double* y, const double* z, const double* q, ptrdiff_t n,
              double& e, double* g, const Exec& exec) {
    if (n < 0) n = 0;
    const bool grad = g != nullptr;
    Padded p(x, y, z, q, n, grad);
    e = run_pairs(HbModel(kHbCoefficient), p.a, grad, exec);
    if (grad) add_gradient(p.a, g);
}

// Resolves the path as pick does: avx2 without CPU support runs the scalar version.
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

}  // namespace energy
}  // namespace ploxen
