#include "common/dispatch.h"

#include <cpuid.h>

namespace ploxen {

namespace {

// The CPU's features read with CPUID itself, not __builtin_cpu_supports:
// that builtin reads a table which the compiler's runtime fills in, and the
// runtime of the wheels' compiler (Zig's clang) leaves it empty, so it would
// answer no to everything.
struct CpuFeatures {
    bool sse2 = false, popcnt = false, avx2 = false, avx512f = false;
};

CpuFeatures read_cpu_features() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    f.sse2 = (d & bit_SSE2) != 0;
    f.popcnt = (c & bit_POPCNT) != 0;
    // AVX2 needs the CPU's support and the system's: the system saves the
    // ymm registers (XCR0 bits 1 and 2, read with xgetbv where OSXSAVE says
    // the instruction is allowed).
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return f;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 6u) != 6u) return f;
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = (b & bit_AVX2) != 0;
    // AVX-512 likewise: the system saves the opmask registers and both
    // halves of the zmm registers (XCR0 bits 5, 6 and 7).
    f.avx512f = (b & bit_AVX512F) != 0 && (xcr0_lo & 0xe0u) == 0xe0u;
    return f;
}

const CpuFeatures& cpu_features() {
    static const CpuFeatures f = read_cpu_features();
    return f;
}

}  // namespace

bool cpu_has(SimdPath path) {
    switch (path) {
        case SimdPath::scalar:
            return true;
        case SimdPath::sse2:
            return cpu_features().sse2;
        case SimdPath::avx2:
            // Every feature named in PLOXEN_AVX2_TARGET.
            return cpu_features().avx2 && cpu_features().popcnt;
        case SimdPath::avx512:
            // Every feature named in PLOXEN_AVX512_TARGET.
            return cpu_features().avx512f && cpu_has(SimdPath::avx2);
    }
    return false;
}

const char* simd_path_name(SimdPath path) {
    switch (path) {
        case SimdPath::scalar:
            return "scalar";
        case SimdPath::sse2:
            return "sse2";
        case SimdPath::avx2:
            return "avx2";
        case SimdPath::avx512:
            return "avx512";
    }
    return "?";
}

SimdPath widest_simd_path() {
    static const SimdPath path = [] {
        SimdPath widest = SimdPath::scalar;
        for (SimdPath p : kSimdPaths) {
            if (cpu_has(p)) widest = p;
        }
        return widest;
    }();
    return path;
}

}  // namespace ploxen
