// Run-time choices of the compute layer, made from the CPU and the environment.
#pragma once

namespace ploxen {

enum class SimdPath { scalar, sse2, avx2 };

// The SIMD path of the pair kernels, chosen once per process: the widest one
// the CPU runs, or the one PLOXEN_SIMD names (scalar, sse2, avx2) when the CPU
// runs it.  Every path gives bit-identical results; the variable lets the tests
// visit each of them.
SimdPath simd_path();
const char* simd_path_name(SimdPath path);
bool cpu_has(SimdPath path);

// Threads for one call: PLOXEN_NUM_THREADS when it is a positive number, else
// the CPUs this process may run on.  Read on every call, so a caller can change
// it between calls.
int thread_count();

// PLOXEN_KERNEL=reference sends every routine to its plain loop.  Read on
// every call, so benchmarks and differential tests can compare both kernels
// in one process.
bool reference_forced();

// Reads the variables above once, for the routines the constructing thread
// calls while the snapshot lives.  The Python binding takes one while it
// still holds the interpreter lock: another Python thread may change
// os.environ at any time, and getenv is not safe against that.
class EnvironmentSnapshot {
  public:
    EnvironmentSnapshot();
    ~EnvironmentSnapshot();
    EnvironmentSnapshot(const EnvironmentSnapshot&) = delete;
    EnvironmentSnapshot& operator=(const EnvironmentSnapshot&) = delete;
};

}  // namespace ploxen
