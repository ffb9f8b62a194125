"""Contact routines: ploxen against the plain exhaustive loops and against
SciPy's cKDTree (NumPy for the point query) producing the same ordered output.

One process, one core.  Inputs are packed random chains of 1.5 A bonds at
about 0.1 atoms per cubic angstrom; the two-set routines get two such chains
overlapping in half their volume.  The plain loops run with
PLOXEN_KERNEL=reference (read on every call); where that would take over 20 s
its time is extrapolated from the largest smaller N measured, by the number of
pair tests, and marked with '~'.

    PYTHONPATH=build/lib.py3 .venv/py3/bin/python bench/contacts.py [--quick]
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
    return rows


if __name__ == "__main__":
    main()
