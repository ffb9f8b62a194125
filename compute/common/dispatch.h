// The SIMD paths this CPU runs.  Which one a call takes is the caller's
// choice, passed in its Context (context.h).
#pragma once

#include "common/context.h"

// The instruction sets that code of the avx2 path may use, as the argument of
// __attribute__((target(...))) for every kernel of that path; cpu_has
// (SimdPath::avx2) checks each of them.
#define PLOXEN_AVX2_TARGET "avx2,popcnt"
// The same for the avx512 path (cpu_has(SimdPath::avx512) checks each, and
// the avx2 path's features, which the contact search takes on this path).
#define PLOXEN_AVX512_TARGET "avx512f,avx2,popcnt"

namespace ploxen {

// Every path, narrowest first: the names PLOXEN_SIMD accepts.
constexpr SimdPath kSimdPaths[] = {SimdPath::scalar, SimdPath::sse2, SimdPath::avx2,
                                   SimdPath::avx512};

const char* simd_path_name(SimdPath path);
bool cpu_has(SimdPath path);

}  // namespace ploxen
