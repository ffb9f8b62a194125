#include "settings.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "../compute/common/dispatch.h"

namespace ploxen_binding {

namespace {

ploxen::SimdPath simd_from_environment() {
    const char* want = std::getenv("PLOXEN_SIMD");
    if (want != nullptr) {
        for (ploxen::SimdPath p : ploxen::kSimdPaths) {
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
void scan_entries(char** env, const char*& threads, const char*& kernel) {
    threads = kernel = nullptr;
    for (char** entry = env; entry != nullptr && *entry != nullptr; ++entry) {
        const char* e = *entry;
        if (e[0] != 'P' || e[1] != 'L' || std::strncmp(e, "PLOXEN_", 7) != 0) continue;
        if (threads == nullptr && std::strncmp(e + 7, "NUM_THREADS=", 12) == 0) threads = e;
        if (kernel == nullptr && std::strncmp(e + 7, "KERNEL=", 7) == 0) kernel = e;
    }
}

// The entries found by the last scan, and the environment it scanned: a
// change through setenv, putenv or unsetenv (os.environ's) replaces an
// entry, adds or removes one, or moves the array, so an unchanged array of
// pointers is an unchanged environment, except for an entry edited where it
// lies, which the two entries found are checked against.  Comparing the
// pointers touches one array; the scan touches every variable's text, which
// costs a small call a tenth of its time.  (Under the interpreter lock, as
// every caller of call_context.)
struct EnvironmentSeen {
    std::vector<char*> entries;
    const char* threads = nullptr;  // the entry "PLOXEN_NUM_THREADS=...", or nullptr
    const char* kernel = nullptr;   // the entry "PLOXEN_KERNEL=...", or nullptr
};

bool still(const char* entry, const char* prefix, size_t n) {
    return entry == nullptr || std::strncmp(entry, prefix, n) == 0;
}

void scan_environment(const char*& threads, const char*& kernel) {
    static EnvironmentSeen* seen = new EnvironmentSeen;  // never destroyed
    char** env = environ;
    size_t n = 0;
    while (env != nullptr && env[n] != nullptr) ++n;
    const bool same = n == seen->entries.size() &&
                      (n == 0 || std::memcmp(env, seen->entries.data(), n * sizeof(char*)) == 0) &&
                      still(seen->threads, "PLOXEN_NUM_THREADS=", 19) &&
                      still(seen->kernel, "PLOXEN_KERNEL=", 14);
    if (!same) {
        scan_entries(env, seen->threads, seen->kernel);
        seen->entries.assign(env, env + n);
    }
    threads = seen->threads != nullptr ? seen->threads + 19 : nullptr;
    kernel = seen->kernel != nullptr ? seen->kernel + 14 : nullptr;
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
