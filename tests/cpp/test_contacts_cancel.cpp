// The cancel flag: a contact call that would scan for minutes returns at once
// when the flag is set, and writes no overflow line after seeing it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "contacts/cell_grid.h"
#include "test_contacts_support.h"

namespace {

using namespace contacts_testing;

// n atoms on one point: every kernel then meets n*n/2 candidate pairs or more
// (one cell, or the plain loop), which takes tens of seconds at this size.
constexpr int kAtoms = 200000;

struct CancelCase {
    const char* what;
    // Runs the call on a shared point set with the given context.
    std::function<void(Kernel, const Coords&, const ploxen::Context&)> call;
};

ploxen::contacts::GridPolicy policy_of(Kernel k) {
    return grid_policy(k);
}

const CancelCase kCases[] = {
    {"find_contact_atoms",
     [](Kernel k, const Coords& c, const ploxen::Context& ctx) {
         std::vector<int> iatm(c.natm);
         int n = 0;
         if (k == Kernel::reference)
             ploxen::reference::find_contact_atoms(c.data(), c.data(), 0.0, 1.0, n, iatm.data(), 3,
                                                   c.natm, c.natm, ctx);
         else if (k == Kernel::production)
             ploxen::find_contact_atoms(c.data(), c.data(), 0.0, 1.0, n, iatm.data(), 3, c.natm,
                                        c.natm, ctx);
         else
             EXPECT_TRUE(ploxen::contacts::grid_find_contact_atoms(
                 c.data(), c.data(), 0.0, 1.0, n, iatm.data(), c.natm, c.natm, policy_of(k), ctx));
     }},
    {"find_contact_atoms0",
     [](Kernel k, const Coords& c, const ploxen::Context& ctx) {
         // A window no pair reaches: every pair tested, nothing stored.
         std::vector<int> iatm(16), jatm(16);
         std::vector<double> rij(16);
         int n = 0;
         if (k == Kernel::reference)
             ploxen::reference::find_contact_atoms0(c.data(), c.data(), 1.0, 2.0, 0, n, iatm.data(),
                                                    jatm.data(), rij.data(), 3, c.natm, c.natm,
                                                    ctx);
         else if (k == Kernel::production)
             ploxen::find_contact_atoms0(c.data(), c.data(), 1.0, 2.0, 0, n, iatm.data(),
                                         jatm.data(), rij.data(), 3, c.natm, c.natm, ctx);
         else
             EXPECT_TRUE(ploxen::contacts::grid_find_contact_atoms0(
                 c.data(), c.data(), 1.0, 2.0, 0, n, iatm.data(), jatm.data(), rij.data(), c.natm,
                 c.natm, policy_of(k), ctx));
     }},
    {"find_contact_atoms1",
     [](Kernel k, const Coords& c, const ploxen::Context& ctx) {
         // Every pair in contact: the list overflows on nearly every atom.
         std::vector<double> rad(c.natm, 1.0);
         std::vector<int> iatm(10 * c.natm), jatm(10 * c.natm);
         int n = 0;
         if (k == Kernel::reference)
             ploxen::reference::find_contact_atoms1(c.data(), rad.data(), 1.0, n, iatm.data(),
                                                    jatm.data(), 3, c.natm, ctx);
         else if (k == Kernel::production)
             ploxen::find_contact_atoms1(c.data(), rad.data(), 1.0, n, iatm.data(), jatm.data(), 3,
                                         c.natm, ctx);
         else
             EXPECT_TRUE(ploxen::contacts::grid_find_contact_atoms1(c.data(), rad.data(), 1.0, n,
                                                                    iatm.data(), jatm.data(),
                                                                    c.natm, policy_of(k), ctx));
     }},
    {"find_contact_atoms2",
     [](Kernel k, const Coords& c, const ploxen::Context& ctx) {
         std::vector<int> iatm(10 * c.natm), jatm(10 * c.natm);
         std::vector<double> rij(10 * c.natm);
         int n = 0;
         if (k == Kernel::reference)
             ploxen::reference::find_contact_atoms2(c.data(), 0.0, 1.0, 0, n, iatm.data(),
                                                    jatm.data(), rij.data(), c.natm, 3, ctx);
         else if (k == Kernel::production)
             ploxen::find_contact_atoms2(c.data(), 0.0, 1.0, 0, n, iatm.data(), jatm.data(),
                                         rij.data(), c.natm, 3, ctx);
         else
             EXPECT_TRUE(ploxen::contacts::grid_find_contact_atoms2(
                 c.data(), 0.0, 1.0, 0, n, iatm.data(), jatm.data(), rij.data(), c.natm,
                 policy_of(k), ctx));
     }},
};

class ContactCancel : public testing::TestWithParam<Kernel> {};

INSTANTIATE_TEST_SUITE_P(Kernels, ContactCancel,
                         testing::Values(Kernel::reference, Kernel::production, Kernel::grid,
                                         Kernel::grid_scalar, Kernel::grid_full_scan),
                         [](const testing::TestParamInfo<Kernel>& p) {
                             return std::string(kernel_name(p.param));
                         });

TEST_P(ContactCancel, SetFlagReturnsPromptlyWithoutLines) {
    Coords c;
    c.natm = kAtoms;
    c.v.assign(3 * static_cast<std::size_t>(kAtoms), 1.5);
    std::atomic<int> flag(1);
    ploxen::Context ctx;
    ctx.cancel = &flag;
    ctx.reference = GetParam() == Kernel::reference;
    for (const CancelCase& k : kCases) {
        testing::internal::CaptureStdout();
        const auto t0 = std::chrono::steady_clock::now();
        k.call(GetParam(), c, ctx);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string out = testing::internal::GetCapturedStdout();
        // Uncancelled, each call runs for tens of seconds; cancelled, it only
        // sets up.  The bound is loose enough for sanitizer builds.
        EXPECT_LT(s, 3.0) << k.what;
        EXPECT_EQ(out, "") << k.what;
    }
}

// The grid's phases before any pair (finding the cell range, keying,
// sorting, copying into cell order) poll the flag too: a build that sees it
// set leaves the grid as it was, here the grid of a small earlier build.
TEST(ContactCancel, GridBuildStopsBeforeSorting) {
    using ploxen::contacts::CellGrid;
    auto points = [](int n) {
        Coords c;
        c.natm = n;
        for (int i = 0; i < 3 * n; ++i) c.v.push_back(0.37 * (i % 1013) + 0.001 * i);
        return c;
    };
    const Coords small = points(1000), large = points(300000);
    for (int threads : {1, 4}) {
        CellGrid grid;
        ASSERT_TRUE(grid.build(small.data(), small.natm, nullptr, 4.0, threads, ploxen::Context()));
        ASSERT_EQ(grid.size(), small.natm);
        std::atomic<int> flag(1);
        ploxen::Context ctx;
        ctx.cancel = &flag;
        grid.build(large.data(), large.natm, nullptr, 4.0, threads, ctx);
        EXPECT_EQ(grid.size(), small.natm) << threads;
        ploxen::contacts::SortedAtoms other;
        grid.sort_other(large.data(), large.natm, threads, ctx, other);
        EXPECT_EQ(other.size, 0) << threads;
    }
}

}  // namespace
