"""NumPy model of the flattening and hb energies: the energy, its gradient,
and the sums of the absolute values of every contribution into each (the
scale of rounding whatever the order of summation).  Written from the
energies' formulas, not from the compiled code, as an independent check.
Each energy term is formed by the routine's operations in the routine's
order, so exact_energy gives the exactly rounded sum of the very terms the
routines add up, whatever order they add them in."""
from __future__ import absolute_import, division, print_function

import math

import numpy as np

C = float(np.float32(505.4))  # the hb pair coefficient, single precision widened


def _pairs(n):
    return np.triu_indices(n, 1)


def _scatter(de, scale, rows, vec):
    """de[rows] += vec (rows may repeat); scale[rows] += |vec|."""
    for k in range(3):
        np.add.at(de[:, k], rows, vec[:, k])
        np.add.at(scale[:, k], rows, np.abs(vec[:, k]))


def flatten(cc, ibnd, jbnd, rbnd, ifix, ccfix, fb, fnb1, fnb2, fz, fix, nbnd=None, nfix=None,
            terms_only=False):
    """(e, de, scale_e, scale_de) of the flattening energy; 1-based lists
    (terms_only: the array of the energy's terms instead)."""
    x = np.asarray(cc, dtype=float)[:, :3]
    n = x.shape[0]
    nbnd = len(ibnd) if nbnd is None else nbnd
    nfix = len(ifix) if nfix is None else nfix
    de = np.zeros((n, 3))
    sde = np.zeros((n, 3))
    terms = []
    # restraints up to the first entry that is 0 or negative
    used = 0
    while used < nfix and ifix[used] > 0:
        used += 1
    if used:
        a = np.asarray(ifix[:used]) - 1
        u = x[a] - np.asarray(ccfix, dtype=float)[:used, :3]
        terms.append(((u * u).sum(axis=1)) * fix)
        _scatter(de, sde, a, (fix + fix) * u)
    z = x[:, 2]
    terms.append(z * (z * fz))
    de[:, 2] += (fz + fz) * z
    sde[:, 2] += np.abs((fz + fz) * z)

    def pair(a, b, sign):
        d = x[a] - x[b]
        s = (d * d).sum(axis=1)
        terms.append(sign * fnb1 / (s * s))
        terms.append(sign * fnb2 / s)
        g = -(fnb2 + fnb2) / (s * s) - (4.0 * fnb1) / ((s * s) * s)
        _scatter(de, sde, a, sign * g[:, None] * d)
        _scatter(de, sde, b, -sign * g[:, None] * d)
        return d, s

    i, j = _pairs(n)
    pair(i, j, 1.0)
    if nbnd > 0:
        a = np.asarray(ibnd[:nbnd]) - 1
        b = np.asarray(jbnd[:nbnd]) - 1
        d, s = pair(a, b, -1.0)
        r = np.sqrt(s)
        delta = r - np.asarray(rbnd[:nbnd], dtype=float)
        terms.append(delta * (fb * delta))
        h = ((fb + fb) * delta) / r
        _scatter(de, sde, a, h[:, None] * d)
        _scatter(de, sde, b, -h[:, None] * d)
    allt = np.concatenate([np.atleast_1d(t) for t in terms]) if terms else np.zeros(0)
    if terms_only:
        return allt
    return allt.sum(), de, np.abs(allt).sum(), sde


def hb(cc, q, ibnd, jbnd, rbnd, ifix, ccfix, fb, fx, nfix=None, nbnd=None, terms_only=False):
    """(e, de, scale_e, scale_de) of the hb energy; 0-based lists.  The
    restrained-pair exclusion skips every pair with a negative entry
    (terms_only: the array of the energy's terms instead)."""
    x = np.asarray(cc, dtype=float)[:, :3]
    q = np.asarray(q, dtype=float)
    n = x.shape[0]
    nbnd = len(ibnd) if nbnd is None else nbnd
    nfix = len(ifix) if nfix is None else nfix
    de = np.zeros((n, 3))
    sde = np.zeros((n, 3))
    terms = []
    used = 0
    while used < nfix and ifix[used] >= 0:
        used += 1
    if used:
        a = np.asarray(ifix[:used])
        u = x[a] - np.asarray(ccfix, dtype=float)[:used, :3]
        terms.append(fx * (u * u).sum(axis=1))
        _scatter(de, sde, a, (fx + fx) * u)

    def pair(a, b, sign):
        d = x[a] - x[b]
        s = (d * d).sum(axis=1)
        r = np.sqrt(s)
        w = (C * q[a]) * q[b]
        terms.append(sign * w / r)
        g = w / (r * s)
        _scatter(de, sde, a, -sign * g[:, None] * d)
        _scatter(de, sde, b, sign * g[:, None] * d)
        return d, r

    fixed = [v for v in ifix[:nfix] if v >= 0]
    if len(fixed) > 1:
        i, j = _pairs(len(fixed))
        fixed = np.asarray(fixed)
        pair(fixed[i], fixed[j], -1.0)
    i, j = _pairs(n)
    pair(i, j, 1.0)
    if nbnd > 0:
        a = np.asarray(ibnd[:nbnd])
        b = np.asarray(jbnd[:nbnd])
        d, r = pair(a, b, -1.0)
        delta = r - np.asarray(rbnd[:nbnd], dtype=float)
        terms.append(delta * (fb * delta))
        h = (delta * (fb + fb)) / r
        _scatter(de, sde, a, h[:, None] * d)
        _scatter(de, sde, b, -h[:, None] * d)
    allt = np.concatenate([np.atleast_1d(t) for t in terms]) if terms else np.zeros(0)
    if terms_only:
        return allt
    return allt.sum(), de, np.abs(allt).sum(), sde


def gamma(m):
    """Higham's gamma_m = m u / (1 - m u), u = 2**-53: however m + 1 numbers
    are added up, in any order and grouping, the rounded sum lies within
    gamma_m * (sum of their absolute values) of the exact sum (Higham,
    Accuracy and Stability of Numerical Algorithms, 2nd ed., section 4.2)."""
    mu = m * 2.0 ** -53
    return mu / (1.0 - mu)


def exact_energy(family, args):
    """(exactly rounded sum of the energy's terms, their number, the sum of
    their absolute values) for flatten_func / hb_func arguments."""
    terms = (flatten if family == "flatten_func" else hb)(*args, terms_only=True)
    return math.fsum(terms), len(terms), float(np.abs(terms).sum())


def gradient_terms_bound(family, args):
    """The most contributions any element of the gradient receives when no
    atom is restrained twice: the pairs with every other atom, two per bond,
    one per restraint entry and one per restrained pair, the plane term, and
    the zero it starts from."""
    first = 1 if family == "flatten_func" else 2  # ibnd; ifix three further on
    natm = np.asarray(args[0]).shape[0]
    return natm + 2 * len(args[first]) + 2 * len(args[first + 3]) + 1


def random_system(n, seed, nfix=10, negative_every=0):
    """n atoms at ~0.1 per cubic angstrom: a cubic lattice of 2.15 A with
    each atom moved by up to 0.3 of that on every axis (so no two closer than
    0.86 A), in random order; a bond chain, restraints on spread-out atoms
    near their positions.  Lists are 0-based; every negative_every-th
    restraint entry is -1 when that is set."""
    rng = np.random.RandomState(seed)
    a = 10.0 ** (1.0 / 3.0)
    m = int(np.ceil(n ** (1.0 / 3.0))) if n else 0
    grid = np.indices((m, m, m)).reshape(3, -1).T[rng.permutation(m ** 3)[:n]]
    cc = a * (grid + rng.uniform(-0.3, 0.3, (n, 3)))
    nfix = min(nfix, n)
    ifix = (np.arange(nfix) * 7919) % max(n, 1)
    if negative_every:
        ifix[negative_every - 1::negative_every] = -1
    ccfix = cc[np.maximum(ifix, 0)] + rng.uniform(-0.5, 0.5, (nfix, 3))
    return dict(cc=cc, q=rng.uniform(-1, 1, n), ibnd=np.arange(n - 1), jbnd=np.arange(1, n),
                rbnd=rng.uniform(1.0, 2.0, n - 1), ifix=ifix, ccfix=ccfix)
