// chisq_cc, dist_cc and get_atom_at_raspos on the cases that pin them down.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ploxen.h"

namespace {

// Calls the three routines on small hand-made arrays and compares the results exactly, without a
// tolerance. Several outputs start from a value the routine must replace, such as -1 or 123, so a
// missing write shows up.
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Column-major (n, 3) coordinates from rows.
std::vector<double> columns(const std::vector<std::vector<double>>& rows) {
    const size_t n = rows.size();
    std::vector<double> cc(3 * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < 3; ++k) cc[i + k * n] = rows[i][k];
    return cc;
}

TEST(ChisqCc, SumsAxisByAxisInOneRunningSum) {
    const int natm = 4;
    // The squares are 1e32, 1, 1e32 and 1, and each 1 is lost to rounding, so the expected value
    // comes from the same loop order and not from exact arithmetic.
    std::vector<double> a = columns({{1e16, 0, 0}, {1, 0, 0}, {-1e16, 0, 0}, {0, 0, 1}});
    std::vector<double> b(12, 0.0);
    double chisq = -1;
    ploxen::chisq_cc(a.data(), b.data(), chisq, natm);
    double expected = 0;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < natm; ++i) expected += a[i + k * natm] * a[i + k * natm];
    EXPECT_EQ(chisq, expected);
}

TEST(ChisqCc, EmptyAndNan) {
    double chisq = -1;
    ploxen::chisq_cc(nullptr, nullptr, chisq, 0);
    EXPECT_EQ(chisq, 0.0);
    std::vector<double> a = columns({{0, 0, 0}, {0, nan_, 0}});
    std::vector<double> b(6, 0.0);
    ploxen::chisq_cc(a.data(), b.data(), chisq, 2);
    EXPECT_TRUE(std::isnan(chisq));
}

TEST(DistCc, WorkedExample) {
    std::vector<double> a(9, 0.0);
    // The displacements are 1, 5 and 2. Against squared bounds 0.25 and 9 the squares 1 and 4 pass
    // and 25 fails, so atoms 1 and 3 fill the front.
    std::vector<double> b = columns({{1, 0, 0}, {0, 5, 0}, {0, 0, 2}});
    int na = -7;
    int iatm[3] = {0, 0, 0};
    double r[3] = {0, 0, 0};
    ploxen::dist_cc(a.data(), b.data(), 0.5, 3.0, na, iatm, r, 3);
    EXPECT_EQ(na, 2);
    EXPECT_EQ(iatm[0], 1);
    EXPECT_EQ(iatm[1], 3);
    EXPECT_EQ(iatm[2], -1);
    EXPECT_EQ(r[0], 1.0);
    EXPECT_EQ(r[1], 2.0);
    EXPECT_EQ(r[2], -1.0);
}

TEST(DistCc, BoundsExcludedAndSignless) {
    std::vector<double> a(9, 0.0);
    std::vector<double> b = columns({{2, 0, 0}, {0, 3, 0}, {0, 0, nan_}});
    int na = 0;
    int iatm[3];
    double r[3];
    // These bounds square to 4 and 9, exactly the squared displacements, so neither atom counts.
    // The next call squares to 2.25 and 12.25 and takes both, while the NaN atom stays out.
    ploxen::dist_cc(a.data(), b.data(), -2.0, -3.0, na, iatm, r, 3);
    EXPECT_EQ(na, 0);
    ploxen::dist_cc(a.data(), b.data(), 1.5, -3.5, na, iatm, r, 3);
    EXPECT_EQ(na, 2);
    EXPECT_EQ(iatm[2], -1);
}

TEST(DistCc, NoAtomsWritesNothing) {
    int na = 5;
    ploxen::dist_cc(nullptr, nullptr, 0.0, 1.0, na, nullptr, nullptr, 0);
    EXPECT_EQ(na, 0);
}

struct Pick {
    double x, y;
    std::vector<double> rx, ry;
    int nsiz;
    int expected;
};

TEST(GetAtomAtRaspos, Table) {
    const int atmseq[] = {7, 8, 9};
    // The first row has two candidates in reach and the earlier one wins. An offset of exactly 5
    // misses and 4.5 hits.
    const std::vector<Pick> cases = {
        {10, 10, {10, 12, 30}, {10, 12, 30}, 3, 7},
        {30, 30, {10, 12, 30}, {10, 12, 30}, 3, 9},
        {0, 0, {5, 100, 100}, {0, 100, 100}, 3, -1},
        {0, 0, {4.5, 100, 100}, {-4.5, 100, 100}, 3, 7},
        {30, 30, {10, 12, 30}, {10, 12, 30}, 2, -1},
        {0, 0, {0, 0, 0}, {0, 0, 0}, 0, -1},
        {0, 0, {0, 0, 0}, {0, 0, 0}, -4, -1},
        {nan_, 0, {0, 0, 0}, {0, 0, 0}, 3, -1},
    };
    for (const Pick& c : cases) {
        int iatm = 123;
        ploxen::get_atom_at_raspos(c.x, c.y, atmseq, c.rx.data(), c.ry.data(), iatm, c.nsiz);
        EXPECT_EQ(iatm, c.expected) << c.x << "," << c.y << " nsiz=" << c.nsiz;
    }
}

}  // namespace
