#include "common.h"

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace ploxen {
namespace contacts {

const char kOverflowText1[] = "Program error(find_contact_atoms):    insufficient dimension";
const char kOverflowText2[] = "napir exceeded maxpair!";

void write_overflow_line(const char* text) {
    char line[128];
    const std::size_t len = std::strlen(text);
    line[0] = ' ';
    std::memcpy(line + 1, text, len);
    line[len + 1] = '\n';
    const std::size_t total = len + 2;
    // One call carries the whole line; a pipe or terminal takes it at once.
    // Retry only what an interrupted or partial write left over.
    std::size_t done = 0;
    while (done < total) {
        const ssize_t w = ::write(1, line + done, total - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report a closed stdout; the call still succeeds
        }
        done += static_cast<std::size_t>(w);
    }
}

bool copy_columns(const double* src, index_t rows, int columns, Buffer<double>& dst, int workers,
                  const Context& ctx) {
    dst.resize(static_cast<std::size_t>(rows * columns));
    double* out = dst.data();
    // Each value by one 8-byte load: memcpy may move bytes in pieces that
    // straddle values, and a value that another thread writes meanwhile would
    // then arrive as a mix of its old and new bytes.
    static_assert(sizeof(double) == sizeof(std::uint64_t), "doubles of 8 bytes");
    const std::uint64_t* from = reinterpret_cast<const std::uint64_t*>(src);
    std::uint64_t* to = reinterpret_cast<std::uint64_t*>(out);
    return run_slices(workers, rows * columns, ctx, [&](int, index_t b, index_t e) {
        for (index_t i = b; i < e; ++i) to[i] = __atomic_load_n(from + i, __ATOMIC_RELAXED);
    });
}

}  // namespace contacts
}  // namespace ploxen

#include "kernels.h"

namespace ploxen {
namespace contacts {

// Below some 16k pair tests the plain loop takes microseconds and a grid
// would only add its set-up; eight cells is the least grid that prunes.  A
// thread costs some tens of microseconds to start, as much as scanning a few
// thousand atoms: a thread per 8192 outer atoms (16384 rows to sort) at most.
// Kept hits: 100 MB of them at most.  Scanning a row again costs about as
// much as keeping its hits below some 10^6 atoms, a tenth more at 10^7, where
// a copy of every pair would add half the size of the result to the peak.
// Testing each pair once halves a small call's candidates, but orders its
// pairs by two passes over all rows, whose random accesses leave the caches
// past some 10^4 atoms.
const GridPolicy kProductionPolicy = {16384.0, 8, -1, 512, 2048, 4096, std::int64_t(1) << 23, 8192};
// Tiny chunks, a thread per atom and few kept hits, so that small sets
// reach every path.
const GridPolicy kAlwaysGrid = {0.0, 1, -1, 4, 1, 1, 64, index_t(1) << 30};

GridPolicy production_policy(const Context& ctx) {
    GridPolicy p = kProductionPolicy;
    p.simd = static_cast<int>(ctx.simd);
    return p;
}

}  // namespace contacts
}  // namespace ploxen
