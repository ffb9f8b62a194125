"""The flattening energy over a restraint list, and a lean L-BFGS that
minimises it."""

import math

import numpy as np
import ploxen

# Energy in units where the drawn bond is 1.  Every listed distance is held
# with FB; the r^-4 pair term is short-ranged, so far atoms do not push the
# whole molecule apart (which would stretch the bonds unevenly).
FB = 10.0
FNB1 = 0.02
FNB2 = 0.0
# Ring-system atoms are held at their template with this force constant
# (a further call of the energy, with no pair and no plane term, as for
# the restraints that weigh more than the others).
HELD_FB = 20.0
GTOL = 1e-3            # the minimiser stops at this largest gradient component
FTOL = 1e-12
MEMORY = 8             # steps the minimiser remembers


class Energy(object):
    """The flattening energy over the restraint list, for the minimiser.

    Every pair is held once with FB in the full energy (plane, pair and
    restraint terms).  Pairs that weigh more (bonds, ring chords) get one
    more call per weight with only their bond term, fb = (weight - 1) * FB
    and no pair, plane or restraint term; the energies and gradients add
    up.  That keeps the energy bounded below, where listing such a pair
    twice in one call would not."""

    NONE = np.zeros(1, dtype=np.int32)      # an empty restraint list
    NONE_CC = np.zeros((1, 3))

    def __init__(self, res, fz):
        self.ib, self.jb, self.rb, self.nb = res.arrays()
        self.heavier = [(float(w - 1) * FB, lists) for w, lists in
                        sorted(res.arrays(heavier=True).items())]
        if res.anchor is None or res.fix == 0.0:
            self.ifix, self.ccfix = self.NONE, self.NONE_CC
        else:
            self.ifix = np.arange(1, len(res.anchor) + 1, dtype=np.int32)
            self.ccfix = np.asfortranarray(res.anchor)
        self.fix = res.fix if res.anchor is not None else 0.0
        self.fz = fz
        self.calls = 0
        if res.held:
            self.heavier.append((HELD_FB, res.held_lists()))

    def __call__(self, x):
        self.calls += 1
        cc = x.reshape(-1, 3)
        e, de = ploxen.flatten_func_grad(
            cc, self.ib, self.jb, self.rb, self.ifix,
            self.ccfix, FB, FNB1, FNB2, self.fz, self.fix, nbnd=self.nb)
        for fb, (ib, jb, rb, nb) in self.heavier:
            more, dmore = ploxen.flatten_func_grad(
                cc, ib, jb, rb, self.NONE, self.NONE_CC, fb, 0.0, 0.0, 0.0,
                0.0, nbnd=nb)
            e += more
            de += dmore
        return e, np.ravel(de)


_BLAS_LIMITED = []


def _one_blas_thread():
    """The minimiser's vectors are tiny: BLAS threads would only spin (and
    under load multiply the time many times over).  Limited once per
    process, with threadpoolctl where it is installed (depict.py also sets
    OPENBLAS_NUM_THREADS before NumPy loads)."""
    if _BLAS_LIMITED:
        return
    _BLAS_LIMITED.append(True)
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        return
    threadpool_limits(limits=1, user_api="blas")


def minimise(x, res, stages, maxiter):
    _one_blas_thread()

    energy = Energy(res, 0.0)
    x = np.ascontiguousarray(x, dtype=np.float64).ravel()
    spent = []
    for fz, budget in stages:
        energy.fz = fz
        x, nit, done = lbfgs(energy, x, min(budget, maxiter))
        spent.append((int(nit), bool(done)))
    return x.reshape(-1, 3), energy.calls, spent


def lbfgs(fun, x, maxiter, gtol=None, ftol=None, memory=None):
    """Limited-memory BFGS with a backtracking (Armijo) line search.

    The vectors are a few hundred numbers: a general minimiser's checks and
    copies around each step cost several times the energy call, so this
    one does only the two-loop recursion.  Stops when the largest gradient
    component is below ``gtol`` or a step lowers the energy by less than
    ``ftol`` (relative); returns (x, iterations, converged)."""
    gtol = GTOL if gtol is None else gtol
    ftol = FTOL if ftol is None else ftol
    memory = MEMORY if memory is None else memory
    f, g = fun(x)
    hist = []           # (s, y, 1 / y.s), oldest first
    nit = 0
    while nit < maxiter:
        if np.max(np.abs(g)) <= gtol:
            return x, nit, True
        q = g.copy()
        alphas = []
        for s, y, rho in reversed(hist):
            a = rho * s.dot(q)
            alphas.append(a)
            q -= a * y
        if hist:
            s, y, rho = hist[-1]
            q *= 1.0 / (rho * y.dot(y))
        else:
            q *= 1.0 / max(1.0, math.sqrt(g.dot(g)))
        for (s, y, rho), a in zip(hist, reversed(alphas)):
            q += (a - rho * y.dot(q)) * s
        slope = -g.dot(q)
        if slope >= 0:              # not downhill: start the memory afresh
            hist = []
            q = g / max(1.0, math.sqrt(g.dot(g)))
            slope = -g.dot(q)
        t = 1.0
        while True:
            xn = x - t * q
            fn, gn = fun(xn)
            if fn <= f + 1e-4 * t * slope:
                break
            # the minimum of the parabola through f, slope and fn
            t = max(0.1 * t, -slope * t * t / (2.0 * (fn - f - slope * t)))
            if t < 1e-12:
                return x, nit, False
        nit += 1
        s, y = xn - x, gn - g
        sy = s.dot(y)
        if sy > 1e-12:
            hist.append((s, y, 1.0 / sy))
            if len(hist) > memory:
                hist.pop(0)
        drop = f - fn
        x, f, g = xn, fn, gn
        if drop <= ftol * max(abs(f), abs(fn), 1.0):
            return x, nit, True
    return x, nit, False
