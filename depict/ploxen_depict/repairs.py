"""Repairs of a drawing: turning the smaller side of a bond over (and a
ring flap back out), then minimising again."""

import numpy as np

from .checks import _drawn_cis, clashes, crossings, inverted_ring_atoms, \
    inward_substituents, strain, violations, wrong_sides
from .minimise import minimise

TRY_ITER = 100          # iterations after turning a side chain over
TURN_ITER = 150         # iterations after turning wrong sides and flaps back
TRIES = 6             # side chains turned over at most, per molecule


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
                now, other = res.torsions[(b, c)]
                for a, d, t, _ in other:
                    res.add(a, d, t, True)
                res.torsions[(b, c)] = (other, now)
                moved = True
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
        flat = np.zeros((len(xy), 3))
        flat[:, :2] = xy
        out, n, _ = minimise(flat, res, ((100.0, min(TURN_ITER, maxiter)),),
                             maxiter)
        calls += n
        xy = out[:, :2]
    return xy, calls


def _untangle(xy, nb, res, bond_pairs, excluded, maxiter, tries=TRIES,
              keep=()):
    """Turn side chains over about their bonds (the bond's torsion terms
    turned over with them) while that lowers the count of crossings,
    clashes and badly met restraints; returns the best drawing.  Never
    about a bond of ``keep`` (atom pairs, lower first): turning over about
    a stereo double bond would draw it with the other cis/trans."""
    keep = set(keep)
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
    while best_bad and done < tries:
        atoms = focus(best, res)
        candidates = []
        for b, c in bond_pairs:
            if (min(b, c), max(b, c)) in keep:
                continue
            for p, q in ((b, c), (c, b)):
                if (p, q) in tried:
                    continue
                if (p, q) not in sides:
                    sides[(p, q)] = (_side(nb, p, q) if (min(p, q), max(p, q))
                                     in chain else None)
                side = sides[(p, q)]
                # a lone atom lies on the line it would be turned over
                if side is None or len(side) < 2 or \
                        len(side) * 2 > len(xy) + 1:
                    continue
                near = len(atoms.intersection((p, q)))
                if near or atoms.intersection(side):
                    candidates.append((-near, len(side), p, q, side))
        if not candidates:
            break
        candidates.sort(key=lambda t: t[:2])
        improved = False
        for _, _, p, q, side in candidates:
            if done >= tries:
                break
            tried.add((p, q))
            done += 1
            trial_res = res.copy()
            key = (min(p, q), max(p, q))
            if key in res.torsions and key not in wrong_sides(best, res):
                # the side was right: the turned one gets the other terms
                now, other = res.torsions[key]
                for a, d, t, _ in other:
                    trial_res.add(a, d, t, True)
                trial_res.torsions[key] = (other, now)
            trial = _reflect(best, side, best[p], best[q])
            trial_res.free.update(side)
            # Turning over keeps every distance but the 1-4 ones across the
            # bond: a turn that does not already lessen the crossings and
            # clashes is not worth minimising.
            if tangles(trial) >= tangles(best):
                continue
            flat = np.zeros((len(trial), 3))
            flat[:, :2] = trial
            out, n, _ = minimise(flat, trial_res,
                                 ((100.0, min(TRY_ITER, maxiter)),),
                                 maxiter)
            calls += n
            out = out[:, :2]
            score = badness(out, trial_res)
            if score < best_bad:
                best, best_bad, res = out, score, trial_res
                improved = True
                break
        if not improved:
            break
    return best, calls, done
