#include "common/dispatch.h"

namespace ploxen {

bool cpu_has(SimdPath path) {
    switch (path) {
        case SimdPath::scalar:
            return true;
        case SimdPath::sse2:
            return __builtin_cpu_supports("sse2");
        case SimdPath::avx2:
            // Every feature named in PLOXEN_AVX2_TARGET.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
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
    }
    return "?";
}

SimdPath widest_simd_path() {
    static const SimdPath path = cpu_has(SimdPath::avx2)   ? SimdPath::avx2
                                 : cpu_has(SimdPath::sse2) ? SimdPath::sse2
                                                           : SimdPath::scalar;
    return path;
}

}  // namespace ploxen
