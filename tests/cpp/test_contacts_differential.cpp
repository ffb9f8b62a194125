// Every fast contact kernel against the plain loop, over generated inputs:
// random and clustered sets, lattices (pairs exactly on the bounds), lines,
// planes, one point, NaN/inf coordinates, huge and tiny scales, extra columns.
// Equality is exact: counts, every buffer entry (written or not), the bits of
// every distance, and the lines on standard output.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_contacts_support.h"

namespace {

using namespace contacts_testing;

// Generates coordinate sets and windows from fixed seeds and demands that the grid and production
// kernels give the plain loop's results. The bounds are derived from each set's scale and from one
// of its own pair distances, and the two-set routines get partner sets built from the first. The
// tests run Kernel::reference for the wanted result and hand it to expect_same with the result of
// another kernel. Tests that run Kernel::grid directly also tally how often it served the call.
// The last two tests use larger sets, where the production entry points choose their path by size.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One input with its name for failure messages. Windows, radii and partner offsets are all
// multiples of scale, so it must suit the coordinates or the windows catch nothing or everything.
struct Set {
    std::string name;
    Coords c;
    double scale;  // a typical neighbour distance
};

// The three axes start at zero, so a builder such as line sets only the axis it varies.
Coords make(int n, int ndim) {
    Coords c;
    c.natm = n;
    c.ndim = ndim;
    c.v.assign(static_cast<std::size_t>(n) * ndim, 0.0);
    // Columns beyond the third hold values that would change any result that read them.
    for (int k = 3; k < ndim; ++k)
        for (int i = 0; i < n; ++i) c.v[i + static_cast<std::size_t>(k) * n] = 1e9 * (i % 7) - 3;
    return c;
}

// Hands out a writable reference and so needs a non-const Coords. Code that holds a const Set
// copies the coordinates first or indexes v itself.
double& at(Coords& c, int i, int k) {
    return c.v[i + static_cast<std::size_t>(k) * c.natm];
}

Coords uniform(std::mt19937_64& g, int n, double box, int ndim = 3) {
    Coords c = make(n, ndim);
    std::uniform_real_distribution<double> u(0.0, box);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) at(c, i, k) = u(g);
    return c;
}

Coords clustered(std::mt19937_64& g, int n, int nclusters, double box, double sigma) {
    Coords c = make(n, 3);
    std::uniform_real_distribution<double> u(0.0, box);
    std::normal_distribution<double> nd(0.0, sigma);
    // Centres are stored as x, y, z triples, read as 3 * cl + k, unlike the column-major
    // coordinates. nclusters must be above zero because it is a divisor below.
    std::vector<double> centre(3 * static_cast<std::size_t>(nclusters));
    for (double& v : centre) v = u(g);
    for (int i = 0; i < n; ++i) {
        const int cl = static_cast<int>(g() % static_cast<unsigned>(nclusters));
        for (int k = 0; k < 3; ++k) at(c, i, k) = centre[3 * cl + k] + nd(g);
    }
    return c;
}

// Integer lattice points (shuffled, some repeated): distances 1, sqrt 2, 2, ...
// are met exactly, so bounds of 1 or 2 sit exactly on pairs.
Coords lattice(std::mt19937_64& g, int n, int side, double offset) {
    // With side 6 and offset 0 the coordinates run from 0 to 5, which gives 216 points, so 250
    // atoms must share some. Offsets are whole numbers small enough for a double to hold every sum
    // exactly, which keeps the distances exact too.
    Coords c = make(n, 3);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            at(c, i, k) = offset + static_cast<double>(g() % static_cast<unsigned>(side));
    return c;
}

Coords line(int n, double step, int axis) {
    Coords c = make(n, 3);
    // Multiplying by 7 scrambles the order along the line, so atom number and position do not rise
    // together. Each site is used once as long as n is not a multiple of 7: with n = 90, atom 12
    // sits at site 84 and atom 13 at site 1.
    for (int i = 0; i < n; ++i) at(c, i, axis) = step * ((i * 7) % n);
    return c;
}

Coords plane(std::mt19937_64& g, int n, double box) {
    Coords c = uniform(g, n, box);
    // The third coordinate is drawn and then overwritten, so the set has no extent along z.
    for (int i = 0; i < n; ++i) at(c, i, 2) = 1.25;
    return c;
}

Coords one_point(int n) {
    Coords c = make(n, 3);
    for (int i = 0; i < n; ++i) {
        at(c, i, 0) = 0.1;
        at(c, i, 1) = -3.0;
        at(c, i, 2) = 7.0;
    }
    return c;
}

// Sprinkles NaN, +inf, -inf into some coordinates and copies some atoms onto others.
Coords awkward(std::mt19937_64& g, Coords c) {
    // An empty set would make the remainders below divide by zero.
    if (c.natm == 0) return c;
    const double bad[] = {kNaN, kInf, -kInf};
    for (int t = 0; t < c.natm / 6 + 1; ++t) {
        const int i = static_cast<int>(g() % static_cast<unsigned>(c.natm));
        at(c, i, static_cast<int>(g() % 3)) = bad[g() % 3];
    }
    // Copying comes after the bad values are placed, so atoms with NaN or infinity can be
    // duplicated as well. Two atoms that share an infinite coordinate differ by NaN on that axis,
    // not by zero.
    for (int t = 0; t < c.natm / 5 + 1; ++t) {
        const int i = static_cast<int>(g() % static_cast<unsigned>(c.natm));
        const int j = static_cast<int>(g() % static_cast<unsigned>(c.natm));
        for (int k = 0; k < 3; ++k) at(c, i, k) = at(c, j, k);
    }
    return c;
}

// Takes its argument by value, so the caller's set keeps its scale.
Coords scaled(Coords c, double f) {
    for (int i = 0; i < c.natm; ++i)
        for (int k = 0; k < 3; ++k) at(c, i, k) *= f;
    return c;
}

std::vector<Set> sets() {
    // One generator feeds the sets in turn, so inserting a random set or changing a size alters
    // every random set after it. Add new ones at the end to keep the earlier inputs as they are.
    std::mt19937_64 g(20261231);
    std::vector<Set> s;
    // A single-set list holds 10*n pairs while n atoms form n*(n-1)/2. At 21 atoms that is 210
    // pairs for 210 places, at 22 it is 231 for 220, so these sizes sit on both sides of the first
    // possible overflow.
    for (int n : {0, 1, 2, 21, 22, 23, 64, 300}) {
        s.push_back({"uniform" + std::to_string(n), uniform(g, n, 6.0), 1.5});
    }
    // Dense enough that the lists of 10 per atom overflow.
    s.push_back({"dense200", uniform(g, 200, 3.0), 1.5});
    // The box diagonal is about 0.87, below the scale of 1.5, so a window from 0 to the scale
    // takes all 253 pairs where the list has room for 230.
    s.push_back({"dense23", uniform(g, 23, 0.5), 1.5});
    s.push_back({"clustered400", clustered(g, 400, 6, 10.0, 0.6), 1.0});
    s.push_back({"clustered150", clustered(g, 150, 2, 4.0, 0.2), 0.5});
    s.push_back({"lattice250", lattice(g, 250, 6, 0.0), 1.0});
    s.push_back({"lattice_far", lattice(g, 120, 5, 1048576.0), 1.0});
    s.push_back({"lattice_neg", lattice(g, 120, 5, -3.0), 2.0});
    s.push_back({"line", line(90, 0.5, 0), 1.0});
    s.push_back({"line_z", line(60, 1.0, 2), 1.0});
    s.push_back({"plane", plane(g, 150, 5.0), 1.0});
    s.push_back({"one_point", one_point(40), 1.0});
    s.push_back({"awkward_uniform", awkward(g, uniform(g, 200, 5.0)), 1.5});
    s.push_back({"awkward_lattice", awkward(g, lattice(g, 150, 5, 0.0)), 1.0});
    s.push_back({"awkward22", awkward(g, uniform(g, 22, 0.8)), 1.0});
    // Squared distances are what leaves the range of a double first. Near 1e-150 they fall to
    // about 1e-300, near 1e150 they climb to about 1e300, and in the set after these two they
    // overflow to infinity though the coordinates are finite.
    s.push_back({"tiny_scale", scaled(uniform(g, 150, 6.0), 1e-150), 1.5e-150});
    s.push_back({"huge_scale", scaled(uniform(g, 150, 6.0), 1e150), 1.5e150});
    s.push_back({"near_1e300", scaled(uniform(g, 100, 6.0), 1.5e299), 1.5e299});
    s.push_back({"extra_columns", uniform(g, 120, 5.0, 5), 1.5});
    {
        // A few outliers stretch the extent far beyond the cluster: the cell
        // count cap must widen the cells, not lose pairs.
        Coords c = uniform(g, 150, 5.0);
        at(c, 3, 0) = 1e300;
        at(c, 9, 1) = -1e300;
        at(c, 17, 2) = 3e12;
        s.push_back({"outliers", c, 1.5});
    }
    {
        Coords c = uniform(g, 100, 5.0);
        // Both values are finite, but their difference of 3.4e308 is above the largest double,
        // about 1.8e308, and becomes infinity.
        at(c, 5, 0) = 1.7e308;
        at(c, 6, 0) = -1.7e308;  // extent overflows
        s.push_back({"extent_overflow", c, 1.5});
    }
    return s;
}

// Windows scaled to the set, with bounds put exactly on pair distances.
std::vector<std::pair<double, double>> windows(const Set& s) {
    const double r = s.scale;
    // Besides ordinary windows there are negative, reversed, empty, infinite and NaN bounds, for
    // which the tests ask only that the kernels agree with the plain loop. The bounds 1e-200 and
    // 1e200 are ordinary numbers whose squares become 0 and infinity.
    std::vector<std::pair<double, double>> w = {
        {0.0, r},        {0.5 * r, r},  {-0.5 * r, -r}, {r, 0.5 * r}, {r, r},
        {0.0, 0.0},      {0.0, kInf},   {0.0, kNaN},    {kNaN, r},    {0.0, 2.0 * r},
        {1e-300, 3 * r}, {0.0, 1e-200}, {0.0, 1e200},
    };
    // The distance of an actual pair as a bound, both ends.
    if (s.c.natm >= 2) {
        Coords c = s.c;
        const double d2 = ploxen::contacts::dist2(at(c, 0, 0), at(c, 0, 1), at(c, 0, 2),
                                                  at(c, 1, 0), at(c, 1, 1), at(c, 1, 2));
        const double d = std::sqrt(d2);
        // The first two atoms may hold NaN or infinity, or lie so far apart that the square
        // overflows. Such a distance gives no usable bound and is skipped.
        if (std::isfinite(d)) {
            w.push_back({0.0, d});
            w.push_back({d, 2.0 * d + r});
            // The doubles just below and just above d make the tightest window around that pair,
            // so a single rounding difference in a kernel can change the outcome.
            w.push_back({std::nextafter(d, 0.0), std::nextafter(d, kInf)});
        }
    }
    return w;
}

// The second set for the two-set routines: the same atoms, a shifted copy, and a
// disjoint random set.
std::vector<std::pair<std::string, Coords>> partners(const Set& s) {
    // The seed depends only on the set's size, so each test that asks for the partners of a set
    // gets the same ones, whatever ran before it.
    std::mt19937_64 g(7 + s.c.natm);
    std::vector<std::pair<std::string, Coords>> p;
    // Pairing a set with itself puts every finite atom at distance zero from its own copy, which
    // exercises a lower bound of 0.
    p.push_back({"same", s.c});
    Coords shifted = s.c;
    for (int i = 0; i < shifted.natm; ++i) at(shifted, i, 0) += 0.5 * s.scale;
    p.push_back({"shifted", shifted});
    // The empty set has no atom to draw from, and the remainder below would divide by zero.
    if (s.c.natm > 0) {
        Coords other = make(37, s.c.ndim);
        for (int i = 0; i < other.natm; ++i)
            for (int k = 0; k < 3; ++k) {
                // Each axis picks its own source atom and shifts by -1, -0.5, 0, 0.5 or 1 times
                // the scale. Partners of a lattice with scale 1 therefore land on whole and half
                // steps, where distances can again meet a bound exactly.
                const int src = static_cast<int>(g() % static_cast<unsigned>(s.c.natm));
                at(other, i, k) = s.c.v[src + static_cast<std::size_t>(k) * s.c.natm] +
                                  s.scale * (static_cast<double>(g() % 5) - 2.0) * 0.5;
            }
        p.push_back({"other", other});
    }
    return p;
}

std::string label(const std::string& set, double rmin, double rmax, const std::string& extra) {
    std::ostringstream o;
    // Seventeen significant digits identify a double uniquely, so neighbouring bounds from
    // nextafter print differently and a failing window can be typed back in.
    o.precision(17);
    o << set << " rmin=" << rmin << " rmax=" << rmax << " " << extra;
    return o.str();
}

// The grid must actually be taken on ordinary inputs, or the comparison says nothing.
void expect_grid_used(int served, int calls, const char* routine) {
    // The grid may decline a call, so only more than a third must be served: of 100 calls at least
    // 34. Adding many inputs that the grid declines can fail this check although every result
    // agrees.
    EXPECT_GT(served, calls / 3) << routine << ": grid served only " << served << " of " << calls;
}

TEST(ContactsDifferential, FindContactAtoms2) {
    int served = 0, calls = 0;
    for (const Set& s : sets()) {
        for (auto w : windows(s)) {
            for (int iopt : {0, 1, -4}) {
                const std::string what =
                    label(s.name, w.first, w.second, "iopt=" + std::to_string(iopt));
                // The plain loop runs once per input and its result is compared with four other
                // runs, so a failure message names the kernel that differs.
                const Result want = run_fca2(Kernel::reference, s.c, w.first, w.second, iopt);
                const Result grid = run_fca2(Kernel::grid, s.c, w.first, w.second, iopt);
                expect_same(want, grid, what + " grid");
                expect_same(want, run_fca2(Kernel::grid_scalar, s.c, w.first, w.second, iopt),
                            what + " scalar");
                expect_same(want, run_fca2(Kernel::grid_full_scan, s.c, w.first, w.second, iopt),
                            what + " full scan");
                expect_same(want, run_fca2(Kernel::production, s.c, w.first, w.second, iopt),
                            what + " production");
                // Only the Kernel::grid run is tallied. The other runs are compared but do not
                // count towards the check at the end.
                served += grid.grid_served;
                ++calls;
            }
        }
    }
    expect_grid_used(served, calls, "find_contact_atoms2");
}

TEST(ContactsDifferential, FindContactAtoms1) {
    int served = 0, calls = 0;
    for (const Set& s : sets()) {
        // Seeded by the set's size, so the radii of a set do not depend on the sets tested before
        // it.
        std::mt19937_64 g(11 + s.c.natm);
        std::uniform_real_distribution<double> u(0.3, 0.6);
        std::vector<double> plain(static_cast<std::size_t>(s.c.natm));
        for (double& r : plain) r = u(g) * s.scale;
        std::vector<double> half(plain.size(),
                                 0.5 * s.scale);  // contact exactly at lattice distances
        std::vector<double> odd = plain;
        // Every fifth atom takes the next of six values: atoms 0, 5, 10, 15, 20 and 25 get one
        // each and atom 30 starts again, so a set needs 26 atoms to meet them all. The radius of
        // -0.7 scales plus a plain one of 0.3 to 0.6 gives a negative sum, which squaring alone
        // would turn into a contact distance.
        const double bad[] = {kNaN, -0.7 * s.scale, 0.0, -0.0, kInf, -kInf};
        for (std::size_t t = 0; t < odd.size(); t += 5) odd[t] = bad[(t / 5) % 6];
        std::vector<double> nan_only = plain;
        for (std::size_t t = 0; t < nan_only.size(); t += 3) nan_only[t] = kNaN;
        const std::vector<std::pair<std::string, std::vector<double>>> radii = {
            {"plain", plain}, {"half", half}, {"odd", odd}, {"nan", nan_only}};
        for (const auto& rd : radii) {
            // The margins include zero, a negative value, NaN, infinity and both extremes of size,
            // so limits derived from radii and margin are tried where they vanish, overflow or
            // have no order.
            for (double margin : {1.0, 1.21, 0.81, 4.0, 0.0, -1.0, kNaN, kInf, 1e-300, 1e300}) {
                std::ostringstream o;
                o << s.name << " radii=" << rd.first << " margin=" << margin;
                const Result want = run_fca1(Kernel::reference, s.c, rd.second, margin);
                const Result grid = run_fca1(Kernel::grid, s.c, rd.second, margin);
                expect_same(want, grid, o.str() + " grid");
                expect_same(want, run_fca1(Kernel::grid_scalar, s.c, rd.second, margin),
                            o.str() + " scalar");
                expect_same(want, run_fca1(Kernel::grid_full_scan, s.c, rd.second, margin),
                            o.str() + " full scan");
                expect_same(want, run_fca1(Kernel::production, s.c, rd.second, margin),
                            o.str() + " production");
                served += grid.grid_served;
                ++calls;
            }
        }
    }
    expect_grid_used(served, calls, "find_contact_atoms1");
}

TEST(ContactsDifferential, FindContactAtoms0) {
    int served = 0, calls = 0;
    for (const Set& s : sets()) {
        for (const auto& p : partners(s)) {
            for (auto w : windows(s)) {
                for (int iopt : {0, 3}) {
                    const std::string what = label(s.name + "/" + p.first, w.first, w.second,
                                                   "iopt=" + std::to_string(iopt));
                    const Result want =
                        run_fca0(Kernel::reference, s.c, p.second, w.first, w.second, iopt);
                    const Result grid =
                        run_fca0(Kernel::grid, s.c, p.second, w.first, w.second, iopt);
                    expect_same(want, grid, what + " grid");
                    expect_same(
                        want, run_fca0(Kernel::grid_scalar, s.c, p.second, w.first, w.second, iopt),
                        what + " scalar");
                    expect_same(
                        want, run_fca0(Kernel::production, s.c, p.second, w.first, w.second, iopt),
                        what + " production");
                    // And the other way round: set 2 as the outer set.
                    expect_same(run_fca0(Kernel::reference, p.second, s.c, w.first, w.second, iopt),
                                run_fca0(Kernel::grid, p.second, s.c, w.first, w.second, iopt),
                                what + " swapped grid");
                    // The swapped runs above are left out of the tally, which counts one grid call
                    // per combination.
                    served += grid.grid_served;
                    ++calls;
                }
            }
        }
    }
    expect_grid_used(served, calls, "find_contact_atoms0");
}

TEST(ContactsDifferential, FindContactAtoms) {
    int served = 0, calls = 0;
    for (const Set& s : sets()) {
        for (const auto& p : partners(s)) {
            for (auto w : windows(s)) {
                const std::string what = label(s.name + "/" + p.first, w.first, w.second, "");
                const Result want = run_fca(Kernel::reference, s.c, p.second, w.first, w.second);
                const Result grid = run_fca(Kernel::grid, s.c, p.second, w.first, w.second);
                expect_same(want, grid, what + " grid");
                expect_same(want, run_fca(Kernel::grid_scalar, s.c, p.second, w.first, w.second),
                            what + " scalar");
                expect_same(want, run_fca(Kernel::production, s.c, p.second, w.first, w.second),
                            what + " production");
                expect_same(run_fca(Kernel::reference, p.second, s.c, w.first, w.second),
                            run_fca(Kernel::grid, p.second, s.c, w.first, w.second),
                            what + " swapped grid");
                served += grid.grid_served;
                ++calls;
            }
        }
    }
    expect_grid_used(served, calls, "find_contact_atoms");
}

TEST(ContactsDifferential, FindContactAtoms3) {
    // Compares only the production routine with the plain loop, so there is no grid tally here.
    for (const Set& s : sets()) {
        std::vector<std::array<double, 3>> points = {
            {0.0, 0.0, 0.0}, {kNaN, 0.0, 0.0}, {kInf, 1.0, 1.0}};
        if (s.c.natm > 0) {
            // The set is const and at needs a writable Coords, hence the copy.
            Coords c = s.c;
            points.push_back({at(c, 0, 0), at(c, 0, 1), at(c, 0, 2)});  // on an atom
            // Lies 0.3 scales from the last atom along x, so that atom falls inside a window from
            // 0 to the scale when its coordinates are finite.
            points.push_back({at(c, s.c.natm - 1, 0) + 0.3 * s.scale, at(c, s.c.natm - 1, 1),
                              at(c, s.c.natm - 1, 2)});
        }
        for (const auto& q : points) {
            for (auto w : windows(s)) {
                for (int iopt : {0, 1, -1}) {
                    const std::string what =
                        label(s.name, w.first, w.second, "iopt=" + std::to_string(iopt));
                    expect_same(
                        run_fca3(Kernel::reference, q[0], q[1], q[2], s.c, w.first, w.second, iopt),
                        run_fca3(Kernel::production, q[0], q[1], q[2], s.c, w.first, w.second,
                                 iopt),
                        what);
                }
            }
        }
    }
}

// Sets big enough for the production entry points to choose the grid themselves.
TEST(ContactsDifferential, ProductionSizes) {
    std::mt19937_64 g(99);
    const Coords big = uniform(g, 3000, 30.0);
    const Coords dense = uniform(g, 1500, 8.0);  // about 30 pairs per atom: overflows
    const Coords other = uniform(g, 2000, 30.0);
    std::vector<double> rad(big.v.size() / 3);
    // Radii cycle through 0.75, 0.85, 0.95, 1.05 and 1.15, so neighbouring atoms reach contact at
    // different distances.
    for (std::size_t i = 0; i < rad.size(); ++i) rad[i] = 0.75 + 0.1 * static_cast<double>(i % 5);
    // The routine needs one radius per atom, so the dense set takes the first 1500 of the 3000.
    std::vector<double> rad_dense(rad.begin(), rad.begin() + dense.natm);
    for (const Coords* c : {&big, &dense}) {
        const std::vector<double>& r = c == &big ? rad : rad_dense;
        expect_same(run_fca2(Kernel::reference, *c, 0.0, 3.5, 0),
                    run_fca2(Kernel::production, *c, 0.0, 3.5, 0), "fca2");
        expect_same(run_fca1(Kernel::reference, *c, r, 1.0),
                    run_fca1(Kernel::production, *c, r, 1.0), "fca1");
    }
    expect_same(run_fca0(Kernel::reference, big, other, 1.0, 3.5, 0),
                run_fca0(Kernel::production, big, other, 1.0, 3.5, 0), "fca0");
    expect_same(run_fca(Kernel::reference, big, other, 1.0, 2.5),
                run_fca(Kernel::production, big, other, 1.0, 2.5), "fca");
    const Result r = run_fca2(Kernel::production, dense, 0.0, 3.5, 1);
    // The lists have room for 15000 pairs and the count is expected above that. It must not be
    // taken as the number of stored pairs without comparing it with the list length.
    EXPECT_GT(r.count, 10 * dense.natm);  // the dense case did overflow
}

// One thread's single-set calls test each pair once up to a size and scan
// every neighbourhood above it: both sides of the switch, at the benchmark's
// density, and a set past the pairs that path keeps.
TEST(ContactsDifferential, SingleSetSwitchSizes) {
    std::mt19937_64 g(8192);
    // The size is read from the production policy, so the test follows the switch if it is moved.
    const index_t last = ploxen::contacts::kProductionPolicy.half_shell_atoms;
    for (index_t n : {last, last + 1}) {
        const int m = static_cast<int>(n);
        // The side grows with the cube root of the atom count and keeps 0.1 atoms per unit volume,
        // so the sizes differ in number and not in crowding. For 1000 atoms it would be about
        // 21.5.
        const Coords c = uniform(g, m, std::cbrt(m / 0.1));
        std::vector<double> rad(static_cast<std::size_t>(m));
        for (int i = 0; i < m; ++i) rad[i] = 1.5 + 0.1 * (i % 5);
        const std::string what = "natm=" + std::to_string(m);
        expect_same(run_fca2(Kernel::reference, c, 0.0, 3.5, 0),
                    run_fca2(Kernel::production, c, 0.0, 3.5, 0), what + " fca2");
        expect_same(run_fca1(Kernel::reference, c, rad, 1.0),
                    run_fca1(Kernel::production, c, rad, 1.0), what + " fca1");
    }
    // More pairs than four lists hold: the once-per-pair pass gives up and
    // the call is scanned as a larger one.
    Coords crowded = uniform(g, 1200, 6.0);
    std::vector<double> rad(1200, 1.0);  // contact below 2.0, as the window
    // Counts the close pairs by brute force to show that the set is crowded enough. Four lists of
    // 10*1200 make 48000 pairs, and with fewer than that the comparisons below would pass without
    // reaching the fallback.
    std::int64_t pairs = 0;
    for (int i = 0; i < crowded.natm; ++i)
        for (int j = i + 1; j < crowded.natm; ++j)
            pairs += ploxen::contacts::dist2(at(crowded, i, 0), at(crowded, i, 1),
                                             at(crowded, i, 2), at(crowded, j, 0),
                                             at(crowded, j, 1), at(crowded, j, 2)) < 4.0;
    EXPECT_GT(pairs, 40 * crowded.natm);
    expect_same(run_fca2(Kernel::reference, crowded, 0.0, 2.0, 0),
                run_fca2(Kernel::production, crowded, 0.0, 2.0, 0), "crowded fca2");
    expect_same(run_fca1(Kernel::reference, crowded, rad, 1.0),
                run_fca1(Kernel::production, crowded, rad, 1.0), "crowded fca1");
}

}  // namespace
