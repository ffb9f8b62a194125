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
// Energy/<routine>/ratios/<natm> runs the kernel and its divider limit in
// turn, on one thread and on every thread, within each iteration, so that the
// ratios between them come from the same moments of a shared machine; it
// reports the least times and their ratios as counters (bench/energy.py
// prints them with their goals).
//
// Every figure is on one SIMD path, named in the labels: PLOXEN_SIMD's
// (scalar, sse2, avx2, avx512) where the CPU runs it, else the widest.
//
//   compute_bench --benchmark_filter=Energy
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// PLOXEN_SIMD, as the module reads it, or the widest path the CPU runs: the
// kernels and the divider limit both run on it, so that they compare like
// with like (the 512-bit limit where the kernels run 512-bit).
ploxen::SimdPath bench_path() {
    static const ploxen::SimdPath path = [] {
        const char* want = std::getenv("PLOXEN_SIMD");
        for (ploxen::SimdPath p : ploxen::kSimdPaths) {
            if (want != nullptr && std::strcmp(want, ploxen::simd_path_name(p)) == 0 &&
                ploxen::cpu_has(p))
                return p;
        }
        return ploxen::widest_simd_path();
    }();
    return path;
}

enum Routine { kFlatten, kFlattenGrad, kHb, kHbGrad };
enum Kernel { kOneThread, kAllThreads, kReference };

void set_counters(benchmark::State& state, int natm) {
    const double pairs = 0.5 * natm * (natm - 1.0);
    state.counters["pairs"] =
        benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
}

bool is_grad(Routine routine) {
    return routine == kFlattenGrad || routine == kHbGrad;
}

// One call of the routine; de has 3 * natm elements for the gradient twins.
double call(const Bench& b, Routine routine, Kernel kernel, const ploxen::energy::Exec& ex,
            double* dep) {
    const bool grad = is_grad(routine);
    const int ndim = 3;
    const double fb = 3.0, fnb1 = 0.5, fnb2 = 1.5, fz = 0.25, fix = 2.0, fx = 2.0;
    double e = 0;
    if (routine == kFlatten || routine == kFlattenGrad) {
        if (kernel == kReference && grad) {
            ploxen::reference::flatten_func_grad(
                b.cc.data(), b.ibnd1.data(), b.jbnd1.data(), b.rbnd.data(), b.ifix1.data(),
                b.ccfix.data(), fb, fnb1, fnb2, fz, fix, e, dep, b.natm, ndim, b.nbnd, b.nfix);
        } else if (kernel == kReference) {
            ploxen::reference::flatten_func(b.cc.data(), b.ibnd1.data(), b.jbnd1.data(),
                                            b.rbnd.data(), b.ifix1.data(), b.ccfix.data(), fb, fnb1,
                                            fnb2, fz, fix, e, b.natm, ndim, b.nbnd, b.nfix);
        } else {
            ploxen::energy::flatten_func(b.cc.data(), b.ibnd1.data(), b.jbnd1.data(), b.rbnd.data(),
                                         b.ifix1.data(), b.ccfix.data(), fb, fnb1, fnb2, fz, fix, e,
                                         dep, b.natm, b.nbnd, b.nfix, ex);
        }
    } else {
        if (kernel == kReference && grad) {
            ploxen::reference::hb_func_grad(b.cc.data(), b.q.data(), b.ibnd0.data(), b.jbnd0.data(),
                                            b.rbnd.data(), b.ifix0.data(), b.ccfix.data(), fb, fx,
                                            e, dep, b.natm, ndim, b.nfix, b.nbnd);
        } else if (kernel == kReference) {
            ploxen::reference::hb_func(b.cc.data(), b.q.data(), b.ibnd0.data(), b.jbnd0.data(),
                                       b.rbnd.data(), b.ifix0.data(), b.ccfix.data(), fb, fx, e,
                                       b.natm, ndim, b.nfix, b.nbnd);
        } else {
            ploxen::energy::hb_func(b.cc.data(), b.q.data(), b.ibnd0.data(), b.jbnd0.data(),
                                    b.rbnd.data(), b.ifix0.data(), b.ccfix.data(), fb, fx, e, dep,
                                    b.natm, b.nfix, b.nbnd, ex);
        }
    }
    return e;
}

ploxen::energy::Exec exec_with(int threads) {
    return ploxen::energy::Exec{bench_path(), threads, ploxen::energy::kThreadPairs};
}

void run_routine(benchmark::State& state, Routine routine, Kernel kernel) {
    const Bench& b = system_of(static_cast<int>(state.range(0)));
    const ploxen::energy::Exec ex = exec_with(kernel == kAllThreads ? all_threads_count() : 1);
    std::vector<double> de(is_grad(routine) ? 3 * static_cast<std::size_t>(b.natm) : 0);
    double* dep = de.empty() ? nullptr : de.data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(b, routine, kernel, ex, dep));
        benchmark::ClobberMemory();
    }
    set_counters(state, b.natm);
    state.SetLabel(kernel == kAllThreads
                       ? std::to_string(ex.threads) + " threads, " + ploxen::simd_path_name(ex.path)
                   : kernel == kOneThread
                       ? std::string("1 thread, ") + ploxen::simd_path_name(ex.path)
                       : std::string("plain loop"));
}

// Square roots and divisions per pair of each routine's pair loop.
int sqrts_of(Routine routine) {
    return routine == kHb || routine == kHbGrad ? 1 : 0;
}
int divs_of(Routine routine) {
    return routine == kFlatten ? 2 : routine == kFlattenGrad ? 4 : routine == kHb ? 1 : 2;
}

double limit(int natm, Routine routine, int threads) {
    const std::int64_t pairs = static_cast<std::int64_t>(natm) * (natm - 1) / 2;
    return ploxen::energy::divider_only_threads(pairs, sqrts_of(routine), divs_of(routine),
                                                bench_path(), threads);
}

// The divider limit on one thread or split over every thread.
void divider(benchmark::State& state, Routine routine, bool all_threads) {
    const int natm = static_cast<int>(state.range(0));
    const int nsqrt = sqrts_of(routine), ndiv = divs_of(routine);
    const int threads = all_threads ? all_threads_count() : 1;
    for (auto _ : state) benchmark::DoNotOptimize(limit(natm, routine, threads));
    set_counters(state, natm);
    state.SetLabel(std::to_string(nsqrt) + " sqrt + " + std::to_string(ndiv) + " div, " +
                   std::to_string(threads) + (threads == 1 ? " thread, " : " threads, ") +
                   ploxen::simd_path_name(bench_path()));
}

// Kernel and limit, one thread and every thread, in turn in every iteration
// (the order rotates so that none always follows another).  On a shared
// machine other work only ever adds time, so each figure is the least of its
// times: counters k1, kT, l1, lT in ms, the kernel against the limit on one
// thread (vs_limit = k1 / l1) and the efficiency of T threads for both,
// (time on 1 / time on T) / T (eff, lim_eff).
void ratios(benchmark::State& state, Routine routine) {
    const Bench& b = system_of(static_cast<int>(state.range(0)));
    const int threads = all_threads_count();
    std::vector<double> de(is_grad(routine) ? 3 * static_cast<std::size_t>(b.natm) : 0);
    double* dep = de.empty() ? nullptr : de.data();
    double t[4] = {1e300, 1e300, 1e300, 1e300};
    using clock = std::chrono::steady_clock;
    int turn = 0;
    for (auto _ : state) {
        double tt[4];
        for (int k = 0; k < 4; ++k) {
            const int which = (k + turn) % 4;
            const auto t0 = clock::now();
            switch (which) {
                case 0:
                    benchmark::DoNotOptimize(call(b, routine, kOneThread, exec_with(1), dep));
                    break;
                case 1:
                    benchmark::DoNotOptimize(
                        call(b, routine, kAllThreads, exec_with(threads), dep));
                    break;
                case 2:
                    benchmark::DoNotOptimize(limit(b.natm, routine, 1));
                    break;
                default:
                    benchmark::DoNotOptimize(limit(b.natm, routine, threads));
                    break;
            }
            tt[which] = std::chrono::duration<double>(clock::now() - t0).count();
        }
        ++turn;
        for (int k = 0; k < 4; ++k) t[k] = std::min(t[k], tt[k]);
    }
    const char* names[4] = {"k1_ms", "kT_ms", "l1_ms", "lT_ms"};
    for (int k = 0; k < 4; ++k) state.counters[names[k]] = 1e3 * t[k];
    state.counters["vs_limit"] = t[0] / t[2];
    state.counters["eff"] = t[0] / t[1] / threads;
    state.counters["lim_eff"] = t[2] / t[3] / threads;
    state.counters["threads"] = threads;
    state.SetLabel(std::string(ploxen::simd_path_name(bench_path())));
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
        // Enough rounds for a least time near the true one; fewer at the
        // largest size, where one round of four calls takes seconds.
        for (int natm : {500, 2000, 8000, 32000}) {
            benchmark::RegisterBenchmark((base + "/ratios").c_str(),
                                         [routine](benchmark::State& s) { ratios(s, routine); })
                ->Arg(natm)
                ->Iterations(natm >= 32000  ? 5
                             : natm >= 8000 ? 21
                                            : 101)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return 0;
}

const int registered = register_all();

}  // namespace
