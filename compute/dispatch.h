// The SIMD paths this CPU runs.  Which one a call takes is the caller's
// choice, passed in its Context (context.h).
#pragma once

#include "context.h"

namespace ploxen {

const char* simd_path_name(SimdPath path);
bool cpu_has(SimdPath path);

}  // namespace ploxen
