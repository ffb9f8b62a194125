"""Contact routines: ploxen against the plain exhaustive loops and against
SciPy's cKDTree (NumPy for the point query) producing the same ordered output.

One process, one core.  Inputs are packed random chains of 1.5 A bonds at
about 0.1 atoms per cubic angstrom; the two-set routines get two such chains
overlapping in half their volume.  The plain loops run with
PLOXEN_KERNEL=reference (read on every call); where that would take over 20 s
its time is extrapolated from the largest smaller N measured, by the number of
pair tests, and marked with '~'.

Then the rows of the targets, each a ratio of two figures measured in this
run with its goal beside it: parked atoms (a fraction of one set shifted far
away, in either set), eight cores (pinned to cores 6-13 where they exist),
time per atom from 10^5 to 10^7 atoms in random and cell order, peak memory
against inputs and outputs, 10^3-atom calls against the plain loops; then
the rows held from before (atom order, one far atom, unbounded windows).

    PYTHONPATH=build/lib.py3 .venv/py3/bin/python bench/contacts.py [--quick] [--targets=2,3]
"""
from __future__ import absolute_import, division, print_function

import math
import os
import sys
import time

# One core: no BLAS threads spinning beside the measured calls.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

import ploxen  # noqa: E402
from machine import cpu_name  # noqa: E402  (beside this script)

try:
    from scipy.spatial import cKDTree
except ImportError:  # the peer column is left empty
    cKDTree = None

clock = getattr(time, "perf_counter", time.time)
RMIN, RMAX, MARGIN = 0.0, 3.5, 1.0
REFERENCE_LIMIT = 20.0  # seconds


def packed_chain(n, seed, x0=0.0):
    """(n, 3) coordinates: each 1.5 A step tries random directions until the
    new atom keeps 1.2 A from all earlier atoms but its predecessor; walls
    reflect.  Column-major, as a caller that cares for speed would keep it."""
    side = (n / 0.1) ** (1.0 / 3.0)
    rng = np.random.RandomState(seed)
    dirs = rng.normal(size=(60 * n, 3))
    dirs /= np.sqrt((dirs * dirs).sum(axis=1))[:, None]
    out = np.empty((n, 3))
    cell = 1.2
    grid = {}
    p = rng.uniform(0, side, 3)
    k = 0
    for i in range(n):
        q = p
        for _ in range(50 if i else 0):
            q = p + 1.5 * dirs[k]
            k += 1
            q = np.where(q < 0, -q, q)
            q = np.where(q > side, 2 * side - q, q)
            c = (q // cell).astype(int)
            clash = False
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    for dz in (-1, 0, 1):
                        for j in grid.get((c[0] + dx, c[1] + dy, c[2] + dz), ()):
                            if j != i - 1 and ((out[j] - q) ** 2).sum() < cell * cell:
                                clash = True
                                break
            if not clash:
                break
        out[i] = q
        c = (q // cell).astype(int)
        grid.setdefault((c[0], c[1], c[2]), []).append(i)
        p = q
    out[:, 0] += x0
    return np.asfortranarray(out)


def chain(n, which=0, cache={}):
    key = (n, which)
    if key not in cache:
        side = (n / 0.1) ** (1.0 / 3.0)
        cache[key] = packed_chain(n, 1000 + n + which, 0.0 if which == 0 else 0.5 * side)
    return cache[key]


def radii(n):
    return 1.5 + 0.1 * (np.arange(n) % 5)  # 1.5 .. 1.9


def timed(call, budget=1.0, least=3, most=50):
    """Median seconds of repeated calls, within about `budget` seconds."""
    times = []
    result = None
    start = clock()
    while len(times) < least or (clock() - start < budget and len(times) < most):
        result = None  # the previous result is released outside the timing
        t = clock()
        result = call()
        times.append(clock() - t)
        if times[-1] > budget:
            break
    return float(np.median(times)), result


class QuietStdout(object):
    """Sends file descriptor 1 to /dev/null: the single-set routines write a
    line per overflow, and at this density their lists do overflow."""

    def __enter__(self):
        sys.stdout.flush()
        self.saved = os.dup(1)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.close(null)

    def __exit__(self, *exc):
        os.dup2(self.saved, 1)
        os.close(self.saved)


def plain_loops(call):
    os.environ["PLOXEN_KERNEL"] = "reference"
    try:
        return timed(call, budget=0.5, least=1)
    finally:
        del os.environ["PLOXEN_KERNEL"]


def d2_of(a, b):
    d = a - b
    return (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]


def capacity(first, second, d2, maxpair):
    """The lists of 10 per atom as the routines fill them: pairs already in
    listing order (outer atom `first`), the first maxpair kept, one more count
    for each outer atom with a pair beyond them."""
    n = len(first)
    if n <= maxpair:
        return n, first, second, d2
    # The outer atom whose scan overflows first, and each later one with a pair.
    extra = len(np.unique(first[maxpair:]))
    return maxpair + extra, first[:maxpair], second[:maxpair], d2[:maxpair]


# Peer equivalents: the same pairs in the same order with the same counts.

def kdtree_fca2(cc):
    pairs = cKDTree(cc).query_pairs(RMAX, output_type="ndarray")
    i, j = pairs[:, 0], pairs[:, 1]
    d2 = d2_of(cc[i], cc[j])
    keep = (d2 < RMAX * RMAX) & (d2 >= RMIN * RMIN)
    i, j, d2 = i[keep], j[keep], d2[keep]
    order = np.lexsort((j, i))
    n, i, j, d2 = capacity(i[order], j[order], d2[order], 10 * len(cc))
    return n, i, j, np.sqrt(d2)


def kdtree_fca1(cc, rad):
    reach = 2 * rad.max() * math.sqrt(MARGIN)
    pairs = cKDTree(cc).query_pairs(reach, output_type="ndarray")
    k, j = pairs[:, 0], pairs[:, 1]
    s = rad[j] + rad[k]
    keep = (s * s) * MARGIN > d2_of(cc[k], cc[j])
    k, j = k[keep], j[keep]
    order = np.lexsort((k, j))
    n, j, k, _ = capacity(j[order], k[order], k[order], 10 * len(cc))
    return n, k, j


def kdtree_fca0(cc1, cc2):
    m = cKDTree(cc1).sparse_distance_matrix(cKDTree(cc2), RMAX, output_type="ndarray")
    i, j = m["i"], m["j"]
    d2 = d2_of(cc1[i], cc2[j])
    keep = (d2 < RMAX * RMAX) & (d2 >= RMIN * RMIN)
    i, j, d2 = i[keep], j[keep], d2[keep]
    order = np.lexsort((j, i))
    return len(i), i[order], j[order], np.sqrt(d2[order])


def kdtree_fca(cc1, cc2):
    # Nearest atom of set 1 for each atom of set 2, then the window on it.
    _, near = cKDTree(cc1).query(cc2, k=1, distance_upper_bound=RMAX * (1 + 1e-9))
    found = near < len(cc1)
    d2 = np.full(len(cc2), np.inf)
    d2[found] = d2_of(cc1[near[found]], cc2[found])
    listed = np.nonzero((d2 < RMAX * RMAX) & (d2 >= RMIN * RMIN))[0]
    return len(listed), listed


def numpy_fca3(x, y, z, cc):
    dx = x - cc[:, 0]
    dy = y - cc[:, 1]
    dz = z - cc[:, 2]
    d2 = (dx * dx + dy * dy) + dz * dz
    hit = np.nonzero((d2 < RMAX * RMAX) & (d2 >= RMIN * RMIN))[0]
    return len(hit), hit, np.sqrt(d2[hit])


def check_same(routine, got, want):
    n = want[0]
    assert got[0] == n, (routine, got[0], n)
    stored = min(len(want[1]), n)
    for g, w in zip(got[1:], want[1:]):
        assert np.array_equal(g[:stored], w[:stored]), routine


def cases(quick):
    sizes = (1000, 10000) if quick else (1000, 10000, 100000)
    for n in sizes:
        cc = chain(n)
        rad = radii(n)
        yield ("find_contact_atoms2", n, n * (n - 1) / 2.0,
               lambda cc=cc: ploxen.find_contact_atoms2(cc, RMIN, RMAX, 0),
               (lambda cc=cc: kdtree_fca2(cc)) if cKDTree else None, "cKDTree")
        yield ("find_contact_atoms1", n, n * (n - 1) / 2.0,
               lambda cc=cc, rad=rad: ploxen.find_contact_atoms1(cc, rad, MARGIN),
               (lambda cc=cc, rad=rad: kdtree_fca1(cc, rad)) if cKDTree else None, "cKDTree")
    for n in ((1000, 10000) if quick else (1000, 10000, 20000)):
        c1, c2 = chain(n), chain(n, 1)
        yield ("find_contact_atoms0", n, float(n) * n,
               lambda c1=c1, c2=c2: ploxen.find_contact_atoms0(c1, c2, RMIN, RMAX, 0),
               (lambda c1=c1, c2=c2: kdtree_fca0(c1, c2)) if cKDTree else None, "cKDTree")
    for n in sizes:
        c1, c2 = chain(n), chain(n, 1)
        yield ("find_contact_atoms", n, float(n) * n,
               lambda c1=c1, c2=c2: ploxen.find_contact_atoms(c1, c2, RMIN, RMAX),
               (lambda c1=c1, c2=c2: kdtree_fca(c1, c2)) if cKDTree else None, "cKDTree")
    for n in sizes:
        cc = chain(n)
        x = y = z = 0.5 * (n / 0.1) ** (1.0 / 3.0)
        yield ("find_contact_atoms3", n, float(n),
               lambda cc=cc: ploxen.find_contact_atoms3(x, y, z, cc, RMIN, RMAX, 0),
               lambda cc=cc: numpy_fca3(x, y, z, cc), "NumPy")


def main():
    quick = "--quick" in sys.argv
    os.environ.pop("PLOXEN_KERNEL", None)
    # The table compares single cores; the targets below vary the threads.
    os.environ["PLOXEN_NUM_THREADS"] = "1"
    print("ploxen contact routines, one core; times are medians in ms; x = how many times "
          "faster ploxen is")
    print("%-20s %7s %10s %12s %10s %9s %9s  %s" % (
        "routine", "N", "ploxen", "plain loop", "peer", "x plain", "x peer", "peer"))
    per_test = {}  # seconds per pair test of the plain loop, by routine
    rows = []
    for name, n, tests, fast, peer, peer_name in cases(quick):
        with QuietStdout():
            t_fast, got = timed(fast)
            known = per_test.get(name)
            if known is not None and known * tests > REFERENCE_LIMIT:
                t_ref, estimated = known * tests, True
            else:
                t_ref, plain = plain_loops(fast)
                estimated = False
                assert all(np.array_equal(a, b) for a, b in zip(got[1:], plain[1:])), name
                per_test[name] = t_ref / tests
            t_peer = None
            if peer is not None:
                t_peer, want = timed(peer)
                check_same(name, got, want)
        rows.append((name, n, t_fast, t_ref, estimated, t_peer))
        print("%-20s %7d %10.3f %11.1f%s %10s %9.1f %9s  %s" % (
            name, n, 1e3 * t_fast, 1e3 * t_ref, "~" if estimated else " ",
            "-" if t_peer is None else "%.3f" % (1e3 * t_peer), t_ref / t_fast,
            "-" if t_peer is None else "%.1f" % (t_peer / t_fast), peer_name))
        sys.stdout.flush()
    del os.environ["PLOXEN_NUM_THREADS"]
    return rows


# -- targets at scale --------------------------------------------------------
#
# Uniform random atoms at 0.1 atoms per cubic angstrom (positions in random
# order), and the same atoms sorted by 3.5 A cell; window [0, 3.5) A, radii
# 1.5 .. 1.9 A with margin 1.  Threads by PLOXEN_NUM_THREADS.

def uniform_atoms(n, seed=5):
    side = (n / 0.1) ** (1.0 / 3.0)
    return np.asfortranarray(np.random.RandomState(seed).uniform(0.0, side, (n, 3)))


def sorted_by_cell(cc):
    key = np.floor(cc / RMAX).astype(np.int64)
    return np.asfortranarray(cc[np.lexsort((key[:, 0], key[:, 1], key[:, 2]))])


def with_threads(threads, call, **kw):
    os.environ["PLOXEN_NUM_THREADS"] = str(threads)
    try:
        with QuietStdout():
            return timed(call, **kw)[0]
    finally:
        del os.environ["PLOXEN_NUM_THREADS"]


FCA0_ATOMS = 20000  # the module caps its lists at natm1*natm2 < 2**31 entries


def paired(threads_a, call_a, threads_b, call_b, reps=3):
    """Median seconds of a and of b, their calls interleaved so that a drift
    of the machine's speed affects both alike."""
    ta, tb = [], []
    for _ in range(reps):
        ta.append(with_threads(threads_a, call_a, budget=0.0, least=1))
        tb.append(with_threads(threads_b, call_b, budget=0.0, least=1))
    return float(np.median(ta)), float(np.median(tb))


def pair_calls(cc, cc2, rad, c0, c0b):
    """The four pair routines on one set (and a second set for the two-set
    ones; find_contact_atoms0 on sets c0, c0b of FCA0_ATOMS each)."""
    return [
        ("find_contact_atoms2", lambda: ploxen.find_contact_atoms2(cc, RMIN, RMAX, 0)),
        ("find_contact_atoms1", lambda: ploxen.find_contact_atoms1(cc, rad, MARGIN)),
        ("find_contact_atoms", lambda: ploxen.find_contact_atoms(cc, cc2, RMIN, RMAX)),
        ("find_contact_atoms0", lambda: ploxen.find_contact_atoms0(c0, c0b, RMIN, RMAX, 0)),
    ]


def second(cc):
    """A second set over the same volume: the first reversed and shifted."""
    return np.asfortranarray(cc[::-1] + 0.7)


def row(target, what, a_ms, b_ms, ratio, goal, ok):
    print("%-3s %-62s %10.1f %10.1f %7.2f  %-10s %s" % (
        target, what, a_ms, b_ms, ratio, goal, "yes" if ok else "NO"))
    sys.stdout.flush()


def cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # Python 2.7
        import multiprocessing
        return multiprocessing.cpu_count()


def resident_mb_of_call(n):
    """Peak resident memory of a fresh interpreter making one
    find_contact_atoms2 call on n atoms, and that of its inputs and outputs
    (the interpreter with NumPy imported, the coordinates, the three lists of
    10 n entries), in MB.  From the kernel's high-water mark of the child
    (ru_maxrss would carry over the parent's across exec)."""
    import subprocess
    code = ("import os, numpy as np, ploxen\n"
            "def hwm():\n"
            "    with open('/proc/self/status') as f:\n"
            "        return [int(l.split()[1]) for l in f if l.startswith('VmHWM:')][0]\n"
            "n = %d\n"
            "base = hwm()\n"
            "cc = np.random.RandomState(5).uniform(0, (n / 0.1) ** (1 / 3.0), (3, n)).T\n"
            "fd = os.open(os.devnull, os.O_WRONLY); os.dup2(fd, 1)\n"
            "r = ploxen.find_contact_atoms2(cc, 0.0, 3.5, 0)\n"
            "os.write(2, ('\\nmemory %%d %%d\\n' %% (base, hwm())).encode())\n" % n)
    child = subprocess.Popen([sys.executable, "-c", code], stderr=subprocess.PIPE)
    out = child.communicate()[1]
    assert child.returncode == 0, out
    line = [l for l in out.decode().splitlines() if l.startswith("memory ")][-1]
    base, peak = (int(v) / 1024.0 for v in line.split()[1:])
    data = (n * 3 * 8 + 10 * n * (4 + 4 + 8)) / 2.0 ** 20
    return peak, base + data


def first_touch_time(n, reps):
    """Median seconds to fill fresh zero-filled lists of 10 n pairs (as
    find_contact_atoms2's outputs), every entry written once, 3 s after the
    memory was last used: a virtual machine may by then have handed freed
    pages back to its host, which makes their next first touch dearer."""
    times = []
    for _ in range(reps):
        time.sleep(3.0)
        t = clock()
        lists = np.zeros(10 * n, np.int32), np.zeros(10 * n, np.int32), np.zeros(10 * n)
        for a in lists:
            a.fill(1)
        times.append(clock() - t)
        lists = None
    return float(np.median(times))


def parked(cc, fraction, d):
    """Every (1/fraction)-th atom shifted by d on all three axes."""
    out = cc.copy(order="F")
    out[::int(round(1 / fraction))] += d
    return out


ALL_CORES = []


def memory_limits(threads):
    """{natm: share of linear} of the memory-limit loop (a gather of the
    atoms by a random permutation into fresh arrays and a scatter back, the
    data movement of a pair search) on `threads` threads of this process's
    cores, from the C++ benchmark binary (bench/bench_contacts_limit.cpp)
    when it is built."""
    import json
    import subprocess
    binary = os.path.join(os.environ.get("PLOXEN_BUILD", os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "build")), "cmake", "compute_bench")
    if not os.path.exists(binary):
        return {}
    env = dict(os.environ, PLOXEN_NUM_THREADS=str(threads))
    try:
        with open(os.devnull, "w") as devnull:
            out = subprocess.check_output([binary, "--benchmark_filter=ContactsLimit/memory",
                                           "--benchmark_format=json"], stderr=devnull, env=env)
    except (OSError, subprocess.CalledProcessError):
        return {}
    return dict((int(b["name"].split("/")[2]), b["lim_eff"])
                for b in json.loads(out.decode("utf-8"))["benchmarks"])


def eight_cores():
    """Pins the process to cores 6-13 when the machine has them (the cores
    the thread figures are quoted for), else to the first eight."""
    if not hasattr(os, "sched_setaffinity"):
        return cpus()
    have = sorted(os.sched_getaffinity(0))
    ALL_CORES[:] = have
    want = [c for c in range(6, 14) if c in have]
    if len(want) < 8:
        want = have[:8]
    os.sched_setaffinity(0, want)
    return len(want)


def targets(quick, only=None):
    """The target rows; `only`: the numbers of the groups to run (1 parked
    atoms, 2 threads, 3 linear, 4 memory, 5 small calls, 6 rows held from
    before), all when None."""
    def wanted(k):
        return only is None or k in only
    print()
    print("targets (ms; a / b = ratio, compared with the goal); CPU: %s, %d cores" % (
        cpu_name(), cpus()))
    print("%-3s %-62s %10s %10s %7s  %-10s %s" % ("#", "call", "a", "b", "ratio", "goal", "met"))
    # 1. Parked atoms at 10^5: a fraction of one set shifted far away (a)
    #    against the same call without (b), one thread; in either set.
    if wanted(1):
        n = 10 ** 5
        cc, rad = uniform_atoms(n), radii(n)
        cc2 = second(cc)
        c0, c0b = cc[:FCA0_ATOMS], cc2[:FCA0_ATOMS]

        def calls(a, b, a0, b0):
            return [("find_contact_atoms2", lambda: ploxen.find_contact_atoms2(a, RMIN, RMAX, 0)),
                    ("find_contact_atoms1", lambda: ploxen.find_contact_atoms1(a, rad, MARGIN)),
                    ("find_contact_atoms", lambda: ploxen.find_contact_atoms(a, b, RMIN, RMAX)),
                    ("find_contact_atoms0", lambda: ploxen.find_contact_atoms0(a0, b0, RMIN, RMAX, 0))]
        base = dict((name, with_threads(1, call, budget=0.5))
                    for name, call in calls(cc, cc2, c0, c0b))
        for fraction in ((0.01,) if quick else (0.01, 0.1)):
            for d in ((1e7, 1e300) if quick else (1e5, 1e6, 1e7, 1e12, 1e300)):
                for where in ("set 1", "set 2"):
                    if where == "set 1":
                        got = calls(parked(cc, fraction, d), cc2, parked(c0, fraction, d), c0b)
                    else:
                        got = calls(cc, parked(cc2, fraction, d), c0, parked(c0b, fraction, d))
                    for name, call in got:
                        if where == "set 2" and name in ("find_contact_atoms2", "find_contact_atoms1"):
                            continue
                        t = with_threads(1, call, budget=0.3, least=3)
                        size = FCA0_ATOMS if name == "find_contact_atoms0" else n
                        row("1", "%s N=%d, %g %% of %s at +%g / without" % (
                            name, size, 100 * fraction, where if name in (
                                "find_contact_atoms", "find_contact_atoms0") else "the atoms", d),
                            1e3 * t, 1e3 * base[name], t / base[name], "<= 1.5",
                            t / base[name] <= 1.5)
        # Atoms parked at 1e300 fall on one point: every two of them are a
        # real pair in the window (and in contact), which the count must
        # include.  The time per pair in the window, parked against without:
        # the calls follow the pairs they find.
        fraction = 0.01 if quick else 0.1
        step = int(round(1 / fraction))
        rest = np.asfortranarray(np.delete(cc, np.s_[::step], axis=0))
        rest_rad = np.delete(rad, np.s_[::step])
        k = n - len(rest)
        p = parked(cc, fraction, 1e300)
        for name, whole, without, alone in (
                ("find_contact_atoms2", lambda: ploxen.find_contact_atoms2(p, RMIN, RMAX, 0),
                 lambda: ploxen.find_contact_atoms2(cc, RMIN, RMAX, 0),
                 lambda: ploxen.find_contact_atoms2(rest, RMIN, RMAX, 0)),
                ("find_contact_atoms1", lambda: ploxen.find_contact_atoms1(p, rad, MARGIN),
                 lambda: ploxen.find_contact_atoms1(cc, rad, MARGIN),
                 lambda: ploxen.find_contact_atoms1(rest, rest_rad, MARGIN))):
            with QuietStdout():
                pairs_without, pairs_rest = without()[0], alone()[0]
            assert pairs_without <= 10 * n and pairs_rest <= 10 * len(rest)  # no overflow
            pairs = pairs_rest + k * (k - 1) // 2
            t = with_threads(1, whole, budget=0.3, least=3)
            per, per_base = t / pairs, base[name] / pairs_without
            row("1", "%s N=%d, %g %% at +1e300, ns per pair in the window / without" % (
                name, n, 100 * fraction), 1e9 * per, 1e9 * per_base, per / per_base, "<= 1.5",
                per / per_base <= 1.5)
    # 2. Eight cores: one thread (a) against eight (b) at 10^6, as a share
    #    of linear; the goal is 0.75 or, where the machine's memory gives
    #    less, the share of the memory-limit loop on the same cores less 0.05.
    if wanted(2):
        cores = eight_cores()
        limits = memory_limits(cores)
        cc = uniform_atoms(10 ** 6)
        rad = radii(10 ** 6)
        c0 = uniform_atoms(FCA0_ATOMS)
        for name, call in pair_calls(cc, second(cc), rad, c0, second(c0)):
            atoms = FCA0_ATOMS if name == "find_contact_atoms0" else 10 ** 6
            t1, tt = paired(1, call, cores, call, reps=5)
            share = t1 / tt / cores
            lim = limits.get(atoms)
            goal = 0.75 if lim is None else min(0.75, lim - 0.05)
            row("2", "%s N=%d 1 / %d threads, share of linear (limit %s)" % (
                name, atoms, cores, "-" if lim is None else "%.2f" % lim),
                1e3 * t1, 1e3 * tt, share, ">= %.2f" % goal, share >= goal)
        if ALL_CORES:
            os.sched_setaffinity(0, ALL_CORES)
    # 3. Linear: time per atom at 10^7 (a) against 10^5 (b), one thread, in
    #    random and in cell order.
    if wanted(3):
        big = 10 ** 6 if quick else 10 ** 7
        small = 10 ** 5
        for order in ("random order", "cell order"):
            cc_b, cc_s = uniform_atoms(big), uniform_atoms(small)
            if order == "cell order":
                cc_b, cc_s = sorted_by_cell(cc_b), sorted_by_cell(cc_s)
            t_b = with_threads(1, lambda: ploxen.find_contact_atoms2(cc_b, RMIN, RMAX, 0),
                               budget=0.0, least=3)
            t_s = with_threads(1, lambda: ploxen.find_contact_atoms2(cc_s, RMIN, RMAX, 0))
            u_b, u_s = first_touch_time(big, 2), first_touch_time(small, 5)
            per_b, per_s = t_b / big, t_s / small
            row("3", "find_contact_atoms2 ns/atom at N=%d / N=%d, %s" % (big, small, order),
                1e9 * per_b, 1e9 * per_s, per_b / per_s, "<= 1.3", per_b / per_s <= 1.3)
            # The limit beside it: the outputs' pages, zero-filled by the
            # wrapper, become resident as the call writes them, seconds after
            # the memory was last in use; touching that much memory costs this
            # per atom, at N and at 10^5.
            net_b, net_s = (t_b - u_b) / big, (t_s - u_s) / small
            row("3", "  first touch of the outputs ns/atom at N / 10^5; ratio without it",
                1e9 * u_b / big, 1e9 * u_s / small, net_b / net_s, "<= 1.3", net_b / net_s <= 1.3)
            cc_b = None  # released before the memory is measured
    # 4. Peak memory of one call at 10^7 (a) against its inputs and outputs (b).
    if wanted(4):
        if not quick:
            peak, data = resident_mb_of_call(10 ** 7)
            row("4", "find_contact_atoms2 N=10^7 peak MB / interpreter, inputs, outputs",
                peak, data, peak / data, "<= 1.3", peak / data <= 1.3)
    # 5. Small calls: the plain loop (a) against the grid (b) at 10^3, one thread.
    if wanted(5):
        cc = uniform_atoms(1000)
        for name, call in pair_calls(cc, second(cc), radii(1000), cc, second(cc)):
            os.environ["PLOXEN_NUM_THREADS"] = "1"
            try:
                with QuietStdout():
                    t_fast = timed(call, budget=0.5, least=20)[0]
                    t_plain = plain_loops(call)[0]
            finally:
                del os.environ["PLOXEN_NUM_THREADS"]
            row("5", "%s N=10^3 plain loop / ploxen, 1 thread" % name,
                1e3 * t_plain, 1e3 * t_fast, t_plain / t_fast, ">= 3", t_plain / t_fast >= 3)
    # Held from before: atom order at 10^6, one far atom, unbounded windows.
    if wanted(6):
        cc = uniform_atoms(10 ** 6)
        cs = sorted_by_cell(cc)
        rad = radii(10 ** 6)
        c0 = uniform_atoms(FCA0_ATOMS)
        c0s = sorted_by_cell(c0)
        for (name, rand), (_, srt) in zip(pair_calls(cc, second(cc), rad, c0, second(c0)),
                                          pair_calls(cs, second(cs), rad, c0s, second(c0s))):
            size = FCA0_ATOMS if name == "find_contact_atoms0" else 10 ** 6
            t_r, t_s = paired(1, rand, 1, srt)
            row("-", "%s N=%d random / cell order, 1 thread" % (name, size),
                1e3 * t_r, 1e3 * t_s, t_r / t_s, "<= 1.3", t_r / t_s <= 1.3)
        n = 10 ** 5
        cc = uniform_atoms(n)
        one = cc.copy(order="F")
        one[n // 2] = (1e300, 0.0, -1e300)
        cc2 = second(cc)
        for name, fast, base in (
                ("find_contact_atoms2", lambda: ploxen.find_contact_atoms2(one, RMIN, RMAX, 0),
                 lambda: ploxen.find_contact_atoms2(cc, RMIN, RMAX, 0)),
                ("find_contact_atoms", lambda: ploxen.find_contact_atoms(one, cc2, RMIN, RMAX),
                 lambda: ploxen.find_contact_atoms(cc, cc2, RMIN, RMAX))):
            t_o, t_b = paired(1, fast, 1, base, reps=7)
            row("-", "%s N=10^5, one atom at 1e300 / without, 1 thread" % name,
                1e3 * t_o, 1e3 * t_b, t_o / t_b, "<= 1.5", t_o / t_b <= 1.5)
        base = with_threads(1, lambda: ploxen.find_contact_atoms(cc, cc2, 0.0, 4.0))
        for rmin, rmax in ((0.0, float("inf")), (5.0, float("inf")), (0.0, 1e200), (5.0, 1e4)):
            t = with_threads(1, lambda: ploxen.find_contact_atoms(cc, cc2, rmin, rmax))
            row("-", "find_contact_atoms N=10^5 [%g, %g) / [0, 4), 1 thread" % (rmin, rmax),
                1e3 * t, 1e3 * base, t / base, "<= 3", t / base <= 3)


if __name__ == "__main__":
    _only = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--targets=")]
    if not _only:  # --targets=2,3 runs those groups of targets alone
        main()
    targets("--quick" in sys.argv, set(int(k) for k in _only[0].split(",")) if _only else None)
