// Threads for one call and the tile schedule of the pair loops.
//
// Threads are started and joined inside the call that needs them: no pool
// outlives a call, so a fork after any call is safe.  Which tile adds into
// which sum, and in which order, depends only on the problem size, never on
// the number of threads, so every thread count gives the same bits.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace ploxen {
namespace parallel {

using std::ptrdiff_t;

constexpr std::size_t kWorkerStack = 256 * 1024;

// Runs body(worker) on `workers` workers: the calling thread and workers - 1
// threads started here, all joined before the return.  Should the system
// refuse a thread, the work runs on those that started (the bodies take work
// from a shared counter, so any number of workers completes it).
//
// An exception that leaves a body (std::bad_alloc) is caught on its thread
// and rethrown here once every worker has been joined; bodies that wait for
// each other must therefore not throw.
//
// The threads get small stacks (a worker needs a few kilobytes): with the
// default 8 MiB most would miss the C library's cache of stacks, and mapping
// and unmapping them, with the TLB shootdowns that brings, delays the start
// of the last threads by milliseconds.
template <class Body>
void run_workers(int workers, const Body& body) {
    struct Start {
        const Body* body;
        int worker;
        std::exception_ptr error;
        void call() {
            try {
                (*body)(worker);
            } catch (...) {
                error = std::current_exception();
            }
        }
        static void* run(void* p) {
            static_cast<Start*>(p)->call();
            return nullptr;
        }
    };
    const int extra = workers > 1 ? workers - 1 : 0;
    std::vector<Start> starts(static_cast<std::size_t>(extra) + 1);
    starts[0] = Start{&body, 0, nullptr};
    std::vector<pthread_t> threads;
    threads.reserve(starts.size());
    pthread_attr_t attr;
    const bool have_attr = extra > 0 && pthread_attr_init(&attr) == 0;
    if (have_attr) pthread_attr_setstacksize(&attr, kWorkerStack);
    for (int w = 1; w <= extra && have_attr; ++w) {
        starts[w] = Start{&body, w, nullptr};
        pthread_t t;
        if (pthread_create(&t, &attr, &Start::run, &starts[w]) != 0) break;
        threads.push_back(t);
    }
    if (have_attr) pthread_attr_destroy(&attr);
    starts[0].call();
    for (pthread_t t : threads) pthread_join(t, nullptr);
    for (const Start& s : starts)
        if (s.error) std::rethrow_exception(s.error);
}

// One step of waiting for another thread: a pause while the wait is short,
// then yielding, so that more workers than CPUs still make progress.
inline void pause(int spins) {
    if (spins < 256) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

// The atoms in blocks of rows (a multiple of the 8 lanes) and the tiles
// (I, J), I <= J, of the block pairs, in rounds: an odd number nb of blocks
// (an empty block is added when needed) gives nb rounds in which every block
// appears in exactly one tile, namely round (I + J) mod nb.  So the tiles of
// one round touch disjoint rows and each row receives its tiles'
// contributions in round order, however the tiles are spread over threads.
class TileGrid {
  public:
    static constexpr ptrdiff_t kMaxBlock = 128;

    // Larger blocks halve the rows that move between threads per pair; smaller
    // ones keep enough tiles per round for every thread on mid-sized systems.
    static ptrdiff_t block_rows(ptrdiff_t n) { return n >= kLargeSystem ? 128 : 64; }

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

}  // namespace parallel
}  // namespace ploxen
