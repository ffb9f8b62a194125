// The grid kernels against the plain loops where the hashed grid, the
// cell-order traversal and the threads could go wrong: atoms in random order,
// far outliers, one crowded cell, lattice points on cell faces, huge and
// unbounded windows; each with lists that overflow, on 1, 2, 3 and 8 threads
// (tiny chunks, so every thread gets work), the SIMD and the scalar path.
// Equality is exact, the overflow lines on standard output included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "contacts/cell_grid.h"
#include "test_contacts_support.h"

namespace {

using namespace contacts_testing;

const double kInf = std::numeric_limits<double>::infinity();

Coords from_points(const std::vector<std::array<double, 3>>& p) {
    Coords c;
    c.natm = static_cast<int>(p.size());
    c.v.resize(3 * p.size());
    for (std::size_t i = 0; i < p.size(); ++i)
        for (int k = 0; k < 3; ++k) c.v[i + k * p.size()] = p[i][k];
    return c;
}

using Points = std::vector<std::array<double, 3>>;

// n atoms at 0.1 per cubic angstrom, in random order.
Points uniform(unsigned seed, int n) {
    std::mt19937_64 g(seed);
    const double side = std::cbrt(n / 0.1);
    std::uniform_real_distribution<double> u(0.0, side);
    Points p(static_cast<std::size_t>(n));
    for (auto& q : p) q = {u(g), u(g), u(g)};
    return p;
}

Points with_far_atom(unsigned seed, int n) {
    Points p = uniform(seed, n);
    p[p.size() / 3] = {1e300, -2.0, 5.0};
    p[p.size() / 2] = {3.0, -1e300, 1e300};
    return p;
}

// 2 % of the atoms in a cluster 1e5 A away (beyond the grid's unclamped
// range only for its far corner), 1 % in one at 1e9 A.
Points with_far_clusters(unsigned seed, int n) {
    Points p = uniform(seed, n);
    std::mt19937_64 g(seed + 7);
    std::uniform_real_distribution<double> u(0.0, 6.0);
    for (std::size_t i = 0; i < p.size(); i += 50) p[i] = {1e5 + u(g), 1e5 + u(g), u(g)};
    for (std::size_t i = 25; i < p.size(); i += 100) p[i] = {u(g), -1e9 + u(g), u(g)};
    return p;
}

// Every `every`-th atom parked 10^e A away on all three axes: a sparse copy
// of the same geometry, far from the rest.
template <int e, int every>
Points parked(unsigned seed, int n) {
    Points p = uniform(seed, n);
    const double d = std::pow(10.0, e);
    for (std::size_t i = 0; i < p.size(); i += every)
        for (double& v : p[i]) v += d;
    return p;
}

// Atoms in the rim of every box a grid level may take (whole cells of 5 A
// at 2^19 - 4, 3/4, 1/2 and 3/8 of 2^19 cells from the median, plus one):
// no level can keep clear of them, so the grid falls back to clamping.
Points rims(unsigned seed, int n) {
    Points p = uniform(seed, n - 4);
    std::vector<double> x;
    for (const auto& q : p) x.push_back(q[0]);
    std::nth_element(x.begin(), x.begin() + x.size() / 2, x.end());
    const double half = double(1 << 19);
    for (double b : {half - 4.0, 0.75 * half, 0.5 * half, 0.375 * half})
        p.push_back({x[x.size() / 2] + (b + 1.0) * 5.0 * (1.0 + 1e-6), 3.0, 3.0});
    std::shuffle(p.begin(), p.end(), std::mt19937_64(seed));
    return p;
}

// Every atom within 0.3 A of the origin: one cell, every pair in range.
Points one_cell(unsigned seed, int n) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    Points p(static_cast<std::size_t>(n));
    for (auto& q : p) q = {u(g), u(g), u(g)};
    return p;
}

// A unit lattice, shuffled: with a window of [1, 1) or [0, 1) many pairs lie
// exactly on the bounds, and atoms on the faces of cells one unit wide.
Points lattice(unsigned seed, int n) {
    const int side = static_cast<int>(std::ceil(std::cbrt(n)));
    Points p;
    for (int i = 0; i < n; ++i)
        p.push_back({double(i % side), double((i / side) % side), double(i / (side * side))});
    std::mt19937_64 g(seed);
    std::shuffle(p.begin(), p.end(), g);
    return p;
}

struct Input {
    const char* name;
    Points (*make)(unsigned, int);
    int n;
    double rmin, rmax;  // for the window routines
    double margin;      // for find_contact_atoms1
    bool overflows;     // both single-set lists overflow
};

// Windows wide enough that the single-set lists of 10 per atom overflow.
const Input kInputs[] = {
    {"random order", uniform, 700, 0.0, 5.0, 2.0, true},
    {"two far atoms", with_far_atom, 700, 1.0, 4.5, 2.0, true},
    {"far clusters", with_far_clusters, 700, 0.0, 5.0, 2.0, true},
    {"one crowded cell", one_cell, 120, 0.0, 1.0, 1.0, true},
    {"lattice on cell faces", lattice, 512, 1.0, 2.1, 0.45, true},
    {"lattice, window below one spacing", lattice, 512, 0.0, 1.0, 0.25, false},
    {"1 % parked 1e5 A away", parked<5, 100>, 700, 0.0, 5.0, 2.0, true},
    {"1 % parked 1e7 A away", parked<7, 100>, 700, 0.0, 5.0, 2.0, true},
    {"10 % parked 1e12 A away", parked<12, 10>, 700, 0.0, 5.0, 2.0, true},
    {"10 % parked 1e300 A away", parked<300, 10>, 700, 1.0, 4.5, 2.0, true},
    {"atoms in the rim of every box", rims, 700, 0.0, 5.0, 2.0, true},
    {"huge window", uniform, 200, 0.0, 1e200, 1.0, false},
    {"unbounded window", uniform, 200, 2.0, kInf, 1.0, false},
};

const int kThreads[] = {1, 2, 3, 8};
const Kernel kKernels[] = {Kernel::grid, Kernel::grid_scalar};

std::string label(const Input& in, Kernel k, int threads) {
    return std::string(in.name) + ", " + kernel_name(k) + ", " + std::to_string(threads) +
           " threads";
}

TEST(ContactsRobust, SingleSetRoutinesMatchThePlainLoops) {
    for (const Input& in : kInputs) {
        const Coords c = from_points(in.make(11, in.n));
        std::vector<double> rad(static_cast<std::size_t>(in.n));
        for (int i = 0; i < in.n; ++i) rad[i] = 1.5 + 0.1 * (i % 5);
        if (in.rmax < 2.0)  // the small sets: radii to match their spacing
            for (double& r : rad) r *= 0.4 * in.rmax;
        const Result want2 = run_fca2(Kernel::reference, c, in.rmin, in.rmax, 0);
        const Result want1 = run_fca1(Kernel::reference, c, rad, in.margin);
        if (in.overflows) {  // the fixture shows what it is meant to
            EXPECT_NE(want2.out, "") << in.name;
            EXPECT_NE(want1.out, "") << in.name;
        }
        for (Kernel k : kKernels) {
            for (int t : kThreads) {
                const std::string what = label(in, k, t);
                expect_same(want2, run_fca2(k, c, in.rmin, in.rmax, 0, kIntFill, double_fill(), t),
                            "find_contact_atoms2, " + what);
                expect_same(want1, run_fca1(k, c, rad, in.margin, kIntFill, t),
                            "find_contact_atoms1, " + what);
            }
        }
    }
}

TEST(ContactsRobust, TwoSetRoutinesMatchThePlainLoops) {
    for (const Input& in : kInputs) {
        const Coords c1 = from_points(in.make(21, in.n));
        const Coords c2 = from_points(in.make(22, in.n - in.n / 7));
        const Result want0 = run_fca0(Kernel::reference, c1, c2, in.rmin, in.rmax, 1);
        const Result want = run_fca(Kernel::reference, c1, c2, in.rmin, in.rmax);
        for (Kernel k : kKernels) {
            for (int t : kThreads) {
                const std::string what = label(in, k, t);
                expect_same(want0,
                            run_fca0(k, c1, c2, in.rmin, in.rmax, 1, kIntFill, double_fill(), t),
                            "find_contact_atoms0, " + what);
                expect_same(want, run_fca(k, c1, c2, in.rmin, in.rmax, kIntFill, t),
                            "find_contact_atoms, " + what);
            }
        }
    }
}

// The fixtures show what they are meant to: parked atoms get a level of
// their own, atoms in every rim leave one clamped level.
TEST(ContactsRobust, ParkedAtomsFormALevelOfTheirOwn) {
    struct Case {
        Points (*make)(unsigned, int);
        int levels;
    };
    for (const Case& c : {Case{uniform, 1}, Case{parked<5, 100>, 1}, Case{parked<7, 100>, 2},
                          Case{parked<300, 10>, 2}, Case{rims, 1}}) {
        const Coords k = from_points(c.make(61, 700));
        ploxen::contacts::CellGrid g;
        ASSERT_TRUE(g.build(k.data(), k.natm, nullptr, 25.0, 1, ploxen::Context()));
        EXPECT_EQ(g.levels(), c.levels);
        EXPECT_EQ(g.size(), 700);
    }
    // Every tenth of 10^5 atoms parked: the sample of 2048 must not see
    // them more often than they are, or its middle would reach them and
    // the cells would grow to the distance.
    const Coords k = from_points(parked<7, 10>(62, 100000));
    ploxen::contacts::CellGrid g;
    ASSERT_TRUE(g.build(k.data(), k.natm, nullptr, 25.0, 2, ploxen::Context()));
    EXPECT_EQ(g.levels(), 2);
    EXPECT_GT(g.own().cells(), 5000);
}

// Atoms parked in one set only: the other set's atoms near them, or none.
TEST(ContactsRobust, AtomsParkedInOneSetMatchThePlainLoops) {
    const Coords plain = from_points(uniform(51, 600));
    const Coords far7 = from_points(parked<7, 20>(52, 500));
    const Coords far300 = from_points(parked<300, 20>(53, 500));
    const Coords rim = from_points(rims(54, 500));
    for (const Coords* c1 : {&plain, &far7, &far300, &rim}) {
        for (const Coords* c2 : {&plain, &far7, &far300, &rim}) {
            if (c1 == c2) continue;
            const Result want0 = run_fca0(Kernel::reference, *c1, *c2, 0.0, 5.0, 1);
            const Result want = run_fca(Kernel::reference, *c1, *c2, 0.0, 5.0);
            for (int t : {1, 3}) {
                const std::string what = std::to_string(c1->natm) + "/" + std::to_string(c2->natm) +
                                         " atoms, " + std::to_string(t) + " threads";
                expect_same(
                    want0,
                    run_fca0(Kernel::grid, *c1, *c2, 0.0, 5.0, 1, kIntFill, double_fill(), t),
                    "find_contact_atoms0, " + what);
                expect_same(want, run_fca(Kernel::grid, *c1, *c2, 0.0, 5.0, kIntFill, t),
                            "find_contact_atoms, " + what);
            }
        }
    }
}

// find_contact_atoms with windows past both sets' extent, where only the
// atoms that rmin blocks are searched for, and windows just inside it.
TEST(ContactsRobust, FindContactAtomsUnboundedWindows) {
    const Coords c1 = from_points(with_far_clusters(31, 600));
    const Coords c2 = from_points(uniform(32, 500));
    const Coords far2 = [&] {
        Coords f = c2;
        f.v[7] = 1e300;  // an outer atom far from every atom of set 1
        return f;
    }();
    // An outer atom beside set 1's far cluster: only a scan finds its partners.
    const Coords near_cluster = [&] {
        Coords f = c2;
        f.v[9 + f.natm] = -1e9 + 2.0;
        return f;
    }();
    struct Window {
        double rmin, rmax;
    };
    const Window windows[] = {
        {0.0, kInf},  {5.0, kInf}, {5.0, 1e200},  {1e300, kInf}, {2e9, kInf},
        {1e9, 1.1e9}, {0.0, 1e9},  {-3.0, -kInf}, {kInf, kInf},  {1.0, 1.4e9},
    };
    for (const Coords* set2 : {&c2, &far2, &near_cluster}) {
        for (const Window& w : windows) {
            const Result want = run_fca(Kernel::reference, c1, *set2, w.rmin, w.rmax);
            for (Kernel k : kKernels) {
                for (int t : {1, 3}) {
                    expect_same(want, run_fca(k, c1, *set2, w.rmin, w.rmax, kIntFill, t),
                                "window [" + std::to_string(w.rmin) + ", " +
                                    std::to_string(w.rmax) + "), " + kernel_name(k) + ", " +
                                    std::to_string(t) + " threads");
                }
            }
        }
    }
}

// Lists that fill while another thread writes NaN over some atoms' x and
// puts the values back: the rows whose hits did not fit are scanned twice,
// and both scans must see the same coordinates.  Every listed pair is then a
// true pair of the unchanged coordinates, with its exact distance, in scan
// order.
TEST(ContactsRobust, CoordinatesWrittenDuringTheCallGiveTruePairs) {
    const int n = 20000;
    const Coords good = from_points([&] {
        Points p = uniform(41, n);
        for (auto& q : p)
            for (double& v : q) v *= std::cbrt(0.1);  // one atom per cubic angstrom
        return p;
    }());
    Coords c = good;
    std::vector<double> rad(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) rad[i] = 0.8 + 0.05 * (i % 9);
    std::atomic<bool> stop(false);
    std::thread writer([&] {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        while (!stop.load()) {
            for (int pass = 0; pass < 2; ++pass)
                for (int i = 0; i < 3000; ++i) {
                    const double v = pass == 0 ? nan : good.v[i];
                    __atomic_store(&c.v[i], &v, __ATOMIC_RELAXED);
                }
        }
    });
    auto d2 = [&](int i, int j) {
        return ploxen::contacts::dist2(good.v[i], good.v[i + n], good.v[i + 2 * n], good.v[j],
                                       good.v[j + n], good.v[j + 2 * n]);
    };
    for (int call = 0; call < 6; ++call) {
        const int t = 1 + 3 * (call % 2);
        const Result r2 = run_fca2(Kernel::production, c, 0.0, 2.0, 0, kIntFill, 0.0, t);
        ASSERT_GT(r2.count, 10 * n);
        for (int p = 0; p < 10 * n; ++p) {
            const int i = r2.i[p], j = r2.j[p];
            ASSERT_TRUE(i >= 0 && i < j && j < n) << p;
            ASSERT_EQ(r2.r[p], std::sqrt(d2(i, j))) << p;
            ASSERT_LT(r2.r[p], 2.0) << p;
            if (p > 0) {
                ASSERT_TRUE(r2.i[p - 1] < i || (r2.i[p - 1] == i && r2.j[p - 1] < j)) << p;
            }
        }
        const Result r1 = run_fca1(Kernel::production, c, rad, 1.0, kIntFill, t);
        ASSERT_GT(r1.count, 10 * n);
        for (int p = 0; p < 10 * n; ++p) {
            const int k = r1.i[p], j = r1.j[p];
            ASSERT_TRUE(k >= 0 && k < j && j < n) << p;
            const double s = rad[j] + rad[k];
            ASSERT_GT((s * s) * 1.0, d2(j, k)) << p;
            if (p > 0) {
                ASSERT_TRUE(r1.j[p - 1] < j || (r1.j[p - 1] == j && r1.i[p - 1] < k)) << p;
            }
        }
    }
    stop.store(true);
    writer.join();
}

}  // namespace

namespace {

// Each thread reuses its grid's memory across calls: a call without radii
// after a smaller one with radii must not read the old radii (the sanitizer
// build sees such a read).
TEST(ContactsRobust, GridReusedAfterACallWithRadii) {
    const Coords small = from_points(uniform(41, 60));
    const Coords large = from_points(uniform(42, 3000));
    const std::vector<double> rad(60, 1.6);
    expect_same(run_fca1(Kernel::reference, small, rad, 1.0),
                run_fca1(Kernel::grid, small, rad, 1.0), "find_contact_atoms1 first");
    expect_same(run_fca2(Kernel::reference, large, 0.0, 3.5, 0),
                run_fca2(Kernel::grid, large, 0.0, 3.5, 0), "find_contact_atoms2 after");
}

}  // namespace
