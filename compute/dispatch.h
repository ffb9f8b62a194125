// The SIMD paths this CPU runs.  Which one a call takes is the caller's
// choice, passed in its Context (context.h).
#pragma once

#include "context.h"

// The target of the functions compiled for AVX2; the build defines it from
// compile-flags.txt, the one place that names it.
#ifndef PLOXEN_TARGET_AVX2
#error "PLOXEN_TARGET_AVX2 is defined by the build (compile-flags.txt)"
#endif
#define PLOXEN_AVX2_TARGET __attribute__((target(PLOXEN_TARGET_AVX2)))

namespace ploxen {

const char* simd_path_name(SimdPath path);
bool cpu_has(SimdPath path);

}  // namespace ploxen
