// Energy kernels against the plain loop and the divider limit.
//
// natm random atoms at protein-like density (0.1 atoms per cubic angstrom)
// with a bond chain and 10 restraints.  For each routine: the kernel on one
// thread and on every thread, the plain sequential loop, and the divider
// limit, a loop doing only the pair's square roots and divisions for the same
// number of pairs, on one thread and split over every thread (what the
// machine's dividers give at that thread count).  Each benchmark reports pairs (natm*(natm-1)/2)
// per second.
//
//   compute_bench --benchmark_filter=Energy
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/dispatch.h"
#include "energy/kernels.h"
#include "energy/reference.h"

namespace {

struct Bench {
    int natm = 0, nbnd = 0, nfix = 0;
    std::vector<double> cc, q, rbnd, ccfix;
    std::vector<int> ibnd0, jbnd0, ifix0, ibnd1, jbnd1, ifix1;
};

const Bench& system_of(int natm) {
    static std::vector<Bench> cache;
    for (const Bench& b : cache) {
        if (b.natm == natm) return b;
    }
    std::mt19937_64 rng(20261231 + natm);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    Bench b;
    b.natm = natm;
    const double side = std::cbrt(natm / 0.1);
    b.cc.resize(3 * static_cast<std::size_t>(natm));
    for (double& v : b.cc) v = side * u01(rng);
    b.q.resize(natm);
    for (double& v : b.q) v = u01(rng) - 0.5;
    for (int i = 0; i + 1 < natm; ++i) {
        b.ibnd0.push_back(i);
        b.jbnd0.push_back(i + 1);
        b.rbnd.push_back(1.5);
    }
    b.nbnd = natm - 1;
    b.nfix = 10;
    for (int j = 0; j < b.nfix; ++j) b.ifix0.push_back(j * (natm / b.nfix));
    b.ccfix.assign(3 * static_cast<std::size_t>(b.nfix), 0.0);
    for (int j = 0; j < b.nfix; ++j) {
        for (int k = 0; k < 3; ++k) b.ccfix[j + k * b.nfix] = b.cc[b.ifix0[j] + k * natm] + 0.5;
    }
    for (int v : b.ibnd0) b.ibnd1.push_back(v + 1);
    for (int v : b.jbnd0) b.jbnd1.push_back(v + 1);
    for (int v : b.ifix0) b.ifix1.push_back(v + 1);
    cache.push_back(std::move(b));
    return cache.back();
}

// PLOXEN_NUM_THREADS, as the module reads it, or every CPU.
int all_threads_count() {
    const char* env = std::getenv("PLOXEN_NUM_THREADS");
    if (env != nullptr && std::atoi(env) >= 1) return std::atoi(env);
    const unsigned n = std::thread::hardware_concurrency();
    return n >= 1 ? static_cast<int>(n) : 1;
}

enum Routine { kFlatten, kFlattenGrad, kHb, kHbGrad };
enum Kernel { kOneThread, kAllThreads, kReference };

void set_counters(benchmark::State& state, int natm) {
    const double pairs = 0.5 * natm * (natm - 1.0);
    state.counters["pairs"] =
        benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
}

void run_routine(benchmark::State& state, Routine routine, Kernel kernel) {
    const Bench& b = system_of(static_cast<int>(state.range(0)));
    const ploxen::energy::Exec ex{ploxen::widest_simd_path(),
                                  kernel == kAllThreads ? all_threads_count() : 1,
                                  ploxen::energy::kThreadPairs};
    const bool grad = routine == kFlattenGrad || routine == kHbGrad;
    std::vector<double> de(grad ? 3 * static_cast<std::size_t>(b.natm) : 0);
    double* dep = grad ? de.data() : nullptr;
    const int ndim = 3;
    const double fb = 3.0, fnb1 = 0.5, fnb2 = 1.5, fz = 0.25, fix = 2.0, fx = 2.0;
    for (auto _ : state) {
        double e = 0;
        if (routine == kFlatten || routine == kFlattenGrad) {
            if (kernel == kReference && grad) {
                ploxen::reference::flatten_func_grad(
                    b.cc.data(), b.ibnd1.data(), b.jbnd1.data(), b.rbnd.data(), b.ifix1.data(),
                    b.ccfix.data(), fb, fnb1, fnb2, fz, fix, e, dep, b.natm, ndim, b.nbnd, b.nfix);
            } else if (kernel == kReference) {
                ploxen::reference::flatten_func(
                    b.cc.data(), b.ibnd1.data(), b.jbnd1.data(), b.rbnd.data(), b.ifix1.data(),
                    b.ccfix.data(), fb, fnb1, fnb2, fz, fix, e, b.natm, ndim, b.nbnd, b.nfix);
            } else {
                ploxen::energy::flatten_func(
                    b.cc.data(), b.ibnd1.data(), b.jbnd1.data(), b.rbnd.data(), b.ifix1.data(),
                    b.ccfix.data(), fb, fnb1, fnb2, fz, fix, e, dep, b.natm, b.nbnd, b.nfix, ex);
            }
        } else {
            if (kernel == kReference && grad) {
                ploxen::reference::hb_func_grad(
                    b.cc.data(), b.q.data(), b.ibnd0.data(), b.jbnd0.data(), b.rbnd.data(),
                    b.ifix0.data(), b.ccfix.data(), fb, fx, e, dep, b.natm, ndim, b.nfix, b.nbnd);
            } else if (kernel == kReference) {
                ploxen::reference::hb_func(b.cc.data(), b.q.data(), b.ibnd0.data(), b.jbnd0.data(),
                                           b.rbnd.data(), b.ifix0.data(), b.ccfix.data(), fb, fx, e,
                                           b.natm, ndim, b.nfix, b.nbnd);
            } else {
                ploxen::energy::hb_func(b.cc.data(), b.q.data(), b.ibnd0.data(), b.jbnd0.data(),
                                        b.rbnd.data(), b.ifix0.data(), b.ccfix.data(), fb, fx, e,
                                        dep, b.natm, b.nfix, b.nbnd, ex);
            }
        }
        benchmark::DoNotOptimize(e);
        benchmark::ClobberMemory();
    }
    set_counters(state, b.natm);
    state.SetLabel(kernel == kAllThreads
                       ? std::to_string(ex.threads) + " threads, " + ploxen::simd_path_name(ex.path)
                   : kernel == kOneThread
                       ? std::string("1 thread, ") + ploxen::simd_path_name(ex.path)
                       : std::string("plain loop"));
}

// Square roots and divisions per pair of each routine's pair loop, on one
// thread or split over every thread.
void divider(benchmark::State& state, Routine routine, bool all_threads) {
    const int natm = static_cast<int>(state.range(0));
    const std::int64_t pairs = static_cast<std::int64_t>(natm) * (natm - 1) / 2;
    const int nsqrt = routine == kHb || routine == kHbGrad ? 1 : 0;
    const int ndiv = routine == kFlatten ? 2 : routine == kFlattenGrad ? 4 : routine == kHb ? 1 : 2;
    const int threads = all_threads ? all_threads_count() : 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ploxen::energy::divider_only_threads(
            pairs, nsqrt, ndiv, ploxen::widest_simd_path(), threads));
    }
    set_counters(state, natm);
    state.SetLabel(std::to_string(nsqrt) + " sqrt + " + std::to_string(ndiv) + " div, " +
                   std::to_string(threads) + (threads == 1 ? " thread, " : " threads, ") +
                   ploxen::simd_path_name(ploxen::widest_simd_path()));
}

const char* const kRoutineNames[] = {"flatten_func", "flatten_func_grad", "hb_func",
                                     "hb_func_grad"};

int register_all() {
    for (int r = kFlatten; r <= kHbGrad; ++r) {
        const Routine routine = static_cast<Routine>(r);
        const std::string base = std::string("Energy/") + kRoutineNames[r];
        auto args = [](benchmark::internal::Benchmark* b) {
            b->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
        };
        args(benchmark::RegisterBenchmark(
            (base + "/one_thread").c_str(),
            [routine](benchmark::State& s) { run_routine(s, routine, kOneThread); }));
        args(benchmark::RegisterBenchmark(
            (base + "/all_threads").c_str(),
            [routine](benchmark::State& s) { run_routine(s, routine, kAllThreads); }));
        args(benchmark::RegisterBenchmark(
            (base + "/plain_loop").c_str(),
            [routine](benchmark::State& s) { run_routine(s, routine, kReference); }));
        args(benchmark::RegisterBenchmark(
            (base + "/divider_limit").c_str(),
            [routine](benchmark::State& s) { divider(s, routine, false); }));
        args(benchmark::RegisterBenchmark(
            (base + "/divider_limit_all_threads").c_str(),
            [routine](benchmark::State& s) { divider(s, routine, true); }));
    }
    return 0;
}

const int registered = register_all();

}  // namespace
