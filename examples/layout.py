"""2-D layout of a molecule with ploxen's flattening energy.

The drawing a chemist expects is a set of ideal 2-D distances: every bond
one length, the neighbours of an atom at the angles of a regular star (120
degrees in a chain, 180 at an sp atom, the interior angle of a regular
polygon inside a ring), ring atoms at the chords of their regular polygon,
and the substituents of a double bond on the side (cis or trans) they have
in 3-D.  The flattening energy holds any list of pairs at given distances
(its bond term), so all of these go into its bond list; its pair term keeps
the other atoms apart and its plane term presses the molecule flat.

The minimisation starts from the 3-D conformer itself, turned so its
flattest axis is the third one: the molecule takes its ideal 2-D shape while
still free to move in 3-D, so that parts lying over one another can slide
apart, and the plane force then presses it flat.  Starting there keeps the
drawing close to the conformer's own arrangement.  A last pass looks for
clashes and crossing bonds (ploxen's contact search) and, where it finds
some, turns a side chain over about its bond and minimises again.

Only NumPy and ploxen are used (the minimiser is a lean L-BFGS of its
own); no chemistry toolkit.
"""

from __future__ import absolute_import, division, print_function

import itertools
import math

import numpy as np

try:
    import ploxen
except ImportError:   # the callers report it
    ploxen = None

# Energy in units where the drawn bond is 1.  Every listed distance is held
# with FB; the r^-4 pair term is short-ranged, so far atoms do not push the
# whole molecule apart (which would stretch the bonds unevenly).
FB = 10.0
FNB1 = 0.02
FNB2 = 0.0
# (plane force, iterations): nearly free in 3-D first, then pressed flat.
STAGES = ((0.5, 60), (100.0, 300))
MAXITER = 400
GTOL = 1e-3            # the minimiser stops at this largest gradient component
FTOL = 1e-12
SCREEN = True
MEMORY = 8             # steps the minimiser remembers
# Bonds and ring chords are listed this many times: they win over the
# angle and torsion terms where not all can be met.
STRONG = 2
TORSION_H = False     # torsion terms between heavy atoms only
CIS_PRICE = 1.5
PROJ_W = 5.0
DIHEDRAL_W = 0.2
UNTANGLE_STRAIN = False  # badly met restraints alone start no untangling
TRY_ITER = 100          # iterations after turning a side chain over
TURN_ITER = 150         # iterations after turning wrong sides and flaps back
TRIES = 6             # side chains turned over at most, per molecule
BARE_BRIDGE = True
STRAIGHT_BRIDGE = True
RING_MAX = 8          # larger rings are drawn as chains (120-degree angles)
# Every atom is held weakly at its place in the projected conformer, so
# that what the ideal distances leave free keeps the conformer's shape.
FIX = 0.1
CLASH = 0.5           # a non-bonded pair closer than this (in bonds) clashes


class LayoutError(ValueError):
    """A molecule the layout cannot handle; the message says why."""


# --- perception ----------------------------------------------------------

def neighbours(natm, bonds):
    nb = [[] for _ in range(natm)]
    for a, b in bonds:
        a, b = int(a) - 1, int(b) - 1
        nb[a].append(b)
        nb[b].append(a)
    return nb


def components(natm, nb):
    """Connected fragments, each a sorted list of 0-based atoms."""
    seen = [False] * natm
    out = []
    for start in range(natm):
        if seen[start]:
            continue
        stack, part = [start], []
        seen[start] = True
        while stack:
            i = stack.pop()
            part.append(i)
            for j in nb[i]:
                if not seen[j]:
                    seen[j] = True
                    stack.append(j)
        out.append(sorted(part))
    return out


def rings(natm, nb):
    """Smallest set of smallest rings (a minimum cycle basis in the usual
    cases), each ring as an ordered list of 0-based atoms.

    Candidates are the shortest cycle through every ring bond; taken
    shortest first, a candidate joins when it is independent of those taken
    (Gaussian elimination over GF(2) on bond sets), until there are as many
    as the graph has independent cycles.  A fundamental cycle of a spanning
    tree fills in should the candidates not span the cycle space."""
    # Only atoms on a cycle matter: peel off the tree parts first.
    degree = [len(n) for n in nb]
    alive = [True] * natm
    stack = [i for i in range(natm) if degree[i] <= 1]
    while stack:
        i = stack.pop()
        if not alive[i]:
            continue
        alive[i] = False
        for j in nb[i]:
            if alive[j]:
                degree[j] -= 1
                if degree[j] == 1:
                    stack.append(j)
    core = [[j for j in nb[i] if alive[j]] if alive[i] else []
            for i in range(natm)]
    edges = sorted((i, j) for i in range(natm) for j in core[i] if i < j)
    if not edges:
        return []
    bit = dict((e, 1 << k) for k, e in enumerate(edges))
    nodes = [i for i in range(natm) if alive[i]]
    parts = components(natm, core)
    need = len(edges) - len(nodes) + sum(1 for p in parts if alive[p[0]])

    def shortest_path(u, v):
        """Shortest path u ... v not using the bond u-v (BFS)."""
        prev = {u: None}
        frontier = [u]
        while frontier and v not in prev:
            nxt = []
            for a in frontier:
                for b in core[a]:
                    if b not in prev and not (a == u and b == v):
                        prev[b] = a
                        nxt.append(b)
            frontier = nxt
        if v not in prev:
            return None
        path = [v]
        while prev[path[-1]] is not None:
            path.append(prev[path[-1]])
        return path[::-1]

    def mask(cycle):
        m = 0
        for k in range(len(cycle)):
            a, b = cycle[k - 1], cycle[k]
            m |= bit[(min(a, b), max(a, b))]
        return m

    candidates = {}
    for u, v in edges:
        path = shortest_path(u, v)
        if path is not None:
            m = mask(path)
            candidates.setdefault(m, path)
    chosen, basis = [], {}     # basis: leading bit -> reduced mask

    def take(m, cycle):
        r = m
        while r:
            top = r.bit_length() - 1
            if top not in basis:
                basis[top] = r
                chosen.append(cycle)
                return True
            r ^= basis[top]
        return False

    for m, cycle in sorted(candidates.items(), key=lambda t: (len(t[1]),
                                                               t[1])):
        if len(chosen) == need:
            break
        take(m, cycle)
    if len(chosen) < need:     # fundamental cycles of a BFS tree
        parent = {}
        for root in nodes:
            if root in parent:
                continue
            parent[root] = None
            queue = [root]
            for a in queue:
                for b in core[a]:
                    if b not in parent:
                        parent[b] = a
                        queue.append(b)
        for u, v in edges:
            if parent.get(v) == u or parent.get(u) == v:
                continue
            pu, pv = [u], [v]
            while parent[pu[-1]] is not None:
                pu.append(parent[pu[-1]])
            while parent[pv[-1]] is not None:
                pv.append(parent[pv[-1]])
            common = set(pu) & set(pv)
            cu = next(k for k, a in enumerate(pu) if a in common)
            cv = pv.index(pu[cu])
            cycle = pu[:cu + 1] + pv[:cv][::-1]
            if len(chosen) == need:
                break
            take(mask(cycle), cycle)
    chosen.sort(key=lambda r: (len(r), min(r)))
    return chosen


def _envelope(r1, r2, nb):
    """The cycle around two rings that share a path of two bonds or more
    (a bridged pair), in walking order, and the inner atoms of the shared
    path (the bridge); None if the shared atoms form no single path."""
    def edges(r):
        return set(frozenset((r[k - 1], r[k])) for k in range(len(r)))
    e1, e2 = edges(r1), edges(r2)
    shared = e1 & e2
    outer = e1 ^ e2
    common = set(r1) & set(r2)
    if not shared or len(shared) != len(common) - 1:
        return None
    ends = [a for a in common
            if sum(1 for e in shared if a in e) == 1]
    if len(ends) != 2:
        return None
    around = {}
    for e in outer:
        a, b = tuple(e)
        around.setdefault(a, []).append(b)
        around.setdefault(b, []).append(a)
    if any(len(v) != 2 for v in around.values()):
        return None
    cycle = [ends[0]]
    prev = None
    while True:
        nxt = [b for b in around[cycle[-1]] if b != prev]
        prev = cycle[-1]
        if nxt[0] == cycle[0]:
            break
        cycle.append(nxt[0])
        if len(cycle) > len(around):
            return None
    if len(cycle) != len(around):
        return None
    return cycle, common - set(ends)


def _bare_bridge(cycle, inner, nb):
    """Of the three paths between the bridgeheads of a bridged pair, the one
    drawn inside (the bridge) should carry no substituents: a substituent
    of an atom inside the polygon must cross it to get out.  Returns the
    outer cycle and the bridge's atoms, the bridge being the path with the
    fewest substituents (the given one on a tie)."""
    if not BARE_BRIDGE:
        return cycle, inner
    u = cycle[0]
    ends = [a for a in cycle if a != u and any(
        b in inner for b in nb[a])] if inner else []
    if len(ends) != 1:
        return cycle, inner
    v = ends[0]
    m = cycle.index(v)
    # the bridge's atoms in order from u to v
    path = []
    while True:
        nxt = [b for b in nb[path[-1] if path else u]
               if b in inner and b not in path]
        if not nxt:
            break
        path.append(nxt[0])
    if set(path) != set(inner):
        return cycle, inner
    paths = [path, cycle[1:m], cycle[m + 1:][::-1]]
    if not all(paths):
        return cycle, inner
    members = set(cycle) | set(inner)

    def substituents(p):
        return sum(1 for a in p for b in nb[a] if b not in members)
    k = min(range(3), key=lambda q: (substituents(paths[q]), q))
    if k == 0:
        return cycle, inner
    a, b = [paths[q] for q in range(3) if q != k]
    return [u] + a + [v] + b[::-1], set(paths[k])


def polygon_rings(ring_list, nb=None):
    """The rings drawn as regular polygons, and the bridge atoms.

    Small rings that share at most one bond with any other small ring are
    drawn as they are.  Two rings sharing a longer path (bridged, as in
    norbornane or quinuclidine) are drawn as a chemist does: their outer
    cycle as the polygon, the bridge (the path of the three between the
    bridgeheads with the fewest substituents) inside it, free of angle
    terms, on the line between its bridgeheads.  What
    remains overlapping (cages) keeps only the angle terms."""
    rings = [list(r) for r in ring_list if len(r) <= RING_MAX]
    bridge = set()
    if nb is not None:
        for _ in range(len(rings)):
            merged = False
            for k in range(len(rings)):
                for m in range(k + 1, len(rings)):
                    if len(set(rings[k]) & set(rings[m])) <= 2:
                        continue
                    env = _envelope(rings[k], rings[m], nb)
                    if env is None or len(env[0]) > RING_MAX + 2:
                        continue
                    cycle, inner = _bare_bridge(env[0], env[1], nb)
                    if len(cycle) > RING_MAX + 2:
                        continue
                    if inner & bridge:
                        continue
                    bridge |= inner
                    rings = [r for q, r in enumerate(rings)
                             if q not in (k, m)] + [cycle]
                    merged = True
                    break
                if merged:
                    break
            if not merged:
                break
    sets = [set(r) for r in rings]
    keep = []
    for k, r in enumerate(rings):
        if all(len(sets[k] & sets[m]) <= 2 for m in range(len(rings))
               if m != k) and not (sets[k] & bridge):
            keep.append(r)
    return keep, bridge


def _sp_atom(i, nb, order_of):
    """An atom drawn with its two neighbours in line: on a triple bond, or
    between two double bonds (allene, azide, CO2)."""
    if len(nb[i]) != 2:
        return False
    orders = [order_of[(min(i, j), max(i, j))] for j in nb[i]]
    return 3 in orders or orders == [2, 2]


# --- ideal 2-D geometry ------------------------------------------------------

def _linked_chains(link, members):
    """Group neighbours joined by fixed ring gaps into chains in walking
    order: a list of (atoms, gaps, closed); None when a neighbour shares
    more than two rings with the centre (no planar star)."""
    out, seen = [], set()
    for j in members:
        if j in seen:
            continue
        if j not in link:
            seen.add(j)
            out.append(([j], [], False))
            continue
        comp, stack = {j}, [j]
        while stack:
            m = stack.pop()
            for k in link[m]:
                if k not in comp:
                    comp.add(k)
                    stack.append(k)
        seen |= comp
        if any(len(link[m]) > 2 for m in comp):
            return None
        ends = sorted(m for m in comp if len(link[m]) == 1)
        closed = not ends
        first = ends[0] if ends else min(comp)
        chain, gaps, prev = [first], [], None
        while True:
            nxt = [k for k in sorted(link[chain[-1]])
                   if k != prev and k not in chain]
            if not nxt:
                break
            gaps.append(link[chain[-1]][nxt[0]])
            prev = chain[-1]
            chain.append(nxt[0])
        if closed:
            gaps.append(link[chain[-1]][chain[0]])
        out.append((chain, gaps, closed))
    return out


def _star(i, nb, heavy, polys_at, xy, sp):
    """Angles between the neighbours of atom i in the drawing: a list of
    (neighbour, neighbour, angle in radians) for every pair.

    Neighbours that share a polygon ring with i are held at the ring's
    interior angle; the other heavy neighbours share the rest of the circle
    evenly (120 degrees in a chain, 180 at an sp atom), and hydrogens share
    the widest gap the heavy atoms leave.  Free neighbours keep the cyclic
    order they have in the start."""
    hvy = [j for j in nb[i] if heavy[j]]
    hyd = [j for j in nb[i] if not heavy[j]]
    if len(nb[i]) < 2:
        return [], dict((j, 0.0) for j in nb[i])
    link = {}
    for ring in polys_at.get(i, ()):
        n = len(ring)
        k = ring.index(i)
        p, q = ring[k - 1], ring[(k + 1) % n]
        angle = math.pi - 2 * math.pi / n
        link.setdefault(p, {})[q] = angle
        link.setdefault(q, {})[p] = angle
    items = _linked_chains(link, hvy)
    seq, gap, ring_gap = [], [], []
    if items and len(items) == 1 and items[0][2]:       # closed: all fixed
        seq, gap = items[0][0], items[0][1]
    elif items:
        fixed = sum(sum(g) for _, g, _ in items)
        if any(c for _, _, c in items):
            items = None
        elif len(hvy) == 2 and not link:
            rest = math.pi if sp else 2 * math.pi / 3
        else:
            rest = (2 * math.pi - fixed) / len(items)
            if rest < math.radians(45):
                items = None
        if items is None:      # crowded (bridged): spread evenly
            items = [([j], [], False) for j in hvy]
            rest = 2 * math.pi / len(hvy)

        def bearing(chain):
            d = xy[chain].mean(axis=0) - xy[i]
            return math.atan2(d[1], d[0])

        items.sort(key=lambda it: bearing(it[0]))
        for chain, gaps, _ in items:
            seq.extend(chain)
            gap.extend(gaps)
            ring_gap.extend([True] * len(gaps))
            gap.append(rest)
            ring_gap.append(False)
        if len(hvy) == 2 and len(items) == 2:
            gap = [rest, 2 * math.pi - rest]
        elif len(hvy) == 1:
            gap = [2 * math.pi]
    if hyd:
        if not seq:      # water is drawn bent, NH3 and CH4 as stars
            seq = list(hyd)
            gap = ([2 * math.pi / 3, 4 * math.pi / 3] if len(hyd) == 2 else
                   [2 * math.pi / len(hyd)] * len(hyd))
        else:
            # the widest gap outside the rings (never inside a ring)
            k = max(range(len(gap)), key=lambda m: (
                not (m < len(ring_gap) and ring_gap[m]), gap[m]))
            width = gap[k] / (len(hyd) + 1)
            seq = seq[:k + 1] + hyd + seq[k + 1:]
            gap = gap[:k] + [width] * (len(hyd) + 1) + gap[k + 1:]
    out = []
    position = np.concatenate([[0.0], np.cumsum(gap)])[:len(seq)]
    for a in range(len(seq)):
        for c in range(a + 1, len(seq)):
            angle = (position[c] - position[a]) % (2 * math.pi)
            out.append((seq[a], seq[c], min(angle, 2 * math.pi - angle)))
    return out, dict(zip(seq, position.tolist()))


def dihedral(p0, p1, p2, p3):
    b0, b1, b2 = p0 - p1, p2 - p1, p3 - p2
    b1 = b1 / (np.linalg.norm(b1) or 1.0)
    v = b0 - np.dot(b0, b1) * b1
    w = b2 - np.dot(b2, b1) * b1
    return math.atan2(np.dot(np.cross(b1, v), w), np.dot(v, w))


class Restraints(object):
    """Pairs (0-based) with target distances, in drawn-bond units."""

    def __init__(self):
        self.target = {}
        self.weight = {}
        self.torsions = {}
        self.anchor = None
        self.fix = 0.0

    def add(self, i, j, d, replace=False, weight=1):
        """Hold atoms i and j at distance d; ``weight`` lists the pair that
        many times (the energy has one force constant for all pairs)."""
        key = (min(i, j), max(i, j))
        if replace or key not in self.target:
            self.target[key] = d
            self.weight[key] = weight

    def copy(self):
        other = Restraints()
        other.target = dict(self.target)
        other.weight = dict(self.weight)
        other.torsions = dict(self.torsions)
        other.heavy = self.heavy
        other.anchor = self.anchor
        other.fix = self.fix
        return other

    def arrays(self):
        keys = [k for k in sorted(self.target)
                for _ in range(self.weight[k])]
        ib = np.array([k[0] + 1 for k in keys] or [0], dtype=np.int32)
        jb = np.array([k[1] + 1 for k in keys] or [0], dtype=np.int32)
        rb = np.array([self.target[k] for k in keys] or [0.0])
        return ib, jb, rb, len(keys)


def build_restraints(mol, start, nb, ring_list, polys, bridge=()):
    """The ideal 2-D distances of ``mol`` as Restraints, and the pseudo
    bonds that tie fragments to their partners."""
    natm = mol.natm
    heavy = [s != "H" for s in mol.symbols]
    order_of = {}
    for (a, b), o in zip(mol.bonds, mol.orders):
        order_of[(int(min(a, b)) - 1, int(max(a, b)) - 1)] = int(o)
    res = Restraints()
    res.heavy = heavy
    for key in order_of:
        res.add(key[0], key[1], 1.0, weight=STRONG)
    polys_at = {}
    for ring in polys:
        n = len(ring)
        for k in range(n):
            polys_at.setdefault(ring[k], []).append(ring)
        circ = 0.5 / math.sin(math.pi / n)
        for a, c in itertools.combinations(range(n), 2):
            step = min(c - a, n - (c - a))
            if step > 1:
                res.add(ring[a], ring[c],
                        2 * circ * math.sin(math.pi * step / n), True,
                        weight=STRONG)
    if STRAIGHT_BRIDGE:
        _place_bridges(res, polys, nb, bridge)
    xy = start[:, :2]
    where = {}
    # Bridge atoms lie inside their polygon: they take no part in the
    # stars (which would put them outside), only bonds and the pair term.
    inner = [[j for j in nb[i] if j not in bridge] for i in range(natm)]
    for i in range(natm):
        if i in bridge:
            where[i] = {}
            continue
        star, where[i] = _star(i, inner, heavy, polys_at, xy,
                               _sp_atom(i, nb, order_of))
        for a, c, t in star:
            res.add(a, c, 2 * math.sin(t / 2))
    # Bonds outside the polygon rings: of the two ways to join the stars of
    # their atoms (the substituents on the same or on opposite sides), take
    # the one whose 1-4 distances are nearer the conformer's.  This keeps
    # the cis/trans of double bonds and the fold of chains.
    in_poly = set()
    for ring in polys:
        for k in range(len(ring)):
            e = (ring[k - 1], ring[k])
            in_poly.add((min(e), max(e)))
    in_ring = set()
    for ring in ring_list:
        for k in range(len(ring)):
            e = (ring[k - 1], ring[k])
            in_ring.add((min(e), max(e)))
    torsions = {}
    for (b, c) in sorted(order_of):
        if (b, c) in in_poly or len(nb[b]) < 2 or len(nb[c]) < 2:
            continue
        if b in bridge or c in bridge:
            continue
        if _sp_atom(b, nb, order_of) or _sp_atom(c, nb, order_of):
            continue
        pairs = [(a, d) for a in nb[b] if a != c for d in nb[c]
                 if d != b and d != a and (TORSION_H or heavy[a] and heavy[d])
                 and a not in bridge and d not in bridge]
        if not pairs:
            continue
        choice = {}
        for s in (1.0, -1.0):
            got = []
            for a, d in pairs:
                ta = where[b][a] - where[b][c]
                td = where[c][d] - where[c][b]
                pa = np.array([math.cos(ta), math.sin(ta)])
                pd = np.array([1.0 + math.cos(math.pi + s * td),
                               math.sin(math.pi + s * td)])
                # cis +1, trans -1, 0 when a or d lies on the bond's line
                side = (0 if min(abs(pa[1]), abs(pd[1])) < 0.3 else
                        (1 if pa[1] * pd[1] > 0 else -1))
                got.append((a, d, float(np.linalg.norm(pa - pd)), side))
            choice[s] = got
        # cost: how far the drawn dihedrals (0 or 180) are from the
        # conformer's, plus for single bonds a price per cis pair, so that
        # chains zigzag unless the conformer is near eclipsed (three cis
        # in a row would draw a ring).
        miss = {1.0: 0.0, -1.0: 0.0}
        single = order_of[(b, c)] == 1
        seen = {}       # per pair: cos of the dihedral, projected side
        for s in choice:
            for a, d, t, side in choice[s]:
                if not (heavy[a] and heavy[d]) or not side:
                    continue
                if (a, d) not in seen:
                    seen[(a, d)] = (
                        math.cos(dihedral(mol.coords[a], mol.coords[b],
                                          mol.coords[c], mol.coords[d])),
                        _projected_side(xy, a, b, c, d))
                cos_phi, (shown, clear) = seen[(a, d)]
                cis = side > 0
                miss[s] += (DIHEDRAL_W if single else 1.0) * (
                    cos_phi - (1.0 if cis else -1.0)) ** 2
                if cis and single:
                    miss[s] += CIS_PRICE
                if single and (b, c) not in in_ring and shown != cis:
                    miss[s] += PROJ_W * clear
        best = 1.0 if miss[1.0] <= miss[-1.0] else -1.0
        for a, d, t, _ in choice[best]:
            res.add(a, d, t, True)
        torsions[(b, c)] = (choice[best], choice[-best])
    res.torsions = torsions
    return res, order_of


def _projected_side(xy, a, b, c, d):
    """Whether a and d lie on the same side of b-c in the projection, and
    how clearly the projection shows it (the smaller sine of the two)."""
    ex, ey = xy[c, 0] - xy[b, 0], xy[c, 1] - xy[b, 1]
    ax, ay = xy[a, 0] - xy[b, 0], xy[a, 1] - xy[b, 1]
    dx, dy = xy[d, 0] - xy[c, 0], xy[d, 1] - xy[c, 1]
    ne = math.hypot(ex, ey) or 1.0
    sa = (ex * ay - ey * ax) / ne / (math.hypot(ax, ay) or 1.0)
    sd = (ex * dy - ey * dx) / ne / (math.hypot(dx, dy) or 1.0)
    return sa * sd > 0, min(abs(sa), abs(sd))


def _place_bridges(res, polys, nb, bridge):
    """Hold each bridge on the straight line between its bridgeheads inside
    their polygon, evenly spaced (one atom lands at the centre of a
    hexagon): distances to every polygon atom and along the bridge."""
    for ring in polys:
        n = len(ring)
        radius = 0.5 / math.sin(math.pi / n)
        spot = dict((a, radius * np.array([math.cos(2 * math.pi * k / n),
                                           math.sin(2 * math.pi * k / n)]))
                    for k, a in enumerate(ring))
        found = []
        for u in ring:
            for first in nb[u]:
                if first not in bridge:
                    continue
                path = [first]
                while True:
                    nxt = [b for b in nb[path[-1]] if b in bridge and
                           b not in path]
                    if not nxt:
                        break
                    path.append(nxt[0])
                ends = [b for b in nb[path[-1]] if b in spot and b != u]
                if not ends or ends[0] < u:
                    continue        # not in this polygon, or seen from v
                found.append((u, path, ends[0]))
        if len(found) != 1:     # a cage: no single line through it
            continue
        u, path, v = found[0]
        step = (spot[v] - spot[u]) / (len(path) + 1)
        for k, b in enumerate(path, 1):
            here = spot[u] + k * step
            for a in ring:
                res.add(a, b, float(np.linalg.norm(spot[a] - here)), True,
                        weight=STRONG)
            for m, c in enumerate(path[k:], 1):
                res.add(b, c, m * float(np.linalg.norm(step)), True,
                        weight=STRONG)


def tie_fragments(mol, nb, res):
    """Tie every fragment but the largest to it by one pseudo bond between
    their atoms nearest in 3-D (oppositely charged atoms first), so that
    counter-ions and solvent are drawn beside their partner."""
    parts = components(mol.natm, nb)
    if len(parts) < 2:
        return []
    size = [(sum(1 for i in p if mol.symbols[i] != "H"), len(p))
            for p in parts]
    main = max(range(len(parts)), key=lambda k: size[k])
    q = mol.formal_charges
    ties = []
    anchor = parts[main]
    cc = mol.coords
    for k, part in enumerate(parts):
        if k == main:
            continue
        pairs = [(i, j) for i in part for j in anchor]
        charged = [(i, j) for i, j in pairs if q[i] * q[j] < 0]
        pool = charged or [(i, j) for i, j in pairs
                           if mol.symbols[i] != "H" and
                           mol.symbols[j] != "H"] or pairs
        i, j = min(pool, key=lambda ij: np.sum((cc[ij[0]] - cc[ij[1]]) ** 2))
        res.add(i, j, 1.5, True)
        ties.append((i, j))
    return ties


# --- minimisation -------------------------------------------------------

class Energy(object):
    """The flattening energy over the restraint list, for the minimiser."""

    def __init__(self, res, fz):
        self.ib, self.jb, self.rb, self.nb = res.arrays()
        if res.anchor is None or res.fix == 0.0:
            self.ifix = np.zeros(1, dtype=np.int32)   # no restraints
            self.ccfix = np.zeros((1, 3))
        else:
            self.ifix = np.arange(1, len(res.anchor) + 1, dtype=np.int32)
            self.ccfix = np.asfortranarray(res.anchor)
        self.fix = res.fix if res.anchor is not None else 0.0
        self.fz = fz
        self.calls = 0

    def __call__(self, x):
        self.calls += 1
        e, de = ploxen.flatten_func_grad(
            x.reshape(-1, 3), self.ib, self.jb, self.rb, self.ifix,
            self.ccfix, FB, FNB1, FNB2, self.fz, self.fix, nbnd=self.nb)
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


def orient(coords):
    centred = coords - coords.mean(axis=0)
    if len(coords) < 2:
        return centred
    _, _, vt = np.linalg.svd(centred)
    if vt.shape[0] < 3:
        vt = np.eye(3)
    if np.linalg.det(vt) < 0:
        vt[2] = -vt[2]
    return centred.dot(vt.T)


# --- checks ------------------------------------------------------------------

def clashes(xy, excluded, limit=CLASH):
    """Non-bonded pairs (0-based) closer than ``limit`` (contact search)."""
    cc = np.zeros((len(xy), 3))
    cc[:, :2] = xy
    if len(xy) < 2:
        return []
    n, ia, ja, _ = ploxen.find_contact_atoms2(cc, 0.0, limit, 0)
    if n > len(ia):      # the lists were full: look at every pair instead
        d = np.linalg.norm(xy[:, None] - xy[None], axis=2)
        ia, ja = np.nonzero(np.triu(d < limit, 1))
        n = len(ia)
    return [(int(i), int(j)) for i, j in zip(ia[:n], ja[:n])
            if (min(i, j), max(i, j)) not in excluded]


def crossings(xy, bond_pairs):
    """Pairs of bonds (indices) whose segments cross.  Candidates come from
    the contact search on bond midpoints with half the bond lengths as
    radii: the midpoints of two crossing bonds are closer than the sum of
    their half lengths."""
    if len(bond_pairs) < 2:
        return []
    bp = np.asarray(bond_pairs)
    mid = np.zeros((len(bp), 3))
    mid[:, :2] = 0.5 * (xy[bp[:, 0]] + xy[bp[:, 1]])
    half = 0.5 * np.linalg.norm(xy[bp[:, 0]] - xy[bp[:, 1]], axis=1)
    # A long bond would reach many midpoints and fill the search's lists
    # (10 pairs per atom): such bonds are paired with every bond instead.
    long_ = np.nonzero(half > 0.75)[0]
    n, ia, ja = ploxen.find_contact_atoms1(mid, np.minimum(half, 0.75), 1.0)
    if n > len(ia):      # the lists were full: look at every pair instead
        ia, ja = np.triu_indices(len(bp), 1)
        n = len(ia)
    pairs = set(zip(ia[:n].tolist(), ja[:n].tolist()))
    for u in long_.tolist():
        pairs.update((u, v) for v in range(len(bp)) if v != u)
    if not pairs:
        return []
    # two segments cross when each one's ends lie on both sides of the
    # other (all candidate pairs at once)
    uv = np.array(sorted(pairs))
    a, b = bp[uv[:, 0], 0], bp[uv[:, 0], 1]
    c, d = bp[uv[:, 1], 0], bp[uv[:, 1], 1]
    apart = (a != c) & (a != d) & (b != c) & (b != d)

    def orient2(p, q, r):
        return ((xy[q, 0] - xy[p, 0]) * (xy[r, 1] - xy[p, 1]) -
                (xy[q, 1] - xy[p, 1]) * (xy[r, 0] - xy[p, 0]))
    hit = apart & (orient2(c, d, a) * orient2(c, d, b) < 0) & \
        (orient2(a, b, c) * orient2(a, b, d) < 0)
    lo = np.minimum(uv[:, 0], uv[:, 1])[hit]
    hi = np.maximum(uv[:, 0], uv[:, 1])[hit]
    return sorted(set(zip(lo.tolist(), hi.tolist())))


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


def _reflect(xy, atoms, p, q):
    d = q - p
    d = d / (np.linalg.norm(d) or 1.0)
    out = xy.copy()
    v = xy[atoms] - p
    along = v.dot(d)[:, None] * d
    out[atoms] = p + 2 * along - v
    return out


# --- the whole layout --------------------------------------------------------

class Layout(object):
    """Result of :func:`layout`: 2-D coordinates (angstrom, natm x 2) and
    what the layout found."""

    def __init__(self, **kw):
        self.__dict__.update(kw)


def layout(mol, maxiter=MAXITER):
    """Lay ``mol`` (a molfile.Molecule) out in 2-D; returns a Layout whose
    ``xy`` has the scale of the input's mean bond length."""
    if ploxen is None:
        raise LayoutError("ploxen cannot be imported")
    natm = mol.natm
    nb = neighbours(natm, mol.bonds)
    lengths = (np.linalg.norm(mol.coords[mol.bonds[:, 0] - 1] -
                              mol.coords[mol.bonds[:, 1] - 1], axis=1)
               if mol.nbnd else np.zeros(0))
    if mol.nbnd and np.min(lengths) < 1e-4:
        k = int(np.argmin(lengths))
        raise LayoutError("atoms %d and %d of bond %d are at the same "
                          "position" % (mol.bonds[k, 0], mol.bonds[k, 1],
                                        k + 1))
    unit = float(np.mean(lengths)) if mol.nbnd else 1.5
    start = orient(mol.coords) / unit
    if natm > 1:
        gap = np.linalg.norm(start[:, None] - start[None], axis=2)
        gap[np.diag_indices(natm)] = np.inf
        if np.min(gap) < 1e-6:
            i, j = np.unravel_index(np.argmin(gap), gap.shape)
            raise LayoutError("atoms %d and %d are at the same position"
                              % (min(i, j) + 1, max(i, j) + 1))
    ring_list = rings(natm, nb)
    polys, bridge = polygon_rings(ring_list, nb)
    res, order_of = build_restraints(mol, start, nb, ring_list, polys,
                                     bridge)
    ties = tie_fragments(mol, nb, res)
    excluded = set(res.target)
    # the projection is smaller than the drawing (bonds out of the plane
    # look short): the anchor is the projection enlarged to drawn bonds
    res.anchor = start.copy()
    res.anchor[:, 2] = 0.0
    if mol.nbnd:
        seen = np.linalg.norm(res.anchor[mol.bonds[:, 0] - 1] -
                              res.anchor[mol.bonds[:, 1] - 1], axis=1)
        res.anchor[:, :2] *= 1.0 / max(float(np.mean(seen)), 0.3)
    res.fix = FIX
    flat, calls, spent = minimise(start, res, STAGES, maxiter)
    # Turning parts over moves them away from the anchor: from here on the
    # drawing relaxes under the ideal distances alone.
    res.fix = 0.0
    xy = flat[:, :2].copy()
    bond_pairs = sorted(order_of)
    xy, more = _turn_over(xy, nb, res, polys, maxiter)
    calls += more
    tries = 0
    if clashes(xy, excluded) or crossings(xy, bond_pairs) or (
            UNTANGLE_STRAIN and violations(xy, res)):
        xy, more, tries = _untangle(xy, nb, res, bond_pairs, excluded,
                                    maxiter)
        calls += more
    bad_c = clashes(xy, excluded)
    bad_x = crossings(xy, bond_pairs)
    xy -= xy.mean(axis=0)
    return Layout(xy=xy * unit, unit=unit, rings=ring_list, polygons=polys,
                  ties=ties, calls=calls, stages=spent, clashes=bad_c,
                  crossings=bad_x, flips=tries, restraints=len(res.target))


def _drawn_cis(xy, a, b, c, d):
    e = xy[c] - xy[b]
    u, v = xy[a] - xy[b], xy[d] - xy[b]
    return (e[0] * u[1] - e[1] * u[0]) * (e[0] * v[1] - e[1] * v[0]) > 0


def wrong_sides(xy, res):
    """Torsion bonds whose drawing has the other side than their terms:
    a 1-4 distance can be met the wrong way, cis with wide angles standing
    in for trans.  Returns the bonds (b, c)."""
    out = []
    for (b, c), (now, _) in sorted(res.torsions.items()):
        for a, d, t, side in now:
            if side and _drawn_cis(xy, a, b, c, d) != (side > 0):
                out.append((b, c))
                break
    return out


def inverted_ring_atoms(xy, polys):
    """(ring, position) of polygon atoms drawn on the wrong side of the
    line through their two ring neighbours (a flap pressed inwards)."""
    out = []
    for ring in polys:
        n = len(ring)
        turn = []
        for k in range(n):
            a, b, c = xy[ring[k - 1]], xy[ring[k]], xy[ring[(k + 1) % n]]
            turn.append((b[0] - a[0]) * (c[1] - b[1]) -
                        (b[1] - a[1]) * (c[0] - b[0]))
        major = 1.0 if sum(1 for t in turn if t > 0) * 2 >= n else -1.0
        out += [(ring, k) for k in range(n) if turn[k] * major < 0]
    return out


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


def _turn_over(xy, nb, res, polys, maxiter):
    """Turn over the smaller side of every wrong-sided torsion bond and
    every ring flap pressed inwards, then minimise again (a few rounds)."""
    calls = 0
    for _ in range(3):
        bad = wrong_sides(xy, res)
        flaps = inverted_ring_atoms(xy, polys)
        if not bad and not flaps:
            break
        moved = False
        for ring, k in flaps:
            atoms = _flap(nb, ring, k)
            if atoms is None:
                continue
            p, q = ring[k - 1], ring[(k + 1) % len(ring)]
            xy = _reflect(xy, atoms, xy[p], xy[q])
            moved = True
        for b, c in bad:
            sides = [s for s in (_side(nb, b, c), _side(nb, c, b)) if s]
            if not sides:
                continue
            side = min(sides, key=len)
            p, q = (b, c) if side[0] == c else (c, b)
            xy = _reflect(xy, side, xy[p], xy[q])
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


def strain(xy, res):
    """How badly the restraints between heavy atoms are met: the sum of
    their relative misses beyond 2 per cent, times 10."""
    keys = [k for k in res.target if res.heavy[k[0]] and res.heavy[k[1]]]
    if not keys:
        return 0.0
    idx = np.array(keys)
    t = np.array([res.target[k] for k in keys])
    d = np.linalg.norm(xy[idx[:, 0]] - xy[idx[:, 1]], axis=1)
    return 10.0 * float(np.sum(np.maximum(np.abs(d - t) / t - 0.02, 0.0)))


def violations(xy, res, tol=0.08):
    """Restrained pairs of heavy atoms drawn more than ``tol`` (relative)
    off target."""
    out = []
    for (i, j), t in res.target.items():
        if not (res.heavy[i] and res.heavy[j]):
            continue
        d = math.hypot(xy[i, 0] - xy[j, 0], xy[i, 1] - xy[j, 1])
        if abs(d - t) > tol * t:
            out.append((i, j))
    return out


def _untangle(xy, nb, res, bond_pairs, excluded, maxiter, tries=TRIES):
    """Turn side chains over about their bonds (the bond's torsion terms
    turned over with them) while that lowers the count of crossings,
    clashes and badly met restraints; returns the best drawing."""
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
    while best_bad and done < tries:
        atoms = focus(best, res)
        candidates = []
        for b, c in bond_pairs:
            for p, q in ((b, c), (c, b)):
                if (p, q) in tried:
                    continue
                if (p, q) not in sides:
                    sides[(p, q)] = _side(nb, p, q)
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
            # Turning over keeps every distance but the 1-4 ones across the
            # bond: a turn that does not already lessen the crossings and
            # clashes is not worth minimising.
            if SCREEN and tangles(trial) >= tangles(best):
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
