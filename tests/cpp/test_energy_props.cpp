// Properties of the energy kernels on random systems: the _grad twins give
// the energy of the plain routines bit for bit, every SIMD path and thread
// count gives the same bits, the fast kernels stay within rounding of the
// plain loop, and the gradient is the derivative of the energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "energy/kernels.h"
#include "energy/reference.h"
#include "energy/tiles.h"
#include "energy_test_support.h"

namespace {

using energy_test::exec_for;
using energy_test::machine_paths;
using energy_test::Result;
using energy_test::same_bits;
using energy_test::System;

enum class Model { flatten, hb };

Result run(Model m, const System& s, bool grad, const ploxen::energy::Exec& ex) {
    return m == Model::flatten ? energy_test::run_flatten(s, grad, ex)
                               : energy_test::run_hb(s, grad, ex);
}

Result run_reference(Model m, const System& s) {
    Result r;
    r.de.assign(3 * static_cast<std::size_t>(s.natm), 0.0);
    if (m == Model::flatten) {
        ploxen::reference::flatten_func_grad(s.cc.data(), s.ibnd1.data(), s.jbnd1.data(),
                                             s.rbnd.data(), s.ifix1.data(), s.ccfix.data(), s.fb,
                                             s.fnb1, s.fnb2, s.fz, s.fix, r.e, r.de.data(), s.natm,
                                             3, s.nbnd, s.nfix);
    } else {
        ploxen::reference::hb_func_grad(s.cc.data(), s.q.data(), s.ibnd0.data(), s.jbnd0.data(),
                                        s.rbnd.data(), s.ifix0.data(), s.ccfix.data(), s.fb, s.fx,
                                        r.e, r.de.data(), s.natm, 3, s.nfix, s.nbnd);
    }
    return r;
}

const char* name(Model m) {
    return m == Model::flatten ? "flatten" : "hb";
}

// Restraints on most atoms, with negative entries here and there: the
// restraint term stops at the first, the hb exclusion skips each of them.
System many_restraints(int natm, unsigned seed) {
    System s = energy_test::random_system(natm, seed, natm);
    for (int j = 4; j < s.nfix; j += 5) s.ifix0[j] = -1;
    for (int j = 0; j < s.nfix; ++j) s.ifix1[j] = s.ifix0[j] + 1;
    return s;
}

// Sizes around the 8 lanes and the 64-row blocks (an even block count gets
// an empty block added); from 4096 atoms on blocks have 128 rows.
const int kSizes[] = {1, 2, 7, 8, 9, 63, 64, 65, 130, 200, 389, 4100};

TEST(EnergyTwins, GradEnergyIsPlainEnergyBitForBit) {
    for (Model m : {Model::flatten, Model::hb}) {
        for (int natm : kSizes) {
            for (const System& s :
                 {energy_test::random_system(natm, 11 + natm), many_restraints(natm, 5 + natm)}) {
                for (ploxen::SimdPath p : machine_paths()) {
                    for (int threads : {1, 3}) {
                        SCOPED_TRACE(std::string(name(m)) + " natm=" + std::to_string(natm) + " " +
                                     ploxen::simd_path_name(p) + "/" + std::to_string(threads));
                        const Result plain = run(m, s, false, exec_for(p, threads));
                        const Result grad = run(m, s, true, exec_for(p, threads));
                        EXPECT_TRUE(same_bits(plain.e, grad.e)) << plain.e << " vs " << grad.e;
                    }
                }
            }
        }
    }
}

TEST(EnergyDeterminism, SameBitsForEveryPathAndThreadCount) {
    for (Model m : {Model::flatten, Model::hb}) {
        for (int natm : {65, 300, 701, 4500}) {
            std::vector<System> systems = {energy_test::random_system(natm, 3 * natm)};
            if (natm < 1000) systems.push_back(many_restraints(natm, 7 * natm));
            for (const System& s : systems) {
                for (bool grad : {false, true}) {
                    const Result base = run(m, s, grad, exec_for(ploxen::SimdPath::scalar, 1));
                    for (ploxen::SimdPath p : machine_paths()) {
                        for (int threads : {1, 2, 3, 8}) {
                            SCOPED_TRACE(std::string(name(m)) + " natm=" + std::to_string(natm) +
                                         (grad ? " grad " : " ") + ploxen::simd_path_name(p) + "/" +
                                         std::to_string(threads));
                            EXPECT_TRUE(same_bits(run(m, s, grad, exec_for(p, threads)), base));
                        }
                    }
                }
            }
        }
    }
}

TEST(EnergyDeterminism, DefaultThreadingGivesTheSameBits) {
    // The threshold that keeps small systems on one thread changes no bit.
    const System s = energy_test::random_system(900, 99);
    for (Model m : {Model::flatten, Model::hb}) {
        const Result one = run(m, s, true, exec_for(ploxen::widest_simd_path(), 1));
        const ploxen::energy::Exec many{ploxen::widest_simd_path(), 8,
                                        ploxen::energy::kThreadPairs};
        EXPECT_TRUE(same_bits(run(m, s, true, many), one)) << name(m);
    }
}

// |fast - plain| <= 2 gamma_m * (sum of |contributions|), for e and each de
// (energy_test::gamma: both add up the same terms, in different orders).
TEST(EnergyAccuracy, FastKernelsWithinRoundingOfThePlainLoop) {
    for (Model m : {Model::flatten, Model::hb}) {
        for (int natm : kSizes) {
            for (const System& s :
                 {energy_test::random_system(natm, 17 * natm), many_restraints(natm, 23 * natm)}) {
                const Result ref = run_reference(m, s);
                const Result scale =
                    m == Model::flatten ? energy_test::flatten_scale(s) : energy_test::hb_scale(s);
                const Result fast = run(m, s, true, exec_for(ploxen::widest_simd_path(), 3));
                SCOPED_TRACE(std::string(name(m)) + " natm=" + std::to_string(natm));
                const double bound_e =
                    2 * energy_test::gamma(energy_test::energy_terms(s, m == Model::hb));
                const double bound_de = 2 * energy_test::gamma(energy_test::gradient_terms(s));
                EXPECT_LE(std::fabs(fast.e - ref.e), bound_e * scale.e) << fast.e << " " << ref.e;
                for (std::size_t i = 0; i < ref.de.size(); ++i) {
                    ASSERT_LE(std::fabs(fast.de[i] - ref.de[i]), bound_de * scale.de[i])
                        << "de element " << i << ": " << fast.de[i] << " vs " << ref.de[i];
                }
            }
        }
    }
}

// The gradient against a central difference of the energy, every atom and
// axis of a small system.
TEST(EnergyGradient, MatchesCentralDifferences) {
    for (Model m : {Model::flatten, Model::hb}) {
        for (const System& base :
             {energy_test::random_system(14, 1234, 5, 1.2), many_restraints(14, 4321)}) {
            const ploxen::energy::Exec ex = exec_for(ploxen::widest_simd_path(), 1);
            const Result at = run(m, base, true, ex);
            const Result scale = m == Model::flatten ? energy_test::flatten_scale(base)
                                                     : energy_test::hb_scale(base);
            const double h = 1e-5;
            for (int i = 0; i < base.natm; ++i) {
                for (int k = 0; k < 3; ++k) {
                    System plus = base, minus = base;
                    plus.cc[i + k * base.natm] += h;
                    minus.cc[i + k * base.natm] -= h;
                    const double fd =
                        (run(m, plus, false, ex).e - run(m, minus, false, ex).e) / (2 * h);
                    const double g = at.de[i + k * base.natm];
                    SCOPED_TRACE(std::string(name(m)) + " atom " + std::to_string(i) + " axis " +
                                 std::to_string(k));
                    EXPECT_NEAR(fd, g, 1e-6 * (1.0 + scale.de[i + k * base.natm]));
                }
            }
        }
    }
}

TEST(EnergyInputs, AreNotModified) {
    const System s = many_restraints(150, 77);
    for (Model m : {Model::flatten, Model::hb}) {
        System copy = s;
        run(m, copy, true, exec_for(ploxen::widest_simd_path(), 3));
        EXPECT_EQ(copy.cc, s.cc);
        EXPECT_EQ(copy.q, s.q);
        EXPECT_EQ(copy.ccfix, s.ccfix);
        EXPECT_EQ(copy.rbnd, s.rbnd);
        EXPECT_EQ(copy.ifix0, s.ifix0);
        EXPECT_EQ(copy.ifix1, s.ifix1);
        EXPECT_EQ(copy.ibnd1, s.ibnd1);
        EXPECT_EQ(copy.jbnd0, s.jbnd0);
    }
}

// The gradient schedule follows each block to its next round's tile with
// tile_of; were it wrong, tiles would wait for an idle worker to find them.
TEST(TileGrid, TileOfFindsEachBlocksTileOfARound) {
    for (std::ptrdiff_t n : {1, 65, 129, 500, 4100, 32000}) {
        const ploxen::pairs::TileGrid grid(n);
        for (std::ptrdiff_t t = 0; t < grid.tiles(); ++t) {
            std::ptrdiff_t r, bi, bj;
            grid.tile(t, r, bi, bj);
            ASSERT_EQ(grid.tile_of(bi, r), t) << "n=" << n;
            ASSERT_EQ(grid.tile_of(bj, r), t) << "n=" << n;
        }
    }
}

// The pair terms on their own, against a plain double loop: every path.
TEST(EnergyPairTerms, MatchPlainLoopOnEveryPath) {
    const System s = energy_test::random_system(333, 5);
    const int n = s.natm;
    const double* x = s.cc.data();
    double e_plain = 0, scale = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const double d0 = x[i] - x[j], d1 = x[i + n] - x[j + n],
                         d2 = x[i + 2 * n] - x[j + 2 * n];
            const double r = std::sqrt((d0 * d0 + d1 * d1) + d2 * d2);
            const double v = (ploxen::energy::kHbCoefficient * s.q[i]) * s.q[j] / r;
            e_plain += v;
            scale += std::fabs(v);
        }
    }
    for (ploxen::SimdPath p : machine_paths()) {
        double e = 0;
        std::vector<double> g(3 * n, 1.0);  // added to, not overwritten
        ploxen::energy::hb_pairs(x, x + n, x + 2 * n, s.q.data(), n, e, g.data(), exec_for(p, 2));
        EXPECT_LE(std::fabs(e - e_plain), 2 * energy_test::gamma(0.5 * n * (n - 1)) * scale)
            << ploxen::simd_path_name(p);
        double gsum = 0;  // Newton's third law: the pair gradient sums to ~0
        for (int i = 0; i < n; ++i) gsum += g[i] - 1.0;
        EXPECT_LT(std::fabs(gsum), 1e-9) << ploxen::simd_path_name(p);
    }
}

}  // namespace
