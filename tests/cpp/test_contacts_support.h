// Shared by the contact tests: the kernels under test, run uniformly, with
// their outputs and standard-output lines captured for exact comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/dispatch.h"
#include "contacts/kernels.h"
#include "contacts/reference.h"
#include "ploxen.h"

namespace contacts_testing {

using ploxen::contacts::index_t;

// reference: the plain loop; production: the public entry point; grid: the
// grid kernel wherever it can serve at all (even for tiny sets), with the plain
// loop where it declines, on the process's SIMD path; grid_scalar: the same on
// the scalar path; grid_full_scan: the grid without the single-set routines'
// once-per-pair test of small calls, as larger sets are scanned.
enum class Kernel { reference, production, grid, grid_scalar, grid_full_scan };
// The names go into the failure labels the tests build, so a mismatch tells which kernel gave it.
// The switch has no default, which lets a compiler warn when an enumerator is added without a
// name.
inline const char* kernel_name(Kernel k) {
    switch (k) {
        case Kernel::reference:
            return "reference";
        case Kernel::production:
            return "production";
        case Kernel::grid:
            return "grid";
        case Kernel::grid_scalar:
            return "grid_scalar";
        case Kernel::grid_full_scan:
            return "grid_full_scan";
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return "?";
}

// Starts from the always-grid policy and changes one field for each of two kernels; grid itself
// takes the policy as it is. The run functions that use it ask only in their last branch, after
// reference and production have been split off.
inline ploxen::contacts::GridPolicy grid_policy(Kernel k) {
    ploxen::contacts::GridPolicy p = ploxen::contacts::kAlwaysGrid;
    if (k == Kernel::grid_scalar) p.simd = static_cast<int>(ploxen::SimdPath::scalar);
    // With a limit of 0 atoms no call counts as small, so the once-per-pair test stays off even
    // for tiny sets.
    if (k == Kernel::grid_full_scan) p.half_shell_atoms = 0;
    return p;
}

// Fill for output buffers: an entry that a kernel does not write keeps it, so
// comparing whole buffers also compares which entries were written.
constexpr int kIntFill = 0x5eed5eed;
// A compare with == fails on this value, even against itself, so buffers that hold it go through
// same_bits. memcpy moves the bit pattern over unchanged; a cast from the integer would convert
// its numeric value instead.
inline double double_fill() {
    double d;
    const std::uint64_t bits = 0x7ff4deadbeef0001ull;  // a NaN no kernel makes
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// count starts at a value no tally can have, so a kernel that leaves it unset differs from one
// that writes it. Vectors a routine has no use for stay empty on both sides and compare equal:
// run_fca fills only i, run_fca3 leaves j empty.
struct Result {
    int count = -7;
    std::vector<int> i, j;
    std::vector<double> r;
    std::string out;  // what reached file descriptor 1
    // True only when a grid call returned true. expect_same does not look at it, so a test that
    // must know the grid really ran has to check it itself.
    bool grid_served = false;
};

// Compares bit patterns, so the NaN fill matches itself while 0.0 and -0.0 differ. The empty test
// comes before memcmp because data() of an empty vector may be null, which memcmp must not be
// given even for zero bytes.
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Failures here are not fatal, so one mismatch still lets the other fields report. The untouched
// tail of each buffer is compared too: a kernel that writes one entry too many fails although its
// count is right.
inline void expect_same(const Result& want, const Result& got, const std::string& what) {
    EXPECT_EQ(want.count, got.count) << what;
    EXPECT_EQ(want.i, got.i) << what;
    EXPECT_EQ(want.j, got.j) << what;
    EXPECT_TRUE(same_bits(want.r, got.r)) << what;
    EXPECT_EQ(want.out, got.out) << what;
}

// Coordinates, column-major, natm rows and ndim >= 3 columns.
struct Coords {
    int natm = 0;
    int ndim = 3;
    // Axis k of atom i is at v[i + k * natm]: with 3 atoms, the y of atom 1 is v[4].
    std::vector<double> v;
    // An empty set gives a null pointer every time, where data() of an empty vector may or may
    // not.
    const double* data() const { return v.empty() ? nullptr : v.data(); }
};

inline ploxen::Context threads_ctx(int threads) {
    ploxen::Context ctx;
    ctx.threads = threads;
    return ctx;
}

// `threads`: the most threads the grid kernels and the entry point may use.
inline Result run_fca(Kernel k, const Coords& c1, const Coords& c2, double rmin, double rmax,
                      int fill = kIntFill, int threads = 1) {
    const ploxen::Context ctx = threads_ctx(threads);
    Result r;
    // One slot per atom of the second set. A negative natm counts as 0 here, since the cast to
    // size_t would turn it into a huge length.
    r.i.assign(static_cast<std::size_t>(c2.natm > 0 ? c2.natm : 0), fill);
    // Capture starts after the buffers are filled and ends right after the call, so out holds just
    // what the call printed. The framework allows one capture of standard output at a time, so
    // each start needs its GetCapturedStdout before the next.
    testing::internal::CaptureStdout();
    if (k == Kernel::reference) {
        ploxen::reference::find_contact_atoms(c1.data(), c2.data(), rmin, rmax, r.count, r.i.data(),
                                              c1.ndim, c1.natm, c2.natm);
    } else if (k == Kernel::production) {
        ploxen::find_contact_atoms(c1.data(), c2.data(), rmin, rmax, r.count, r.i.data(), c1.ndim,
                                   c1.natm, c2.natm, ctx);
    } else {
        r.grid_served = ploxen::contacts::grid_find_contact_atoms(c1.data(), c2.data(), rmin, rmax,
                                                                  r.count, r.i.data(), c1.natm,
                                                                  c2.natm, grid_policy(k), ctx);
        // The plain loop runs into the same buffers and the same capture, so anything a declining
        // grid call had already written or printed would still show up in the comparison.
        if (!r.grid_served)
            ploxen::reference::find_contact_atoms(c1.data(), c2.data(), rmin, rmax, r.count,
                                                  r.i.data(), c1.ndim, c1.natm, c2.natm);
    }
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

inline Result run_fca0(Kernel k, const Coords& c1, const Coords& c2, double rmin, double rmax,
                       int iopt, int fill = kIntFill, double dfill = double_fill(),
                       int threads = 1) {
    const ploxen::Context ctx = threads_ctx(threads);
    Result r;
    // One slot for every pair of the two sets. Both factors are widened before the product, which
    // could otherwise overflow an int.
    const std::size_t cap = static_cast<std::size_t>(c1.natm) * static_cast<std::size_t>(c2.natm);
    r.i.assign(cap, fill);
    r.j.assign(cap, fill);
    r.r.assign(cap, dfill);
    testing::internal::CaptureStdout();
    if (k == Kernel::reference) {
        ploxen::reference::find_contact_atoms0(c1.data(), c2.data(), rmin, rmax, iopt, r.count,
                                               r.i.data(), r.j.data(), r.r.data(), c1.ndim, c1.natm,
                                               c2.natm);
    } else if (k == Kernel::production) {
        ploxen::find_contact_atoms0(c1.data(), c2.data(), rmin, rmax, iopt, r.count, r.i.data(),
                                    r.j.data(), r.r.data(), c1.ndim, c1.natm, c2.natm, ctx);
    } else {
        r.grid_served = ploxen::contacts::grid_find_contact_atoms0(
            c1.data(), c2.data(), rmin, rmax, iopt, r.count, r.i.data(), r.j.data(), r.r.data(),
            c1.natm, c2.natm, grid_policy(k), ctx);
        if (!r.grid_served)
            ploxen::reference::find_contact_atoms0(c1.data(), c2.data(), rmin, rmax, iopt, r.count,
                                                   r.i.data(), r.j.data(), r.r.data(), c1.ndim,
                                                   c1.natm, c2.natm);
    }
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

inline Result run_fca1(Kernel k, const Coords& c, const std::vector<double>& rad, double margin,
                       int fill = kIntFill, int threads = 1) {
    const ploxen::Context ctx = threads_ctx(threads);
    Result r;
    // Room for 10 pairs per atom, but count may go past it: 20000 atoms get 200000 slots, and a
    // dense set can report more pairs than that. Read the lists up to 10 * natm, not up to count.
    const std::size_t cap = 10 * static_cast<std::size_t>(c.natm);
    r.i.assign(cap, fill);
    r.j.assign(cap, fill);
    const double* rd = rad.empty() ? nullptr : rad.data();
    testing::internal::CaptureStdout();
    if (k == Kernel::reference) {
        ploxen::reference::find_contact_atoms1(c.data(), rd, margin, r.count, r.i.data(),
                                               r.j.data(), c.ndim, c.natm);
    } else if (k == Kernel::production) {
        ploxen::find_contact_atoms1(c.data(), rd, margin, r.count, r.i.data(), r.j.data(), c.ndim,
                                    c.natm, ctx);
    } else {
        r.grid_served = ploxen::contacts::grid_find_contact_atoms1(
            c.data(), rd, margin, r.count, r.i.data(), r.j.data(), c.natm, grid_policy(k), ctx);
        if (!r.grid_served)
            ploxen::reference::find_contact_atoms1(c.data(), rd, margin, r.count, r.i.data(),
                                                   r.j.data(), c.ndim, c.natm);
    }
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

inline Result run_fca2(Kernel k, const Coords& c, double rmin, double rmax, int iopt,
                       int fill = kIntFill, double dfill = double_fill(), int threads = 1) {
    const ploxen::Context ctx = threads_ctx(threads);
    Result r;
    const std::size_t cap = 10 * static_cast<std::size_t>(c.natm);
    r.i.assign(cap, fill);
    r.j.assign(cap, fill);
    r.r.assign(cap, dfill);
    testing::internal::CaptureStdout();
    if (k == Kernel::reference) {
        // This routine takes natm before ndim, the other way round from the two-set routines and
        // find_contact_atoms1. Both are ints, so a swap would compile.
        ploxen::reference::find_contact_atoms2(c.data(), rmin, rmax, iopt, r.count, r.i.data(),
                                               r.j.data(), r.r.data(), c.natm, c.ndim);
    } else if (k == Kernel::production) {
        ploxen::find_contact_atoms2(c.data(), rmin, rmax, iopt, r.count, r.i.data(), r.j.data(),
                                    r.r.data(), c.natm, c.ndim, ctx);
    } else {
        r.grid_served = ploxen::contacts::grid_find_contact_atoms2(
            c.data(), rmin, rmax, iopt, r.count, r.i.data(), r.j.data(), r.r.data(), c.natm,
            grid_policy(k), ctx);
        if (!r.grid_served)
            ploxen::reference::find_contact_atoms2(c.data(), rmin, rmax, iopt, r.count, r.i.data(),
                                                   r.j.data(), r.r.data(), c.natm, c.ndim);
    }
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// There is no grid branch here: every kernel but reference runs the public routine, with no thread
// limit passed, and grid_served stays false.
inline Result run_fca3(Kernel k, double x, double y, double z, const Coords& c, double rmin,
                       double rmax, int iopt, int fill = kIntFill, double dfill = double_fill()) {
    Result r;
    r.i.assign(static_cast<std::size_t>(c.natm), fill);
    r.r.assign(static_cast<std::size_t>(c.natm), dfill);
    testing::internal::CaptureStdout();
    if (k == Kernel::reference) {
        ploxen::reference::find_contact_atoms3(x, y, z, c.data(), rmin, rmax, iopt, r.count,
                                               r.i.data(), r.r.data(), c.natm, c.ndim);
    } else {
        ploxen::find_contact_atoms3(x, y, z, c.data(), rmin, rmax, iopt, r.count, r.i.data(),
                                    r.r.data(), c.natm, c.ndim);
    }
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

}  // namespace contacts_testing
