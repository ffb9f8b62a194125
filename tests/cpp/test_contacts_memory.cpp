// Memory that cannot be had: every allocation of a contact search, on the
// calling thread and on its workers, is made to fail in turn.  Each such call
// must end in std::bad_alloc on the calling thread (the binding turns it into
// MemoryError) or, where the failure was absorbed, give the plain loop's
// result; the next call must be whole again.  LeakSanitizer (make check-deep)
// finds anything a failed call left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "test_contacts_support.h"

namespace {

// Allocations left before the failing one; negative: none fails.
std::atomic<long> allocations_left{-1};

void* allocate(std::size_t n, std::size_t align) {
    if (allocations_left.load(std::memory_order_relaxed) >= 0 &&
        allocations_left.fetch_sub(1, std::memory_order_relaxed) == 0)
        throw std::bad_alloc();
    if (n == 0) n = 1;
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) {
        p = std::malloc(n);
    } else if (posix_memalign(&p, align, n) != 0) {
        p = nullptr;
    }
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n, 0);
}
void* operator new[](std::size_t n) {
    return allocate(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

using namespace contacts_testing;

Coords uniform(unsigned seed, int n, double density) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(0.0, std::cbrt(n / density));
    Coords c;
    c.natm = n;
    c.v.resize(3 * static_cast<std::size_t>(n));
    for (double& v : c.v) v = u(g);
    return c;
}

// Runs call(result) on a copy of `blank` (its outputs sized and filled) with
// allocation k failing, for k = 0, 1, ... until a call makes fewer than k;
// each outcome must be bad_alloc or `want`.  Only the call's own allocations
// can fail: the outputs and the capture of standard output exist before.
template <class Call>
void fail_each_allocation(const Result& want, const Result& blank, const Call& call,
                          const std::string& what) {
    for (long k = 0;; ++k) {
        Result got = blank;
        bool threw = false;
        testing::internal::CaptureStdout();
        allocations_left.store(k);
        try {
            call(got);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool reached = allocations_left.exchange(-1) < 0;
        got.out = testing::internal::GetCapturedStdout();
        if (!threw) expect_same(want, got, what + ", allocation " + std::to_string(k));
        if (!reached) {
            EXPECT_GT(k, 5) << what;  // the call allocates at all
            std::printf("%s: %ld allocations\n", what.c_str(), k);
            return;
        }
        ASSERT_LT(k, 100000) << what;
    }
}

Result blank(std::size_t ni, std::size_t nj, std::size_t nr) {
    Result r;
    r.i.assign(ni, kIntFill);
    r.j.assign(nj, kIntFill);
    r.r.assign(nr, double_fill());
    return r;
}

// Windows in which the lists of 10 per atom fill: the rows not kept are
// scanned twice and the overflow lines written.
TEST(ContactsMemory, FailedAllocationsThrowAndLeaveTheNextCallWhole) {
    using namespace ploxen::contacts;
    const Coords c = uniform(5, 1500, 0.5), c1 = uniform(6, 600, 0.5), c2 = uniform(7, 400, 0.5);
    const int n = c.natm, n1 = c1.natm, n2 = c2.natm;
    const std::size_t cap = 10 * static_cast<std::size_t>(n);
    std::vector<double> rad(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < rad.size(); ++i) rad[i] = 1.0 + 0.1 * (i % 4);
    // Chunks of 256 outer atoms, a worker per 256: some tens of allocations.
    GridPolicy policy = grid_policy(Kernel::grid);
    policy.chunk_atoms = policy.atoms_per_worker = policy.rows_per_sorter = 256;
    for (int t : {1, 3}) {
        const ploxen::Context ctx = threads_ctx(t);
        const std::string th = ", " + std::to_string(t) + " threads";
        const Result want2 = run_fca2(Kernel::reference, c, 0.5, 3.0, 0);
        ASSERT_NE(want2.out, "");
        fail_each_allocation(
            want2, blank(cap, cap, cap),
            [&](Result& r) {
                grid_find_contact_atoms2(c.data(), 0.5, 3.0, 0, r.count, r.i.data(), r.j.data(),
                                         r.r.data(), n, policy, ctx);
            },
            "find_contact_atoms2" + th);
        const Result want1 = run_fca1(Kernel::reference, c, rad, 1.2);
        ASSERT_NE(want1.out, "");
        fail_each_allocation(
            want1, blank(cap, cap, 0),
            [&](Result& r) {
                grid_find_contact_atoms1(c.data(), rad.data(), 1.2, r.count, r.i.data(), r.j.data(),
                                         n, policy, ctx);
            },
            "find_contact_atoms1" + th);
        const std::size_t all = static_cast<std::size_t>(n1) * n2;
        fail_each_allocation(
            run_fca0(Kernel::reference, c1, c2, 0.5, 3.0, 1), blank(all, all, all),
            [&](Result& r) {
                grid_find_contact_atoms0(c1.data(), c2.data(), 0.5, 3.0, 1, r.count, r.i.data(),
                                         r.j.data(), r.r.data(), n1, n2, policy, ctx);
            },
            "find_contact_atoms0" + th);
        fail_each_allocation(
            run_fca(Kernel::reference, c1, c2, 1.0, 3.0), blank(static_cast<std::size_t>(n2), 0, 0),
            [&](Result& r) {
                grid_find_contact_atoms(c1.data(), c2.data(), 1.0, 3.0, r.count, r.i.data(), n1, n2,
                                        policy, ctx);
            },
            "find_contact_atoms" + th);
    }
}

}  // namespace
