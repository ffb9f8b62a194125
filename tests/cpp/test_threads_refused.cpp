// When the system refuses the threads a call asks for (no memory left for
// their stacks), the work each would have done by its index still gets done:
// a contact search must not return a partial list as if it were whole.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "contacts/common.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Caps the address space a little above what the process maps now: room for
// small allocations, none for a thread's stack.
bool refuse_new_threads() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return false;
    unsigned long pages = 0;
    const bool read = std::fscanf(f, "%lu", &pages) == 1;
    std::fclose(f);
    if (!read) return false;
    const rlim_t cap =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (192u << 10);
    const rlimit limit{cap, cap};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

constexpr int kNotShown = 5;  // the system could not be made to refuse a thread

// Every item of the slices is visited once, on however many threads started.
int cover_all(int workers, ploxen::contacts::index_t n, bool with_team) {
    std::vector<int> seen(static_cast<std::size_t>(n), 0);
    ploxen::Context ctx;
    ctx.threads = workers;
    if (!refuse_new_threads()) return kNotShown;
    pthread_t probe;
    if (pthread_create(
            &probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
        pthread_join(probe, nullptr);
        return kNotShown;
    }
    ploxen::parallel::Team* team = with_team ? new ploxen::parallel::Team(workers) : nullptr;
    ctx.team = team;
    const bool done = ploxen::contacts::run_slices(
        workers, n, ctx, [&](int, ploxen::contacts::index_t b, ploxen::contacts::index_t e) {
            for (ploxen::contacts::index_t i = b; i < e; ++i) ++seen[static_cast<std::size_t>(i)];
        });
    delete team;
    if (!done) return 2;
    for (int s : seen)
        if (s != 1) return 1;
    return 0;
}

TEST(ThreadsRefused, EverySliceIsDoneOnTheThreadsThatStarted) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's shadow memory needs an unbounded address space";
    for (bool with_team : {false, true}) {
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) std::_Exit(cover_all(8, 100000, with_team));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == kNotShown)
            GTEST_SKIP() << "the system started a thread under the cap";
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << (with_team ? "with the call's team" : "threads per step")
            << ": 1 an item missed or done twice, 2 stopped";
    }
}

}  // namespace
