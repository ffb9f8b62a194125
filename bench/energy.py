"""Energy routines: ploxen on one thread and on all threads against the plain
sequential loops, a NumPy-vectorised implementation of the same energies, and
the machine's divider limit (a SIMD loop doing only each pair's square roots
and divisions, timed by the C++ benchmark binary when it has been built).

natm random atoms at protein-like density (0.1 per cubic angstrom) with a
bond chain and 10 restraints.  The goals come last, from the C++ benchmark
binary (Energy/<routine>/ratios): kernel and divider limit, on one thread and
on T, run in turn in every round, and the least time of each taken, so every
ratio comes from the same moments of the machine.  The plain loops run with PLOXEN_KERNEL=reference
and the thread counts are set with PLOXEN_NUM_THREADS, both read on every
call.  Each figure is the median of several calls.

    PYTHONPATH=build/lib.py3 .venv/py3/bin/python bench/energy.py [--quick]
"""
from __future__ import absolute_import, division, print_function

import json
import multiprocessing
import os
import subprocess
import sys
import time

import numpy as np

import ploxen

from machine import cpu_name  # beside this script

clock = getattr(time, "perf_counter", time.time)
C = float(np.float32(505.4))
ROUTINES = ["flatten_func", "flatten_func_grad", "hb_func", "hb_func_grad"]
FLATTEN_COEF = (3.0, 0.5, 1.5, 0.25, 2.0)  # fb, fnb1, fnb2, fz, fix
HB_COEF = (3.0, 2.0)  # fb, fx
HERE = os.path.dirname(os.path.abspath(__file__))


def system(n, seed=20261231):
    rng = np.random.RandomState(seed + n)
    side = (n / 0.1) ** (1.0 / 3.0)
    cc = rng.uniform(0.0, side, (n, 3))
    ifix = (np.arange(10) * (n // 10)).astype(np.int32)
    return dict(cc=cc, q=rng.uniform(-0.5, 0.5, n), ibnd=np.arange(n - 1, dtype=np.int32),
                jbnd=np.arange(1, n, dtype=np.int32), rbnd=np.full(n - 1, 1.5), ifix=ifix,
                ccfix=cc[ifix] + 0.5)


def ploxen_args(routine, s):
    if routine.startswith("flatten"):
        return (s["cc"], s["ibnd"] + 1, s["jbnd"] + 1, s["rbnd"], s["ifix"] + 1, s["ccfix"]) + \
            FLATTEN_COEF
    return (s["cc"], s["q"], s["ibnd"], s["jbnd"], s["rbnd"], s["ifix"], s["ccfix"]) + HB_COEF


# ---------------------------------------------------------------------------
# NumPy: the same energies, vectorised over blocks of rows (i < j masked in
# the diagonal part) so that memory stays bounded.

def _pair_blocks(x, block):
    n = len(x)
    for a in range(0, n, block):
        b = min(n, a + block)
        d = x[a:b, None, :] - x[None, a:, :]
        s = (d * d).sum(axis=2)
        s[np.tril_indices(b - a, 0, n - a)] = np.inf  # j <= i: no pair
        yield a, b, d, s


def numpy_flatten(s, grad):
    fb, fnb1, fnb2, fz, fix = FLATTEN_COEF
    x = s["cc"]
    n = len(x)
    de = np.zeros((n, 3))
    u = x[s["ifix"]] - s["ccfix"]
    e = (((u * u).sum(axis=1)) * fix).sum() + (x[:, 2] * (x[:, 2] * fz)).sum()
    if grad:
        np.add.at(de, s["ifix"], (fix + fix) * u)
        de[:, 2] += (fz + fz) * x[:, 2]
    for a, b, d, ss in _pair_blocks(x, max(1, 2000000 // n)):
        s2 = ss * ss
        e += (fnb1 / s2 + fnb2 / ss).sum()
        if grad:
            g = -(fnb2 + fnb2) / s2 - (4.0 * fnb1) / (s2 * ss)
            gd = g[:, :, None] * d
            de[a:b] += gd.sum(axis=1)
            de[a:] -= gd.sum(axis=0)
    i, j = s["ibnd"], s["jbnd"]
    d = x[i] - x[j]
    ss = (d * d).sum(axis=1)
    r = np.sqrt(ss)
    delta = r - s["rbnd"]
    e += (delta * (fb * delta) - fnb1 / (ss * ss) - fnb2 / ss).sum()
    if grad:
        g = -(fnb2 + fnb2) / (ss * ss) - (4.0 * fnb1) / ((ss * ss) * ss)
        h = ((fb + fb) * delta) / r
        np.add.at(de, i, (h - g)[:, None] * d)
        np.add.at(de, j, -(h - g)[:, None] * d)
        return e, de
    return e


def numpy_hb(s, grad):
    fb, fx = HB_COEF
    x, q = s["cc"], s["q"]
    n = len(x)
    de = np.zeros((n, 3))
    u = x[s["ifix"]] - s["ccfix"]
    e = (fx * (u * u).sum(axis=1)).sum()
    if grad:
        np.add.at(de, s["ifix"], (fx + fx) * u)

    def excluded(i, j):
        d = x[i] - x[j]
        ss = (d * d).sum(axis=1)
        r = np.sqrt(ss)
        w = (C * q[i]) * q[j]
        if grad:
            g = w / (r * ss)
            np.add.at(de, i, g[:, None] * d)
            np.add.at(de, j, -g[:, None] * d)
        return w / r, r

    fi, fj = np.triu_indices(len(s["ifix"]), 1)
    e -= excluded(s["ifix"][fi], s["ifix"][fj])[0].sum()
    cq = C * q
    for a, b, d, ss in _pair_blocks(x, max(1, 2000000 // n)):
        r = np.sqrt(ss)
        w = cq[a:b, None] * q[None, a:]
        e += (w / r).sum()
        if grad:
            gd = (w / (r * ss))[:, :, None] * d
            de[a:b] -= gd.sum(axis=1)
            de[a:] += gd.sum(axis=0)
    v, r = excluded(s["ibnd"], s["jbnd"])
    delta = r - s["rbnd"]
    e += (delta * (fb * delta)).sum() - v.sum()
    if grad:
        d = x[s["ibnd"]] - x[s["jbnd"]]
        h = (delta * (fb + fb)) / r
        np.add.at(de, s["ibnd"], h[:, None] * d)
        np.add.at(de, s["jbnd"], -h[:, None] * d)
        return e, de
    return e


def numpy_routine(routine, s):
    grad = routine.endswith("_grad")
    return numpy_flatten(s, grad) if routine.startswith("flatten") else numpy_hb(s, grad)


# ---------------------------------------------------------------------------

def median_time(fn, budget=1.0, least=3, most=25):
    times = []
    start = clock()
    while len(times) < least or (clock() - start < budget and len(times) < most):
        t0 = clock()
        fn()
        times.append(clock() - t0)
    times.sort()
    return times[len(times) // 2]


def with_env(name, value, fn):
    old = os.environ.get(name)
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value
    try:
        return fn()
    finally:
        if old is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = old


def divider_limits(sizes, nthreads):
    """{(routine, natm, threads): seconds} of the divider-limit loop, on one
    thread and on nthreads, from the C++ benchmark binary if it is built."""
    build = os.environ.get("PLOXEN_BUILD", os.path.join(HERE, "..", "build"))
    binary = os.path.join(build, "cmake", "compute_bench")
    if not os.path.exists(binary):
        return {}
    pattern = "Energy/.*/divider_limit.*/(%s)/" % "|".join(str(n) for n in sizes)
    env = dict(os.environ, PLOXEN_NUM_THREADS=str(nthreads))
    try:
        with open(os.devnull, "w") as devnull:
            out = subprocess.check_output([binary, "--benchmark_filter=" + pattern,
                                           "--benchmark_format=json",
                                           "--benchmark_min_time=0.2"], stderr=devnull, env=env)
    except (OSError, subprocess.CalledProcessError):
        return {}
    limits = {}
    for b in json.loads(out.decode("utf-8"))["benchmarks"]:
        limits["path"] = b.get("label", "").split(", ")[-1]  # "... div, T threads, <path>"
        parts = b["name"].split("/")  # Energy/<routine>/divider_limit[_all_threads]/<natm>/...
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        threads = nthreads if parts[2].endswith("all_threads") else 1
        limits[(parts[1], int(parts[3]), threads)] = b["real_time"] * scale
    return limits


def goal_cpus():
    """The CPUs the goals are measured on: PLOXEN_BENCH_GOAL_CPUS (e.g.
    "6-13"), else 8 of this process's CPUs (6-13 where there are 14 or more,
    away from CPU 0 and its interrupts), else all of them."""
    try:
        mine = sorted(os.sched_getaffinity(0))
    except AttributeError:
        return None
    listed = os.environ.get("PLOXEN_BENCH_GOAL_CPUS")
    if listed:
        cpus = []
        for part in listed.split(","):
            lo, _, hi = part.partition("-")
            cpus += range(int(lo), int(hi or lo) + 1)
        return cpus
    if len(mine) >= 14:
        return mine[6:14]
    return mine[-8:] if len(mine) >= 8 else mine


def cxx_ratios(sizes, nthreads, cpus=None):
    """{(routine, natm): counters} of the interleaved kernel/limit rounds,
    run on the given CPUs."""
    build = os.environ.get("PLOXEN_BUILD", os.path.join(HERE, "..", "build"))
    binary = os.path.join(build, "cmake", "compute_bench")
    if not os.path.exists(binary):
        return {}
    pattern = "Energy/.*/ratios/(%s)/" % "|".join(str(n) for n in sizes)
    env = dict(os.environ, PLOXEN_NUM_THREADS=str(nthreads))
    try:
        pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
        with open(os.devnull, "w") as devnull:
            out = subprocess.check_output([binary, "--benchmark_filter=" + pattern,
                                           "--benchmark_format=json"], stderr=devnull, env=env,
                                          preexec_fn=pin)
    except (OSError, subprocess.CalledProcessError):
        return {}
    found = {}
    for b in json.loads(out.decode("utf-8"))["benchmarks"]:
        parts = b["name"].split("/")  # Energy/<routine>/ratios/<natm>/...
        found[(parts[1], int(parts[3]))] = b
    return found


def cpu_list(cpus):
    if not cpus:
        return "all CPUs"
    if list(cpus) == list(range(cpus[0], cpus[-1] + 1)):
        return "%d-%d" % (cpus[0], cpus[-1])
    return ",".join(str(c) for c in cpus)


# Goals on the kernel against the divider limit on one thread, by routine
# and size (others: the general target).
VS_LIMIT_GOALS = {("hb_func_grad", 500): 1.10}
for _r in ("flatten_func_grad", "hb_func_grad"):
    for _n in (2000, 8000):
        VS_LIMIT_GOALS[(_r, _n)] = 1.08
VS_LIMIT_TARGET = 1.5
EFF_SIZES = (8000, 32000)


def print_goals(sizes):
    cpus = goal_cpus()
    nthreads = len(cpus) if cpus else threads_available()
    found = cxx_ratios(sizes, nthreads, cpus)
    print()
    paths = sorted(set(b.get("label", "?") for b in found.values())) or ["?"]
    print("goals: C++ kernels on %s, CPUs %s, SIMD path %s for the kernels and the"
          % (cpu_name(), cpu_list(cpus), "/".join(paths)))
    print("divider limit; kernel and divider limit in turn, least of each time.  1T/limit:")
    print("one thread against the divider limit; eff: (1 thread / %d threads) / %d"
          % (nthreads, nthreads))
    print("for the kernel and for the limit loop (lim.eff), gap = lim.eff - eff.  Goals:"
          " eff >= min(0.75,")
    print("lim.eff - 0.05) at %s atoms; a gradient twin's gap <= the largest gap of the"
          % " and ".join(str(n) for n in EFF_SIZES))
    print("energy-only routines at that size.")
    if not found:
        print("(build/cmake/compute_bench not built: no goals measured)")
        return
    header = ("routine", "natm", "1T/limit", "goal", "ok", "eff", "lim.eff", "goal", "gap",
              "goal", "ok")
    print("%-17s %5s %8s %6s %3s %6s %7s %6s %6s %6s %3s" % header)
    for n in sizes:
        plain_gap = max([found[(r, n)]["lim_eff"] - found[(r, n)]["eff"]
                         for r in ("flatten_func", "hb_func") if (r, n) in found] or [0.0])
        for routine in ROUTINES:
            b = found.get((routine, n))
            if b is None:
                continue
            vs, eff, lim = b["vs_limit"], b["eff"], b["lim_eff"]
            vs_goal = VS_LIMIT_GOALS.get((routine, n), VS_LIMIT_TARGET)
            cells = ["%8.3f" % vs, "%6.2f" % vs_goal, "%3s" % ("yes" if vs <= vs_goal else "NO")]
            oks = []
            if n in EFF_SIZES:
                eff_goal = min(0.75, lim - 0.05)
                oks.append(eff >= eff_goal)
                cells += ["%6.3f" % eff, "%7.3f" % lim, "%6.3f" % eff_goal, "%6.3f" % (lim - eff)]
                if routine.endswith("_grad"):
                    cells.append("%6.3f" % plain_gap)
                    oks.append(lim - eff <= plain_gap)
                else:
                    cells.append("%6s" % "")
                cells.append("%3s" % ("yes" if all(oks) else "NO"))
            print("%-17s %5d %s" % (routine, n, " ".join(cells)))
            sys.stdout.flush()


def threads_available():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return multiprocessing.cpu_count()


def main():
    quick = "--quick" in sys.argv
    sizes = [500, 2000] if quick else [500, 2000, 8000]
    goal_sizes = [500, 2000] if quick else [500, 2000, 8000, 32000]
    nthreads = int(os.environ.get("PLOXEN_NUM_THREADS", threads_available()))
    limits = divider_limits(sizes, nthreads)
    print("ploxen energy routines: median ms per call; T = %d threads; SIMD path %s (module:"
          " PLOXEN_SIMD or the widest the CPU runs; divider limit: %s)"
          % (nthreads, os.environ.get("PLOXEN_SIMD", "widest"), limits.get("path", "n/a")))
    print("plain/1T, numpy/1T: speed-ups of ploxen on one thread (targets >= 2, >= 5 at 8000);")
    print("1T/limit: one thread against the divider limit (target <= 1.5);")
    print("eff: (1 thread / T threads) / T (target >= 0.7); the limit's own eff shows what")
    print("the machine's dividers give at T threads, eff/limit ours relative to that")
    header = ("routine", "natm", "1T", "TT", "plain", "numpy", "limit1", "limitT",
              "plain/1T", "numpy/1T", "1T/limit", "eff", "lim.eff", "eff/lim")
    print("%-17s %4s %8s %7s %8s %8s %7s %7s %8s %8s %8s %5s %7s %7s" % header)
    for n in sizes:
        s = system(n)
        for routine in ROUTINES:
            f = getattr(ploxen, routine)
            args = ploxen_args(routine, s)
            one = with_env("PLOXEN_NUM_THREADS", "1", lambda: median_time(lambda: f(*args)))
            many = with_env("PLOXEN_NUM_THREADS", str(nthreads),
                            lambda: median_time(lambda: f(*args)))
            plain = with_env("PLOXEN_KERNEL", "reference",
                             lambda: median_time(lambda: f(*args), budget=0.5))
            numpy_t = median_time(lambda: numpy_routine(routine, s), budget=0.5)
            lim1 = limits.get((routine, n, 1))
            limt = limits.get((routine, n, nthreads))
            eff = one / many / nthreads
            lim_eff = lim1 / limt / nthreads if lim1 and limt else None

            def opt(v, fmt):
                return fmt % v if v is not None else "n/a"

            print("%-17s %4d %8.3f %7.3f %8.2f %8.1f %7s %7s %8.1f %8.1f %8s %5.2f %7s %7s" % (
                routine, n, one * 1e3, many * 1e3, plain * 1e3, numpy_t * 1e3,
                opt(lim1 and lim1 * 1e3, "%.3f"), opt(limt and limt * 1e3, "%.3f"),
                plain / one, numpy_t / one, opt(lim1 and one / lim1, "%.2f"), eff,
                opt(lim_eff, "%.2f"), opt(lim_eff and eff / lim_eff, "%.2f")))
            sys.stdout.flush()
    print_goals(goal_sizes)


if __name__ == "__main__":
    main()
