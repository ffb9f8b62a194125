#include "settings.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "../compute/common/dispatch.h"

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

// PLOXEN_NUM_THREADS and PLOXEN_KERNEL in one pass over the environment, as
// getenv would find them (the first entry of a name wins): two getenv calls
// cost a third of a small call.
void scan_environment(const char*& threads, const char*& kernel) {
    threads = kernel = nullptr;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* e = *entry;
        if (e[0] != 'P' || e[1] != 'L' || std::strncmp(e, "PLOXEN_", 7) != 0) continue;
        if (threads == nullptr && std::strncmp(e + 7, "NUM_THREADS=", 12) == 0) threads = e + 19;
        if (kernel == nullptr && std::strncmp(e + 7, "KERNEL=", 7) == 0) kernel = e + 14;
    }
}

int threads_from(const char* env) {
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
    const char *threads, *kernel;
    scan_environment(threads, kernel);
    ploxen::Context ctx;
    ctx.simd = simd;
    ctx.threads = threads_from(threads);
    ctx.reference = kernel != nullptr && std::strcmp(kernel, "reference") == 0;
    return ctx;
}

}  // namespace ploxen_binding
