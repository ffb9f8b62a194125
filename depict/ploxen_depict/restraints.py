"""The ideal 2-D distances of a drawing, as restraints for the flattening
energy's bond term: bonds, 120-degree stars (ring interior angles inside
rings, 180 at an sp atom), regular polygon chords, bridges on their line,
the conformer's cis/trans across chain bonds, and pseudo bonds that tie
fragments to their partner."""

import itertools
import math

import numpy as np

from .rings import components

# Bonds and ring chords are held this many times as strongly as the angle
# and torsion terms, which they win over where not all can be met (each
# pair is listed once; the extra strength is a further energy call).
STRONG = 2
CIS_PRICE = 1.5
# a chain bond drawn against the projection's side costs this times how
# clearly the projection shows it (the smaller sine) beyond FAINT: a side
# shown faintly says nothing, and a gauche bond faintly shown cis curled
# chains back (its dihedral and the cis price decide there)
PROJ_W = 5.0
FAINT = 0.3
DIHEDRAL_W = 0.2
FOLLOW_W = 10.0


def _sp_atom(i, nb, order_of):
    """An atom drawn with its two neighbours in line: on a triple bond, or
    between two double bonds (allene, azide, CO2)."""
    if len(nb[i]) != 2:
        return False
    orders = [order_of[(min(i, j), max(i, j))] for j in nb[i]]
    return 3 in orders or orders == [2, 2]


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


def _template_links(i, nb, template):
    """The angles at atom i between its ring-system neighbours as its
    template draws them: consecutive neighbours around i, but not across
    the widest gap when i has other neighbours (they go there)."""
    if i not in template:
        return []
    inner = [j for j in nb[i] if j in template]
    if len(inner) < 2:
        return []
    here = template[i]
    bearing = sorted((math.atan2(template[j][1] - here[1],
                                 template[j][0] - here[0]), j)
                     for j in inner)
    gaps = [((bearing[(k + 1) % len(bearing)][0] - bearing[k][0])
             % (2 * math.pi), bearing[k][1], bearing[(k + 1) % len(bearing)][1])
            for k in range(len(bearing))]
    if len(inner) < len(nb[i]) or len(inner) == 2:
        gaps.remove(max(gaps))
    return [(p, q, g) for g, p, q in gaps]


def _star(i, nb, heavy, polys_at, xy, sp, fixed=()):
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
    for p, q, angle in fixed:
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

        here = xy[i]

        def bearing(chain):
            # the mean of the chain's atoms, from atom i (plain Python:
            # NumPy's calls cost more than these few sums)
            pts = [xy[j] for j in chain]
            mx = sum(p[0] for p in pts) / len(pts)
            my = sum(p[1] for p in pts) / len(pts)
            return math.atan2(my - here[1], mx - here[0])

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
    position = [0.0] + list(itertools.accumulate(gap))
    position = position[:len(seq)]
    turn = 2 * math.pi
    for a in range(len(seq)):
        for c in range(a + 1, len(seq)):
            angle = (position[c] - position[a]) % turn
            out.append((seq[a], seq[c], min(angle, turn - angle)))
    return out, dict(zip(seq, position))


def dihedral(p0, p1, p2, p3):
    """The dihedral angle p0-p1-p2-p3 (radians); plain Python on the
    three coordinates, which NumPy's calls would cost several times."""
    (x0, y0, z0), (x1, y1, z1), (x2, y2, z2), (x3, y3, z3) = (
        p.tolist() if hasattr(p, "tolist") else p for p in (p0, p1, p2, p3))
    b0 = (x0 - x1, y0 - y1, z0 - z1)
    b1 = (x2 - x1, y2 - y1, z2 - z1)
    b2 = (x3 - x2, y3 - y2, z3 - z2)
    n1 = math.sqrt(b1[0] * b1[0] + b1[1] * b1[1] + b1[2] * b1[2]) or 1.0
    b1 = (b1[0] / n1, b1[1] / n1, b1[2] / n1)
    d0 = b0[0] * b1[0] + b0[1] * b1[1] + b0[2] * b1[2]
    d2 = b2[0] * b1[0] + b2[1] * b1[1] + b2[2] * b1[2]
    v = (b0[0] - d0 * b1[0], b0[1] - d0 * b1[1], b0[2] - d0 * b1[2])
    w = (b2[0] - d2 * b1[0], b2[1] - d2 * b1[1], b2[2] - d2 * b1[2])
    cx = b1[1] * v[2] - b1[2] * v[1]
    cy = b1[2] * v[0] - b1[0] * v[2]
    cz = b1[0] * v[1] - b1[1] * v[0]
    return math.atan2(cx * w[0] + cy * w[1] + cz * w[2],
                      v[0] * w[0] + v[1] * w[1] + v[2] * w[2])


class Restraints(object):
    """Pairs (0-based) with target distances, in drawn-bond units."""

    def __init__(self):
        self.target = {}
        self.weight = {}
        self.torsions = {}
        self.anchor = None
        self.fix = 0.0
        # atoms not held at the anchor (parts turned over by a repair)
        self.free = set()
        # single bonds outside rings with 1-4 terms (either side will do)
        self.chain = set()
        # pairs held at a ring system's template, with a force constant of
        # their own (an energy call of their own); never also in ``target``
        self.held = {}

    def add(self, i, j, d, replace=False, weight=1):
        """Hold atoms i and j at distance d.  A pair is listed once; a
        ``weight`` above 1 makes it that many times as stiff, through an
        energy call of its own (minimise.Energy)."""
        key = (min(i, j), max(i, j))
        if replace or key not in self.target:
            self.target[key] = d
            self.weight[key] = weight

    def copy(self):
        other = Restraints()
        other.target = dict(self.target)
        other.weight = dict(self.weight)
        other.torsions = dict(self.torsions)
        other.held = dict(self.held)
        other.heavy = self.heavy
        other.anchor = self.anchor
        other.fix = self.fix
        other.free = set(self.free)
        other.chain = self.chain
        return other

    def arrays(self, heavier=False):
        """The restraint list for the flattening energy: every pair once
        (ib, jb 1-based, rb, count); with ``heavier``, the pairs that weigh
        more, grouped by weight, as {weight: (ib, jb, rb, count)}.

        A pair may appear only once in one call: its bond term removes its
        pair term, which the call adds once, so a pair listed twice would
        be drawn together by -fnb1/r^4 and the energy would have no lower
        bound."""
        keys = sorted(self.target)
        if heavier:
            return self._heavier(keys)
        return self._lists(keys, self.target)

    def energy_lists(self):
        """arrays() and arrays(heavier=True) at once, the pairs sorted
        once."""
        keys = sorted(self.target)
        return self._lists(keys, self.target), self._heavier(keys)

    def _heavier(self, keys):
        groups = {}
        weight = self.weight
        for k in keys:
            w = weight[k]
            if w > 1:
                groups.setdefault(w, []).append(k)
        return dict((w, self._lists(ks, self.target))
                    for w, ks in groups.items())

    @staticmethod
    def _lists(keys, target):
        """(ib, jb 1-based, rb, count) of ``keys`` (sorted atom pairs) at
        their ``target`` distances; one unused entry when there is none."""
        if not keys:
            return (np.zeros(1, dtype=np.int32), np.zeros(1, dtype=np.int32),
                    np.zeros(1), 0)
        pairs = np.array(keys, dtype=np.int32)
        pairs += 1
        return (np.ascontiguousarray(pairs[:, 0]),
                np.ascontiguousarray(pairs[:, 1]),
                np.array([target[k] for k in keys], dtype=np.float64),
                len(keys))

    def held_lists(self):
        """The pairs held at a ring system's template, for an energy call
        of their own (ib, jb 1-based, rb, count); none of them is in the
        main list."""
        return self._lists(sorted(self.held), self.held)

def build_restraints(mol, start, nb, ring_list, polys, bridge=(),
                     templates=(), follow=()):
    """The ideal 2-D distances of ``mol`` as Restraints, and the pseudo
    bonds that tie fragments to their partners.  ``templates``: per
    templated ring system, its atoms' drawn places ({atom: xy}); each system
    is held at its template's distances (``Restraints.held``) and its atoms'
    angles follow it.  ``follow``: single bonds (pairs) drawn cis or trans
    as the start draws them, not as the conformer has them (the ring
    bonds of a ring started from a drawing that keeps its double bonds'
    cis/trans: only such a drawing closes round them)."""
    template = {}
    for t in templates:
        template.update(t)
    natm = mol.natm
    heavy = [s != "H" for s in mol.symbols]
    order_of = {}
    for (a, b), o in zip(mol.bonds.tolist(), mol.orders.tolist()):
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
    _place_bridges(res, polys, nb, bridge)
    # the start's xy as Python numbers: the stars and sides below read
    # them one at a time
    xy = start[:, :2].tolist()
    where = {}
    # Bridge atoms lie inside their polygon: they take no part in the
    # stars (which would put them outside), only bonds and the pair term.
    inner = [[j for j in nb[i] if j not in bridge] for i in range(natm)]
    sp = [_sp_atom(i, nb, order_of) for i in range(natm)]
    for i in range(natm):
        if i in bridge:
            where[i] = {}
            continue
        star, where[i] = _star(i, inner, heavy, polys_at, xy,
                               sp[i],
                               _template_links(i, nb, template))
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
    for b, c in order_of:
        if b in template and c in template:
            in_poly.add((b, c))
    torsions = {}
    coords = mol.coords.tolist()
    for (b, c) in sorted(order_of):
        if (b, c) in in_poly or len(nb[b]) < 2 or len(nb[c]) < 2:
            continue
        if b in bridge or c in bridge:
            continue
        if sp[b] or sp[c]:
            continue
        pairs = [(a, d) for a in nb[b] if a != c for d in nb[c]
                 if d != b and d != a and heavy[a] and heavy[d]
                 and a not in bridge and d not in bridge]
        if not pairs:
            continue
        choice = {}
        for s in (1.0, -1.0):
            got = []
            for a, d in pairs:
                ta = where[b][a] - where[b][c]
                td = where[c][d] - where[c][b]
                pa = (math.cos(ta), math.sin(ta))
                pd = (1.0 + math.cos(math.pi + s * td),
                      math.sin(math.pi + s * td))
                # cis +1, trans -1, 0 when a or d lies on the bond's line
                side = (0 if min(abs(pa[1]), abs(pd[1])) < 0.3 else
                        (1 if pa[1] * pd[1] > 0 else -1))
                ex, ey = pa[0] - pd[0], pa[1] - pd[1]
                got.append((a, d, math.sqrt(ex * ex + ey * ey), side))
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
                        math.cos(dihedral(coords[a], coords[b],
                                          coords[c], coords[d])),
                        _projected_side(xy, a, b, c, d))
                cos_phi, (shown, clear) = seen[(a, d)]
                cis = side > 0
                miss[s] += (DIHEDRAL_W if single else 1.0) * (
                    cos_phi - (1.0 if cis else -1.0)) ** 2
                if cis and single:
                    miss[s] += CIS_PRICE
                if single and (b, c) not in in_ring and shown != cis:
                    miss[s] += PROJ_W * max(clear - FAINT, 0.0)
                if (b, c) in follow and shown != cis:
                    miss[s] += FOLLOW_W
        best = 1.0 if miss[1.0] <= miss[-1.0] else -1.0
        for a, d, t, _ in choice[best]:
            res.add(a, d, t, True)
        torsions[(b, c)] = (choice[best], choice[-best])
        if single and (b, c) not in in_ring:
            res.chain.add((b, c))
    res.torsions = torsions
    # every pair of a templated system at the template's distance, in the
    # held list (its bonds stay bonds), listed nowhere else
    # (np.linalg.norm of a difference of two points is this square root
    # of the sum of the two squares, on Python numbers for less cost)
    for t in templates:
        here = dict((a, template[a].tolist()) for a in t)
        for a, b in itertools.combinations(sorted(t), 2):
            key = (min(a, b), max(a, b))
            if key in order_of:
                continue
            res.target.pop(key, None)
            res.weight.pop(key, None)
            (ax, ay), (bx, by) = here[a], here[b]
            dx, dy = ax - bx, ay - by
            res.held[key] = math.sqrt(dx * dx + dy * dy)
    return res, order_of



def _projected_side(xy, a, b, c, d):
    """Whether a and d lie on the same side of b-c in the projection, and
    how clearly the projection shows it (the smaller sine of the two)."""
    (ax, ay), (bx, by), (cx, cy), (dx, dy) = xy[a], xy[b], xy[c], xy[d]
    ex, ey = cx - bx, cy - by
    ax, ay = ax - bx, ay - by
    dx, dy = dx - cx, dy - cy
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
