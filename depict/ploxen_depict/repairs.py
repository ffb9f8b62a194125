"""Repairs of a drawing: turning the smaller side of a bond over (and a
ring flap back out), then minimising again."""

import numpy as np

from .checks import _drawn_cis, atoms_in_rings, clashes, crossings, \
    inverted_ring_atoms, inward_substituents, strain, violations, \
    wrong_sides
from .minimise import minimise
from .rings import components

TRY_ITER = 100          # iterations after turning a side chain over
TURN_ITER = 150         # iterations after turning wrong sides and flaps back
TRIES = 6             # side chains turned over at most, per molecule
TANGLED_PER_ATOM = 0.2  # more turns while crossings or clashes remain:
TANGLED_MAX = 60        # a long chain's coil crosses itself many times


def _side(nb, b, c):
    """Atoms on c's side of bond b-c (None if b-c is in a ring)."""
    seen = {b, c}
    stack = [c]
    side = [c]
    while stack:
        i = stack.pop()
        for j in nb[i]:
            if j == b and i != c:
                return None
            if j not in seen:
                seen.add(j)
                side.append(j)
                stack.append(j)
    return side


class _Sides(object):
    """The sides of a graph's chain bonds without walking them: a spanning
    forest's entry and exit order holds every chain bond (no other path
    joins its atoms), so q's side of p-q is q's subtree or the rest of its
    component.  Sizes and "does it hold one of these atoms" come from the
    order; :func:`_side` walks only the sides that are used."""

    def __init__(self, nb):
        n = len(nb)
        self.tin = tin = [-1] * n
        self.tout = tout = [0] * n
        self.parent = parent = [-1] * n
        self.comp = comp = [-1] * n
        self.comp_size = []
        t = 0
        for root in range(n):
            if tin[root] >= 0:
                continue
            k = len(self.comp_size)
            start = t
            tin[root] = t
            comp[root] = k
            t += 1
            stack = [(root, iter(nb[root]))]
            while stack:
                i, it = stack[-1]
                for j in it:
                    if tin[j] < 0:
                        tin[j] = t
                        comp[j] = k
                        parent[j] = i
                        t += 1
                        stack.append((j, iter(nb[j])))
                        break
                else:
                    tout[i] = t
                    stack.pop()
            self.comp_size.append(t - start)

    def size(self, p, q):
        """The atoms on q's side of chain bond p-q."""
        if self.parent[q] == p:
            return self.tout[q] - self.tin[q]
        return self.comp_size[self.comp[p]] - (self.tout[p] - self.tin[p])

    def holds_any(self, p, q, atoms):
        """Whether q's side of chain bond p-q holds one of ``atoms``."""
        tin, k = self.tin, self.comp[p]
        if self.parent[q] == p:
            lo, hi = tin[q], self.tout[q]
            return any(lo <= tin[a] < hi for a in atoms)
        lo, hi = tin[p], self.tout[p]
        return any(self.comp[a] == k and not lo <= tin[a] < hi
                   for a in atoms)


def _chain_bonds(nb):
    """The bonds (lower atom first) in no ring: those whose side
    :func:`_side` can walk (Tarjan's bridges, one depth-first walk)."""
    n = len(nb)
    order = [-1] * n
    low = [0] * n
    out = set()
    count = 0
    for root in range(n):
        if order[root] >= 0:
            continue
        order[root] = low[root] = count
        count += 1
        stack = [(root, -1, iter(nb[root]))]
        while stack:
            i, parent, it = stack[-1]
            for j in it:
                if j == parent:
                    continue
                if order[j] < 0:
                    order[j] = low[j] = count
                    count += 1
                    stack.append((j, i, iter(nb[j])))
                    break
                low[i] = min(low[i], order[j])
            else:
                stack.pop()
                if parent >= 0:
                    low[parent] = min(low[parent], low[i])
                    if low[i] > order[parent]:
                        out.add((min(i, parent), max(i, parent)))
    return out


def _reflect(xy, atoms, p, q):
    d = q - p
    d = d / (np.linalg.norm(d) or 1.0)
    out = xy.copy()
    v = xy[atoms] - p
    along = v.dot(d)[:, None] * d
    out[atoms] = p + 2 * along - v
    return out


def wrong_chain_bonds(xy, res):
    """The wrong-sided chain single bonds that the projection shows
    otherwise than drawn (those a repair turns over, unless told to let
    their terms follow the drawing)."""
    return [(b, c) for b, c in wrong_sides(xy, res)
            if (b, c) in res.chain and not _shown_as_drawn(xy, res, b, c)]


def _shown_as_drawn(xy, res, b, c):
    """Whether the chain single bond b-c is drawn, for every 1-4 pair of
    its terms, on the side the projection (the anchor) shows."""
    if (b, c) not in res.chain or res.anchor is None:
        return False
    proj = res.anchor
    for a, d, _, side in res.torsions[(b, c)][0]:
        if side and _drawn_cis(xy, a, b, c, d) != _drawn_cis(proj, a, b, c,
                                                            d):
            return False
    return True


def _relaxed(xy, res, iters, maxiter):
    """The 2-D drawing ``xy`` minimised flat under ``res`` for at most
    ``iters`` steps: (drawing, energy calls)."""
    flat = np.zeros((len(xy), 3))
    flat[:, :2] = xy
    out, n, _ = minimise(flat, res, ((100.0, min(iters, maxiter)),), maxiter)
    return out[:, :2], n


def _turn_terms(res, into, bond):
    """``into`` takes the cis/trans terms of ``bond``'s other side, as kept
    in ``res`` (a bond drawn turned over, or left as drawn)."""
    now, other = res.torsions[bond]
    for a, d, t, _ in other:
        into.add(a, d, t, True)
    into.torsions[bond] = (other, now)


def _flap(nb, ring, k):
    """Ring atom ring[k] with its substituents, if they touch no other ring
    atom (None otherwise)."""
    members = set(ring)
    start = ring[k]
    seen, stack = {start}, [start]
    while stack:
        i = stack.pop()
        for j in nb[i]:
            if j in seen or (j in members):
                continue
            seen.add(j)
            stack.append(j)
    for i in seen:
        if i != start and any(j in members and j != start for j in nb[i]):
            return None
    return sorted(seen)


def _turn_over(xy, nb, res, polys, maxiter, swap=False):
    """Turn over the smaller side of every wrong-sided torsion bond (but
    see ``swap``), every ring flap pressed inwards and every substituent
    drawn inside its ring, then minimise again (a few rounds)."""
    calls = 0
    chain = None
    for _ in range(3):
        bad = wrong_sides(xy, res)
        flaps = inverted_ring_atoms(xy, polys)
        inward = inward_substituents(
            xy, polys, nb, lambda i, j: _side(nb, i, j) is not None)
        if not bad and not flaps and not inward:
            break
        moved = False
        for ring, k, j in inward:
            # mirror the substituent's side in the line through its ring
            # atom parallel to the chord of the atom's ring neighbours
            i = ring[k]
            p, q = ring[k - 1], ring[(k + 1) % len(ring)]
            xy = _reflect(xy, _side(nb, i, j), xy[i], xy[i] + xy[q] - xy[p])
            res.free.update(_side(nb, i, j))
            moved = True
        for ring, k in flaps:
            atoms = _flap(nb, ring, k)
            if atoms is None:
                continue
            p, q = ring[k - 1], ring[(k + 1) % len(ring)]
            xy = _reflect(xy, atoms, xy[p], xy[q])
            res.free.update(atoms)
            moved = True
        for b, c in bad:
            if (b, c) in res.chain if swap else _shown_as_drawn(xy, res, b,
                                                                 c):
                # a chain bond drawn as the projection shows it (cis where
                # the price on cis chose trans), or any with ``swap``: its
                # terms follow the drawing; turning it over would move the
                # rest of the chain away from the conformer
                _turn_terms(res, res, (b, c))
                moved = True
                continue
            # a ring bond has no side to turn over: told apart by the
            # bonds in no ring, found once, rather than by two walks round
            # the molecule that end where they began
            if chain is None:
                chain = _chain_bonds(nb)
            if (min(b, c), max(b, c)) not in chain:
                continue
            sides = [s for s in (_side(nb, b, c), _side(nb, c, b)) if s]
            if not sides:
                continue
            side = min(sides, key=len)
            p, q = (b, c) if side[0] == c else (c, b)
            xy = _reflect(xy, side, xy[p], xy[q])
            res.free.update(side)
            moved = True
        if not moved:
            break
        xy, n = _relaxed(xy, res, TURN_ITER, maxiter)
        calls += n
    return xy, calls


def _untangle(xy, nb, res, bond_pairs, excluded, maxiter, tries=TRIES,
              keep=()):
    """Turn side chains over about their bonds (the bond's torsion terms
    turned over with them) while that lowers the count of crossings,
    clashes and badly met restraints; returns the best drawing.  Never
    about a bond of ``keep`` (atom pairs, lower first): turning over about
    a stereo double bond would draw it with the other cis/trans.

    Past ``tries`` turns it goes on while crossings or clashes remain, up
    to one turn per five atoms: a long chain projected from its coil
    crosses itself once per loop, and each turn mends about one."""
    keep = set(keep)
    tangled = min(TANGLED_MAX, int(TANGLED_PER_ATOM * len(xy)))
    def badness(p, r):
        return (50 * len(crossings(p, bond_pairs)) +
                20 * len(clashes(p, excluded)) + strain(p, r))

    def focus(p, r):
        """The atoms of the worst kind of fault: crossings, else clashes,
        else badly met restraints."""
        atoms = set()
        for u, v in crossings(p, bond_pairs):
            atoms.update(bond_pairs[u])
            atoms.update(bond_pairs[v])
        for pairs in (clashes(p, excluded), violations(p, r)):
            if atoms:
                break
            for i, j in pairs:
                atoms.update((i, j))
        return atoms

    def tangles(p):
        return (50 * len(crossings(p, bond_pairs)) +
                20 * len(clashes(p, excluded)))

    best, best_bad = xy, badness(xy, res)
    calls = done = 0
    tried = set()
    sides = {}      # the graph does not change: each side is walked once
    chain = _chain_bonds(nb)    # (a ring bond has no side to walk)
    forest = _Sides(nb)         # (and a side is walked only when turned)
    best_tangles = tangles(best)
    best_wrong = None           # wrong_sides(best, res), once needed

    def more():
        return done < tries or (done < tangled and best_tangles)

    while best_bad and more():
        atoms = focus(best, res)
        candidates = []
        for b, c in bond_pairs:
            if (min(b, c), max(b, c)) in keep:
                continue
            if (min(b, c), max(b, c)) not in chain:
                continue
            for p, q in ((b, c), (c, b)):
                if (p, q) in tried:
                    continue
                size = forest.size(p, q)
                # a lone atom lies on the line it would be turned over
                if size < 2 or size * 2 > len(xy) + 1:
                    continue
                near = len(atoms.intersection((p, q)))
                if near or forest.holds_any(p, q, atoms):
                    candidates.append((-near, size, p, q))
        if not candidates:
            break
        candidates.sort(key=lambda t: t[:2])
        improved = False
        for _, _, p, q in candidates:
            if not more():
                break
            tried.add((p, q))
            done += 1
            if (p, q) not in sides:
                sides[(p, q)] = _side(nb, p, q)
            side = sides[(p, q)]
            trial = _reflect(best, side, best[p], best[q])
            # Turning over keeps every distance but the 1-4 ones across the
            # bond: a turn that does not already lessen the crossings and
            # clashes is not worth minimising.
            if tangles(trial) >= best_tangles:
                continue
            trial_res = res.copy()
            key = (min(p, q), max(p, q))
            if best_wrong is None:
                best_wrong = set(wrong_sides(best, res))
            if key in res.torsions and key not in best_wrong:
                # the side was right: the turned one gets the other terms
                _turn_terms(res, trial_res, key)
            trial_res.free.update(side)
            out, n = _relaxed(trial, trial_res, TRY_ITER, maxiter)
            calls += n
            score = badness(out, trial_res)
            if score < best_bad:
                best, best_bad, res = out, score, trial_res
                best_tangles, best_wrong = tangles(best), None
                improved = True
                break
        if not improved:
            break
    return best, calls, done


# A branch swung into another gap round its atom is at most this share of
# the molecule (a larger one is a side of the drawing, not a substituent).
SWING_SHARE = 0.25


def _swing(xy, nb, res, bond_pairs, excluded, maxiter, keep=()):
    """A small branch drawn over the bonds or atoms beside it (a residue of
    a cyclic peptide folded across its ring) cannot always be mended by
    turning it over its own bond, which leaves its first atom where it is:
    swing it rigidly about the atom it hangs from into each other gap
    between that atom's bonds, and keep the swing, minimised, that leaves
    the fewest crossings and clashes, if fewer than before.  Never about a
    bond of ``keep``."""
    keep = set(keep)
    calls = 0

    def tangles(p):
        return (len(crossings(p, bond_pairs)), len(clashes(p, excluded)))
    now = tangles(xy)
    if now == (0, 0):
        return xy, calls
    atoms = set()
    for u, v in crossings(xy, bond_pairs):
        atoms.update(bond_pairs[u])
        atoms.update(bond_pairs[v])
    for i, j in clashes(xy, excluded):
        atoms.update((i, j))
    chain = _chain_bonds(nb)
    limit = max(1, int(SWING_SHARE * len(xy)))
    best = None
    ends = [(p, q) for p, q in bond_pairs] + [(q, p) for p, q in bond_pairs]
    for a, b in sorted(ends):
        key = (min(a, b), max(a, b))
        if key in keep or key not in chain or len(nb[a]) < 3:
            continue
        side = _side(nb, a, b)
        if side is None or len(side) > limit or \
                not atoms.intersection(side):
            continue
        centre = xy[a]
        here = xy[b] - centre
        at = np.arctan2(here[1], here[0])
        others = sorted(float(np.arctan2(*(xy[c] - centre)[::-1]))
                        for c in nb[a] if c != b)
        for k, t in enumerate(others):
            gap = (others[(k + 1) % len(others)] - t) % (2 * np.pi)
            mid = t + 0.5 * (gap or 2 * np.pi)
            turn = mid - at
            if abs(np.arctan2(np.sin(turn), np.cos(turn))) < 0.2:
                continue            # the gap it is in
            c, s = np.cos(turn), np.sin(turn)
            trial = xy.copy()
            rel = xy[side] - centre
            trial[side] = centre + np.column_stack(
                [c * rel[:, 0] - s * rel[:, 1], s * rel[:, 0] + c * rel[:, 1]])
            score = tangles(trial)
            if score < now and (best is None or score < best[0]):
                best = (score, trial, side)
    if best is None:
        return xy, calls
    trial_res = res.copy()
    trial_res.free.update(best[2])
    out, n = _relaxed(best[1], trial_res, TRY_ITER, maxiter)
    calls += n
    if tangles(out) < now:
        return out, calls
    return xy, calls


def _arc_side(nb, ring, i, j):
    """The atoms of ring positions i+1..j with everything hanging from
    them off the ring, or None when a path leads from them to the rest of
    the ring other than through the two cut bonds (a bridge or a fused
    ring)."""
    n = len(ring)
    arc = [ring[(i + 1 + k) % n] for k in range((j - i) % n)]
    inside = set(arc)
    rest = set(ring) - inside
    cut = {(ring[i], ring[(i + 1) % n]), (ring[j], ring[(j + 1) % n])}
    seen = set(arc)
    stack = list(arc)
    while stack:
        a = stack.pop()
        for b in nb[a]:
            if b in seen:
                continue
            if b in rest:
                if (b, a) in cut or (a, b) in cut:
                    continue
                return None
            seen.add(b)
            stack.append(b)
    return sorted(seen)



def _fused_pairs(polys):
    """(ring, other, i) for polygon rings sharing exactly one bond,
    ring[i]-ring[i+1], with the other ring (each pair both ways round)."""
    out = []
    for r in polys:
        for s in polys:
            if s is r or len(set(r) & set(s)) != 2:
                continue
            n = len(r)
            for i in range(n):
                if r[i] in s and r[(i + 1) % n] in s:
                    out.append((r, s, i))
    return out


def _side_of(p, q, x):
    return (q[0] - p[0]) * (x[1] - p[1]) - (q[1] - p[1]) * (x[0] - p[0])


def folded_rings(xy, polys):
    """(ring, other, i) for fused polygon rings whose ring lies partly on
    the other's side of their shared bond ring[i]-ring[i+1]: one ring of a
    fused pair drawn over the other (the C/D rings of a steroid whose
    conformer the projection shows edge-on)."""
    out = []
    for r, s, i in _fused_pairs(polys):
        n = len(r)
        p, q = xy[r[i]], xy[r[(i + 1) % n]]
        span = float(np.hypot(*(q - p))) or 1.0
        theirs = np.mean([_side_of(p, q, xy[a]) for a in s
                          if a not in (r[i], r[(i + 1) % n])])
        if abs(theirs) < 1e-9:
            continue
        arc = [r[(i + 2 + k) % n] for k in range(n - 2)]
        if any(_side_of(p, q, xy[a]) * np.sign(theirs) > FOLD * span
               for a in arc):
            out.append((r, s, i))
    return out


# A fused ring atom this far (in bonds) on the other ring's side of their
# shared bond lies over that ring.
FOLD = 0.1


def _unfolded(xy, nb, ring, i, other):
    """The drawing with the arc of ``ring`` beyond its bond
    ring[i]-ring[i+1] (shared with ``other``) put back on its regular
    polygon on the far side of that bond, what hangs from it moved along
    rigidly; None where the arc is tied to the rest otherwise than through
    the bond's two atoms."""
    n = len(ring)
    side = _arc_side(nb, ring, (i + 1) % n, (i - 1) % n)
    if side is None:
        return None, None
    a, b = ring[i], ring[(i + 1) % n]
    p, q = xy[a], xy[b]
    e = q - p
    span = float(np.hypot(*e)) or 1.0
    normal = np.array([-e[1], e[0]]) / span
    theirs = np.mean([_side_of(p, q, xy[c]) for c in other if c not in (a, b)])
    if theirs > 0:
        normal = -normal
    centre = (p + q) / 2 + normal * (span / 2) / np.tan(np.pi / n)
    radius = span / (2 * np.sin(np.pi / n))
    tp = np.arctan2(*(p - centre)[::-1])
    tq = np.arctan2(*(q - centre)[::-1])
    step = np.arctan2(np.sin(tq - tp), np.cos(tq - tp))
    arc = [ring[(i + 2 + k) % n] for k in range(n - 2)]
    want = np.array([centre + radius * np.array([np.cos(tq + (k + 1) * step),
                                                 np.sin(tq + (k + 1) * step)])
                     for k in range(n - 2)])
    # the rigid motion (turned over where that fits better) taking the arc
    # and the bond's atoms onto their places, applied to all that hangs
    src = np.vstack([p, q, xy[arc]])
    dst = np.vstack([p, q, want])
    sc, dc = src.mean(axis=0), dst.mean(axis=0)
    u, _, vt = np.linalg.svd((src - sc).T.dot(dst - dc))
    best = None
    for flip in (1.0, -1.0):
        d = np.diag([1.0, flip])
        rot = u.dot(d).dot(vt)
        miss = float(np.sum(((src - sc).dot(rot) + dc - dst) ** 2))
        if best is None or miss < best[0]:
            best = (miss, rot)
    out = xy.copy()
    out[side] = (xy[side] - sc).dot(best[1]) + dc
    out[arc] = want
    return out, side


def _unfold(xy, nb, res, polys, bond_pairs, excluded, rings, maxiter):
    """Put back each fused polygon ring drawn over its neighbour (the
    smaller part of the two moved), minimise, and keep it where that leaves
    fewer crossings, clashes and atoms inside rings, crossings no more."""
    calls = 0

    def faults(p):
        return (len(crossings(p, bond_pairs)),
                len(clashes(p, excluded)) + atoms_in_rings(p, rings))
    for _ in range(3):
        folds = folded_rings(xy, polys)
        if not folds:
            break
        now = faults(xy)
        tries = []
        for r, s, i in folds:
            trial, side = _unfolded(xy, nb, r, i, s)
            if trial is not None:
                tries.append((len(side), trial, side))
        done = False
        for _, trial, side in sorted(tries, key=lambda t: t[0]):
            r2 = res.copy()
            r2.free.update(side)
            out, n = _relaxed(trial, r2, TURN_ITER, maxiter)
            calls += n
            got = faults(out)
            if got[0] <= now[0] and sum(got) < sum(now):
                xy, done = out, True
                res.free.update(side)
                break
        if not done:
            break
    return xy, calls


def _ring_crossings(xy, rings, bond_pairs):
    """Crossings of two bonds of one ring: (ring, i, j), the bonds
    ring[i]-ring[i+1] and ring[j]-ring[j+1], i < j."""
    where = {}
    for r in rings:
        n = len(r)
        for k in range(n):
            key = (min(r[k], r[(k + 1) % n]), max(r[k], r[(k + 1) % n]))
            where.setdefault(key, (r, k))
    out = []
    for u, v in crossings(xy, bond_pairs):
        a, b = where.get(bond_pairs[u]), where.get(bond_pairs[v])
        if a and b and a[0] is b[0]:
            out.append((a[0], min(a[1], b[1]), max(a[1], b[1])))
    return out


def _uncross_rings(xy, nb, res, rings, bond_pairs, excluded, maxiter,
                   tries=TRIES):
    """A large ring whose drawing crosses itself (a knotted or coiled
    conformer's projection) cannot be mended by turning side chains over:
    the arc between two crossing ring bonds, with its substituents, is
    mirrored in the perpendicular bisector of its two ends, which undoes
    the crossing and keeps every distance inside the arc (its cis and
    trans with them), then minimised again; kept while that lowers the
    crossings and clashes.  Returns the drawing and the energy calls."""
    def tangles(p):
        return (50 * len(crossings(p, bond_pairs)) +
                20 * len(clashes(p, excluded)))

    best, best_t = xy, tangles(xy)
    calls = done = 0
    tried = set()
    while best_t and done < tries:
        improved = False
        for ring, i, j in _ring_crossings(best, rings, bond_pairs):
            if done >= tries:
                break
            n = len(ring)
            # the shorter arc of the two between the crossing bonds
            arcs = [(i, j), (j, i)]
            arcs.sort(key=lambda ij: (ij[1] - ij[0]) % n)
            for p, q in arcs:
                key = (tuple(ring), p, q)
                if key in tried:
                    continue
                side = _arc_side(nb, ring, p, q)
                if side is None or len(side) * 2 > len(xy) + 1:
                    continue
                tried.add(key)
                done += 1
                first, last = best[ring[(p + 1) % n]], best[ring[q]]
                mid, d = 0.5 * (first + last), last - first
                trial = _reflect(best, side, mid, mid + np.array([-d[1],
                                                                   d[0]]))
                trial_res = res.copy()
                trial_res.free.update(side)
                # the two cut bonds' cis/trans turn over with the arc
                for a, b in ((ring[p], ring[(p + 1) % n]),
                             (ring[q], ring[(q + 1) % n])):
                    bond = (min(a, b), max(a, b))
                    if bond in res.torsions:
                        _turn_terms(res, trial_res, bond)
                out, more = _relaxed(trial, trial_res, TRY_ITER, maxiter)
                calls += more
                score = tangles(out)
                if score < best_t:
                    best, best_t, res = out, score, trial_res
                    improved = True
                break
            if improved:
                break
        if not improved:
            break
    return best, calls


APART = 1.5     # bonds, at least, between a fragment moved out and the rest
WAYS = [np.array([np.cos(a), np.sin(a)]) for a in np.arange(8) * np.pi / 4]


def _part_fragments(xy, nb, bond_pairs, excluded):
    """Fragments drawn over one another (two rings that the flattening
    laid across each other, an ion pressed into a ring) are moved apart:
    from the largest on, every fragment that crosses or clashes with those
    already placed is moved the shortest way out along one of eight
    directions until it keeps APART from them.  Each keeps its own
    drawing.  Returns the drawing (``xy`` itself when none overlaps)."""
    parts = components(len(xy), nb)
    if len(parts) < 2:
        return xy
    comp = np.empty(len(xy), dtype=int)
    for k, part in enumerate(parts):
        comp[part] = k
    faults = set()
    for u, v in crossings(xy, bond_pairs):
        a, b = comp[bond_pairs[u][0]], comp[bond_pairs[v][0]]
        if a != b:
            faults.update((a, b))
    for i, j in clashes(xy, excluded):
        if comp[i] != comp[j]:
            faults.update((comp[i], comp[j]))
    if not faults:
        return xy
    out = xy.copy()
    order = sorted(range(len(parts)), key=lambda k: -len(parts[k]))
    placed = list(parts[order[0]])
    placed_bonds = [b for b in bond_pairs if comp[b[0]] == order[0]]

    def clear(mine, bonds, shift):
        moved = out.copy()
        moved[mine] += shift
        d = np.min(np.linalg.norm(moved[mine][:, None] -
                                  moved[placed][None], axis=2))
        return d >= APART and not crossings(moved, placed_bonds + bonds)

    for k in order[1:]:
        mine = parts[k]
        bonds = [b for b in bond_pairs if comp[b[0]] == k]
        if k in faults and not clear(mine, bonds, 0.0):
            extent = np.ptp(out[placed + mine], axis=0).sum() + 2 * APART
            best = None
            for way in WAYS:
                lo, hi = 0.0, extent
                if not clear(mine, bonds, hi * way):
                    continue
                while hi - lo > 0.25:       # the shortest shift, halving
                    mid = 0.5 * (lo + hi)
                    if clear(mine, bonds, mid * way):
                        hi = mid
                    else:
                        lo = mid
                if best is None or hi < best[0]:
                    best = (hi, way)
            if best is not None:
                out[mine] += best[0] * best[1]
        placed += mine
        placed_bonds += bonds
    return out


FRAGMENT_GAP = 1.2     # bonds, at least, between a fragment placed and the rest
FRAGMENT_FAR = 2.5     # and at most (an ion far off looks unrelated)
FRAGMENT_STEP = 1.0    # bonds: the grid of its places, refined once to a fifth
FRAGMENT_TURNS = 8     # its turns tried (a fragment of two atoms or more)
# Past this many fragments beside the largest (a crystal's waters, a cloud
# of ions) the placement, whose cost grows with the fragments times the
# atoms placed squared, is left to the minimisation's pair term.
FRAGMENTS_PLACED = 12
REFINED = 6            # the best places of the grid refined


def _ranks(values):
    """The ranks of ``values``, centred (ties in the order given)."""
    r = np.empty(len(values))
    r[np.argsort(values, kind="stable")] = np.arange(len(values))
    return r - 0.5 * (len(values) - 1)


def _pair_sums(d2, d3):
    return np.array([d2.size, d2.sum(), (d2 * d2).sum(), d3.sum(),
                     (d3 * d3).sum(), (d2 * d3).sum()])


def _place_fragments(xy, nb, coords, bond_pairs):
    """Every fragment but the largest (a counter-ion, water, a second ion
    of a salt) is put, from the largest on and keeping its own drawing,
    where the drawing's distances best follow the conformer's, FRAGMENT_GAP
    to FRAGMENT_FAR from the fragments placed and crossing none of their
    bonds: the pseudo bond that tied it during the minimisation holds one
    pair only, and the pair term leaves an ion wherever it fits, often in
    the crook of its partner's bonds (a sodium among a phosphate's
    oxygens).  The places (on a grid, each turn of the fragment) are ranked
    by the correlation of all distances placed so far with the conformer's,
    the best few refined, and the one keeping the order of the distances
    best (Spearman's rank correlation) is taken.  Returns the drawing
    (``xy`` itself when no fragment moves)."""
    parts = components(len(xy), nb)
    if not 2 <= len(parts) <= FRAGMENTS_PLACED + 1:
        return xy
    comp = np.empty(len(xy), dtype=int)
    for k, part in enumerate(parts):
        comp[part] = k
    order = sorted(range(len(parts)), key=lambda k: -len(parts[k]))

    def inner(atoms):
        iu = np.triu_indices(len(atoms), 1)
        return _pair_sums(
            np.linalg.norm(out[atoms][:, None] - out[atoms][None],
                           axis=2)[iu],
            np.linalg.norm(coords[atoms][:, None] - coords[atoms][None],
                           axis=2)[iu])

    out = xy.copy()
    placed = list(parts[order[0]])
    fixed = inner(placed)
    moved = False
    placed_bonds = [b for b in bond_pairs if comp[b[0]] == order[0]]
    fine = np.stack(np.meshgrid(*[np.linspace(
        -FRAGMENT_STEP, FRAGMENT_STEP, 11)] * 2), axis=-1).reshape(-1, 2)
    for k in order[1:]:
        mine = list(parts[k])
        bonds = [b for b in bond_pairs if comp[b[0]] == k]
        centre = out[mine].mean(axis=0)
        shape = out[mine] - centre
        target = np.linalg.norm(coords[mine][:, None] -
                                coords[placed][None], axis=2).ravel()
        base = fixed + inner(mine)
        base[0] += target.size
        base[3] += target.sum()
        base[4] += (target * target).sum()
        there = out[placed]
        turns = ([0.0] if len(mine) == 1 else
                 np.arange(FRAGMENT_TURNS) * 2 * np.pi / FRAGMENT_TURNS)
        shapes = np.array([shape.dot(np.array([[np.cos(t), np.sin(t)],
                                               [-np.sin(t), np.cos(t)]]))
                           for t in turns])

        def scores(at):
            # (minus the correlation, nearest distance) of the fragment's
            # atoms at ``at`` (places x atoms x 2); inf where too near or
            # too far
            dx = at[:, :, None, 0] - there[None, None, :, 0]
            dy = at[:, :, None, 1] - there[None, None, :, 1]
            d = np.sqrt(dx * dx + dy * dy).reshape(len(at), -1)
            n, sx, sxx, sy, syy = base[:5]
            sx = sx + d.sum(axis=1)
            sxx = sxx + (d * d).sum(axis=1)
            sxy = base[5] + d.dot(target)
            r = (n * sxy - sx * sy) / np.sqrt(np.maximum(
                (n * sxx - sx * sx) * (n * syy - sy * sy), 1e-300))
            near = d.min(axis=1)
            return np.where((near < FRAGMENT_GAP) | (near > FRAGMENT_FAR),
                            np.inf, -r)

        reach = np.abs(shape).max() + FRAGMENT_GAP + 1.0
        lo = there.min(axis=0) - reach
        hi = there.max(axis=0) + reach
        # (a coarser grid for a larger fragment, refined as far)
        step = FRAGMENT_STEP * (1.0 if len(mine) <= 4 else 1.5)
        grid = np.stack(np.meshgrid(np.arange(lo[0], hi[0] + 1e-9, step),
                                    np.arange(lo[1], hi[1] + 1e-9, step)),
                        axis=-1).reshape(-1, 2)
        # (a centre farther than this from every atom placed puts the
        # whole fragment too far)
        radius = float(np.max(np.linalg.norm(shape, axis=1)))
        gx = grid[:, None, 0] - there[None, :, 0]
        gy = grid[:, None, 1] - there[None, :, 1]
        grid = grid[np.min(gx * gx + gy * gy, axis=1) <=
                    (FRAGMENT_FAR + radius) ** 2]
        # every turn at every grid point; the best few refined together
        coarse = scores((grid[None, :, None, :] +
                         shapes[:, None]).reshape(-1, len(mine), 2))
        best = [g for g in np.argsort(coarse, kind="stable")[:REFINED]
                if np.isfinite(coarse[g])]
        places = [out[mine]] if np.isfinite(scores(out[mine][None]))[0] \
            else []
        if best:
            turn = np.array(best) // len(grid)
            points = (grid[np.array(best) % len(grid)][:, None] +
                      fine[None] * (step / FRAGMENT_STEP)).reshape(-1, 2)
            turned = np.repeat(shapes[turn], len(fine), axis=0)
            fine_score = scores(points[:, None] + turned).reshape(
                len(best), len(fine))
            for m, row in enumerate(fine_score):
                j = int(np.argmin(row))
                if np.isfinite(row[j]):
                    places.append(points[m * len(fine) + j] +
                                  shapes[turn[m]])
        if bonds:
            # (a fragment without bonds, an ion, crosses nothing)
            kept = []
            for place in places:
                trial = out.copy()
                trial[mine] = place
                if not crossings(trial, placed_bonds + bonds):
                    kept.append(place)
            places = kept
        if places:
            every = placed + mine
            iu = np.triu_indices(len(every), 1)
            ranks3 = _ranks(np.linalg.norm(
                coords[every][:, None] - coords[every][None], axis=2)[iu])
            trials = np.repeat(out[every][None], len(places), axis=0)
            trials[:, len(placed):] = np.array(places)
            d2 = np.linalg.norm(trials[:, :, None] - trials[:, None],
                                axis=3)[:, iu[0], iu[1]]
            ranks2 = np.empty_like(d2)
            np.put_along_axis(ranks2, np.argsort(d2, axis=1, kind="stable"),
                              np.arange(d2.shape[1], dtype=float)[None],
                              axis=1)
            new = places[int(np.argmax(ranks2.dot(ranks3)))]
            if not np.allclose(new, out[mine]):
                out[mine] = new
                moved = True
        placed += mine
        fixed = inner(placed)
        placed_bonds += bonds
    return out if moved else xy


STRAIGHT_COS = -0.985   # a chain atom's bonds this near in line read as one
BOW = 0.25              # bonds it then moves across its neighbours' line


def _bow_straight(xy, nb, linear, bond_pairs, excluded):
    """Each atom with two neighbours (not ``linear``: an sp atom) drawn
    with its bonds in line (a CH2 of a macrocycle or a chain pressed
    straight between the conformer's bends: it reads as one long bond)
    moves BOW across its neighbours' line, to the side farther from the
    other atoms, where that makes no bond cross and no atoms clash.
    Returns the drawing (``xy`` itself when none moves)."""
    two = [i for i in range(len(xy)) if len(nb[i]) == 2 and i not in linear]
    if not two:
        return xy
    ends = np.array([nb[i] for i in two])
    u = xy[ends[:, 0]] - xy[two]
    v = xy[ends[:, 1]] - xy[two]
    cos = np.sum(u * v, axis=1) / np.maximum(
        np.linalg.norm(u, axis=1) * np.linalg.norm(v, axis=1), 1e-12)
    out = None
    for m in np.nonzero(cos < STRAIGHT_COS)[0]:
        i = two[m]
        j, k = nb[i]
        cur = xy if out is None else out
        d = cur[k] - cur[j]
        normal = np.array([-d[1], d[0]]) / (np.linalg.norm(d) or 1.0)
        others = np.delete(cur, [i, j, k], axis=0)
        before = (len(crossings(cur, bond_pairs)),
                  len(clashes(cur, excluded)))
        best = None
        for side in (1.0, -1.0):
            p = cur[i] + side * BOW * normal
            room = (float(np.min(np.linalg.norm(others - p, axis=1)))
                    if len(others) else 0.0)
            if best is None or room > best[0]:
                best = (room, p)
        trial = cur.copy()
        trial[i] = best[1]
        if (len(crossings(trial, bond_pairs)),
                len(clashes(trial, excluded))) <= before:
            out = trial
    return xy if out is None else out
