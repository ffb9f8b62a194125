// The call's team of threads: every step runs each of its workers exactly
// once, whatever its width, and an exception of one worker reaches the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "common/team.h"

namespace {

using ploxen::parallel::Team;

TEST(Team, EveryWorkerOfEveryStepRunsOnce) {
    Team team(4);
    ASSERT_GE(team.size(), 1);
    for (int step = 0; step < 300; ++step) {
        const int workers = 1 + step % (team.size() + 3);  // some wider than the team
        std::vector<std::atomic<int>> ran(static_cast<std::size_t>(workers));
        for (auto& r : ran) r.store(0);
        team.run(workers, [&](int w) { ran[static_cast<std::size_t>(w)].fetch_add(1); });
        for (int w = 0; w < workers; ++w)
            ASSERT_EQ(ran[static_cast<std::size_t>(w)].load(), 1) << "step " << step << " w " << w;
    }
}

TEST(Team, StepInsideAStepRunsCompletely) {
    Team team(3);
    std::atomic<int> inner(0);
    team.run(team.size(), [&](int w) {
        if (w == 0) team.run(3, [&](int) { inner.fetch_add(1); });
    });
    EXPECT_EQ(inner.load(), 3);
}

TEST(Team, AWorkersExceptionReachesTheCallerAndTheTeamGoesOn) {
    Team team(4);
    const int workers = team.size();
    EXPECT_THROW(team.run(workers,
                          [&](int w) {
                              if (w == workers - 1) throw std::bad_alloc();
                          }),
                 std::bad_alloc);
    std::atomic<int> ran(0);
    team.run(workers, [&](int) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), workers);
}

}  // namespace
