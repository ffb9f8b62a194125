// Worked examples of the flattening and hb energies, exact, on the plain loop,
// the public routines and every SIMD path and thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "energy/kernels.h"
#include "energy/reference.h"
#include "energy_test_support.h"
#include "ploxen.h"

namespace {

using energy_test::exec_for;
using energy_test::machine_paths;
using Rows = std::vector<std::vector<double>>;

// 505.4 rounded to single precision, then held exactly as a double. Having so few significant
// bits, it can be halved, quartered and added to small integers without rounding, so the expected
// values built from it can be compared with ==.
const double kC = 505.399993896484375;
const double kSentinel = 12345.0;  // stands in columns from 3 on; must survive

// Column-major copy of the first nrows rows with `ncol` columns (columns past
// the rows' own are 0).
std::vector<double> column_major(const Rows& rows, int ncol, int nrows) {
    std::vector<double> out(static_cast<std::size_t>(nrows) * ncol, 0.0);
    // Rows past nrows are dropped, which is how a reference list longer than nfix is cut to size.
    // nrows is also the stride between columns: the two atoms {0, 0, 0} and {2, 0, 0} become 0, 2,
    // 0, 0, 0, 0.
    for (int i = 0; i < static_cast<int>(rows.size()) && i < nrows; ++i) {
        for (int k = 0; k < static_cast<int>(rows[i].size()); ++k) out[i + k * nrows] = rows[i][k];
    }
    return out;
}

// Gives an empty list one element, so the routines get a pointer to a real entry even when the
// count passed with it is 0. The callers choose a fill that names an existing atom or ends the
// list under their own numbering.
template <class T>
std::vector<T> at_least_one(std::vector<T> v, T fill) {
    if (v.empty()) v.push_back(fill);
    return v;
}

// The tables fill this struct by position, so a field added or moved here shifts the meaning of
// each later value in every row. New fields belong at the end, unless all rows are changed with
// them.
struct Case {
    std::string name;
    int ncol;
    Rows cc;
    std::vector<double> q;  // hb only
    // Atom numbers count from 1 in the flattening cases and from 0 in the hb cases; the same pair
    // is {1}, {2} in one table and {0}, {1} in the other.
    std::vector<int> ibnd, jbnd;
    std::vector<double> rbnd;
    // Passed on as given, not taken from the list lengths, so a case can hold more bonds than it
    // asks to have used and show that the rest are ignored.
    int nbnd;
    std::vector<int> ifix;
    Rows ccfix;
    // Besides limiting the list, this is the row count of the reference positions, so it sets the
    // stride of ccfix.
    int nfix;
    // flatten: fb, fnb1, fnb2, fz, fix; hb: fb, fx
    std::vector<double> coef;
    double e;
    Rows de;  // expected first three columns; empty: not checked
};

// Every way of running a routine: the plain loop, the public routine, and
// each path on 1 and 3 threads.
struct Outcome {
    std::string how;
    double e;
    // Empty when the run asked for the energy alone.
    std::vector<double> de;
};

// Checks every run of one case against the same expected numbers. Nothing is compared between runs
// directly: agreement of the paths follows from each being exact.
void expect_matches(const Case& c, const std::vector<Outcome>& runs) {
    const int n = static_cast<int>(c.cc.size());
    for (const Outcome& r : runs) {
        SCOPED_TRACE(c.name + " via " + r.how);
        // There is no tolerance, so case values must be exactly representable at each step. A NaN
        // could not pass here, which is why the coincident-atom test looks at its outcomes without
        // this function.
        EXPECT_EQ(r.e, c.e);
        if (r.de.empty()) continue;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < c.ncol; ++k) {
                const double got = r.de[i + k * n];
                // The extra columns are checked even when the case gives no expected gradient.
                if (k >= 3) {
                    EXPECT_EQ(got, kSentinel) << "column " << k << " written";
                } else if (!c.de.empty()) {
                    // The result is column-major while the case lists one row per atom, hence the
                    // two index orders. A zero of either sign passes, as == treats them alike.
                    EXPECT_EQ(got, c.de[i][k]) << "de[" << i << "," << k << "]";
                }
            }
        }
    }
}

// In column-major order everything from index 3 * n on belongs to the extra columns: 2 atoms with
// 4 columns get zeros at 0 to 5 and the sentinel at 6 and 7. With 3 columns the loop does nothing.
std::vector<double> fresh_de(int n, int ncol) {
    std::vector<double> de(static_cast<std::size_t>(n) * ncol, 0.0);
    for (int i = 3 * n; i < n * ncol; ++i) de[i] = kSentinel;
    return de;
}

// Runs one case in every way and returns the outcomes for expect_matches. Each run gets its own
// gradient buffer from fresh_de, so no run can pass on what an earlier one left there.
std::vector<Outcome> run_flatten(const Case& c, bool grad) {
    const int n = static_cast<int>(c.cc.size());
    // The stride of ccfix has to be at least 1, so that the array has an element to point to when
    // nothing is restrained.
    const int nfrows = c.nfix > 0 ? c.nfix : 1;
    const std::vector<double> cc = column_major(c.cc, c.ncol, n);
    const std::vector<double> ccfix = column_major(c.ccfix, c.ncol, nfrows);
    const std::vector<int> ibnd = at_least_one(c.ibnd, 1), jbnd = at_least_one(c.jbnd, 1);
    const std::vector<double> rbnd = at_least_one(c.rbnd, 0.0);
    // The fill 0 is no atom under numbering from 1 and ends the restraint list, as one of the
    // cases shows.
    const std::vector<int> ifix = at_least_one(c.ifix, 0);
    const double fb = c.coef[0], fnb1 = c.coef[1], fnb2 = c.coef[2], fz = c.coef[3],
                 fix = c.coef[4];
    std::vector<Outcome> runs;
    {
        Outcome r{"reference", 0, grad ? fresh_de(n, c.ncol) : std::vector<double>()};
        if (grad) {
            ploxen::reference::flatten_func_grad(cc.data(), ibnd.data(), jbnd.data(), rbnd.data(),
                                                 ifix.data(), ccfix.data(), fb, fnb1, fnb2, fz, fix,
                                                 r.e, r.de.data(), n, c.ncol, c.nbnd, c.nfix);
        } else {
            ploxen::reference::flatten_func(cc.data(), ibnd.data(), jbnd.data(), rbnd.data(),
                                            ifix.data(), ccfix.data(), fb, fnb1, fnb2, fz, fix, r.e,
                                            n, c.ncol, c.nbnd, c.nfix);
        }
        runs.push_back(r);
    }
    {
        Outcome r{"public routine", 0, grad ? fresh_de(n, c.ncol) : std::vector<double>()};
        if (grad) {
            ploxen::flatten_func_grad(cc.data(), ibnd.data(), jbnd.data(), rbnd.data(), ifix.data(),
                                      ccfix.data(), fb, fnb1, fnb2, fz, fix, r.e, r.de.data(), n,
                                      c.ncol, c.nbnd, c.nfix);
        } else {
            ploxen::flatten_func(cc.data(), ibnd.data(), jbnd.data(), rbnd.data(), ifix.data(),
                                 ccfix.data(), fb, fnb1, fnb2, fz, fix, r.e, n, c.ncol, c.nbnd,
                                 c.nfix);
        }
        runs.push_back(r);
    }
    for (ploxen::SimdPath p : machine_paths()) {
        // The cases hold one to three atoms, so 3 threads is as many as there are atoms or more,
        // and a split of the work has to cope with that.
        for (int threads : {1, 3}) {
            Outcome r{std::string(ploxen::simd_path_name(p)) + "/" + std::to_string(threads), 0,
                      grad ? fresh_de(n, c.ncol) : std::vector<double>()};
            // One kernel serves both uses: a null gradient pointer asks for the energy alone,
            // where the plain and public versions have separate functions. It takes no column
            // count, so the fourth column's sentinel checks that it stops at three.
            ploxen::energy::flatten_func(cc.data(), ibnd.data(), jbnd.data(), rbnd.data(),
                                         ifix.data(), ccfix.data(), fb, fnb1, fnb2, fz, fix, r.e,
                                         grad ? r.de.data() : nullptr, n, c.nbnd, c.nfix,
                                         exec_for(p, threads));
            runs.push_back(r);
        }
    }
    return runs;
}

// The counterpart of run_flatten for the hb routines, which also take one charge per atom.
std::vector<Outcome> run_hb(const Case& c, bool grad) {
    const int n = static_cast<int>(c.cc.size());
    const int nfrows = c.nfix > 0 ? c.nfix : 1;
    const std::vector<double> cc = column_major(c.cc, c.ncol, n);
    const std::vector<double> ccfix = column_major(c.ccfix, c.ncol, nfrows);
    const std::vector<int> ibnd = at_least_one(c.ibnd, 0), jbnd = at_least_one(c.jbnd, 0);
    const std::vector<double> rbnd = at_least_one(c.rbnd, 0.0);
    // Atom 0 is real under this numbering, so the fill has to be negative where run_flatten uses
    // 0.
    const std::vector<int> ifix = at_least_one(c.ifix, -1);
    const double fb = c.coef[0], fx = c.coef[1];
    std::vector<Outcome> runs;
    {
        Outcome r{"reference", 0, grad ? fresh_de(n, c.ncol) : std::vector<double>()};
        if (grad) {
            // The hb routines take nfix before nbnd, while the flattening ones take nbnd first.
            // Both are ints, so a swap compiles and would show only in cases where the two differ.
            ploxen::reference::hb_func_grad(cc.data(), c.q.data(), ibnd.data(), jbnd.data(),
                                            rbnd.data(), ifix.data(), ccfix.data(), fb, fx, r.e,
                                            r.de.data(), n, c.ncol, c.nfix, c.nbnd);
        } else {
            ploxen::reference::hb_func(cc.data(), c.q.data(), ibnd.data(), jbnd.data(), rbnd.data(),
                                       ifix.data(), ccfix.data(), fb, fx, r.e, n, c.ncol, c.nfix,
                                       c.nbnd);
        }
        runs.push_back(r);
    }
    {
        Outcome r{"public routine", 0, grad ? fresh_de(n, c.ncol) : std::vector<double>()};
        if (grad) {
            ploxen::hb_func_grad(cc.data(), c.q.data(), ibnd.data(), jbnd.data(), rbnd.data(),
                                 ifix.data(), ccfix.data(), fb, fx, r.e, r.de.data(), n, c.ncol,
                                 c.nfix, c.nbnd);
        } else {
            ploxen::hb_func(cc.data(), c.q.data(), ibnd.data(), jbnd.data(), rbnd.data(),
                            ifix.data(), ccfix.data(), fb, fx, r.e, n, c.ncol, c.nfix, c.nbnd);
        }
        runs.push_back(r);
    }
    for (ploxen::SimdPath p : machine_paths()) {
        for (int threads : {1, 3}) {
            Outcome r{std::string(ploxen::simd_path_name(p)) + "/" + std::to_string(threads), 0,
                      grad ? fresh_de(n, c.ncol) : std::vector<double>()};
            ploxen::energy::hb_func(cc.data(), c.q.data(), ibnd.data(), jbnd.data(), rbnd.data(),
                                    ifix.data(), ccfix.data(), fb, fx, r.e,
                                    grad ? r.de.data() : nullptr, n, c.nfix, c.nbnd,
                                    exec_for(p, threads));
            runs.push_back(r);
        }
    }
    return runs;
}

// ---------------------------------------------------------------------------
// Flattening energy (1-based atom numbers; coefficients fb, fnb1, fnb2, fz, fix).
const Rows kTwoAtoms = {{0, 0, 0}, {2, 0, 0}};

// The numbers can be checked by hand. The pair at distance 2 fits 16/2^4 + 4/2^2 = 2, with slope
// -3. A bond of length 1 adds 3 * (2 - 1)^2 = 3 and takes the pair's 2 away, leaving 3; listed
// twice it does both twice, 2 + 2 * (3 - 2) = 4, with gradient 3 - 2 * 9 = -15 on the first atom.
// The plane term is 2 * 3^2 = 18 and the restraint 2 * (1 + 4 + 4) = 18.
std::vector<Case> flatten_cases() {
    return {
        {"pair term alone",
         3,
         kTwoAtoms,
         {},
         {},
         {},
         {},
         0,
         {},
         {},
         0,
         {0, 16, 4, 0, 0},
         2.0,
         {{3, 0, 0}, {-3, 0, 0}}},
        {"bond removes the pair value",
         3,
         kTwoAtoms,
         {},
         {1},
         {2},
         {1.0},
         1,
         {},
         {},
         0,
         {3, 16, 4, 0, 0},
         3.0,
         {{-6, 0, 0}, {6, 0, 0}}},
        {"bond at its own length",
         3,
         kTwoAtoms,
         {},
         {1},
         {2},
         {2.0},
         1,
         {},
         {},
         0,
         {3, 16, 4, 0, 0},
         0.0,
         {{0, 0, 0}, {0, 0, 0}}},
        {"bond listed twice, both ways",
         3,
         kTwoAtoms,
         {},
         {1, 2},
         {2, 1},
         {1.0, 1.0},
         2,
         {},
         {},
         0,
         {3, 16, 4, 0, 0},
         4.0,
         {{-15, 0, 0}, {15, 0, 0}}},
        {"nbnd smaller than the lists",
         3,
         kTwoAtoms,
         {},
         {1, 2},
         {2, 1},
         {1.0, 1.0},
         1,
         {},
         {},
         0,
         {3, 16, 4, 0, 0},
         3.0,
         {{-6, 0, 0}, {6, 0, 0}}},
        {"plane term",
         3,
         {{1, 2, 3}},
         {},
         {},
         {},
         {},
         0,
         {},
         {},
         0,
         {0, 0, 0, 2, 0},
         18.0,
         {{0, 0, 12}}},
        {"restraint",
         3,
         {{1, 2, 2}},
         {},
         {},
         {},
         {},
         0,
         {1},
         {{0, 0, 0}},
         1,
         {0, 0, 0, 0, 2},
         18.0,
         {{4, 8, 8}}},
        {"restraint list ends at its first entry <= 0",
         3,
         {{1, 2, 2}, {9, 9, 9}},
         {},
         {},
         {},
         {},
         0,
         {0, 1},
         {{5, 5, 5}, {0, 0, 0}},
         2,
         {0, 0, 0, 0, 2},
         0.0,
         {{0, 0, 0}, {0, 0, 0}}},
        {"negative entry ends the list too",
         3,
         {{1, 2, 2}, {9, 9, 9}},
         {},
         {},
         {},
         {},
         0,
         {1, -3, 2},
         {{0, 0, 0}, {5, 5, 5}, {0, 0, 0}},
         3,
         {0, 0, 0, 0, 2},
         18.0,
         {{4, 8, 8}, {0, 0, 0}}},
        {"reference row by list position",
         3,
         {{9, 9, 9}, {4, 0, 0}},
         {},
         {},
         {},
         {},
         0,
         {2},
         {{5, 0, 0}},
         1,
         {0, 0, 0, 0, 1},
         1.0,
         {{0, 0, 0}, {-2, 0, 0}}},
        {"nfix smaller than the list",
         3,
         {{1, 2, 2}, {3, 0, 0}},
         {},
         {},
         {},
         {},
         0,
         {1, 2},
         {{0, 0, 0}, {0, 0, 0}},
         1,
         {0, 0, 0, 0, 2},
         18.0,
         {{4, 8, 8}, {0, 0, 0}}},
        {"four columns: the fourth is ignored and never written",
         4,
         {{0, 0, 0, 7}, {2, 0, 0, -7}},
         {},
         {1},
         {2},
         {1.0},
         1,
         {},
         {},
         0,
         {3, 16, 4, 0, 0},
         3.0,
         {{-6, 0, 0}, {6, 0, 0}}},
        {"third column of zeros: no plane term",
         3,
         {{1, 2, 0}, {5, 1, 0}},
         {},
         {},
         {},
         {},
         0,
         {},
         {},
         0,
         {0, 0, 0, 7, 0},
         0.0,
         {{0, 0, 0}, {0, 0, 0}}},
    };
}

TEST(FlattenWorkedExamples, EnergyAndGradientExact) {
    for (const Case& c : flatten_cases()) {
        expect_matches(c, run_flatten(c, true));
        // The second round takes the energy-only functions, or a null gradient in the kernels, and
        // must reach the same energy. Its outcomes carry no gradient, so the expected one is
        // dropped too.
        Case energy_only = c;
        energy_only.de.clear();
        expect_matches(energy_only, run_flatten(c, false));
    }
}

// ---------------------------------------------------------------------------
// hb energy (0-based atom numbers; coefficients fb, fx).
const Rows kUnitPair = {{0, 0, 0}, {1, 0, 0}};

// Unit charges give kC / r. A bond takes that away once per listing: at distance 2, listed twice,
// kC/2 - 2 * (kC/2) + 2 * (2 - 1)^2 = 2 - kC/2. Two atoms both on the restraint list lose their
// pair value. In the case with -1 in the middle, a restraint that ran on would add 2 * (36 + 49 +
// 49) = 268 for the second atom, and a lost exclusion would add kC; the expected 0 rules out both.
std::vector<Case> hb_cases() {
    return {
        {"pair at unit distance",
         3,
         kUnitPair,
         {1, 1},
         {},
         {},
         {},
         0,
         {},
         {},
         0,
         {0, 0},
         kC,
         {{kC, 0, 0}, {-kC, 0, 0}}},
        {"opposite values two apart: minus half the coefficient",
         3,
         {{0, 0, 0}, {2, 0, 0}},
         {1, -1},
         {},
         {},
         {},
         0,
         {},
         {},
         0,
         {0, 0},
         -kC / 2,
         {{-kC / 4, 0, 0}, {kC / 4, 0, 0}}},
        {"single atom", 3, {{1, 2, 3}}, {1}, {}, {}, {}, 0, {}, {}, 0, {0, 0}, 0.0, {{0, 0, 0}}},
        {"both restrained at their own positions",
         3,
         kUnitPair,
         {1, 1},
         {},
         {},
         {},
         0,
         {0, 1},
         kUnitPair,
         2,
         {0, 7.5},
         0.0,
         {{0, 0, 0}, {0, 0, 0}}},
        {"bond with no charges",
         3,
         {{0, 0, 0}, {2, 0, 0}},
         {0, 0},
         {0},
         {1},
         {1.0},
         1,
         {},
         {},
         0,
         {1, 0},
         1.0,
         {{-2, 0, 0}, {2, 0, 0}}},
        {"bond listed twice",
         3,
         {{0, 0, 0}, {2, 0, 0}},
         {1, 1},
         {0, 1},
         {1, 0},
         {1.0, 1.0},
         2,
         {},
         {},
         0,
         {1, 0},
         2.0 - kC / 2,
         {{-4 - kC / 4, 0, 0}, {4 + kC / 4, 0, 0}}},
        {"restraint",
         3,
         {{1, 2, 2}},
         {1},
         {},
         {},
         {},
         0,
         {0},
         {{0, 0, 0}},
         1,
         {0, 2},
         18.0,
         {{4, 8, 8}}},
        {"reference row by list position",
         3,
         {{9, 9, 9}, {4, 0, 0}},
         {0, 0},
         {},
         {},
         {},
         0,
         {1},
         {{5, 0, 0}},
         1,
         {0, 1},
         1.0,
         {{0, 0, 0}, {-2, 0, 0}}},
        {"negative entry: no restraint",
         3,
         kUnitPair,
         {1, 1},
         {},
         {},
         {},
         0,
         {-1},
         {{5, 5, 5}},
         1,
         {0, 2},
         kC,
         {{kC, 0, 0}, {-kC, 0, 0}}},
        // The restraint ends at -1, but positions 0 and 2 still form an
        // excluded pair; the negative entry itself takes part in none.
        {"exclusion runs past a negative entry and skips it",
         3,
         kUnitPair,
         {1, 1},
         {},
         {},
         {},
         0,
         {0, -1, 1},
         {{0, 0, 0}, {5, 5, 5}, {7, 7, 7}},
         3,
         {0, 2},
         0.0,
         {{0, 0, 0}, {0, 0, 0}}},
        {"nfix smaller than the list",
         3,
         kUnitPair,
         {1, 1},
         {},
         {},
         {},
         0,
         {0, 1},
         {{0, 0, 0}, {5, 5, 5}},
         1,
         {0, 2},
         kC,
         {{kC, 0, 0}, {-kC, 0, 0}}},
        {"nbnd smaller than the lists",
         3,
         {{0, 0, 0}, {2, 0, 0}},
         {0, 0},
         {0, 1},
         {1, 0},
         {1.0, 1.0},
         1,
         {},
         {},
         0,
         {1, 0},
         1.0,
         {{-2, 0, 0}, {2, 0, 0}}},
        {"four columns",
         4,
         {{0, 0, 0, 3}, {1, 0, 0, -3}},
         {1, 1},
         {},
         {},
         {},
         0,
         {},
         {},
         0,
         {0, 0},
         kC,
         {{kC, 0, 0}, {-kC, 0, 0}}},
    };
}

TEST(HbWorkedExamples, EnergyAndGradientExact) {
    for (const Case& c : hb_cases()) {
        expect_matches(c, run_hb(c, true));
        Case energy_only = c;
        energy_only.de.clear();
        expect_matches(energy_only, run_hb(c, false));
    }
}

// Guards against the constant being rewritten as the double 505.4, which is about 6e-6 larger and
// would break each exact expectation that uses kC.
TEST(HbCoefficient, IsTheSinglePrecisionValueWidened) {
    EXPECT_EQ(ploxen::energy::kHbCoefficient, 505.399993896484375);
    EXPECT_NE(ploxen::energy::kHbCoefficient, 505.4);
}

// Two atoms at one place: IEEE infinities and NaN come out, as the plain
// loop gives them, and nothing else is disturbed.
TEST(EnergyCoincidentAtoms, InfinitiesPassThrough) {
    // The third atom stands apart, so finite pairs are summed together with the infinite one.
    const Rows cc = {{1, 1, 1}, {1, 1, 1}, {3, 0, 0}};
    // Both pair coefficients are 1 and the rest are 0. The trailing energy and gradient are
    // placeholders: this test reads the outcomes itself and never compares with them.
    Case flat{"flatten", 3, cc, {}, {}, {}, {}, 0, {}, {}, 0, {0, 1, 1, 0, 0}, 0, {}};
    for (const Outcome& r : run_flatten(flat, true)) {
        SCOPED_TRACE(r.how);
        // isinf accepts either sign, so the sign is tested as well. A pair term that mixed
        // infinities of opposite sign would give NaN and fail here.
        EXPECT_TRUE(std::isinf(r.e) && r.e > 0);
        EXPECT_TRUE(std::isnan(r.de[0]));  // inf * 0 on the coincident pair
    }
    // All charges are equal, so the coincident pair goes to plus infinity. Only the energy is
    // looked at.
    Case hb{"hb", 3, cc, {1, 1, 1}, {}, {}, {}, 0, {}, {}, 0, {0, 0}, 0, {}};
    for (const Outcome& r : run_hb(hb, true)) {
        SCOPED_TRACE(r.how);
        EXPECT_TRUE(std::isinf(r.e) && r.e > 0);
    }
    Case nan_q = hb;
    nan_q.q = {std::numeric_limits<double>::quiet_NaN(), 1, 1};
    // The atoms are moved apart, to distances 1, 2 and 3, so that no infinity arises and the NaN
    // in the energy can come only from the first charge.
    nan_q.cc = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}};
    for (const Outcome& r : run_hb(nan_q, true)) {
        SCOPED_TRACE(r.how);
        EXPECT_TRUE(std::isnan(r.e));
    }
}

}  // namespace
