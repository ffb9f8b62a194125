"""Explicit hydrogens: drawn after the heavy-atom skeleton, as chemists
draw them.

Laid out together with the heavy atoms, hydrogens crowd the restraint
minimisation: in a cage or a bridged bicyclic they take the room the
bridges need, and methyls and CH2 groups end up over the core with bonds
crossing.  So a molecule with terminal hydrogens is laid out without them
(exactly as a file without hydrogens would be), and each hydrogen is then
put at one drawn bond from its atom, in the widest angular gaps its atom's
other bonds leave, several on one atom spread evenly in their gap.  Among
placements about as even, the one that stays outside the rings and clear
of the atoms and bonds drawn so far wins, then the one nearest the
conformer's own directions (turned onto the drawing), which also keeps the
cis/trans of a lone hydrogen about its atom's bond as in 3-D.  A hydrogen
still on an atom or across a bond then turns about its atom to the best
free bearing (its bond shortened where no bearing is free): the skeleton
is held, only hydrogens move.

Hydrogens that are not terminal stay in the skeleton: H2, a molecule of
hydrogens only, a hydrogen bonded to two atoms (the bridges of boranes) or
to none.
"""

import itertools
import math

import numpy as np

from .checks import CLASH, _inside

HYDROGEN = ("H", "D", "T")
# Placements whose narrowest angle is within this of the best are taken as
# even; among them the nearest to the conformer wins.
EVEN_SLACK = math.radians(10.0)
# A hydrogen nearer than this (in drawn bonds) to another atom is in its
# way: a clash of the drawing is nearer than checks.CLASH.
CLEAR = 0.75


def terminal_hydrogens(mol, nb):
    """0-based hydrogens bonded to exactly one atom, itself not a hydrogen
    (the ones drawn after the skeleton)."""
    return [i for i in range(mol.natm)
            if mol.symbols[i] in HYDROGEN and len(nb[i]) == 1 and
            mol.symbols[nb[i][0]] not in HYDROGEN]


def skeleton(mol, drop):
    """The molecule without the atoms ``drop`` (0-based, terminal), and the
    old index of each kept atom."""
    from .molfile import Molecule
    gone = set(drop)
    keep = [i for i in range(mol.natm) if i not in gone]
    new = dict((old, k) for k, old in enumerate(keep))
    bonds, orders, flags = [], [], []
    for (a, b), o, s in zip(mol.bonds.tolist(), mol.orders.tolist(),
                            np.asarray(mol.bond_stereo).tolist()):
        a, b = int(a) - 1, int(b) - 1
        if a in gone or b in gone:
            continue
        bonds.append((new[a] + 1, new[b] + 1))
        orders.append(int(o))
        flags.append(int(s))
    sub = Molecule(mol.name, [mol.symbols[i] for i in keep],
                   mol.coords[keep], bonds, orders,
                   formal_charges=mol.formal_charges[keep],
                   charges=None if mol.charges is None else mol.charges[keep],
                   comment=mol.comment, bond_stereo=flags)
    sub.isotopes = np.asarray(mol.isotopes)[keep]
    return sub, keep


def _fit(src, dst):
    """The 2x2 map (rotation, or rotation with reflection) that best turns
    the centred ``src`` rows onto the centred ``dst`` rows.  In the plane
    the best turn has a closed form: the angle of sum(a x b) against
    sum(a . b), for the rows as they are and mirrored."""
    a = src - src.mean(axis=0)
    b = dst - dst.mean(axis=0)
    ax, ay, bx, by = a[:, 0], a[:, 1], b[:, 0], b[:, 1]
    best, score = np.eye(2), -np.inf
    for mirror in (1.0, -1.0):
        my = mirror * ay
        dot = float(ax.dot(bx) + my.dot(by))
        cross = float(ax.dot(by) - my.dot(bx))
        fit = math.hypot(dot, cross)
        if fit > score:
            t = math.atan2(cross, dot)
            c, s = math.cos(t), math.sin(t)
            # rows times this: mirrored (y times ``mirror``), then turned
            best = np.array([[c, s], [-mirror * s, mirror * c]])
            score = fit
    return best


def _slots(bearings, count, sp):
    """Candidate bearing sets for ``count`` hydrogens on an atom whose other
    bonds point at ``bearings`` (radians): a list of (narrowest angle,
    bearings), every way of sharing the hydrogens among the gaps, each gap's
    share spread evenly in it."""
    if not bearings:
        step = 2 * math.pi / count
        if count == 2:
            return [(2 * math.pi / 3, [0.0, 2 * math.pi / 3])]
        return [(step, [k * step for k in range(count)])]
    if len(bearings) == 1 and count == 1:
        t = bearings[0]
        if sp:
            return [(math.pi, [t + math.pi])]
        # a lone hydrogen beside one bond: at 120 degrees, either side
        return [(2 * math.pi / 3, [t + 2 * math.pi / 3]),
                (2 * math.pi / 3, [t - 2 * math.pi / 3])]
    order = sorted(b % (2 * math.pi) for b in bearings)
    gaps = [((order[(k + 1) % len(order)] - order[k]) % (2 * math.pi)
             or 2 * math.pi, order[k]) for k in range(len(order))]
    out = []
    for share in _shares(count, gaps):
        narrow = min(g / (n + 1) for (g, _), n in zip(gaps, share))
        where = []
        for (g, start), n in zip(gaps, share):
            where += [start + g * (m + 1) / (n + 1) for m in range(n)]
        out.append((narrow, where))
    return out


# Every way of sharing the hydrogens among the gaps is tried, and every
# order of giving them an option's bearings, while that stays small: the
# few hydrogens and bonds of real atoms.  An atom past these counts (only a
# broken or hostile record has one: the choices grow as the binomial and
# the factorial) gets the share that widens the narrowest gap most, and its
# hydrogens take the bearings one by one, each the one nearest its own.
MAX_SHARES = 2000
MAX_ORDERED = 6


def _shares(count, gaps):
    """The ways of sharing ``count`` hydrogens among ``gaps`` (width,
    start), as tuples of counts in lexicographic order; beyond MAX_SHARES
    ways, only the one that leaves the widest narrowest angle."""
    parts = len(gaps)
    ways = 1
    for k in range(1, parts):    # ways = C(count + parts - 1, parts - 1)
        ways = ways * (count + k) // k
        if ways > MAX_SHARES:
            share = [0] * parts
            for _ in range(count):
                k = max(range(parts),
                        key=lambda i: (gaps[i][0] / (share[i] + 1), -i))
                share[k] += 1
            return [tuple(share)]
    out, share = [], [0] * (parts - 1) + [count]
    while True:
        out.append(tuple(share))
        # the next in lexicographic order: one more at the last place that
        # has hydrogens after it, the rest of those at the end
        i = parts - 2
        while i >= 0 and not any(share[i + 1:]):
            i -= 1
        if i < 0:
            return out
        rest = sum(share[i + 1:]) - 1
        share[i] += 1
        share[i + 1:] = [0] * (parts - i - 2) + [rest]


def _orders(want, where):
    """The orders in which hydrogens that point at ``want`` (radians, or
    None) may take the bearings ``where``: all of them for a few, else the
    one that gives each in turn the free bearing nearest its own."""
    n = len(want)
    if n <= MAX_ORDERED:
        return itertools.permutations(range(n))
    free, perm = list(range(n)), []
    for w in want:
        k = (max(free, key=lambda p: math.cos(where[p] - w))
             if w is not None else free[0])
        free.remove(k)
        perm.append(k)
    return [tuple(perm)]


def _side_in_3d(coords, nb, gone, a, b, h):
    """For hydrogen h on atom a whose only other bond goes to b: (c, cis)
    with c a further neighbour of b and whether h lies on c's side about
    the a-b bond in the conformer; None when b has no such neighbour.  An
    undecided 3-D arrangement counts as trans (the zigzag)."""
    far = [c for c in nb[b] if c != a and c not in gone]
    if not far:
        return None
    c = far[0]
    # (on Python numbers: the sums of NumPy's products and norms of three
    # numbers, in their order)
    (ax, ay, az), (bx, by, bz), (hx, hy, hz), (cx, cy, cz) = (
        coords[i].tolist() for i in (a, b, h, c))
    ex, ey, ez = bx - ax, by - ay, bz - az
    length = max(math.sqrt(ex * ex + ey * ey + ez * ez), 1e-12)
    ex, ey, ez = ex / length, ey / length, ez / length
    ux, uy, uz = hx - ax, hy - ay, hz - az
    vx, vy, vz = cx - bx, cy - by, cz - bz
    du = ux * ex + uy * ey + uz * ez
    dv = vx * ex + vy * ey + vz * ez
    ux, uy, uz = ux - ex * du, uy - ey * du, uz - ez * du
    vx, vy, vz = vx - ex * dv, vy - ey * dv, vz - ez * dv
    nu = math.sqrt(ux * ux + uy * uy + uz * uz)
    nv = math.sqrt(vx * vx + vy * vy + vz * vz)
    if nu < 1e-9 or nv < 1e-9:
        return c, False
    return c, (ux * vx + uy * vy + uz * vz) / (nu * nv) > 0.2


def _inside_all(points, polygon):
    """checks._inside for each of ``points`` at once: a boolean array
    (the same even-odd test, edge by edge; in plain Python for a few
    points, where NumPy's calls per edge cost more)."""
    if len(points) <= FEW_POINTS:
        corners = [tuple(p) for p in np.asarray(polygon).tolist()]
        out = []
        for x, y in points.tolist():
            inside = False
            x0, y0 = corners[-1]
            for x1, y1 in corners:
                if (y0 > y) != (y1 > y) and \
                        x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
                    inside = not inside
                x0, y0 = x1, y1
            out.append(inside)
        return np.array(out, dtype=bool)
    x, y = points[:, 0], points[:, 1]
    inside = np.zeros(len(points), dtype=bool)
    with np.errstate(divide="ignore", invalid="ignore"):
        for k in range(len(polygon)):
            (x0, y0), (x1, y1) = polygon[k - 1], polygon[k]
            across = (y0 > y) != (y1 > y)
            if across.any():
                inside ^= across & (x < x0 + (y - y0) * (x1 - x0) / (y1 - y0))
    return inside


# Up to this many points are tested against a polygon in plain Python.
FEW_POINTS = 8


def _apart(ends, pts):
    """Distances (ends x pts) of two lists of points, the coordinates
    apart (as np.linalg.norm of their differences, in fewer operations)."""
    dx = ends[:, 0:1] - pts[:, 0]
    dy = ends[:, 1:2] - pts[:, 1]
    return np.sqrt(dx * dx + dy * dy)


def _to_bonds(xy, bonds, ends):
    """Per end point, its distance to the nearest of ``bonds`` (pairs) as
    drawn: a hydrogen label on a bond hides it.  (Ends x bonds, the two
    coordinates apart: fewer and smaller arrays than with a third axis.)"""
    if not len(bonds):
        return np.full(len(ends), np.inf)
    x, y = xy[:, 0], xy[:, 1]       # (gathers from a column are cheaper)
    p, q = bonds[:, 0], bonds[:, 1]
    cx, cy = x[p], y[p]
    ex, ey = x[q] - cx, y[q] - cy
    rx, ry = ends[:, 0:1] - cx, ends[:, 1:2] - cy
    # clipped to [0, 1] (as np.clip, without its wrapper's cost)
    t = np.minimum(np.maximum((rx * ex + ry * ey) /
                              np.maximum(ex * ex + ey * ey, 1e-12), 0.0), 1.0)
    fx, fy = ends[:, 0:1] - (cx + t * ex), ends[:, 1:2] - (cy + t * ey)
    return np.min(np.sqrt(fx * fx + fy * fy), axis=1)


def place(xy, nb, hydrogens, coords, proj, sp_atoms, rings=()):
    """Places the ``hydrogens`` (0-based, terminal) in ``xy`` (drawn-bond
    units; their rows are overwritten, the others' are the skeleton's
    drawing).  ``coords`` is the conformer, ``proj`` its projection
    (natm x 2, the scale of the drawing); ``sp_atoms`` the atoms drawn
    straight (a triple bond, two double bonds); ``rings`` the skeleton's
    rings drawn as regular polygons (a hydrogen goes outside those of its
    atom; a bridged system's rings overlap, and leave no outside)."""
    gone = set(hydrogens)
    keep = [i for i in range(len(xy)) if i not in gone]
    turn = _fit(proj[keep], xy[keep]) if len(keep) >= 2 else np.eye(2)
    placed = np.zeros(len(xy), dtype=bool)
    placed[keep] = True
    every = np.array(sorted(set((min(i, j), max(i, j)) for i in range(len(xy))
                                for j in nb[i])), dtype=np.intp).reshape(-1, 2)
    row = dict((tuple(b), k) for k, b in enumerate(every.tolist()))
    # the bonds drawn so far: the skeleton's, then each hydrogen's
    shown = placed[every[:, 0]] & placed[every[:, 1]]
    rings_at = {}
    for r in rings:
        poly = [xy[i] for i in r]
        for i in r:
            rings_at.setdefault(i, []).append(poly)
    on = {}
    for h in hydrogens:
        on.setdefault(nb[h][0], []).append(h)
    for a in sorted(on):
        hs = on[a]
        others = [j for j in nb[a] if j not in gone]
        bearings = [math.atan2(xy[j, 1] - xy[a, 1], xy[j, 0] - xy[a, 0])
                    for j in others]
        want = []
        for h in hs:
            d = (proj[h] - proj[a]).dot(turn)
            want.append(math.atan2(d[1], d[0]) if np.hypot(*d) > 1e-6
                        else None)
        if len(others) == 1 and len(hs) == 1 and a not in sp_atoms:
            side = _side_in_3d(coords, nb, gone, a, others[0], hs[0])
            if side is not None:
                c, cis = side
                b = others[0]
                e = xy[b] - xy[a]

                def left(p):
                    return e[0] * (p[1] - xy[a, 1]) - e[1] * (p[0] - xy[a, 0])
                t = bearings[0]
                ends = [xy[a] + (math.cos(t + s), math.sin(t + s))
                        for s in (2 * math.pi / 3, -2 * math.pi / 3)]
                # c's side of the a-b line, seen from a
                ref = left(xy[c])
                pick = [p for p in ends if (left(p) * ref > 0) == cis]
                p = (pick[0] if pick else ends[0]) - xy[a]
                want = [math.atan2(p[1], p[0])]
        options = _slots(bearings, len(hs), a in sp_atoms)
        top = max(n for n, _ in options)
        # every end of every option at once: its crossings with the bonds
        # drawn so far (none at a), its distance to the atoms placed so far
        # and to those bonds, whether it lies inside a ring of a
        angles = np.array([t for _, where in options for t in where])
        ends = xy[a] + np.column_stack([np.cos(angles), np.sin(angles)])
        atoms, bonds = _local(xy, every, shown, a)
        atoms = atoms[placed[atoms]]
        if len(ends) * (len(atoms) + len(bonds)) <= FEW_PAIRS:
            crossed, near, room = _scores_few(xy, atoms, bonds, a, ends)
        else:
            crossed = _crossings_from(xy, bonds, a, ends)
            near = (np.min(_apart(ends, xy[atoms]), axis=1)
                    if len(atoms) else np.full(len(ends), np.inf))
            room = np.minimum(near, _to_bonds(xy, bonds, ends))
            # per option a few numbers of a handful of ends: plain Python
            # on lists beats NumPy's reductions there
            near, room = near.tolist(), room.tolist()
            crossed = crossed.tolist()
        mine = rings_at.get(a, ())
        inside = sum((_inside_all(ends, poly) for poly in mine),
                     np.zeros(len(ends), dtype=np.intp)).tolist()
        best, key, at = None, None, 0
        for narrow, where in options:
            span = slice(at, at + len(where))
            at += len(where)
            n_near = min(near[span])
            for u, v in itertools.combinations(range(len(where)), 2):
                n_near = min(n_near, 2 * abs(math.sin(
                    (where[u] - where[v]) / 2)))
            n_room = min(n_near, min(room[span]))
            head = (sum(inside[span]), -min(n_near, CLASH),
                    sum(crossed[span]), n_room < CLEAR,
                    narrow < top - EVEN_SLACK, -min(n_room, CLEAR))
            if key is not None and head > key[:-1]:
                continue
            for perm in _orders(want, where):
                s = sum(math.cos(where[p] - w) for p, w in zip(perm, want)
                        if w is not None)
                k = head + (-s,)
                if key is None or k < key:
                    best, key = [where[p] for p in perm], k
        for h, t in zip(hs, best):
            xy[h] = xy[a] + (math.cos(t), math.sin(t))
            placed[h] = True
            shown[row[(min(a, h), max(a, h))]] = True
    _clear(xy, nb, hydrogens, every, rings_at)
    return xy


# Turns tried when a hydrogen is still in another atom's way (every 5
# degrees), and the narrowest angle it may make with its atom's other bonds.
TURNS = np.radians(np.arange(0.0, 360.0, 5.0))
# (their unit vectors, made once)
TURN_UNITS = np.column_stack([np.cos(TURNS), np.sin(TURNS)])
MIN_ANGLE = math.radians(35.0)
# The length (in drawn bonds) a hydrogen's bond may shrink to where every
# bearing at full length crosses a bond.
SHORT = 0.7
# Farther than this (in drawn bonds) from its atom nothing meets a
# hydrogen's bond (a bond is drawn at most checks.LONGEST mean bonds).
REACH = 3.2
# What a bearing inside a ring of its atom costs in the turning search:
# more than any clash (whose worth is at most 1e3 x checks.CLASH).
INSIDE = 1e4


# Up to this many (end, atom) and (end, bond) pairs, the scores of a
# hydrogen's candidate ends are summed in plain Python.
FEW_PAIRS = 100


def _scores_few(xy, atoms, bonds, a, ends):
    """_crossings_from, the nearest of ``atoms`` (_apart) and the room
    (that or _to_bonds, the nearer) per end, as lists, for a few: the same
    sums on Python numbers, which NumPy's calls on small arrays cost
    several times over."""
    qx, qy = xy[a].tolist()
    segs = []
    for (cx, cy), (dx, dy) in xy[bonds].tolist():
        ux, uy = dx - cx, dy - cy
        segs.append((cx, cy, dx, dy, ux, uy,
                     ux * (qy - cy) - uy * (qx - cx),
                     max(ux * ux + uy * uy, 1e-12)))
    others = xy[atoms].tolist()
    crossed, near, room = [], [], []
    inf = float("inf")
    for px, py in ends.tolist():
        vx, vy = px - qx, py - qy
        hits = 0
        apart = inf
        for cx, cy, dx, dy, ux, uy, at_q, length2 in segs:
            at_p = ux * (py - cy) - uy * (px - cx)
            at_c = vx * (cy - qy) - vy * (cx - qx)
            at_d = vx * (dy - qy) - vy * (dx - qx)
            if at_q * at_p < 0 and at_c * at_d < 0:
                hits += 1
            rx, ry = px - cx, py - cy
            t = min(max((rx * ux + ry * uy) / length2, 0.0), 1.0)
            fx, fy = px - (cx + t * ux), py - (cy + t * uy)
            apart = min(apart, math.sqrt(fx * fx + fy * fy))
        close = inf
        for ox, oy in others:
            dx, dy = px - ox, py - oy
            close = min(close, math.sqrt(dx * dx + dy * dy))
        crossed.append(hits)
        near.append(close)
        room.append(min(close, apart))
    return crossed, near, room


def _crossings_from(xy, bonds, a, ends):
    """Per end point, how many of ``bonds`` (pairs, none at a) the segment
    from atom a to it crosses."""
    if not len(bonds):
        return np.zeros(len(ends), dtype=np.intp)
    x, y = xy[:, 0], xy[:, 1]       # (gathers from a column are cheaper)
    p, q = bonds[:, 0], bonds[:, 1]
    cx, cy = x[p], y[p]
    dx, dy = x[q], y[q]
    qx, qy = xy[a, 0], xy[a, 1]
    px, py = ends[:, 0:1], ends[:, 1:2]
    # which side of each bond a and the end lie on, and which side of the
    # segment from a to the end each bond's two ends lie on
    ux, uy = dx - cx, dy - cy
    at_q = ux * (qy - cy) - uy * (qx - cx)
    at_p = ux * (py - cy) - uy * (px - cx)
    vx, vy = px - qx, py - qy
    at_c = vx * (cy - qy) - vy * (cx - qx)
    at_d = vx * (dy - qy) - vy * (dx - qx)
    hit = (at_q * at_p < 0) & (at_c * at_d < 0)
    return np.count_nonzero(hit, axis=1)


def _local(xy, bonds, shown, a, reach=REACH):
    """The atoms (indices) within ``reach`` of atom a and the shown bonds
    with an end within it, none at a: all that a hydrogen on a can meet."""
    d = np.hypot(xy[:, 0] - xy[a, 0], xy[:, 1] - xy[a, 1])
    close = d < reach
    atoms = np.nonzero(close)[0]
    pick = shown & (close[bonds[:, 0]] | close[bonds[:, 1]]) & \
        (bonds[:, 0] != a) & (bonds[:, 1] != a)
    return atoms[atoms != a], bonds[pick]


def _troubled(xy, nb, hydrogens, bonds):
    """The hydrogens that clash with an atom other than their own (nearer
    than checks.CLASH), or whose bond crosses another (contact searches)."""
    from .checks import clashes, crossings
    own = set((min(h, nb[h][0]), max(h, nb[h][0])) for h in hydrogens)
    hyd = set(hydrogens)
    out = set()
    for i, j in clashes(xy, own, CLASH):
        out.update(k for k in (i, j) if k in hyd)
    pairs = [tuple(b) for b in bonds.tolist()]
    for u, v in crossings(xy, pairs):
        out.update(k for k in pairs[u] + pairs[v] if k in hyd)
    return sorted(out)


def _clear(xy, nb, hydrogens, bonds, rings_at, rounds=2):
    """A hydrogen that still clashes with an atom, or whose bond crosses
    another, turns about its own atom to the bearing that crosses fewest
    bonds and lies farthest from every other atom (keeping clear of its
    atom's bonds): a search over the hydrogens' positions alone, the
    skeleton held."""
    unit = TURN_UNITS
    shown = np.ones(len(bonds), dtype=bool)

    def worth(crossed, gap, room):
        # no clash first, then the fewest crossings, then the most room
        return 1e3 * np.minimum(gap, CLASH) - 10.0 * crossed + \
            np.minimum(room, CLEAR) + 1e-3 * room
    for _ in range(rounds):
        moved = False
        for h in _troubled(xy, nb, hydrogens, bonds):
            a = nb[h][0]
            others, near = _local(xy, bonds, shown, a)
            others = others[others != h]
            near = near[(near[:, 0] != h) & (near[:, 1] != h)]
            if not len(others):
                continue
            here = xy[h][None]
            d = float(np.min(np.hypot(*(xy[others] - xy[h]).T)))
            mine = rings_at.get(a, ())
            # (one end: its crossings and distance to the bonds in plain
            # Python, the same sums)
            hit, _, apart = _scores_few(xy, others[:0], near, a, here)
            now = worth(hit[0], d, min(d, apart[0])) - INSIDE * sum(
                _inside(xy[h], poly) for poly in mine)
            best, at = now, None
            # a shortened bond is the last resort, for a hydrogen with no
            # room at full length
            for scale, cost in ((1.0, 0.0), (SHORT, 5.0)):
                ends = xy[a] + scale * unit
                gap = np.min(_apart(ends, xy[others]), axis=1)
                room = np.minimum(gap, _to_bonds(xy, near, ends))
                crossed = _crossings_from(xy, near, a, ends)
                for j in nb[a]:
                    if j != h:
                        u = xy[j] - xy[a]
                        u = u / max(np.hypot(*u), 1e-12)
                        gap[unit.dot(u) > math.cos(MIN_ANGLE)] = -1.0
                score = worth(crossed, gap, room) - cost
                # never into a ring of its own atom
                for poly in mine:
                    score[_inside_all(ends, poly)] -= INSIDE
                k = int(np.argmax(score))
                if score[k] > best + 1e-6:
                    best, at = score[k], ends[k]
                if gap[k] >= CLASH and not crossed[k]:
                    break
            if at is not None:
                xy[h] = at
                moved = True
        if not moved:
            break
