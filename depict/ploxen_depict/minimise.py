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
    twice in one call would not.

    The coordinates come flat atom by atom (x, y, z of each in turn), or
    with ``by_column`` column by column (every x, then every y, then every
    z): the order the energy routine works in, so that they then go in
    without a copy and the gradient comes out as it is."""

    NONE = np.zeros(1, dtype=np.int32)      # an empty restraint list
    NONE_CC = np.zeros((1, 3))

    def __init__(self, res, fz, by_column=False):
        self.by_column = by_column
        main, heavy = res.energy_lists()
        self.ib, self.jb, self.rb, self.nb = main
        heavier = [(float(w - 1) * FB, lists) for w, lists in
                   sorted(heavy.items())]
        if res.held:
            heavier.append((HELD_FB, res.held_lists()))
        self.heavier = self._merged(heavier)
        held = None
        if res.anchor is not None and res.fix != 0.0:
            held = np.ones(len(res.anchor), dtype=bool)
            held[list(res.free)] = False
        if held is None or not held.any():
            # (an empty list is the routine's one-entry placeholder, not an
            # array of none: every atom let go holds none)
            self.ifix, self.ccfix = self.NONE, self.NONE_CC
        else:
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
        cc = x.reshape(3, -1).T if self.by_column else x.reshape(-1, 3)
        e, de = ploxen.flatten_func_grad(
            cc, self.ib, self.jb, self.rb, self.ifix,
            self.ccfix, FB, FNB1, FNB2, self.fz, self.fix, nbnd=self.nb)
        for fb, (ib, jb, rb, nb) in self.heavier:
            more, dmore = ploxen.flatten_func_grad(
                cc, ib, jb, rb, self.NONE, self.NONE_CC, fb, 0.0, 0.0, 0.0,
                0.0, nbnd=nb)
            e += more
            de += dmore
        return e, de.ravel(order="F" if self.by_column else "C")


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

    energy = Energy(res, 0.0, by_column=True)
    x = np.asarray(x, dtype=np.float64).ravel(order="F")
    spent = []
    for fz, budget in stages:
        energy.fz = fz
        x, nit, done = lbfgs(energy, x, min(budget, maxiter))
        spent.append((int(nit), bool(done)))
    return np.ascontiguousarray(x.reshape(3, -1).T), energy.calls, spent


_SMALL = {}


def _small_matrices(m):
    """The starting P (identity but for R^-1, zero, and the gradient's
    last diagonal entry) and [0 -I; -I 0] of a memory of m pairs, made once
    per m (every minimisation copies them)."""
    if m not in _SMALL:
        pmat = np.eye(2 * m + 1)
        pmat[2 * m, 2 * m] = 0.0
        pmat[:m, :m] = 0.0
        yfull = np.zeros((2 * m + 1, 2 * m + 1))
        yfull[:m, m:2 * m] = yfull[m:2 * m, :m] = -np.eye(m)
        _SMALL[m] = (pmat, yfull)
    return _SMALL[m]


def lbfgs(fun, x, maxiter, gtol=None, ftol=None, memory=None, xtol=0.0):
    """Limited-memory BFGS with a backtracking (Armijo) line search.

    The vectors are a few hundred numbers: a general minimiser's checks and
    copies around each step cost several times the energy call, and so
    would the two-loop recursion's two dozen small NumPy calls (or its
    loops over the remembered pairs in Python).  The direction is taken in
    the compact form instead (Byrd, Nocedal and Schnabel): with the steps s
    and the gradient changes y as the rows of S and Y, R the upper triangle
    of their products s_i . y_j (i no later than j), D its diagonal and
    gamma the scale of the latest pair,

        H g = gamma g + [S' Y'] P' X P [S g; Y g],
        P = [R^-1 0; 0 I],  X = [D + gamma Y Y'  -gamma I; -gamma I  0],

    so that with g as one more row of the array (and gamma as one more
    coefficient) a step's direction is the rows times g, that through the
    small matrices P, X and P', the result times the rows.  R^-1
    is kept up to date as pairs come and go (dropping the oldest pair
    leaves the inverse of the rest in the others' rows and columns; a new
    pair adds one column), in the order of the array's slots, so nothing is
    shifted.  Stops when the largest gradient component is below ``gtol``
    or a step lowers the energy by less than ``ftol`` (relative), or, with
    ``xtol``, when neither the last step nor the next quasi-Newton step
    moves any coordinate by more than that; returns (x, iterations, converged)."""
    gtol = GTOL if gtol is None else gtol
    ftol = FTOL if ftol is None else ftol
    m = MEMORY if memory is None else memory
    x = np.ascontiguousarray(x, dtype=np.float64).ravel()
    f, g = fun(x)
    # rows 0..m-1 the steps s, rows m..2m-1 the gradient changes y, row 2m
    # the gradient; the small matrices are zero in the rows and columns of
    # unused slots, so whatever an unused row holds adds nothing
    # (the small matrices have a last row and column of zeros, for the
    # gradient's row: their products then have the rows' size)
    rows = np.zeros((2 * m + 1, len(x)))
    pmat0, yfull0 = _small_matrices(m)
    pmat = pmat0.copy()
    rinv = pmat[:m, :m]                         # R^-1
    # X = gamma [Y Y'  -I; -I  0] + [D 0; 0 0]
    xmat = np.zeros((2 * m + 1, 2 * m + 1))
    yfull = yfull0.copy()
    yy = yfull[:m, :m]                          # y_i . y_j
    dfull = np.zeros((2 * m + 1, 2 * m + 1))    # s_i . y_i on the diagonal
    order = []                                  # slots in use, oldest first
    gamma = 1.0
    # a gradient with every component below gtol has a norm below this
    gnorm2 = gtol * gtol * len(x)
    nit = 0
    # whether the last step moved no coordinate by more than xtol: a pair
    # of nearly parallel s and y can make the memory's next step tiny where
    # the gradient is steep (a stop there left a bond squeezed to half)
    still = False
    xtol2 = xtol * xtol
    while nit < maxiter:
        rows[2 * m] = g
        w = rows.dot(g)
        gg = float(w[2 * m])
        if gg <= gnorm2 and float(np.abs(g).max()) <= gtol:
            return x, nit, True
        if order:
            c = pmat.T.dot(xmat.dot(pmat.dot(w)))
            c[2 * m] = gamma
            q = c.dot(rows)
            slope = -float(c.dot(w))
        else:
            slope = -1.0
        if xtol and still and order and slope < 0 and \
                float(np.abs(q).max()) < xtol:
            return x, nit, True     # (the memory's step, not the gradient's)
        if slope >= 0 or not order:
            if order:           # not downhill: start the memory afresh
                order = []
                rinv[:] = 0.0
                yy[:] = 0.0
                dfull[:] = 0.0
            q = g * (1.0 / max(1.0, math.sqrt(gg)))
            slope = -float(g.dot(q))
        t = 1.0
        while True:
            xn = x - q if t == 1.0 else x - t * q     # 1.0 * q is q
            fn, gn = fun(xn)
            if fn <= f + 1e-4 * t * slope:
                break
            # the minimum of the parabola through f, slope and fn
            t = max(0.1 * t, -slope * t * t / (2.0 * (fn - f - slope * t)))
            if t < 1e-12:
                return x, nit, False
        nit += 1
        s = xn - x
        if xtol:
            # (the squared length decides but in between: it is below
            # xtol^2 only if every component is below xtol, and above
            # n xtol^2 only if one is not)
            ss = float(s.dot(s))
            still = ss < xtol2 or (ss < len(x) * xtol2 and
                                   float(np.abs(s).max()) < xtol)
        y = gn - g
        sy_new = float(s.dot(y))
        if sy_new > 1e-12:
            if len(order) < m:
                slot = len(order)
            else:
                slot = order.pop(0)
            order.append(slot)
            rows[slot] = s
            rows[m + slot] = y
            w = rows.dot(y)                 # s_j . y, then y_j . y
            # the oldest pair (whose slot this is) leaves, the new one
            # comes last: R^-1 gains the column -R^-1 r / d and 1 / d
            rinv[slot] = 0.0
            yy[slot] = yy[:, slot] = w[m:2 * m]
            w[slot] = 0.0                   # the slot's old column left out
            col = pmat.dot(w)[:m]           # R^-1 r (P's other columns: 0)
            col *= -1.0 / sy_new
            col[slot] = 1.0 / sy_new
            rinv[:, slot] = col
            dfull[slot, slot] = sy_new
            gamma = sy_new / float(w[m + slot])
            np.multiply(yfull, gamma, out=xmat)
            xmat += dfull
        drop = f - fn
        x, f, g = xn, fn, gn
        if drop <= ftol * max(abs(f), abs(fn), 1.0):
            return x, nit, True
    return x, nit, False
