// Pieces shared by the plain contact loops and the grid kernels, so that both
// form every squared distance and every overflow line in the same way.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/parallel.h"
#include "common/team.h"

namespace ploxen {
namespace contacts {

using index_t = std::ptrdiff_t;

// (dx*dx + dy*dy) + dz*dz, in that order: the one distance expression of every
// contact routine.  The sign of each difference does not change its square.
inline double dist2(double ax, double ay, double az, double bx, double by, double bz) {
    const double dx = ax - bx;
    const double dy = ay - by;
    const double dz = az - bz;
    return (dx * dx + dy * dy) + dz * dz;
}

// Writes " <text>\n" to file descriptor 1 in one write(2) call, so that the line
// is complete and on its way before the routine goes on, whatever buffering the
// caller's stdio or interpreter has.
void write_overflow_line(const char* text);

extern const char kOverflowText1[];  // find_contact_atoms1
extern const char kOverflowText2[];  // find_contact_atoms2

// body(w) for w in [0, workers), on the call's team when it has one.  Every
// w runs: one whose thread the system refused to start (no memory left for a
// stack) runs on the calling thread afterwards, since the bodies here take a
// fixed share of the work by their index and never wait for one another.
template <class Body>
void run_team(const Context& ctx, int workers, const Body& body) {
    const int n = workers > 1 ? workers : 1;
    std::vector<char> ran(static_cast<std::size_t>(n), 0);
    const auto each = [&](int w) {
        ran[static_cast<std::size_t>(w)] = 1;
        body(w);
    };
    if (ctx.team != nullptr)
        ctx.team->run(n, each);
    else
        parallel::run_workers(n, each);
    for (int w = 0; w < n; ++w)
        if (!ran[static_cast<std::size_t>(w)]) body(w);
}

// Single passes poll the cancel flag once per block of this many + 1 atoms
// (some 0.1 ms of work).
constexpr index_t kPollMask = (index_t(1) << 16) - 1;

// Runs f(w, b, e) over the items [0, n) on `workers` workers: worker w takes
// the slice [n*w/workers, n*(w+1)/workers) in pieces [b, e) of at most
// kPollMask + 1 items, in order, and polls the cancel flag before each piece.
// Returns false when some worker saw the flag (the pieces left undone).
template <class F>
bool run_slices(int workers, index_t n, const Context& ctx, const F& f) {
    std::atomic<bool> stopped(false);
    run_team(ctx, workers, [&](int w) {
        const index_t end = static_cast<index_t>((static_cast<__int128>(n) * (w + 1)) / workers);
        index_t b = static_cast<index_t>((static_cast<__int128>(n) * w) / workers);
        while (b < end) {
            if (stopped.load(std::memory_order_relaxed) || ctx.cancelled()) {
                stopped.store(true, std::memory_order_relaxed);
                return;
            }
            const index_t e = std::min(end, b + kPollMask + 1);
            f(w, b, e);
            b = e;
        }
    });
    return !stopped.load();
}

// Large scratch arrays whose every entry is written before it is read: a
// vector that leaves new entries uninitialised, so that their pages are
// first touched by the threads that fill them, not zeroed by one thread.
template <class T>
struct NoInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = NoInitAllocator<U>;
    };
    NoInitAllocator() = default;
    template <class U>
    NoInitAllocator(const NoInitAllocator<U>&) {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
template <class T>
using Buffer = std::vector<T, NoInitAllocator<T>>;

// The call's own copy of `columns` columns of `rows` rows (column-major),
// made on `workers` threads: the one read of a caller's array.  Every later
// pass reads the copy, so whatever another thread writes meanwhile, the
// result is that of the values as copied.  Returns false when cancelled.
bool copy_columns(const double* src, index_t rows, int columns, Buffer<double>& dst, int workers,
                  const Context& ctx);

// Counts are 32-bit at the interface; internally they run in 64 bits and are
// clamped, so a list that overflows on every one of 2^31 outer atoms cannot wrap.
inline int clamp_count(std::int64_t n) {
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

}  // namespace contacts
}  // namespace ploxen
