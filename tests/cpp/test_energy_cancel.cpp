// The cancel flag of the energy routines: a call that would run for minutes
// returns promptly once the flag is set, on the plain loops and on the tile
// kernels with one or several workers (a worker that leaves must not leave
// another waiting for its tiles).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "energy_test_support.h"
#include "ploxen.h"

namespace {

using energy_test::System;

// 200000 atoms: 2e10 pairs.
constexpr int kAtoms = 200000;

// Random atoms (no spacing: the arithmetic does not matter here), two bonds
// and two restraints.
System big_system() {
    System s;
    s.natm = kAtoms;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.0, 130.0);
    s.cc.resize(3 * static_cast<std::size_t>(kAtoms));
    for (double& v : s.cc) v = u(rng);
    s.q.assign(kAtoms, 0.25);
    s.ibnd0 = {0, 1};
    s.jbnd0 = {1, 2};
    s.ibnd1 = {1, 2};
    s.jbnd1 = {2, 3};
    s.rbnd = {1.5, 1.5};
    s.nbnd = 2;
    s.ifix0 = {0, 4};
    s.ifix1 = {1, 5};
    s.ccfix.assign(6, 0.0);
    s.nfix = 2;
    s.fb = 1.0;
    s.fnb1 = 0.75;
    s.fnb2 = 0.5;
    s.fz = 0.1;
    s.fix = 1.0;
    s.fx = 1.0;
    return s;
}

struct Setting {
    const char* name;
    bool reference;
    int threads;
    bool set_before;  // else raised from another thread mid-call
};

const Setting kSettings[] = {
    {"plain_loop_set_before", true, 1, true},
    {"kernels_1_thread_set_before", false, 1, true},
    {"kernels_1_thread_mid_call", false, 1, false},
    {"kernels_8_threads_mid_call", false, 8, false},
};

class EnergyCancel : public testing::TestWithParam<Setting> {};

INSTANTIATE_TEST_SUITE_P(Settings, EnergyCancel, testing::ValuesIn(kSettings),
                         [](const testing::TestParamInfo<Setting>& p) {
                             return std::string(p.param.name);
                         });

TEST_P(EnergyCancel, ReturnsPromptly) {
    const Setting& set = GetParam();
    const System s = big_system();
    std::vector<double> de(3 * static_cast<std::size_t>(kAtoms));
    const int ndim = 3;
    for (int routine = 0; routine < 4; ++routine) {
        std::atomic<int> flag(set.set_before ? 1 : 0);
        ploxen::Context ctx;
        ctx.cancel = &flag;
        ctx.reference = set.reference;
        ctx.threads = set.threads;
        std::thread raiser;
        if (!set.set_before) {
            raiser = std::thread([&flag] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                flag.store(1);
            });
        }
        double e = 0.0;
        const auto t0 = std::chrono::steady_clock::now();
        switch (routine) {
            case 0:
                ploxen::flatten_func(s.cc.data(), s.ibnd1.data(), s.jbnd1.data(), s.rbnd.data(),
                                     s.ifix1.data(), s.ccfix.data(), s.fb, s.fnb1, s.fnb2, s.fz,
                                     s.fix, e, s.natm, ndim, s.nbnd, s.nfix, ctx);
                break;
            case 1:
                ploxen::flatten_func_grad(s.cc.data(), s.ibnd1.data(), s.jbnd1.data(),
                                          s.rbnd.data(), s.ifix1.data(), s.ccfix.data(), s.fb,
                                          s.fnb1, s.fnb2, s.fz, s.fix, e, de.data(), s.natm, ndim,
                                          s.nbnd, s.nfix, ctx);
                break;
            case 2:
                ploxen::hb_func(s.cc.data(), s.q.data(), s.ibnd0.data(), s.jbnd0.data(),
                                s.rbnd.data(), s.ifix0.data(), s.ccfix.data(), s.fb, s.fx, e,
                                s.natm, ndim, s.nfix, s.nbnd, ctx);
                break;
            default:
                ploxen::hb_func_grad(s.cc.data(), s.q.data(), s.ibnd0.data(), s.jbnd0.data(),
                                     s.rbnd.data(), s.ifix0.data(), s.ccfix.data(), s.fb, s.fx, e,
                                     de.data(), s.natm, ndim, s.nfix, s.nbnd, ctx);
                break;
        }
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (raiser.joinable()) raiser.join();
        // Uncancelled, each call runs for 3 s (8 threads here) to a minute;
        // cancelled, it sets up and stops within a tile, well within the
        // bound even in sanitizer builds.
        EXPECT_LT(secs, 1.0) << "routine " << routine;
    }
}

}  // namespace
