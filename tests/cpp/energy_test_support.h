// Systems and yardsticks for the energy tests: random atoms at protein-like
// density with a bond chain and restraints, the sums of the absolute values
// of every contribution (the scale of rounding in any summation order), and
// runners for every path and thread count.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/dispatch.h"
#include "energy/kernels.h"

namespace energy_test {

using std::ptrdiff_t;

// Column-major arrays as the routines see them.  Atom numbers are 0-based in
// ibnd0/jbnd0/ifix0 and 1-based in ibnd1/jbnd1/ifix1 (end marks included).
struct System {
    int natm = 0;
    int ncol = 3;
    std::vector<double> cc, q, rbnd, ccfix;
    std::vector<int> ibnd0, jbnd0, ifix0, ibnd1, jbnd1, ifix1;
    int nbnd = 0, nfix = 0;
    double fb = 0, fnb1 = 0, fnb2 = 0, fz = 0, fix = 0, fx = 0;
};

// natm random atoms in a cube of volume natm / 0.1 A^3, no two closer than
// min_dist; a bond chain, nfix restraints near their atoms.
inline System random_system(int natm, unsigned seed, int nfix = 10, double min_dist = 0.8) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    System s;
    s.natm = natm;
    const double side = std::cbrt(natm / 0.1);
    std::vector<double> x, y, z;
    while (static_cast<int>(x.size()) < natm) {
        const double px = side * u01(rng), py = side * u01(rng), pz = side * u01(rng);
        bool ok = true;
        for (std::size_t k = 0; k < x.size() && ok; ++k) {
            const double dx = px - x[k], dy = py - y[k], dz = pz - z[k];
            ok = dx * dx + dy * dy + dz * dz >= min_dist * min_dist;
        }
        if (ok) {
            x.push_back(px);
            y.push_back(py);
            z.push_back(pz);
        }
    }
    s.cc.resize(3 * static_cast<std::size_t>(natm));
    for (int i = 0; i < natm; ++i) {
        s.cc[i] = x[i];
        s.cc[i + natm] = y[i];
        s.cc[i + 2 * natm] = z[i];
    }
    s.q.resize(natm);
    for (double& v : s.q) v = 2.0 * u01(rng) - 1.0;
    for (int i = 0; i + 1 < natm; ++i) {
        s.ibnd0.push_back(i);
        s.jbnd0.push_back(i + 1);
        s.rbnd.push_back(1.0 + u01(rng));
    }
    s.nbnd = static_cast<int>(s.rbnd.size());
    if (s.nbnd == 0) {  // the binding passes one entry for an empty list
        s.ibnd0.push_back(0);
        s.jbnd0.push_back(0);
        s.rbnd.push_back(0.0);
    }
    s.nfix = natm > 0 ? std::min(nfix, natm) : 0;
    for (int j = 0; j < s.nfix; ++j) s.ifix0.push_back(static_cast<int>((j * 7919) % natm));
    const int rows = s.nfix > 0 ? s.nfix : 1;
    if (s.ifix0.empty()) s.ifix0.push_back(-1);
    s.ccfix.assign(3 * static_cast<std::size_t>(rows), 0.0);
    for (int j = 0; j < s.nfix; ++j) {
        for (int k = 0; k < 3; ++k) {
            s.ccfix[j + k * rows] = s.cc[s.ifix0[j] + k * natm] + (u01(rng) - 0.5);
        }
    }
    for (int v : s.ibnd0) s.ibnd1.push_back(v + 1);
    for (int v : s.jbnd0) s.jbnd1.push_back(v + 1);
    for (int v : s.ifix0) s.ifix1.push_back(v + 1);
    s.fb = 3.5;
    s.fnb1 = 0.75;
    s.fnb2 = 1.25;
    s.fz = 0.5;
    s.fix = 2.5;
    s.fx = 1.5;
    return s;
}

struct Result {
    double e = 0;
    std::vector<double> de;  // 3 * natm, or empty for the energy alone
};

inline bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool same_bits(const Result& a, const Result& b) {
    if (!same_bits(a.e, b.e) || a.de.size() != b.de.size()) return false;
    for (std::size_t i = 0; i < a.de.size(); ++i) {
        if (!same_bits(a.de[i], b.de[i])) return false;
    }
    return true;
}

inline ploxen::energy::Exec exec_for(ploxen::SimdPath path, int threads) {
    // A thread as cheap as one pair: the tests want the threaded schedule
    // even on small systems.
    return ploxen::energy::Exec{path, threads, 1};
}

inline Result run_flatten(const System& s, bool grad, const ploxen::energy::Exec& ex) {
    Result r;
    if (grad) r.de.assign(3 * static_cast<std::size_t>(s.natm), 0.0);
    ploxen::energy::flatten_func(s.cc.data(), s.ibnd1.data(), s.jbnd1.data(), s.rbnd.data(),
                                 s.ifix1.data(), s.ccfix.data(), s.fb, s.fnb1, s.fnb2, s.fz, s.fix,
                                 r.e, grad ? r.de.data() : nullptr, s.natm, s.nbnd, s.nfix, ex);
    return r;
}

inline Result run_hb(const System& s, bool grad, const ploxen::energy::Exec& ex) {
    Result r;
    if (grad) r.de.assign(3 * static_cast<std::size_t>(s.natm), 0.0);
    ploxen::energy::hb_func(s.cc.data(), s.q.data(), s.ibnd0.data(), s.jbnd0.data(), s.rbnd.data(),
                            s.ifix0.data(), s.ccfix.data(), s.fb, s.fx, r.e,
                            grad ? r.de.data() : nullptr, s.natm, s.nfix, s.nbnd, ex);
    return r;
}

// Sums of |contribution| into e and into each de element, term by term as
// the plain loops add them.
// Higham's gamma_m = m u / (1 - m u), u = 2^-53: however m + 1 numbers are
// added up, in any order and grouping, the rounded sum lies within gamma_m
// times the sum of their absolute values of the exact sum (Accuracy and
// Stability of Numerical Algorithms, 2nd ed., section 4.2).  Kernel and
// plain loop add up the same terms, so they lie within 2 gamma_m of each
// other, m + 1 the number of terms.
inline double gamma(double m) {
    const double mu = m * std::ldexp(1.0, -53);
    return mu / (1.0 - mu);
}

// At most how many terms the energy of s adds up (with the zero it starts
// from), and the most contributions one gradient element receives when no
// atom is restrained twice: the pairs with every other atom, two per bond,
// one per restraint entry and per restrained pair, the plane term, the zero.
inline double energy_terms(const System& s, bool hb) {
    const double n = s.natm, nfix = s.nfix, nbnd = s.nbnd;
    return hb ? 1 + nfix + nfix * (nfix - 1) / 2 + n * (n - 1) / 2 + 2 * nbnd
              : 1 + nfix + n + n * (n - 1) + 3 * nbnd;
}
inline double gradient_terms(const System& s) {
    return s.natm + 2.0 * s.nbnd + 2.0 * s.nfix + 1;
}

inline Result flatten_scale(const System& s) {
    const ptrdiff_t n = s.natm, nf = s.nfix;
    const double* c = s.cc.data();
    Result r;
    r.de.assign(3 * n, 0.0);
    auto add3 = [&](ptrdiff_t a, double g0, double g1, double g2) {
        r.de[a] += std::fabs(g0);
        r.de[a + n] += std::fabs(g1);
        r.de[a + 2 * n] += std::fabs(g2);
    };
    for (ptrdiff_t j = 0; j < nf && s.ifix1[j] > 0; ++j) {
        const ptrdiff_t a = s.ifix1[j] - 1;
        double u[3];
        for (int k = 0; k < 3; ++k) u[k] = c[a + k * n] - s.ccfix[j + k * nf];
        r.e += std::fabs(((u[0] * u[0] + u[1] * u[1]) + u[2] * u[2]) * s.fix);
        add3(a, 2 * s.fix * u[0], 2 * s.fix * u[1], 2 * s.fix * u[2]);
    }
    for (ptrdiff_t i = 0; i < n; ++i) {
        const double z = c[i + 2 * n];
        r.e += std::fabs(z * z * s.fz);
        r.de[i + 2 * n] += std::fabs(2 * s.fz * z);
    }
    auto pair = [&](ptrdiff_t a, ptrdiff_t b) {
        const double d0 = c[a] - c[b], d1 = c[a + n] - c[b + n], d2 = c[a + 2 * n] - c[b + 2 * n];
        const double ss = (d0 * d0 + d1 * d1) + d2 * d2;
        r.e += std::fabs(s.fnb1 / (ss * ss)) + std::fabs(s.fnb2 / ss);
        const double g = -(s.fnb2 + s.fnb2) / (ss * ss) - (4.0 * s.fnb1) / ((ss * ss) * ss);
        add3(a, g * d0, g * d1, g * d2);
        add3(b, g * d0, g * d1, g * d2);
        return std::sqrt(ss);
    };
    for (ptrdiff_t i = 0; i < n; ++i) {
        for (ptrdiff_t j = i + 1; j < n; ++j) pair(i, j);
    }
    for (ptrdiff_t k = 0; k < s.nbnd; ++k) {
        const ptrdiff_t a = s.ibnd1[k] - 1, b = s.jbnd1[k] - 1;
        const double rr = pair(a, b);
        const double delta = rr - s.rbnd[k];
        r.e += std::fabs(delta * delta * s.fb);
        const double h = 2 * s.fb * delta / rr;
        add3(a, h * (c[a] - c[b]), h * (c[a + n] - c[b + n]), h * (c[a + 2 * n] - c[b + 2 * n]));
        add3(b, h * (c[a] - c[b]), h * (c[a + n] - c[b + n]), h * (c[a + 2 * n] - c[b + 2 * n]));
    }
    return r;
}

inline Result hb_scale(const System& s) {
    const ptrdiff_t n = s.natm, nf = s.nfix;
    const double* c = s.cc.data();
    const double cq = ploxen::energy::kHbCoefficient;
    Result r;
    r.de.assign(3 * n, 0.0);
    auto add3 = [&](ptrdiff_t a, double g0, double g1, double g2) {
        r.de[a] += std::fabs(g0);
        r.de[a + n] += std::fabs(g1);
        r.de[a + 2 * n] += std::fabs(g2);
    };
    auto pair = [&](ptrdiff_t a, ptrdiff_t b) {
        const double d0 = c[a] - c[b], d1 = c[a + n] - c[b + n], d2 = c[a + 2 * n] - c[b + 2 * n];
        const double ss = (d0 * d0 + d1 * d1) + d2 * d2, rr = std::sqrt(ss);
        const double w = (cq * s.q[a]) * s.q[b];
        r.e += std::fabs(w / rr);
        const double g = w / (rr * ss);
        add3(a, g * d0, g * d1, g * d2);
        add3(b, g * d0, g * d1, g * d2);
        return rr;
    };
    for (ptrdiff_t j = 0; j < nf && s.ifix0[j] >= 0; ++j) {
        const ptrdiff_t a = s.ifix0[j];
        double u[3];
        for (int k = 0; k < 3; ++k) u[k] = c[a + k * n] - s.ccfix[j + k * nf];
        r.e += std::fabs(s.fx * ((u[0] * u[0] + u[1] * u[1]) + u[2] * u[2]));
        add3(a, 2 * s.fx * u[0], 2 * s.fx * u[1], 2 * s.fx * u[2]);
    }
    for (ptrdiff_t i = 0; i < nf; ++i) {
        for (ptrdiff_t j = i + 1; j < nf; ++j) {
            if (s.ifix0[i] >= 0 && s.ifix0[j] >= 0) pair(s.ifix0[i], s.ifix0[j]);
        }
    }
    for (ptrdiff_t i = 0; i < n; ++i) {
        for (ptrdiff_t j = i + 1; j < n; ++j) pair(i, j);
    }
    for (ptrdiff_t k = 0; k < s.nbnd; ++k) {
        const ptrdiff_t a = s.ibnd0[k], b = s.jbnd0[k];
        const double rr = pair(a, b);
        const double delta = rr - s.rbnd[k];
        r.e += std::fabs(delta * delta * s.fb);
        const double h = 2 * s.fb * delta / rr;
        add3(a, h * (c[a] - c[b]), h * (c[a + n] - c[b + n]), h * (c[a + 2 * n] - c[b + 2 * n]));
        add3(b, h * (c[a] - c[b]), h * (c[a + n] - c[b + n]), h * (c[a + 2 * n] - c[b + 2 * n]));
    }
    return r;
}

// The SIMD paths this machine runs.
inline std::vector<ploxen::SimdPath> machine_paths() {
    std::vector<ploxen::SimdPath> out;
    for (ploxen::SimdPath p : ploxen::kSimdPaths) {
        if (ploxen::cpu_has(p)) out.push_back(p);
    }
    return out;
}

}  // namespace energy_test
