"""Per-call cost of ploxen against an f2py-wrapped peer: the same four routines
as plain Fortran loops (bench/peer/peer.f90), wrapped by NumPy's f2py.  Small
inputs, where the binding and not the computation decides the time.  Both
modules are timed interleaved in one process; best of 9 timeit repeats.
Also the import time of each module (fresh interpreters taking turns, the
lower quartile of 61 each) and the size of its file.

Usage: overhead.py PEER_DIR [--quick]   (PEER_DIR holds the built ploxen_peer)
Runs under Python 2.7 and 3; pin it to one core (tools/bench.sh does).
"""
from __future__ import absolute_import, division, print_function

import os
import subprocess
import sys
import timeit

import numpy as np

from machine import cpu_name  # beside this script


def inputs(n, rng):
    cc = rng.uniform(0.0, 10.0, (n, 3))
    return cc, cc + rng.uniform(-0.1, 0.1, (n, 3))


def energy_args(n, rng, order):
    cc = rng.uniform(0.0, 6.0, (n, 3))
    if order == "F":
        cc = np.asfortranarray(cc)
    ibnd = np.arange(1, n, dtype=np.int32)
    jbnd = ibnd + 1
    rbnd = np.full(n - 1, 1.5)
    ifix = np.array([1, 2, 0], np.int32)
    ccfix = np.asfortranarray(rng.uniform(0.0, 6.0, (3, 3)))
    return [cc, ibnd, jbnd, rbnd, ifix, ccfix, 1.0, 0.5, 0.25, 2.0, 3.0]


def rows():
    """(label, routine, args, keywords) for every row of the table."""
    rng = np.random.RandomState(1)
    a1, b1 = [np.asfortranarray(x) for x in inputs(1, rng)]
    a10, b10 = [np.asfortranarray(x) for x in inputs(10, rng)]
    c36, d36 = inputs(36, rng)
    f36, g36 = np.asfortranarray(c36), np.asfortranarray(d36)
    ras = (np.array([7, 8, 9], np.int32), np.array([10.0, 20.0, 30.0]),
           np.array([10.0, 20.0, 30.0]))
    out = [
        ("chisq_cc, natm 1, F-ordered", "chisq_cc", (a1, b1), {}),
        ("chisq_cc, natm 10, F-ordered", "chisq_cc", (a10, b10), {}),
        ("chisq_cc, natm 36, F-ordered", "chisq_cc", (f36, g36), {}),
        ("chisq_cc, natm 36, keywords", "chisq_cc", (), {"cc0": f36, "cc1": g36}),
        ("chisq_cc, natm 36, C-ordered", "chisq_cc", (c36, d36), {}),
        ("chisq_cc, natm 36, float32", "chisq_cc",
         (f36.astype(np.float32), g36.astype(np.float32)), {}),
        ("chisq_cc, natm 3, lists", "chisq_cc", (c36[:3].tolist(), d36[:3].tolist()), {}),
        ("get_atom_at_raspos, 3 atoms", "get_atom_at_raspos", (20.5, 19.0) + ras, {}),
        ("get_atom_at_raspos, 3 atoms, lists", "get_atom_at_raspos",
         (20.5, 19.0) + tuple(x.tolist() for x in ras), {}),
        ("find_contact_atoms3, 36 atoms, F-ordered", "find_contact_atoms3",
         (5.0, 5.0, 5.0, f36, 0.0, 4.0, 0), {}),
        ("find_contact_atoms3, 36 atoms, C-ordered", "find_contact_atoms3",
         (5.0, 5.0, 5.0, c36, 0.0, 4.0, 0), {}),
        ("flatten_func_grad, 36 atoms, F-ordered", "flatten_func_grad",
         tuple(energy_args(36, rng, "F")), {}),
        ("flatten_func_grad, 36 atoms, C-ordered", "flatten_func_grad",
         tuple(energy_args(36, rng, "C")), {}),
    ]
    return out


def same(a, b):
    if isinstance(a, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return np.allclose(a, b, rtol=1e-12, atol=0.0)


def best(fn, number, repeat):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number * 1e6


# The goals: no call slower than the peer's (aim 0.8 of it); import at most
# 1.5 times the peer's on Python 3, twice on 2.7.
CALL_GOAL = 1.0
IMPORT_GOAL = 1.5 if sys.version_info[0] >= 3 else 2.0


def verdict(ratio, goal):
    return "%7.2f  <= %.1f %s" % (ratio, goal, "met" if ratio <= goal else "MISSED")


def per_call(ploxen, peer, quick):
    repeat = 3 if quick else 9
    print("%-42s %10s %10s %7s  %s" % ("call", "ploxen us", "peer us", "ratio", "goal"))
    worst = 0.0
    for label, name, args, kw in rows():
        f, g = getattr(ploxen, name), getattr(peer, name)
        if not same(f(*args, **kw), g(*args, **kw)):
            raise SystemExit("%s: ploxen and the peer disagree" % label)
        call_f = lambda: f(*args, **kw)  # noqa: E731
        call_g = lambda: g(*args, **kw)  # noqa: E731
        # Calibrate to ~20 ms per repeat on the slower one.
        number = max(1000, int(0.02 / (best(call_f, 200, 1) * 1e-6 + 1e-9)))
        if quick:
            number = max(200, number // 10)
        tf, tg = [], []
        for _ in range(repeat):  # interleaved: drift hits both alike
            tf.append(best(call_f, number, 1))
            tg.append(best(call_g, number, 1))
        a, b = min(tf), min(tg)
        worst = max(worst, a / b)
        print("%-42s %10.3f %10.3f %s" % (label, a, b, verdict(a / b, CALL_GOAL)))
    return worst


IMPORT_SNIPPET = """
import sys, time
clock = getattr(time, "perf_counter", time.time)
sys.path.insert(0, %r)
import numpy
t = clock()
import %s
print(clock() - t)
"""


def import_ms(modules, runs):
    """Milliseconds each module's import takes after NumPy's, in fresh
    interpreters, the modules taking turns (drift and load hit all alike):
    the lower quartile of `runs` imports each, steadier under load than the
    fastest run and nearer the cost itself than the median."""
    times = [[] for _ in modules]
    for _ in range(runs):
        for k, (path, module) in enumerate(modules):
            out = subprocess.check_output([sys.executable, "-c", IMPORT_SNIPPET % (path, module)])
            times[k].append(float(out.decode().split()[-1]) * 1e3)
    return [sorted(t)[len(t) // 4] for t in times]


def main():
    peer_dir = sys.argv[1]
    quick = "--quick" in sys.argv
    sys.path.insert(0, peer_dir)
    import ploxen
    import ploxen_peer

    print("Python %s, NumPy %s, %s" % (sys.version.split()[0], np.__version__, cpu_name()))
    worst = per_call(ploxen, ploxen_peer, quick)
    ploxen_dir = os.path.dirname(os.path.abspath(ploxen.__file__))
    runs = 9 if quick else 61
    mi, pi = import_ms([(ploxen_dir, "ploxen"), (peer_dir, "ploxen_peer")], runs)
    print("%-42s %10.3f %10.3f %s" % ("import (ms, after numpy)", mi, pi,
                                       verdict(mi / pi, IMPORT_GOAL)))
    ms = os.path.getsize(ploxen.__file__) / 1e3
    ps = os.path.getsize(ploxen_peer.__file__) / 1e3
    print("%-42s %10.1f %10.1f %7.2f" % ("module file (kB)", ms, ps, ms / ps))
    print("worst per-call ratio: %s" % verdict(worst, CALL_GOAL))


if __name__ == "__main__":
    main()
