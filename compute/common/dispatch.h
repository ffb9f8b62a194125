// The SIMD paths this CPU runs.  Which one a call takes is the caller's
// choice, passed in its Context (context.h).
#pragma once

#include "common/context.h"

// The instruction sets that code of the avx2 path may use, as the argument of
// __attribute__((target(...))) for every kernel of that path; cpu_has
// (SimdPath::avx2) checks each of them.
#define PLOXEN_AVX2_TARGET "avx2,popcnt"

namespace ploxen {

const char* simd_path_name(SimdPath path);
bool cpu_has(SimdPath path);

}  // namespace ploxen
