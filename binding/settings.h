// The compute layer's settings for one call, taken from the environment
// while the interpreter lock is held: os.environ may change in another
// thread at any time, and getenv is not safe against that.
#pragma once

#include "../compute/common/context.h"

namespace ploxen_binding {

// PLOXEN_NUM_THREADS (a positive number; default: the CPUs the process may
// run on, counted once) and PLOXEN_KERNEL=reference, read on every call;
// PLOXEN_SIMD (a name of simd_path_name, if the CPU runs it), read once.
ploxen::Context call_context();

}  // namespace ploxen_binding
