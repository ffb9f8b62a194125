/*
 * Settles how calls run: which SIMD path, how many threads, and whether the reference loops are
 * forced. The SIMD path is chosen once per process and then kept. The other two are read from the
 * environment at each query, unless an EnvironmentSnapshot is in force on the asking thread; then
 * its stored values answer, so later changes to the environment do not show.
 */
#include "dispatch.h"

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>

namespace ploxen {

bool cpu_has(SimdPath path) {
    switch (path) {
        case SimdPath::scalar:
            return true;
        case SimdPath::sse2:
            return __builtin_cpu_supports("sse2");
        case SimdPath::avx2:
            return __builtin_cpu_supports("avx2");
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

static SimdPath choose_simd_path() {
    const char* want = std::getenv("PLOXEN_SIMD");
    if (want != nullptr) {
        // A name that is unknown, or that this CPU cannot run, is ignored and the widest available
        // path is taken.
        for (SimdPath p : {SimdPath::scalar, SimdPath::sse2, SimdPath::avx2}) {
            if (std::strcmp(want, simd_path_name(p)) == 0 && cpu_has(p)) return p;
        }
    }
    if (cpu_has(SimdPath::avx2)) return SimdPath::avx2;
    if (cpu_has(SimdPath::sse2)) return SimdPath::sse2;
    return SimdPath::scalar;
}

SimdPath simd_path() {
    static const SimdPath path = choose_simd_path();
    return path;
}

namespace {

struct Settings {
    bool taken = false;
    int threads = 1;
    bool reference = false;
};
// Held per thread, so a snapshot taken on one thread does not answer queries made on another.
thread_local Settings snapshot;

int threads_from_environment() {
    const char* env = std::getenv("PLOXEN_NUM_THREADS");
    if (env != nullptr) {
        char* end = nullptr;
        long n = std::strtol(env, &end, 10);
        // The whole string must be a number of at least 1: "8" is taken, "8x" and "0" fall
        // through, and 5000 becomes 1024.
        if (end != env && *end == '\0' && n >= 1) return n > 1024 ? 1024 : static_cast<int>(n);
    }
    // The affinity mask counts the CPUs the caller may run on, which can be fewer than the machine
    // has.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n >= 1) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n >= 1 ? static_cast<int>(n) : 1;
}

bool reference_from_environment() {
    const char* env = std::getenv("PLOXEN_KERNEL");
    return env != nullptr && std::strcmp(env, "reference") == 0;
}

}  // namespace

int thread_count() {
    return snapshot.taken ? snapshot.threads : threads_from_environment();
}

bool reference_forced() {
    return snapshot.taken ? snapshot.reference : reference_from_environment();
}

EnvironmentSnapshot::EnvironmentSnapshot() {
    simd_path();  // its one reading of PLOXEN_SIMD happens here, if not before
    snapshot.threads = threads_from_environment();
    snapshot.reference = reference_from_environment();
    snapshot.taken = true;
}

EnvironmentSnapshot::~EnvironmentSnapshot() {
    snapshot.taken = false;
}

}  // namespace ploxen
