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
        heavier = [(float(w - 1) * FB, lists) for w, lists in
                   sorted(res.arrays(heavier=True).items())]
        if res.held:
            heavier.append((HELD_FB, res.held_lists()))
        self.heavier = self._merged(heavier)
        if res.anchor is None or res.fix == 0.0:
            self.ifix, self.ccfix = self.NONE, self.NONE_CC
        else:
            held = np.ones(len(res.anchor), dtype=bool)
            held[list(res.free)] = False
            self.ifix = (np.nonzero(held)[0] + 1).astype(np.int32)
            self.ccfix = np.asfortranarray(res.anchor[held])
        self.fix = res.fix if res.anchor is not None else 0.0
        self.fz = fz
        self.calls = 0

    @staticmethod
    def _merged(heavier):
        """The further calls have no pair term, so a pair may be listed
        there more than once: a force constant that is a whole multiple of
        FB becomes its pairs listed that many times, in one call with FB
        (each call costs as much as the sums it makes)."""
        ib, jb, rb, rest = [], [], [], []
        for fb, lists in heavier:
            times = int(round(fb / FB))
            if times < 1 or times * FB != fb:
                rest.append((fb, lists))
                continue
            i, j, r, n = lists
            for _ in range(times):
                ib.append(i[:n])
                jb.append(j[:n])
                rb.append(r[:n])
        if ib:
            ib = np.concatenate(ib).astype(np.int32)
            if len(ib):
                rest.insert(0, (FB, (ib, np.concatenate(jb).astype(np.int32),
                                     np.concatenate(rb), len(ib))))
        return rest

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
        return e, de.ravel()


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
    copies around each step cost several times the energy call, and so
    would the two-loop recursion's two dozen small NumPy calls.  The steps
    s and the gradient changes y are kept as rows of one array, with their
    dot products (updated by one product per step): the recursion then runs
    on those numbers alone, and the direction is one product of the rows.
    Stops when the largest gradient component is below ``gtol`` or a step
    lowers the energy by less than ``ftol`` (relative); returns (x,
    iterations, converged)."""
    gtol = GTOL if gtol is None else gtol
    ftol = FTOL if ftol is None else ftol
    m = MEMORY if memory is None else memory
    x = np.ascontiguousarray(x, dtype=np.float64).ravel()
    f, g = fun(x)
    # rows 0..m-1 the steps s, rows m..2m-1 the gradient changes y (zero
    # where unused, so the product with a zero coefficient adds nothing)
    rows = np.zeros((2 * m, len(x)))
    sy = [[0.0] * m for _ in range(m)]      # sy[i][j] = s_i . y_j
    yy = [[0.0] * m for _ in range(m)]      # yy[i][j] = y_i . y_j
    rho = [0.0] * m
    order = []                              # slots in use, oldest first
    coef = np.zeros(2 * m)
    # a gradient with every component below gtol has a norm below this
    gnorm2 = gtol * gtol * len(x)
    nit = 0
    while nit < maxiter:
        gg = float(g.dot(g))
        if gg <= gnorm2 and float(np.max(np.abs(g))) <= gtol:
            return x, nit, True
        if order:
            w = rows.dot(g).tolist()        # s_i . g, then y_i . g
            a = [0.0] * m
            done = []
            for i in reversed(order):
                row = sy[i]
                v = w[i]
                for j in done:
                    v -= a[j] * row[j]
                a[i] = rho[i] * v
                done.append(i)
            new = order[-1]
            gamma = sy[new][new] / yy[new][new]
            c = [0.0] * m
            earlier = []
            for i in order:
                row = yy[i]
                v = w[m + i]
                for j in order:
                    v -= a[j] * row[j]
                v *= gamma
                for j in earlier:
                    v += c[j] * sy[j][i]
                c[i] = a[i] - rho[i] * v
                earlier.append(i)
            coef[:m] = c
            coef[m:] = a
            coef[m:] *= -gamma
            q = coef.dot(rows)
            q += gamma * g
        else:
            q = g * (1.0 / max(1.0, math.sqrt(gg)))
        slope = -float(g.dot(q))
        if slope >= 0:              # not downhill: start the memory afresh
            order = []
            q = g * (1.0 / max(1.0, math.sqrt(gg)))
            slope = -float(g.dot(q))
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
        s = xn - x
        y = gn - g
        sy_new = float(s.dot(y))
        if sy_new > 1e-12:
            if len(order) < m:
                # a slot freed by a fresh start may hold an old pair
                used = set(order)
                slot = min(k for k in range(m) if k not in used)
            else:
                slot = order.pop(0)
            order.append(slot)
            rows[slot] = s
            rows[m + slot] = y
            ws = rows.dot(s).tolist()
            wy = rows.dot(y).tolist()
            for j in order:
                sy[slot][j] = ws[m + j]
                sy[j][slot] = wy[j]
                yy[slot][j] = yy[j][slot] = wy[m + j]
            rho[slot] = 1.0 / sy_new
        drop = f - fn
        x, f, g = xn, fn, gn
        if drop <= ftol * max(abs(f), abs(fn), 1.0):
            return x, nit, True
    return x, nit, False
