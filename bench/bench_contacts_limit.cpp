// The memory limit of the contact searches on T threads: what the machine
// gives for their data movement alone.  A pair search sorts its atoms into
// cells (a gather of each atom's coordinates by a random permutation into
// fresh arrays) and lays its results out by row (a scatter back); the loop
// does just that, on one thread and split over T, in turn in every round.
// ContactsLimit/memory/<natm>: counters l1_ms, lT_ms (least of the rounds)
// and lim_eff = (l1 / lT) / T, with T = PLOXEN_NUM_THREADS (default 8).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/parallel.h"

namespace {

int limit_threads() {
    const char* v = std::getenv("PLOXEN_NUM_THREADS");
    const int t = v != nullptr ? std::atoi(v) : 0;
    return t > 0 ? t : 8;
}

struct Atoms {
    std::vector<double> cc;  // column-major, natm rows
    std::vector<int> order;  // a random permutation
};

const Atoms& atoms(int n) {
    static int made = -1;
    static Atoms a;
    if (made != n) {
        std::mt19937_64 g(5);
        std::uniform_real_distribution<double> u(0.0, 100.0);
        a.cc.resize(3 * static_cast<std::size_t>(n));
        for (double& v : a.cc) v = u(g);
        a.order.resize(static_cast<std::size_t>(n));
        std::iota(a.order.begin(), a.order.end(), 0);
        std::shuffle(a.order.begin(), a.order.end(), g);
        made = n;
    }
    return a;
}

double gather_scatter(int n, int threads) {
    const Atoms& a = atoms(n);
    const auto t0 = std::chrono::steady_clock::now();
    // Fresh, uninitialised arrays, first touched by the threads that fill them.
    std::unique_ptr<double[]> x(new double[n]), y(new double[n]), z(new double[n]);
    std::unique_ptr<double[]> back(new double[n]);
    std::unique_ptr<int[]> row(new int[n]);
    const double* cx = a.cc.data();
    const double* cy = cx + n;
    const double* cz = cy + n;
    auto slice = [&](int w, std::int64_t& b, std::int64_t& e) {
        b = static_cast<std::int64_t>(n) * w / threads;
        e = static_cast<std::int64_t>(n) * (w + 1) / threads;
    };
    ploxen::parallel::run_workers(threads, [&](int w) {
        std::int64_t b, e;
        slice(w, b, e);
        for (std::int64_t p = b; p < e; ++p) {
            const int i = a.order[p];
            x[p] = cx[i];
            y[p] = cy[i];
            z[p] = cz[i];
            row[p] = i;
        }
    });
    ploxen::parallel::run_workers(threads, [&](int w) {
        std::int64_t b, e;
        slice(w, b, e);
        for (std::int64_t p = b; p < e; ++p) back[row[p]] = (x[p] + y[p]) + z[p];
    });
    benchmark::DoNotOptimize(back[n / 2]);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void memory_limit(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = limit_threads();
    double t[2] = {1e300, 1e300};
    int turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const int which = (k + turn) % 2;
            t[which] = std::min(t[which], gather_scatter(n, which == 0 ? 1 : threads));
        }
        ++turn;
    }
    state.counters["l1_ms"] = 1e3 * t[0];
    state.counters["lT_ms"] = 1e3 * t[1];
    state.counters["lim_eff"] = t[0] / t[1] / threads;
    state.counters["threads"] = threads;
}

BENCHMARK(memory_limit)
    ->Name("ContactsLimit/memory")
    ->Arg(20000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);

}  // namespace
