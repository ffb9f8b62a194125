// Internal entry points of the energy routines, with the SIMD path and the
// thread count passed in as an Exec: the tests visit every path and thread
// count in one process, the benchmarks compare them.  The public routines
// (ploxen.h) call these with exec_for(their Context).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/dispatch.h"
#include "energy/model.h"

namespace ploxen {
namespace energy {

struct Exec {
    SimdPath path;
    int threads;  // most threads a call may use
    // Starting a thread takes about as long as this many pairs.  A call of P
    // pairs then takes about P/T + T*thread_pairs pair-times on T threads,
    // least at T = sqrt(P / thread_pairs), so it uses at most that many:
    // small systems stay on the calling thread.  Never changes a result.
    std::int64_t thread_pairs;
    // Non-zero: the caller abandons the call (polled per tile).
    const std::atomic<int>* cancel = nullptr;

    bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

constexpr std::int64_t kThreadPairs = 1 << 15;

// The caller's SIMD path, threads and cancellation flag, with kThreadPairs.
Exec exec_for(const Context& ctx);

// Pair terms over atoms 0 .. n-1 with coordinates x[i], y[i], z[i] (and q[i]
// for hb).  e receives the sum of the pair values; when g is not null, the
// gradient of that sum is added to g[i + k*n], k = 0, 1, 2, once per element.
// Every pair value and gradient update is formed exactly as the plain loop
// forms it; only the grouping of the sums differs, and it is fixed by n.
void flatten_pairs(const double* x, const double* y, const double* z, std::ptrdiff_t n, double fnb1,
                   double fnb2, double& e, double* g, const Exec& exec);
void hb_pairs(const double* x, const double* y, const double* z, const double* q, std::ptrdiff_t n,
              double& e, double* g, const Exec& exec);

// The four routines on a given path and thread budget.
void flatten_func(const double* cc, const int* ibnd, const int* jbnd, const double* rbnd,
                  const int* ifix, const double* ccfix, double fb, double fnb1, double fnb2,
                  double fz, double fix, double& e, double* de, int natm, int nbnd, int nfix,
                  const Exec& exec);
void hb_func(const double* cc, const double* q, const int* ibnd, const int* jbnd,
             const double* rbnd, const int* ifix, const double* ccfix, double fb, double fx,
             double& e, double* de, int natm, int nfix, int nbnd, const Exec& exec);
// (de == nullptr: the energy alone, as flatten_func / hb_func.)

// The divider limit: a loop over npairs pairs doing only a kernel's square
// roots (nsqrt, 0 or 1) and divisions (ndiv) on the given path.
double divider_only(std::int64_t npairs, int nsqrt, int ndiv, SimdPath path);
// The same loop split over `threads` threads started as the kernels start
// theirs: what the machine's dividers give at that thread count.
double divider_only_threads(std::int64_t npairs, int nsqrt, int ndiv, SimdPath path, int threads);

}  // namespace energy
}  // namespace ploxen
