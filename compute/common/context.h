// What a compute routine may know of its caller beyond its arguments: the
// threads and SIMD path it may use, whether to run the plain loops, and a
// flag that asks it to stop early.  The caller fills it in; the compute layer
// reads nothing of the process's environment itself.
#pragma once

#include <atomic>

namespace ploxen {

namespace parallel {
class Team;
}

enum class SimdPath { scalar, sse2, avx2, avx512 };

// The widest SIMD path this CPU runs (from the CPU alone).
SimdPath widest_simd_path();

struct Context {
    int threads = 1;                           // most threads the call may use
    bool reference = false;                    // run the plain loops instead of the fast kernels
    SimdPath simd = widest_simd_path();        // every path gives bit-identical results
    const std::atomic<int>* cancel = nullptr;  // non-zero: the caller abandons the call
    // Threads a compute routine started for its own steps (team.h); the
    // caller leaves it empty.
    const parallel::Team* team = nullptr;

    // Polled by long kernels at a coarse grain.  Once it is true the routine
    // may return at any point: its outputs are then unspecified and the
    // caller discards them.
    bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

}  // namespace ploxen
