// The described edge cases of the five contact routines, as tables, run on each
// kernel: the plain loop, the public entry point and the grid kernel.  Buffers
// start zero-filled as the binding's hidden outputs do.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_contacts_support.h"

namespace {

using namespace contacts_testing;

// Feeds small hand-made atom sets to the run_ wrappers and compares the returned count, the whole
// index and distance buffers and, in several tests, the printed text with expected values. A table
// row passes through rows() to become coordinates, and ints() and doubles() pad its short expected
// lists to the buffer length, so slots past the last pair are checked too. The overflow tests
// build their lists from cluster22(), whose 231 pairs exceed the 220 slots. Tests on ContactEdges
// repeat for each kernel, while the plain tests at the end name their kernels or call the library
// directly. No test leaves state for another.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Rows of (x, y, z) to a column-major coordinate array.
Coords rows(const std::vector<std::array<double, 3>>& r) {
    Coords c;
    c.natm = static_cast<int>(r.size());
    // Three columns are laid end to end, x first, then y, then z. An empty input gives natm 0 and
    // an empty array, which the empty set 1 case relies on.
    c.v.resize(3 * r.size());
    // Coordinate k of atom i goes to i + k * n: with two atoms, y of atom 1 lands in slot 1 + 1 *
    // 2 = 3.
    for (std::size_t i = 0; i < r.size(); ++i)
        for (int k = 0; k < 3; ++k) c.v[i + k * r.size()] = r[i][k];
    return c;
}

// Pads the listed entries with `rest` up to the buffer size. The default 0 matches the initial
// fill, so a stray nonzero write past the last pair shows up as a mismatch. A head longer than
// size would be cut, so expected lists have to fit.
std::vector<int> ints(std::vector<int> head, std::size_t size, int rest = 0) {
    head.resize(size, rest);
    return head;
}

std::vector<double> doubles(std::vector<double> head, std::size_t size) {
    head.resize(size, 0.0);
    return head;
}

// 22 atoms within 0.1 of each other: every pair in contact.
Coords cluster22() {
    std::vector<std::array<double, 3>> r;
    // x grows by 0.004 per atom, so no two atoms coincide, and it ends at 0.084; with y and z at
    // most 0.02 the largest separation stays below 0.09. The 22 * 21 / 2 = 231 pairs are 11 more
    // than ten per atom can hold.
    for (int i = 0; i < 22; ++i) r.push_back({0.004 * i, 0.01 * (i % 3), 0.02 * (i % 2)});
    return rows(r);
}

class ContactEdges : public testing::TestWithParam<Kernel> {};

// The last argument names each instance after its kernel instead of its position in the list.
// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kernels, ContactEdges,
                         testing::Values(Kernel::reference, Kernel::production, Kernel::grid,
                                         Kernel::grid_scalar),
                         [](const testing::TestParamInfo<Kernel>& p) {
                             return std::string(kernel_name(p.param));
                         });

// natm is the expected number of set 2 atoms listed. iatm is the entire expected buffer, one slot
// per set 2 atom, holding 0-based indices and then -1.
struct FcaCase {
    const char* what;
    std::vector<std::array<double, 3>> set1, set2;
    double rmin, rmax;
    int natm;
    std::vector<int> iatm;
};

TEST_P(ContactEdges, FindContactAtoms) {
    const std::vector<std::array<double, 3>> line3 = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    // A set 2 atom is listed when some set 1 atom lies in [|rmin|, |rmax|) and none lies closer
    // than |rmin|. In the blocking case the distances from x = 1 are 1.5, 1.6, 0.2 and 1.4: three
    // reach, but 0.2 < 1 rules the atom out. With infinite rmax, 1e150 squares to 1e300 and is
    // reached, while 1e300 squares to infinity, which is not less than infinity.
    const FcaCase cases[] = {
        {"nearest at rmin listed, at rmax not", {{0, 0, 0}}, line3, 1.0, 2.0, 1, {0, -1, -1}},
        {"negative bounds act as their absolute values",
         {{0, 0, 0}},
         line3,
         -1.0,
         -2.0,
         1,
         {0, -1, -1}},
        {"rmin 0 blocks nothing",
         {{0, 0, 0}},
         {{0, 0, 0}, {5, 0, 0}, {0.5, 0, 0}},
         0.0,
         1.0,
         2,
         {0, 2, -1}},
        {"|rmin| >= |rmax| lists nothing", {{0, 0, 0}}, line3, 2.0, -2.0, 0, {-1, -1, -1}},
        {"rmin > rmax lists nothing", {{0, 0, 0}}, line3, 3.0, 2.5, 0, {-1, -1, -1}},
        {"one atom inside rmin blocks, whatever else reaches",
         {{2.5, 0, 0}, {2.6, 0, 0}, {1.2, 0, 0}, {2.4, 0, 0}},
         {{1, 0, 0}},
         1.0,
         2.0,
         0,
         {-1}},
        {"same coordinates, rmin != 0: each atom blocks itself",
         line3,
         line3,
         0.5,
         5.0,
         0,
         {-1, -1, -1}},
        {"same coordinates, rmin 0: all reached", line3, line3, 0.0, 0.5, 3, {0, 1, 2}},
        {"empty set 1: nothing reached", {}, line3, 0.0, 10.0, 0, {-1, -1, -1}},
        {"NaN never reaches nor blocks",
         {{kNaN, 0, 0}, {0, 0, kNaN}, {1.5, 0, 0}},
         {{0, 0, 0}},
         1.0,
         2.0,
         1,
         {0}},
        {"inf rmax reaches every atom at a finite squared distance",
         {{0, 0, 0}},
         {{1e150, 0, 0}, {1e300, 0, 0}, {kInf, 0, 0}},
         0.0,
         kInf,
         1,
         {0, -1, -1}},
        {"NaN rmax reaches nothing", {{0, 0, 0}}, line3, 0.0, kNaN, 0, {-1, -1, -1}},
    };
    for (const FcaCase& c : cases) {
        const Result r = run_fca(GetParam(), rows(c.set1), rows(c.set2), c.rmin, c.rmax, 0);
        EXPECT_EQ(r.count, c.natm) << c.what;
        // The buffer began as zeros, so each -1 expected here has to be written by the routine
        // itself.
        EXPECT_EQ(r.i, c.iatm) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// iatm and jatm hold only the npair listed pairs, ordered by set 1 atom and then set 2 atom; rij
// holds their distances, or the squares when iopt is nonzero.
struct Fca0Case {
    const char* what;
    std::vector<std::array<double, 3>> set1, set2;
    double rmin, rmax;
    int iopt;
    int npair;
    std::vector<int> iatm, jatm;
    std::vector<double> rij;
};

TEST_P(ContactEdges, FindContactAtoms0) {
    const std::vector<std::array<double, 3>> o = {{0, 0, 0}};
    const std::vector<std::array<double, 3>> s2 = {{1, 0, 0}, {2, 0, 0}, {0, 1.5, 0}};
    const std::vector<std::array<double, 3>> two = {{0, 0, 0}, {0, 0, 1}};
    const Fca0Case cases[] = {
        {"rmin included, rmax excluded, distances",
         o,
         s2,
         1.0,
         2.0,
         0,
         2,
         {0, 0},
         {0, 2},
         {1.0, 1.5}},
        {"iopt 1: squared distances", o, s2, 1.0, 2.0, 1, 2, {0, 0}, {0, 2}, {1.0, 2.25}},
        {"iopt -1: squared distances", o, s2, -1.0, -2.0, -1, 2, {0, 0}, {0, 2}, {1.0, 2.25}},
        {"|rmin| >= |rmax|: nothing", o, s2, 2.0, 2.0, 0, 0, {}, {}, {}},
        {"same set twice: (i,j), (j,i) and (i,i)",
         two,
         two,
         0.0,
         1.5,
         0,
         4,
         {0, 0, 1, 1},
         {0, 1, 0, 1},
         {0.0, 1.0, 1.0, 0.0}},
        {"same set twice, rmin > 0: no (i,i)",
         two,
         two,
         0.5,
         1.5,
         1,
         2,
         {0, 1},
         {1, 0},
         {1.0, 1.0}},
        {"NaN forms no pair",
         {{kNaN, 0, 0}, {0, 0, 0}},
         {{0, 0, 1}},
         0.0,
         2.0,
         1,
         1,
         {1},
         {0},
         {1.0}},
    };
    for (const Fca0Case& c : cases) {
        const Coords a = rows(c.set1), b = rows(c.set2);
        // Room for every possible pair, so this routine cannot run out of slots here.
        const std::size_t cap = c.set1.size() * c.set2.size();
        const Result r = run_fca0(GetParam(), a, b, c.rmin, c.rmax, c.iopt, 0, 0.0);
        EXPECT_EQ(r.count, c.npair) << c.what;
        EXPECT_EQ(r.i, ints(c.iatm, cap)) << c.what;
        EXPECT_EQ(r.j, ints(c.jatm, cap)) << c.what;
        // Doubles are compared exactly. The expected values, such as 1.5 and its square 2.25, are
        // exact in binary, so no tolerance is needed.
        EXPECT_EQ(r.r, doubles(c.rij, cap)) << c.what;
    }
}

struct Fca1Case {
    const char* what;
    std::vector<std::array<double, 3>> cc;
    std::vector<double> rad;
    double margin;
    int n;
    std::vector<int> iatm, jatm;  // the whole lists are these, then -1 up to natm, then 0
};

TEST_P(ContactEdges, FindContactAtoms1) {
    const std::vector<std::array<double, 3>> pair = {{0, 0, 0}, {1, 0, 0}};
    const std::vector<std::array<double, 3>> four = {
        {0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}};
    // Contact means d² < margin * (ri + rj)². For radii 0.25 and 0.25 the squared sum is 0.25, and
    // times 4.0000001 it just passes d² = 1. Radii of -0.6 give (-1.2)² = 1.44, also above 1,
    // whereas a zero, negative or NaN margin can never exceed a squared distance.
    const Fca1Case cases[] = {
        {"one atom", {{0, 0, 0}}, {1.0}, 1.0, 0, {}, {}},
        {"exactly at the contact distance: no contact", pair, {0.5, 0.5}, 1.0, 0, {}, {}},
        {"just inside it", pair, {0.5, 0.5}, 1.0000001, 1, {0}, {1}},
        {"margin scales the squared sum", pair, {0.25, 0.25}, 4.0000001, 1, {0}, {1}},
        {"margin 0: no contacts", pair, {5.0, 5.0}, 0.0, 0, {}, {}},
        {"negative margin: no contacts", pair, {5.0, 5.0}, -1.0, 0, {}, {}},
        {"NaN margin: no contacts", pair, {5.0, 5.0}, kNaN, 0, {}, {}},
        {"listed by higher atom, then lower",
         four,
         {1, 1, 1, 1},
         1.0,
         6,
         {0, 0, 1, 0, 1, 2},
         {1, 2, 2, 3, 3, 3}},
        {"NaN radius never in contact", four, {1, kNaN, 1, 1}, 1.0, 3, {0, 0, 2}, {2, 3, 3}},
        {"NaN coordinate never in contact",
         {{0, 0, 0}, {kNaN, 0, 0}, {0.5, 0, 0}},
         {1, 1, 1},
         1.0,
         1,
         {0},
         {2}},
        {"negative radii: the square of the sum", pair, {-0.6, -0.6}, 1.0, 1, {0}, {1}},
        {"infinite radius reaches any finite distance",
         {{0, 0, 0}, {1e150, 0, 0}, {kInf, 0, 0}},
         {kInf, 1, 1},
         1.0,
         1,
         {0},
         {1}},
    };
    for (const Fca1Case& c : cases) {
        const Coords cc = rows(c.cc);
        const std::size_t natm = c.cc.size();
        const Result r = run_fca1(GetParam(), cc, c.rad, c.margin, 0);
        std::vector<int> wi = c.iatm, wj = c.jatm;
        // The -1 fill applies only when there are fewer pairs than atoms. Four atoms with 3 pairs
        // expect one -1 and then 36 zeros; with 6 pairs they expect no -1 at all. The comma keeps
        // both resizes under the one test, which is made before wi grows.
        if (wi.size() < natm) wi.resize(natm, -1), wj.resize(natm, -1);
        EXPECT_EQ(r.count, c.n) << c.what;
        EXPECT_EQ(r.i, ints(wi, 10 * natm)) << c.what;
        EXPECT_EQ(r.j, ints(wj, 10 * natm)) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

struct Fca2Case {
    const char* what;
    std::vector<std::array<double, 3>> cc;
    double rmin, rmax;
    int iopt;
    int npair;
    std::vector<int> iatm, jatm;
    std::vector<double> rij;
};

TEST_P(ContactEdges, FindContactAtoms2) {
    const std::vector<std::array<double, 3>> three = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}};
    // The three atoms are 1, 2 and √5 apart, so the window [1, 2) keeps only pair (0, 1). Each
    // pair appears once, lower atom first, and unlike the previous routine an empty result leaves
    // zeros, not -1.
    const Fca2Case cases[] = {
        {"one atom: ten zeros", {{0, 0, 0}}, 0.0, 10.0, 0, 0, {}, {}, {}},
        {"rmin included, rmax excluded", three, 1.0, 2.0, 0, 1, {0}, {1}, {1.0}},
        {"listed by lower atom, then higher",
         three,
         0.5,
         3.0,
         1,
         3,
         {0, 0, 1},
         {1, 2, 2},
         {1.0, 4.0, 5.0}},
        {"iopt 0: distances",
         three,
         0.5,
         3.0,
         0,
         3,
         {0, 0, 1},
         {1, 2, 2},
         {1.0, 2.0, std::sqrt(5.0)}},
        {"|rmin| >= |rmax|: nothing", three, -3.0, 3.0, 0, 0, {}, {}, {}},
        {"coincident atoms with rmin 0", {{1, 1, 1}, {1, 1, 1}}, 0.0, 0.1, 0, 1, {0}, {1}, {0.0}},
        {"coincident atoms, rmax 0: nothing", {{1, 1, 1}, {1, 1, 1}}, 0.0, 0.0, 0, 0, {}, {}, {}},
        {"NaN forms no pair",
         {{0, 0, 0}, {kNaN, 0, 0}, {0, 0, 1}},
         0.0,
         5.0,
         1,
         1,
         {0},
         {2},
         {1.0}},
    };
    for (const Fca2Case& c : cases) {
        const Coords cc = rows(c.cc);
        const std::size_t cap = 10 * c.cc.size();
        const Result r = run_fca2(GetParam(), cc, c.rmin, c.rmax, c.iopt, 0, 0.0);
        EXPECT_EQ(r.count, c.npair) << c.what;
        EXPECT_EQ(r.i, ints(c.iatm, cap)) << c.what;
        EXPECT_EQ(r.j, ints(c.jatm, cap)) << c.what;
        EXPECT_EQ(r.r, doubles(c.rij, cap)) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

std::string repeat(const std::string& line, int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += line;
    return s;
}

// Compared byte for byte with the printed text, so the leading spaces, the spelling and the
// newline all matter.
const char kLine1[] = " Program error(find_contact_atoms):    insufficient dimension\n";
const char kLine2[] = " napir exceeded maxpair!\n";

TEST_P(ContactEdges, Overflow22AtomsFindContactAtoms1) {
    const Coords cc = cluster22();
    const Result r = run_fca1(GetParam(), cc, std::vector<double>(22, 1.0), 1.0, 0);
    // 220 stored pairs plus the one that did not fit: the count ends one past capacity, not at the
    // full 231, and the line is printed once.
    EXPECT_EQ(r.count, 221);
    EXPECT_EQ(r.out, kLine1);
    // The first 220 pairs in listing order: all of atoms 1..20, then (0..9, 21).
    std::vector<int> wi, wj;
    // Atoms 1 to 20 contribute 20 * 21 / 2 = 210 pairs, which leaves ten slots for atom 21 and its
    // partners 0 to 9.
    for (int j = 1; j < 22; ++j)
        for (int k = 0; k < j && wi.size() < 220; ++k) wi.push_back(k), wj.push_back(j);
    EXPECT_EQ(r.i, wi);
    EXPECT_EQ(r.j, wj);
    EXPECT_EQ(r.i[219], 9);
    EXPECT_EQ(r.j[219], 21);
}

TEST_P(ContactEdges, Overflow22AtomsFindContactAtoms2) {
    const Coords cc = cluster22();
    for (int iopt : {0, 1}) {
        const Result r = run_fca2(GetParam(), cc, 0.0, 10.0, iopt, 0, 0.0);
        // Outer atoms 0 to 15 yield 21 + 20 + ... + 6 = 216 pairs. Atom 16 has five more, of which
        // four fit and the fifth makes 221. Atoms 17 to 20 each add one to the count before giving
        // up, hence 225.
        EXPECT_EQ(r.count, 225);
        // One line for each of the outer atoms 16, 17, 18, 19 and 20.
        EXPECT_EQ(r.out, repeat(kLine2, 5));
        const Result sq = run_fca2(Kernel::reference, cc, 0.0, 10.0, 1, 0, 0.0);
        std::vector<int> wi, wj;
        for (int i = 0; i < 21; ++i)
            for (int j = i + 1; j < 22 && wi.size() < 220; ++j) wi.push_back(i), wj.push_back(j);
        EXPECT_EQ(r.i, wi);
        EXPECT_EQ(r.j, wj);
        // Fatal on mismatch, because the loop below indexes r.r up to 219.
        ASSERT_EQ(r.r.size(), 220u);
        for (std::size_t p = 0; p < 220; ++p) {
            // With 22 atoms, y and z sit 22 and 44 slots after x.
            const double d2 =
                ploxen::contacts::dist2(cc.v[wi[p]], cc.v[wi[p] + 22], cc.v[wi[p] + 44],
                                        cc.v[wj[p]], cc.v[wj[p] + 22], cc.v[wj[p] + 44]);
            // Equality is exact, so a kernel must reproduce dist2, and the root taken from it, to
            // the last bit.
            ASSERT_EQ(r.r[p], iopt == 0 ? std::sqrt(d2) : d2) << p;
        }
    }
}

struct Fca3Case {
    const char* what;
    std::array<double, 3> point;
    double rmin, rmax;
    int iopt;
    int npnt;
    std::vector<int> iatm;
    std::vector<double> rij;
};

TEST(ContactEdgesPoint, FindContactAtoms3) {
    // Atom 3 has a NaN coordinate and must be missing from every list: the widest window expects
    // 0, 1, 2 and 4, in index order.
    const Coords cc = rows({{1, 0, 0}, {0, 2, 0}, {0, 0, 0}, {kNaN, 0, 0}, {0, 0, -1.5}});
    const Fca3Case cases[] = {
        {"rmin included, rmax excluded", {0, 0, 0}, 1.0, 2.0, 0, 2, {0, 4}, {1.0, 1.5}},
        {"rmin -1 acts as 1", {0, 0, 0}, -1.0, 2.0, 1, 2, {0, 4}, {1.0, 2.25}},
        {"the atom at the point, rmin 0", {0, 0, 0}, 0.0, 1.0, 0, 1, {2}, {0.0}},
        {"|rmin| >= |rmax|: nothing", {0, 0, 0}, 2.0, 1.0, 0, 0, {}, {}},
        {"NaN point: nothing", {0, kNaN, 0}, 0.0, 100.0, 0, 0, {}, {}},
        {"iopt -7: squared distances",
         {0, 0, 0},
         0.0,
         10.0,
         -7,
         4,
         {0, 1, 2, 4},
         {1.0, 4.0, 0.0, 2.25}},
    };
    // The kernels are looped over by hand because only these two are run for the single-point
    // search.
    for (Kernel k : {Kernel::reference, Kernel::production}) {
        for (const Fca3Case& c : cases) {
            const Result r =
                run_fca3(k, c.point[0], c.point[1], c.point[2], cc, c.rmin, c.rmax, c.iopt, 0, 0.0);
            EXPECT_EQ(r.count, c.npnt) << c.what;
            EXPECT_EQ(r.i, ints(c.iatm, 5)) << c.what;
            EXPECT_EQ(r.r, doubles(c.rij, 5)) << c.what;
        }
    }
}

// Columns beyond the third never enter: the same atoms with two more columns of
// anything give the same results as with three.
TEST(ContactEdgesColumns, ExtraColumnsIgnored) {
    const Coords base = cluster22();
    Coords wide = base;
    wide.ndim = 5;
    // Appends 2 * 22 values after the z column, leaving the first 66 untouched. A routine that
    // read them would meet NaN or huge numbers and its result would change.
    for (int k = 0; k < 44; ++k) wide.v.push_back(k % 3 == 0 ? kNaN : 1e10 * k);
    const std::vector<double> rad(22, 0.01);
    // The cutoff 0.05 lies inside the cluster's spread, so some pairs are in and others out,
    // giving the comparison something to distinguish.
    expect_same(run_fca2(Kernel::production, base, 0.0, 0.05, 0),
                run_fca2(Kernel::production, wide, 0.0, 0.05, 0), "fca2");
    expect_same(run_fca1(Kernel::production, base, rad, 1.0),
                run_fca1(Kernel::production, wide, rad, 1.0), "fca1");
    expect_same(run_fca0(Kernel::production, base, base, 0.01, 0.05, 1),
                run_fca0(Kernel::production, wide, wide, 0.01, 0.05, 1), "fca0");
    expect_same(run_fca(Kernel::production, base, base, 0.0, 0.05),
                run_fca(Kernel::production, wide, wide, 0.0, 0.05), "fca");
    expect_same(run_fca3(Kernel::production, 0, 0, 0, base, 0.0, 0.05, 0),
                run_fca3(Kernel::production, 0, 0, 0, wide, 0.0, 0.05, 0), "fca3");
}

// The overflow line is on file descriptor 1 when the routine returns: a process
// that ends at once, with no stdio flush, has still written every line.
TEST(ContactOverflowLine, ReachesStdoutBeforeAnAbruptExit) {
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // From here the child's standard output goes into the pipe, so this must come before the
        // searches print.
        dup2(fd[1], 1);
        close(fd[0]);
        const Coords cc = cluster22();
        // Ten slots per atom for 22 atoms, the capacity that both calls below overflow.
        std::vector<int> i(220), j(220);
        std::vector<double> r(220);
        int n = 0;
        ploxen::find_contact_atoms2(cc.data(), 0.0, 10.0, 0, n, i.data(), j.data(), r.data(), 22,
                                    3);
        std::vector<double> rad(22, 1.0);
        ploxen::find_contact_atoms1(cc.data(), rad.data(), 1.0, n, i.data(), j.data(), 3, 22);
        // Skips the stdio flush and exit handlers, so text still held in a stdio buffer would be
        // lost and the comparison would fail. It also keeps the child from going on to run the
        // remaining tests.
        _exit(0);
    }
    // The parent must drop its own write end; otherwise read never reports end of file and the
    // loop below waits forever.
    close(fd[1]);
    std::string got;
    char buf[512];
    ssize_t k;
    while ((k = read(fd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(k));
    close(fd[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so a child blocked on a full pipe cannot deadlock
    // with the parent.
    waitpid(pid, &status, 0);
    // The order follows the child's calls: five lines from find_contact_atoms2, then one from
    // find_contact_atoms1.
    EXPECT_EQ(got, repeat(kLine2, 5) + kLine1);
}

}  // namespace
