#include "settings.h"

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "../compute/dispatch.h"

namespace ploxen_binding {

namespace {

ploxen::SimdPath simd_from_environment() {
    const char* want = std::getenv("PLOXEN_SIMD");
    if (want != nullptr) {
        for (ploxen::SimdPath p :
             {ploxen::SimdPath::scalar, ploxen::SimdPath::sse2, ploxen::SimdPath::avx2}) {
            if (std::strcmp(want, ploxen::simd_path_name(p)) == 0 && ploxen::cpu_has(p)) return p;
        }
    }
    return ploxen::widest_simd_path();
}

int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n >= 1) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n >= 1 ? static_cast<int>(n) : 1;
}

int threads_from_environment() {
    const char* env = std::getenv("PLOXEN_NUM_THREADS");
    if (env != nullptr) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1) return n > 1024 ? 1024 : static_cast<int>(n);
    }
    static const int cpus = usable_cpus();
    return cpus;
}

}  // namespace

ploxen::Context call_context() {
    static const ploxen::SimdPath simd = simd_from_environment();
    ploxen::Context ctx;
    ctx.simd = simd;
    ctx.threads = threads_from_environment();
    const char* kernel = std::getenv("PLOXEN_KERNEL");
    ctx.reference = kernel != nullptr && std::strcmp(kernel, "reference") == 0;
    return ctx;
}

}  // namespace ploxen_binding
