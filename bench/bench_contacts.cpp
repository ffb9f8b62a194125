// Contact kernels against the plain loops on protein-like inputs.  Reference
// runs stop at 10^4 atoms (2*10^4 for find_contact_atoms0 would take minutes);
// bench/contacts.py extrapolates them and compares with cKDTree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "contacts/reference.h"
#include "contacts_chain.h"
#include "ploxen.h"

namespace {

using contacts_bench::chain_side;
using contacts_bench::packed_chain;

// Returns the coordinates for one size and set, building them on the first request only. The
// benchmarks call it before their timed loops, so generation is not measured. Callers keep the
// returned reference while asking for another set; that works because inserting into a std::map
// does not move its existing elements.
const std::vector<double>& chain(int n, int which) {
    static std::map<std::pair<int, int>, std::vector<double>> cache;
    // A new key inserts an empty vector, which is what the emptiness test below detects.
    auto& v = cache[{n, which}];
    // Set 2 is shifted by half a side: the two sets overlap in half their volume.
    if (v.empty()) v = packed_chain(n, 1000 + n + which, which == 0 ? 0.0 : 0.5 * chain_side(n));
    return v;
}

std::vector<double> radii(int n) {
    std::vector<double> r(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) r[i] = 1.5 + 0.1 * (i % 5);  // 1.5 .. 1.9
    return r;
}

// Ref picks the implementation at compile time: true runs the plain loop, false the kernel, both
// with the same input and output buffers.
template <bool Ref>
void BM_find_contact_atoms2(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto& cc = chain(n, 0);
    // Ten entries per atom, so 1,000,000 at n = 100000. The buffers are allocated once and
    // overwritten by each iteration.
    std::vector<int> i(10 * n), j(10 * n);
    std::vector<double> r(10 * n);
    int np = 0;
    for (auto _ : st) {
        if (Ref)
            ploxen::reference::find_contact_atoms2(cc.data(), 0.0, 3.5, 0, np, i.data(), j.data(),
                                                   r.data(), n, 3);
        else
            ploxen::find_contact_atoms2(cc.data(), 0.0, 3.5, 0, np, i.data(), j.data(), r.data(), n,
                                        3);
        benchmark::DoNotOptimize(np);
    }
    // The count left by the last call, not a sum over iterations, so the two variants can be
    // compared at equal n.
    st.counters["pairs"] = np;
}

template <bool Ref>
void BM_find_contact_atoms1(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto& cc = chain(n, 0);
    // Built ahead of the loop so that only the search is timed.
    const auto rad = radii(n);
    std::vector<int> i(10 * n), j(10 * n);
    int np = 0;
    for (auto _ : st) {
        if (Ref)
            ploxen::reference::find_contact_atoms1(cc.data(), rad.data(), 1.0, np, i.data(),
                                                   j.data(), 3, n);
        else
            ploxen::find_contact_atoms1(cc.data(), rad.data(), 1.0, np, i.data(), j.data(), 3, n);
        benchmark::DoNotOptimize(np);
    }
    st.counters["pairs"] = np;
}

template <bool Ref>
void BM_find_contact_atoms0(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto& c1 = chain(n, 0);
    const auto& c2 = chain(n, 1);
    // Room for every pair is natm1*natm2; the touched front is what is used.
    const std::size_t cap = static_cast<std::size_t>(n) * n;
    // For n = 1000 this is 62,500 + 64,000 = 126,500 entries; for n = 20000 it is 25,000,000 +
    // 1,280,000. The quadratic term dominates at large n. j takes its size from i, so i must be
    // declared first.
    std::vector<int> i(cap / 16 + 64 * n), j(i.size());
    std::vector<double> r(i.size());
    int np = 0;
    for (auto _ : st) {
        if (Ref)
            ploxen::reference::find_contact_atoms0(c1.data(), c2.data(), 0.0, 3.5, 0, np, i.data(),
                                                   j.data(), r.data(), 3, n, n);
        else
            ploxen::find_contact_atoms0(c1.data(), c2.data(), 0.0, 3.5, 0, np, i.data(), j.data(),
                                        r.data(), 3, n, n);
        benchmark::DoNotOptimize(np);
    }
    st.counters["pairs"] = np;
}

template <bool Ref>
void BM_find_contact_atoms(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto& c1 = chain(n, 0);
    const auto& c2 = chain(n, 1);
    // The result is a list of atoms rather than pairs, hence n entries and no distance array.
    std::vector<int> i(n);
    int na = 0;
    for (auto _ : st) {
        if (Ref)
            ploxen::reference::find_contact_atoms(c1.data(), c2.data(), 0.0, 3.5, na, i.data(), 3,
                                                  n, n);
        else
            ploxen::find_contact_atoms(c1.data(), c2.data(), 0.0, 3.5, na, i.data(), 3, n, n);
        benchmark::DoNotOptimize(na);
    }
    st.counters["atoms"] = na;
}

template <bool Ref>
void BM_find_contact_atoms3(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto& cc = chain(n, 0);
    // Set 0 fills a cube starting at the origin, so this is its centre on every axis. For n = 1000
    // the side is about 21.5 and c about 10.8, which keeps the whole 3.5 cutoff sphere inside the
    // cube.
    const double c = 0.5 * chain_side(n);
    std::vector<int> i(n);
    std::vector<double> r(n);
    int np = 0;
    for (auto _ : st) {
        if (Ref)
            ploxen::reference::find_contact_atoms3(c, c, c, cc.data(), 0.0, 3.5, 0, np, i.data(),
                                                   r.data(), n, 3);
        else
            ploxen::find_contact_atoms3(c, c, c, cc.data(), 0.0, 3.5, 0, np, i.data(), r.data(), n,
                                        3);
        benchmark::DoNotOptimize(np);
    }
    st.counters["atoms"] = np;
}

// Registers the kernel and the plain loop under separate upper sizes. With multiplier 10, a
// maximum of 100000 gives runs at 1000, 10000 and 100000. The last statement has no semicolon, so
// the use supplies it.
#define CONTACT_BENCH(name, fast_max, ref_max) \
    BENCHMARK_TEMPLATE(name, false)            \
        ->RangeMultiplier(10)                  \
        ->Range(1000, fast_max)                \
        ->Unit(benchmark::kMillisecond);       \
    BENCHMARK_TEMPLATE(name, true)             \
        ->RangeMultiplier(10)                  \
        ->Range(1000, ref_max)                 \
        ->Unit(benchmark::kMillisecond)

CONTACT_BENCH(BM_find_contact_atoms2, 100000, 10000);
CONTACT_BENCH(BM_find_contact_atoms1, 100000, 10000);
CONTACT_BENCH(BM_find_contact_atoms0, 10000, 10000);
// An extra size for the kernel alone.
BENCHMARK_TEMPLATE(BM_find_contact_atoms0, false)->Arg(20000)->Unit(benchmark::kMillisecond);
CONTACT_BENCH(BM_find_contact_atoms, 100000, 10000);
// One query point needs only n distances, not n * n, so the plain loop also runs up to 100000
// here.
CONTACT_BENCH(BM_find_contact_atoms3, 100000, 100000);

}  // namespace
