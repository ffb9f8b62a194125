"""Ring systems and their 2-D templates.

A ring system is a set of small rings (those drawn as polygons) joined by
shared atoms.  Fused and spiro systems whose rings fit together as regular
polygons sharing edges and atoms need no template: the polygons' chords and
the stars of their atoms draw them.  The others (bridged systems such as
norbornane or the tropanes, cages such as adamantane or cubane) cannot be
drawn with every ring regular; they are drawn as chemists draw them: one
large cycle of the system as a convex outline, the remaining atoms inside it.

For every candidate outline (each ring, the outer cycle of two rings, the
largest outer cycles grown ring by ring) the outline goes on a regular
polygon and every other atom of the system on the mean of its neighbours
(Tutte's barycentric drawing: crossing-free when the outline is a face of a
planar drawing), which then relaxes to even bond lengths.  The candidate
with the fewest crossing bonds wins, then the one with the fewest
substituents on atoms inside the outline (a substituent there lands inside
a ring), then the one closest to the projected conformer (turned, shifted
and, if closer, mirrored onto it).
"""

import math

import numpy as np
import ploxen

from .minimise import lbfgs

MAX_CANDIDATES = 16     # outlines tried per system
SCORED = 10             # of which the fewest-crossing ones are scored
RELAXED = 4             # and the best few relaxed
IRREGULAR = 10.0        # a ring's angles spread more than this: irregular
NEAR = 0.3              # an atom this close to a bond lies on it
CLOSE = 0.5             # a substituent this close to an atom clashes
CROWN = 0.3             # a macrocycle's atoms start this far out or in
MACRO = 40              # lone rings up to this size get a template
SMALL_LOOP = 16         # bond counts up to which crossings are counted in
                        # plain Python
RELAX_ITER = 200
RELAX_FB = 10.0         # the template's bonds, against ...
RELAX_FNB = 0.1         # ... the push between its other atoms
# The relaxation stops once its next step would move no atom by more than
# this (drawn bonds): a template is drawn to that precision, and scored by
# counts that a step of that size does not change.
RELAX_XTOL = 3e-4
BEND = 140.0            # degrees at a bridge atom inside the outline
STRAIGHT = 15.0         # a bridge atom bent less than this (degrees) ...
UNBEND = 0.25           # ... moves this far across its neighbours' line
NUDGE = 0.15            # the relaxation starts this far towards the projection
KINK = 0.3              # bridge atoms start this far off their neighbours' line
FIT = 0.3               # a fused placement is consistent within this
CLEAR = 0.2             # a ring double bond's neighbours this far (sine)
                        # off its line read cis
LONG_BOND = 1.8         # a template bond longer than this x their mean


def systems(ring_list, small):
    """Groups of rings of ``ring_list`` (indices) with at most ``small``
    atoms that share atoms, as lists of ring indices."""
    idx = [k for k, r in enumerate(ring_list) if len(r) <= small]
    sets = dict((k, set(ring_list[k])) for k in idx)
    seen, out = set(), []
    for k in idx:
        if k in seen:
            continue
        group, stack = [], [k]
        seen.add(k)
        while stack:
            a = stack.pop()
            group.append(a)
            for b in idx:
                if b not in seen and sets[a] & sets[b]:
                    seen.add(b)
                    stack.append(b)
        out.append(sorted(group))
    return out


def _polygon(n, a, b, side):
    """Vertices of the regular n-gon with unit sides whose first two
    vertices are the points a and b, turning to ``side`` (+1 or -1)."""
    pts = [a, b]
    step = 2 * math.pi / n
    d = b - a
    for _ in range(n - 2):
        c, s = math.cos(side * step), math.sin(side * step)
        d = np.array([c * d[0] - s * d[1], s * d[0] + c * d[1]])
        pts.append(pts[-1] + d)
    return pts


def fused_placement(rings, first=None):
    """Regular polygons placed ring by ring on shared edges and atoms,
    starting with ring ``first`` (the largest by default); a ring that does
    not fit (a bond off by more than FIT, an atom closer than 1 - FIT to
    another, its placed atoms not one run) is left out.  Returns
    ({atom: xy}, indices of the rings placed)."""
    if first is None:
        first = max(range(len(rings)), key=lambda k: len(rings[k]))
    r = rings[first]
    placed = dict(zip(r, _polygon(len(r), np.zeros(2), np.array([1.0, 0]),
                                  1)))
    used = [first]
    todo = [k for k in range(len(rings)) if k != first]
    while todo:
        ready = [k for k in todo if any(a in placed for a in rings[k])]
        if not ready:
            break
        k = max(ready, key=lambda q: sum(1 for a in rings[q] if a in placed))
        todo.remove(k)
        new = _place_ring(rings, rings[k], placed)
        if new is not None:
            placed.update(new)
            used.append(k)
    return placed, used


def _place_ring(rings, r, placed):
    """The new atoms of ring r as a regular polygon on its placed run
    ({atom: xy}; {} if all are placed), or None if it does not fit."""
    n = len(r)
    have = [m for m in range(n) if r[m] in placed]
    if len(have) == n:
        return {}
    # start at a placed atom followed by one not placed, walking back over
    # the placed run
    start = next(m for m in have if r[(m + 1) % n] not in placed)
    run = [start]
    while r[(run[-1] - 1) % n] in placed and len(run) < n:
        run.append((run[-1] - 1) % n)
    if len(run) != len(have):
        return None                  # placed atoms in two runs: a bridge
    order = [r[(start - j) % n] for j in range(n)]   # placed run first
    if len(run) == 1:               # spiro: away from the placed atoms
        s = placed[order[0]]
        close = [q[(q.index(order[0]) + e) % len(q)] for q in rings
                 if q is not r and order[0] in q for e in (1, -1)]
        away = s - np.mean([placed[a] for a in close if a in placed]
                           or list(placed.values()), axis=0)
        norm = np.linalg.norm(away)
        away = away / norm if norm > 1e-9 else np.array([1.0, 0.0])
        half = math.pi / 2 - math.pi / n
        c, si = math.cos(half), math.sin(half)
        d = np.array([c * away[0] - si * away[1], si * away[0] + c * away[1]])
        best = None
        for side in (1, -1):
            pts = _polygon(n, s, s + d, side)
            ahead = float(np.mean(pts, axis=0).dot(away))
            if best is None or ahead > best[0]:
                best = (ahead, pts[1:])
        new = best[1]
    else:                           # fused: beyond the placed run
        a, b = placed[order[len(run) - 1]], placed[order[len(run) - 2]]
        best = None
        for side in (1, -1):
            pts = _polygon(n, b, a, side)[2:2 + n - len(run)]
            near = float(np.min(np.linalg.norm(
                np.array(pts)[:, None] - np.array(list(placed.values()))[None],
                axis=2)))
            if best is None or near > best[0]:
                best = (near, pts)
        new = best[1]
    atoms = order[len(run):]
    if len(run) == 1:
        atoms = order[1:]
    out = dict(zip(atoms, new))
    # the ring closes on its first atom; nothing new lands on an old atom
    if abs(np.linalg.norm(out[order[-1]] - placed[order[0]]) - 1.0) > FIT:
        return None
    if np.min(np.linalg.norm(np.array(new)[:, None] -
                             np.array(list(placed.values()))[None],
                             axis=2)) < 1.0 - FIT:
        return None
    return out


def _edges(cycle):
    return set((min(cycle[k - 1], cycle[k]), max(cycle[k - 1], cycle[k]))
               for k in range(len(cycle)))


def _cycle_of(edges):
    """The edge set as one simple cycle in walking order, or None."""
    around = {}
    for a, b in edges:
        around.setdefault(a, []).append(b)
        around.setdefault(b, []).append(a)
    if not around or any(len(v) != 2 for v in around.values()):
        return None
    start = min(around)
    cycle, prev = [start], None
    while True:
        nxt = [b for b in around[cycle[-1]] if b != prev]
        prev = cycle[-1]
        if nxt[0] == start:
            break
        cycle.append(nxt[0])
        if len(cycle) > len(around):
            return None
    return cycle if len(cycle) == len(around) else None


def outlines(rings):
    """Candidate outlines: each ring, the outer cycle of two rings, and
    outer cycles grown from each ring by adding rings while they stay one
    cycle (the largest first tried)."""
    found = {}
    es = [_edges(r) for r in rings]

    def keep(edges):
        cyc = _cycle_of(edges)
        if cyc is not None:
            found.setdefault(frozenset(edges), cyc)

    for e in es:
        keep(e)
    for a in range(len(es)):
        for b in range(a + 1, len(es)):
            if es[a] & es[b]:
                keep(es[a] ^ es[b])
    for a in range(len(es)):
        cur, used = set(es[a]), {a}
        grown = True
        while grown:
            grown = False
            for b in sorted(range(len(es)), key=lambda q: -len(es[q])):
                if b in used or not (cur & es[b]):
                    continue
                trial = cur ^ es[b]
                if _cycle_of(trial) is not None:
                    cur, grown = trial, True
                    used.add(b)
                    keep(cur)
    cands = sorted(found.values(), key=lambda c: -len(c))
    return cands[:MAX_CANDIDATES]


def crossing_count(xy, bonds, since=0):
    """Pairs of bonds (index pairs into xy, an array or, for at most
    SMALL_LOOP bonds, a list of points) whose segments cross; with
    ``since``, only the pairs whose later bond comes at or after that
    index.  Beyond a few bonds, every bond's side test of every atom at
    once (bonds x atoms), then per pair of bonds the signs at the other
    bond's two ends: a handful of array operations whatever the count."""
    if len(bonds) < 2:
        return 0
    if len(bonds) <= SMALL_LOOP:       # plain Python beats NumPy's calls
        pts = xy if isinstance(xy, list) else xy.tolist()
        segs = [(a, b, pts[a], pts[b]) for a, b in bonds]
        count = 0
        for k, (a, b, (px, py), (qx, qy)) in enumerate(segs):
            dx, dy = qx - px, qy - py
            for c, d, (rx, ry), (sx, sy) in segs[max(k + 1, since):]:
                if a == c or a == d or b == c or b == d:
                    continue
                if (dx * (ry - py) - dy * (rx - px)) * \
                        (dx * (sy - py) - dy * (sx - px)) >= 0:
                    continue
                ex, ey = sx - rx, sy - ry
                if (ex * (py - ry) - ey * (px - rx)) * \
                        (ex * (qy - ry) - ey * (qx - rx)) < 0:
                    count += 1
        return count
    bp = np.asarray(bonds, dtype=np.intp)
    a, b = bp[:, 0], bp[:, 1]
    p = xy[a]
    d = xy[b] - p
    # side[k, v]: which side of bond k atom v lies on (twice the area)
    side = (d[:, 0:1] * (xy[None, :, 1] - p[:, 1:2]) -
            d[:, 1:2] * (xy[None, :, 0] - p[:, 0:1]))
    # split[k, m]: bond m's ends on both sides of bond k
    split = side[:, a] * side[:, b] < 0
    hit = split & split.T
    hit &= (a[:, None] != a[None]) & (a[:, None] != b[None]) & \
        (b[:, None] != a[None]) & (b[:, None] != b[None])
    # hit is symmetric with a false diagonal (a bond's own ends lie on its
    # line): each crossing pair is in it twice, and the pairs of two bonds
    # both before ``since`` are left out
    count = int(np.count_nonzero(hit))
    if since:
        count -= int(np.count_nonzero(hit[:since, :since]))
    return count // 2


def laplacian(n, bonds):
    """The graph Laplacian of ``bonds`` (index pairs) on n atoms."""
    lap = np.zeros((n, n))
    for i, j in bonds:
        lap[i, j] -= 1.0
        lap[j, i] -= 1.0
        lap[i, i] += 1.0
        lap[j, j] += 1.0
    return lap


def barycentric(atoms, bonds, outline, lap=None):
    """Outline on a regular polygon with unit sides, every other atom at the
    mean of its neighbours; positions in the order of ``atoms``.  ``lap``:
    laplacian(len(atoms), bonds), if made (it is the same for every
    outline)."""
    index = dict((a, k) for k, a in enumerate(atoms))
    n, m = len(atoms), len(outline)
    radius = 0.5 / math.sin(math.pi / m)
    xy = np.zeros((n, 2))
    fixed = np.zeros(n, dtype=bool)
    for k, a in enumerate(outline):
        t = 2 * math.pi * k / m
        xy[index[a]] = (radius * math.cos(t), radius * math.sin(t))
        fixed[index[a]] = True
    free = np.nonzero(~fixed)[0]
    if len(free):
        if lap is None:
            lap = laplacian(n, bonds)
        f = free
        c = np.nonzero(fixed)[0]
        rows = lap[f]
        rhs = -rows[:, c].dot(xy[c])
        try:
            xy[f] = np.linalg.solve(rows[:, f], rhs)
        except np.linalg.LinAlgError:
            return None
    return xy


def relax(xy, bonds, bends=(), core=None, gtol=1e-4):
    """Even bond lengths: the flattening energy over the system alone, its
    bonds at one length, the ends of each ``bends`` atom (an atom inside the
    outline with two neighbours in the system) at the distance of a BEND
    angle, its pair term pushing the other atoms apart (in the plane: every
    z stays 0)."""
    n = len(xy)
    if n < 2 or not bonds:
        return xy
    nbs = [[] for _ in range(n)]
    for i, j in bonds:
        nbs[i].append(j)
        nbs[j].append(i)
    bonded = set(bonds)
    extra = dict((tuple(sorted(nbs[k])), 2 * math.sin(math.radians(BEND) /
                                                       2)) for k in bends)
    for key, d in (core or {}).items():
        if key not in bonded:
            extra[key] = d
    pairs = list(bonds) + sorted(extra)
    bp = np.asarray(pairs, dtype=np.int32) + 1
    ib, jb = np.ascontiguousarray(bp[:, 0]), np.ascontiguousarray(bp[:, 1])
    rb = np.ones(len(bp))
    rb[len(bonds):] = [extra[k] for k in sorted(extra)]
    ifix = np.zeros(1, dtype=np.int32)
    ccfix = np.zeros((1, 3))

    def fun(x):
        e, de = ploxen.flatten_func_grad(
            x.reshape(-1, 3), ib, jb, rb, ifix, ccfix, RELAX_FB, RELAX_FNB,
            0.0, 0.0, 0.0, nbnd=len(rb))
        return e, de.ravel()

    x = np.zeros((n, 3))
    x[:, :2] = xy
    x, _, _ = lbfgs(fun, x.ravel(), RELAX_ITER, gtol=gtol, xtol=RELAX_XTOL)
    return x.reshape(n, 3)[:, :2].copy()


def _kink(xy, toward, bonds, bends, double=()):
    """Move the atoms of each bridge inside the outline off the line of
    their neighbours, in a zigzag (a straight bridge sits on a saddle the
    relaxation cannot leave): the first to the side the projection has it,
    the next to the other side, but the two atoms of a double bond
    (``double``: index pairs) to one side, so that it reads cis."""
    bend = set(bends)
    nbs = {}
    for i, j in bonds:
        nbs.setdefault(i, []).append(j)
        nbs.setdefault(j, []).append(i)
    done = set()
    for k in bends:
        if k in done:
            continue
        # walk to one end of the bridge, then along it
        prev, cur = None, k
        while True:
            nxt = [j for j in nbs[cur] if j in bend and j != prev]
            if not nxt or nxt[0] == k:
                break
            prev, cur = cur, nxt[0]
        path, prev = [cur], None
        while True:
            nxt = [j for j in nbs[path[-1]] if j in bend and j != prev and
                   j not in path]
            if not nxt:
                break
            prev = path[-1]
            path.append(nxt[0])
        sign = 0.0
        for m, a in enumerate(path):
            # the side is taken along the walking direction
            if m:
                p = path[m - 1]
            else:
                p = [j for j in nbs[a] if len(path) < 2 or j != path[1]][0]
            q = [j for j in nbs[a] if j != p][0]
            d = xy[q] - xy[p]
            perp = np.array([-d[1], d[0]]) / (np.linalg.norm(d) or 1.0)
            if m == 0:
                sign = 1.0 if (toward[a] - xy[a]).dot(perp) >= 0 else -1.0
            xy[a] += KINK * sign * perp
            if m + 1 == len(path) or \
                    (min(a, path[m + 1]), max(a, path[m + 1])) not in double:
                sign = -sign
            done.add(a)


def align(xy, target):
    """``xy`` turned and shifted (mirrored where that fits better) onto
    ``target``; returns (placed, rms).  In the plane the best turn has a
    closed form: the angle of sum(a x b) against sum(a . b)."""
    # (the means as sums over the count, the sums and products as the
    # arrays' methods: what np.mean and np.dot compute, without their
    # wrappers' cost)
    n = len(xy)
    centre = target.sum(axis=0) / n
    a = xy - xy.sum(axis=0) / n
    b = target - centre
    norms = float((a * a).sum() + (b * b).sum())
    bx, by = b[:, 0], b[:, 1]
    best = None
    for flip in (1.0, -1.0):
        ax, ay = a[:, 0], flip * a[:, 1]
        dot = float(ax.dot(bx) + ay.dot(by))
        cross = float(ax.dot(by) - ay.dot(bx))
        fit = math.hypot(dot, cross)
        # |R a - b|^2 summed is |a|^2 + |b|^2 - 2 fit at the best turn R
        rms = math.sqrt(max(norms - 2.0 * fit, 0.0) / len(a))
        if best is None or rms < best[1]:
            best = (rms, flip, dot, cross)
    rms, flip, dot, cross = best
    t = math.atan2(cross, dot)
    c, s = math.cos(t), math.sin(t)
    ax, ay = a[:, 0], flip * a[:, 1]
    placed = np.column_stack([c * ax - s * ay, s * ax + c * ay]) + centre
    return placed, rms


def _paths(atoms_left, nbs, placed):
    """The atoms not placed, as connected parts; each part with its
    attachments (placed atoms bonded to it) and, when it is a path between
    two attachments, its atoms in order from the first."""
    left = set(atoms_left)
    out, seen = [], set()
    for a in sorted(left):
        if a in seen:
            continue
        part, stack = [], [a]
        seen.add(a)
        while stack:
            i = stack.pop()
            part.append(i)
            for j in nbs[i]:
                if j in left and j not in seen:
                    seen.add(j)
                    stack.append(j)
        ends = sorted(set(j for i in part for j in nbs[i] if j in placed))
        order = None
        inner = dict((i, [j for j in nbs[i] if j in left]) for i in part)
        if len(ends) == 2 and all(len(nbs[i]) == 2 for i in part):
            first = [i for i in part if ends[0] in nbs[i]]
            if len(first) == 1:
                order, prev = [first[0]], None
                while True:
                    nxt = [j for j in inner[order[-1]] if j != prev]
                    if not nxt:
                        break
                    prev = order[-1]
                    order.append(nxt[0])
                if len(order) != len(part):
                    order = None
        out.append((part, ends, order))
    return out


def _inside(p, poly):
    """Whether point p lies inside the polygon, a list of (x, y) (even-odd
    rule; plain Python: the polygons have a handful of corners)."""
    px, py = p
    inside = False
    x1, y1 = poly[-1]
    for x2, y2 in poly:
        if (y1 > py) != (y2 > py) and \
                x1 + (py - y1) * (x2 - x1) / (y2 - y1) > px:
            inside = not inside
        x1, y1 = x2, y2
    return inside


class _System(object):
    """What the scores of one system's drawings share: its rings, the
    neighbours and substituent counts of its atoms, as positions in the
    drawing's rows (``index``), and its bonds as arrays."""

    def __init__(self, rings, atoms, index, nbs, subst, bonds):
        self.rings = [[index[a] for a in r] for r in rings]
        self.own = [set(r) for r in self.rings]
        self.nbs = [[index[b] for b in nbs[a]] for a in atoms]
        self.subst = [subst[a] for a in atoms]
        self.bp = np.asarray(bonds, dtype=np.intp).reshape(-1, 2)
        self.cols = np.arange(len(self.bp))


def _faults(xy, rings, atoms, index, nbs, subst, bonds, crossed,
            system=None):
    """What a template would draw badly besides its ``crossed`` crossings:
    rings whose angles spread by more than IRREGULAR degrees, substituents
    that land inside a ring (probed one bond out along the widest gap
    between the atom's ring bonds) and ring atoms with no substituent drawn
    straight.  Returns (crossings of the probed substituent bonds, faults).
    (``system``: the :class:`_System` of these arguments, if made.)"""
    if system is None:
        system = _System(rings, atoms, index, nbs, subst, bonds)
    bad = 0
    probes = []
    pts = xy.tolist()
    polys = [[pts[k] for k in r] for r in system.rings]
    for poly in polys:
        n = len(poly)
        angles = []
        for k in range(n):
            (ax, ay), (bx, by), (cx, cy) = poly[k - 1], poly[k], \
                poly[(k + 1) % n]
            ux, uy, vx, vy = ax - bx, ay - by, cx - bx, cy - by
            angles.append(math.atan2(abs(ux * vy - uy * vx),
                                     ux * vx + uy * vy))
        mean = sum(angles) / n
        spread = math.sqrt(sum((t - mean) ** 2 for t in angles) / n)
        bad += int(math.degrees(spread) > IRREGULAR)
    # an atom of the system inside one of its rings (the middle bridge of a
    # bicycle whose outline is a ring): its substituents and it crowd that
    # ring, where the outline round the two longer bridges leaves it in no
    # ring at all
    # (an atom above or below a ring's corners crosses none of its edges'
    # levels: the even-odd test of it is left out, its answer known)
    for own, poly in zip(system.own, polys):
        low = min(y for _, y in poly)
        high = max(y for _, y in poly)
        bad += sum(1 for k, p in enumerate(pts) if low <= p[1] < high and
                   k not in own and _inside(p, poly))
    two_pi = 2 * math.pi
    for k, (hx, hy) in enumerate(pts):
        here = system.subst[k]
        around = system.nbs[k]
        if not here and len(around) != 2:
            continue            # (nothing below counts for it)
        if len(around) == 2:    # (the two gaps written out: the same sums)
            (ux, uy), (vx, vy) = pts[around[0]], pts[around[1]]
            lo, hi = sorted((math.atan2(uy - hy, ux - hx),
                             math.atan2(vy - hy, vx - hx)))
            width, at = max(((hi - lo) % two_pi or two_pi, lo),
                            ((lo - hi) % two_pi or two_pi, hi))
        else:
            bearing = sorted(math.atan2(pts[j][1] - hy, pts[j][0] - hx)
                             for j in around)
            width, at = max(((bearing[(m + 1) % len(bearing)] - bearing[m])
                             % two_pi or two_pi, bearing[m])
                            for m in range(len(bearing)))
        if not here:
            bad += int(width < math.radians(190) and
                       width > math.radians(170))
            continue
        t = at + width / 2
        probe = (hx + math.cos(t), hy + math.sin(t))
        if any(_inside(probe, poly) for poly in polys):
            bad += here
        probes.append((k, probe))
    # a substituent's bond that would cross a bond of the system counts as
    # a crossing
    cross = 0
    if probes:
        n = len(xy)
        segs = list(bonds) + [(k, n + m) for m, (k, _) in enumerate(probes)]
        if len(segs) <= SMALL_LOOP:
            ext = pts + [list(p) for _, p in probes]
        else:
            ext = np.vstack([xy, [p for _, p in probes]])
        cross = crossing_count(ext, segs, since=len(bonds))
        # a substituent that would land on an atom of the system clashes
        # with it (or crosses its bonds once the two move apart)
        for k, (px, py) in probes:
            cross += sum(1 for m, (x, y) in enumerate(pts) if m != k and
                         (x - px) ** 2 + (y - py) ** 2 < CLOSE ** 2)
    return cross, bad


def _overlaps(xy, bonds, system=None):
    """Atoms drawn on a bond they do not belong to (closer than NEAR to
    the segment): a bridge laid over another reads as one line, and
    crosses nothing.  (Atoms x bonds, the two coordinates apart: fewer
    and smaller arrays than with a third axis.)"""
    if system is None:
        bp = np.asarray(bonds, dtype=np.intp)
        cols = np.arange(len(bp))
    else:
        bp, cols = system.bp, system.cols
    x, y = xy[:, 0:1], xy[:, 1:2]
    p, q = bp[:, 0], bp[:, 1]
    cx, cy = xy[:, 0], xy[:, 1]     # (gathers from a column are cheaper)
    ax, ay = cx[p], cy[p]
    dx, dy = cx[q] - ax, cy[q] - ay
    length2 = np.maximum(dx * dx + dy * dy, 1e-12)
    rx, ry = x - ax, y - ay
    # clipped to [0, 1] (as np.clip, without its wrapper's cost)
    t = np.minimum(np.maximum((rx * dx + ry * dy) / length2, 0.0), 1.0)
    ex, ey = x - (ax + t * dx), y - (ay + t * dy)
    near = np.sqrt(ex * ex + ey * ey) < NEAR
    near[p, cols] = False
    near[q, cols] = False
    return int(np.count_nonzero(near))


def _score(xy, rings, atoms, index, nbs, subst, bonds, double=(),
           beat=None, system=None):
    """(crossings, ring double bonds of ``double`` drawn with their ring
    neighbours trans, other faults) of a template drawing; None as soon as
    it is sure to come after the score ``beat`` (the costlier parts are
    left out then).  ``system``: the :class:`_System` of the arguments,
    made once for the many drawings of one system."""
    if system is None:
        system = _System(rings, atoms, index, nbs, subst, bonds)
    crossed = crossing_count(xy, bonds) + _overlaps(xy, bonds, system)
    if beat is not None and crossed > beat[0]:
        return None
    cross, bad = _faults(xy, rings, atoms, index, nbs, subst, bonds, crossed,
                         system)
    crossed += cross
    if beat is not None and crossed > beat[0]:
        return None
    trans = _trans_ring_bonds(xy, rings, index, double)
    if beat is not None and (crossed, trans) > tuple(beat[:2]):
        return None
    return (crossed, trans, bad)


def _trans_ring_bonds(xy, rings, index, double):
    """The double bonds (atom pairs of ``double``) of the smallest ring of
    ``rings`` through them that are drawn with their ring neighbours on
    opposite sides: a small ring holds its double bonds cis, and a bridge
    drawn as a zigzag through the outline reads trans."""
    bad = 0
    for a, b in double:
        if a not in index or b not in index:
            continue
        through = [r for r in rings for k in range(len(r))
                   if {r[k - 1], r[k]} == {a, b}]
        if not through:
            continue
        ring = min(through, key=len)
        k = ring.index(a)
        if ring[(k + 1) % len(ring)] != b:
            ring = ring[::-1]
            k = ring.index(a)
        n = len(ring)
        # (on Python numbers: np.linalg.norm of a 2-vector is the square
        # root of its two squares summed)
        (xx, xy_), (px, py), (qx, qy), (yx, yy) = (
            xy[index[ring[(k + m) % n]]].tolist() for m in (-1, 0, 1, 2))
        ex, ey = qx - px, qy - py
        length = math.sqrt(ex * ex + ey * ey) or 1.0
        dx, dy = ex / length, ey / length
        ux, uy, vx, vy = xx - px, xy_ - py, yx - qx, yy - qy
        su = (dx * uy - dy * ux) / (math.sqrt(ux * ux + uy * uy) or 1.0)
        sv = (dx * vy - dy * vx) / (math.sqrt(vx * vx + vy * vy) or 1.0)
        # cis, and clearly: a bridge drawn straight reads as neither
        bad += int(su * sv <= 0 or min(abs(su), abs(sv)) < CLEAR)
    return bad


def _core_candidates(rings, atoms, index, nbs, target, known=None):
    """Starts from a fused core: the rings that fit as regular polygons
    (from each first ring), the other atoms at the mean of their neighbours
    with the core fixed, and each bridge between two core atoms also bowed
    out to one side and to the other.  Yields (xy, core pairs).
    ``known``: {first ring: its fused_placement} already made."""
    seen = set()
    known = known or {}
    lap = None
    for first in range(len(rings)):
        placed, used = known[first] if first in known else \
            fused_placement(rings, first)
        key = frozenset(used)
        if key in seen or len(used) < 1:
            continue
        seen.add(key)
        fixed = np.zeros(len(atoms), dtype=bool)
        xy = np.zeros((len(atoms), 2))
        for a, p in placed.items():
            xy[index[a]] = p
            fixed[index[a]] = True
        free = np.nonzero(~fixed)[0]
        if len(free):
            if lap is None:     # (the same for every core: made once)
                n = len(atoms)
                lap = np.zeros((n, n))
                for a in atoms:
                    for b in nbs[a]:
                        lap[index[a], index[b]] -= 1.0
                        lap[index[a], index[a]] += 1.0
            c = np.nonzero(fixed)[0]
            rows = lap[free]
            try:
                xy[free] = np.linalg.solve(rows[:, free],
                                           -rows[:, c].dot(xy[c]))
            except np.linalg.LinAlgError:
                continue
        core = {}
        for k in used:
            r = rings[k]
            for u in range(len(r)):
                for v in range(u + 1, len(r)):
                    a, b = index[r[u]], index[r[v]]
                    dx, dy = (xy[a] - xy[b]).tolist()
                    core[(min(a, b), max(a, b))] = math.sqrt(dx * dx +
                                                             dy * dy)
        yield xy, core
        left = [a for a in atoms if a not in placed]
        paths = [(ends, order) for _, ends, order in
                 _paths(left, nbs, placed) if order is not None]
        for side in (1.0, -1.0):
            bowed = xy.copy()
            for ends, order in paths:
                u, v = xy[index[ends[0]]], xy[index[ends[1]]]
                # walk from the end the path starts at
                if ends[0] not in nbs[order[0]]:
                    u, v = v, u
                d = v - u
                span = np.linalg.norm(d) or 1.0
                normal = np.array([-d[1], d[0]]) / span
                k = len(order)
                height = 0.5 * math.sqrt(max((k + 1.0) ** 2 - span ** 2,
                                             1.0))
                for m, a in enumerate(order, 1):
                    t = m / (k + 1.0)
                    bowed[index[a]] = (u + t * d + side * height *
                                       math.sin(math.pi * t) * normal)
            if paths:
                yield bowed, core


def template(ring_list, group, nb, proj, double=(), even=False):
    """The 2-D template of the ring system made of rings ``group`` (indices
    into ``ring_list``): {atom: xy} in drawn-bond units, placed onto the
    projection ``proj`` (natm x 2); None when the regular polygons of its
    rings fit together (the stars draw it).  ``double``: the double bonds
    (atom pairs), which a good template draws cis in their rings; with
    ``even`` a bond longer than LONG_BOND x the mean counts as a crossing."""
    rings = [ring_list[k] for k in group]
    if len(rings) < 2:
        return None
    # (the placement from the largest ring is one of the cores' too)
    largest = max(range(len(rings)), key=lambda k: len(rings[k]))
    whole = fused_placement(rings, largest)
    if len(whole[1]) == len(rings):
        return None
    atoms = sorted(set(a for r in rings for a in r))
    index = dict((a, k) for k, a in enumerate(atoms))
    members = set(atoms)
    nbs = dict((a, [b for b in nb[a] if b in members]) for a in atoms)
    bonds = sorted(set((index[min(a, b)], index[max(a, b)])
                       for a in atoms for b in nbs[a]))
    subst = dict((a, sum(1 for b in nb[a] if b not in members))
                 for a in atoms)
    target = proj[atoms]
    kinked = set((min(index[a], index[b]), max(index[a], index[b]))
                 for a, b in double if a in index and b in index)
    degree = np.array([len(nbs[a]) for a in atoms])
    bond_a, bond_b = np.array(bonds, dtype=np.intp).reshape(-1, 2).T
    system = _System(rings, atoms, index, nbs, subst, bonds)
    lap = laplacian(len(atoms), bonds)
    starts = []          # (unrelaxed crossings, xy, core pairs, bends)
    for outline in outlines(rings):
        xy = barycentric(atoms, bonds, outline, lap)
        if xy is None:
            continue
        on = set(index[a] for a in outline)
        bends = [k for k in range(len(atoms)) if degree[k] == 2 and
                 k not in on]
        starts.append((crossing_count(xy, bonds), xy, {}, bends))
    for xy, core in _core_candidates(rings, atoms, index, nbs, target,
                                     {largest: whole}):
        inner = set(k for pair in core for k in pair)
        bends = [k for k in range(len(atoms)) if degree[k] == 2 and
                 k not in inner]
        starts.append((crossing_count(xy, bonds), xy, core, bends))
    # the full score (a few times the cost) only for the starts with the
    # fewest crossings of their own
    # (one sure to come after RELAXED others is not scored to the end)
    starts.sort(key=lambda t: t[0])
    scored = []
    for _, xy, core, bends in starts[:SCORED]:
        beat = sorted(t[0] for t in scored)[RELAXED - 1] \
            if len(scored) >= RELAXED else None
        score = _score(xy, rings, atoms, index, nbs, subst, bonds, double,
                       beat, system)
        if score is not None:
            scored.append((score, xy, core, bends))
    starts = sorted(scored, key=lambda t: t[0])
    best = None
    bp = np.asarray(bonds, dtype=np.intp)
    for _, xy, core, bends in starts[:RELAXED]:
        toward = align(target, xy)[0]
        d = xy[bond_a] - xy[bond_b]
        lengths = np.sqrt(d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1])
        # a bridge holding a double bond kinked in a zigzag, and bent to
        # one side at the double bond
        styles = [()] + ([kinked] if kinked.intersection(
            (min(i, j), max(i, j)) for i in bends for j in bends) else [])
        for style in styles:
            begin = (1 - NUDGE) * xy + NUDGE * toward
            _kink(begin, toward, bonds, bends, style)
            # the relaxed drawing, or the start (bridges kinked or not)
            # where relaxing made bonds cross
            outs = [relax(begin, bonds, bends, core, gtol=1e-3),
                    begin / (np.mean(lengths) or 1.0)]
            if not style:       # the start itself is the same for each
                outs.append(xy / (np.mean(lengths) or 1.0))
            for out in outs:
                score = _score(out, rings, atoms, index, nbs, subst, bonds,
                               double, None if best is None else best[0],
                               system)
                if score is None:
                    continue
                # (a bond far longer than the others reads as no bond)
                if even:
                    drawn = np.hypot(*(out[bp[:, 0]] - out[bp[:, 1]]).T)
                    score = (score[0] + int(np.count_nonzero(
                        drawn > LONG_BOND * drawn.mean())),) + score[1:]
                placed, rms = align(out, target)
                score += (rms,)
                if best is None or score < best[0]:
                    best = (score, placed)
    if best is None:
        return None
    xy = best[1]
    _unstraighten(xy, [k for k, a in enumerate(atoms) if degree[k] == 2
                       and not subst[a]], bonds)
    return dict((a, xy[k]) for k, a in enumerate(atoms))


def _unstraighten(xy, chain, bonds):
    """Bend each ``chain`` atom (two neighbours in the system, none
    outside) drawn straight: a straight bridge atom reads as one long bond.
    It moves UNBEND across the line of its neighbours, to the side with
    more room, where that makes no bond cross."""
    nbs = {}
    for i, j in bonds:
        nbs.setdefault(i, []).append(j)
        nbs.setdefault(j, []).append(i)
    crossed = None
    for k in chain:
        p, q = nbs[k]
        u, v = xy[p] - xy[k], xy[q] - xy[k]
        cos = u.dot(v) / ((np.linalg.norm(u) * np.linalg.norm(v)) or 1.0)
        if cos > math.cos(math.radians(180.0 - STRAIGHT)):
            continue
        d = xy[q] - xy[p]
        normal = np.array([-d[1], d[0]]) / (np.linalg.norm(d) or 1.0)
        others = np.delete(xy, [k, p, q], axis=0)
        if crossed is None:
            crossed = crossing_count(xy, bonds)
        best = None
        for sign in (1.0, -1.0):
            at = xy[k] + sign * UNBEND * normal
            room = float(np.min(np.linalg.norm(others - at, axis=1))) \
                if len(others) else 1.0
            if best is None or room > best[0]:
                best = (room, at)
        keep = xy[k].copy()
        xy[k] = best[1]
        if crossing_count(xy, bonds) > crossed:
            xy[k] = keep


def substituent_places(t, nb):
    """Where the substituents of a templated system start: for each atom of
    the template with neighbours outside it, those neighbours spread over
    the widest gap between its ring bonds, one bond out.  Returns
    [(atom, neighbour, xy)]."""
    out = []
    for a, here in t.items():
        inner = [b for b in nb[a] if b in t]
        outer = [b for b in nb[a] if b not in t]
        if not outer or not inner:
            continue
        bearing = sorted(math.atan2(t[b][1] - here[1], t[b][0] - here[0])
                         for b in inner)
        width, at = max(((bearing[(k + 1) % len(bearing)] - bearing[k]) %
                         (2 * math.pi) or 2 * math.pi, bearing[k])
                        for k in range(len(bearing)))
        step = width / (len(outer) + 1)
        for m, b in enumerate(outer, 1):
            u = at + m * step
            out.append((a, b, here + np.array([math.cos(u), math.sin(u)])))
    return out


def macrocycles(ring_list, small):
    """Rings of more than ``small`` and at most MACRO atoms that share no
    atom with any other ring (indices)."""
    out = []
    for k, r in enumerate(ring_list):
        if not small < len(r) <= MACRO:
            continue
        if any(m != k and set(r) & set(q) for m, q in enumerate(ring_list)):
            continue
        out.append(k)
    return out


def side_faults(xy, sides):
    """The ring bonds of ``sides`` ({k: +1 cis, -1 trans}: ring atoms k-1
    and k+2 on the same side of the bond k, k+1 or not) drawn the other
    way in ``xy`` (the ring's atoms in ring order)."""
    n = len(xy)
    bad = 0
    for k, want in sides.items():
        a, b = xy[k], xy[(k + 1) % n]
        d = b - a
        u, v = xy[k - 1] - a, xy[(k + 2) % n] - b
        got = (d[0] * u[1] - d[1] * u[0]) * (d[0] * v[1] - d[1] * v[0])
        bad += int(got * want <= 0)
    return bad


TURN_AIM = 6            # left turns less right ones of a ring of 120-degree
                        # corners
TURN_OFF = 0.5          # the price of one turn more or less than that
HARD = 100.0            # a ring bond's cis/trans drawn the other way
SOFT = 0.3              # a ring single bond's, against the conformer's


def turn_signs(sides, subst, soft=None):
    """The cheapest way round a ring: per atom +1 (a convex corner) or -1
    (a corner turned the other way, its substituent inside the ring).
    Ring bond k of ``sides`` is drawn cis when atoms k and k+1 turn alike,
    trans when not; a substituted atom turned in costs one; every turn
    off TURN_AIM (left less right) costs TURN_OFF, and each ring bond of
    ``soft`` ({k: +1 or -1}, the conformer's single bonds) drawn the other
    way SOFT.  ``subst``: per ring atom, its substituents.  A dynamic
    programme over (sign, turns so far)."""
    soft = soft or {}

    def price(k, last, s):
        if k in sides and last * s != sides[k]:
            return HARD
        if k in soft and last * s != soft[k]:
            return SOFT
        return 0.0

    n = len(subst)
    best = None
    for first in (1, -1):
        states = {(first, first): (1.0 if first < 0 and subst[0] else 0.0,
                                   [first])}
        for k in range(1, n):
            nxt = {}
            for (last, turns), (cost, signs) in states.items():
                for s in (1, -1):
                    c = cost + (1.0 if s < 0 and subst[k] else 0.0) + \
                        price(k - 1, last, s)
                    key = (s, turns + s)
                    if key not in nxt or c < nxt[key][0]:
                        nxt[key] = (c, signs + [s])
            states = nxt
        for (last, turns), (cost, signs) in states.items():
            if turns <= 0:
                continue
            cost += price(n - 1, last, first)
            cost += TURN_OFF * abs(turns - TURN_AIM)
            if best is None or cost < best[0]:
                best = (cost, signs)
    return best[1] if best else [1] * n


def turn_walk(signs):
    """A closed ring of unit bonds turning by ``signs``: 60 degrees the
    other way at each -1, the rest shared by the +1 corners; what the walk
    misses of closing is spread over its atoms."""
    n = len(signs)
    right = sum(1 for s in signs if s < 0)
    left = n - right
    turn = (2 * math.pi + right * math.pi / 3) / max(left, 1)
    pts, here, head = [], np.zeros(2), 0.0
    for k in range(n):
        pts.append(here.copy())
        here = here + np.array([math.cos(head), math.sin(head)])
        head += turn if signs[(k + 1) % n] > 0 else -math.pi / 3
    miss = here - pts[0]
    return np.array([p - miss * k / n for k, p in enumerate(pts)])


SIDE_MARGIN = 0.25      # sines' product by which a held side must read
HOLD_ITER = 300


def _side_energy(x, a, b, y, want):
    """The price of the bond a=b (points) reading less clearly than
    SIDE_MARGIN the ``want`` way (+1 cis, -1 trans) for its neighbours x
    and y."""
    d = b - a
    d = d / (math.hypot(d[0], d[1]) or 1.0)
    u, v = x - a, y - b
    su = (d[0] * u[1] - d[1] * u[0]) / (math.hypot(u[0], u[1]) or 1.0)
    sv = (d[0] * v[1] - d[1] * v[0]) / (math.hypot(v[0], v[1]) or 1.0)
    return 20.0 * max(0.0, SIDE_MARGIN - want * su * sv) ** 2


def _held_sides(xy, sides):
    """A ring (xy in ring order) relaxed to unit bonds and 120-degree
    angles, its other atoms kept 1.3 bonds apart, while each bond of
    ``sides`` keeps its cis or trans (the product of its neighbours' sines
    off its line held beyond SIDE_MARGIN): relaxed without that, a ring
    too tight to close round a trans corner pops it out."""
    n = len(xy)
    k = np.arange(n)
    ii = np.concatenate([k, k])
    jj = np.concatenate([(k + 1) % n, (k + 2) % n])
    tt = np.concatenate([np.ones(n), np.full(n, math.sqrt(3))])
    ww = np.concatenate([np.full(n, 10.0), np.ones(n)])
    gap = (k[None, :] - k[:, None]) % n
    far_i, far_j = np.nonzero((gap > 2) & (gap < n - 2) &
                              (k[:, None] < k[None, :]))
    quads = [((m - 1) % n, m, (m + 1) % n, (m + 2) % n, want)
             for m, want in sides.items()]

    def fun(x):
        p = x.reshape(n, 2)
        d = p[ii] - p[jj]
        r = np.maximum(np.sqrt(np.sum(d * d, axis=1)), 1e-9)
        e = float(np.sum(ww * (r - tt) ** 2))
        f = (2 * ww * (r - tt) / r)[:, None] * d
        g = np.zeros((n, 2))
        np.add.at(g, ii, f)
        np.subtract.at(g, jj, f)
        d = p[far_i] - p[far_j]
        r = np.maximum(np.sqrt(np.sum(d * d, axis=1)), 1e-9)
        push = np.maximum(1.3 - r, 0.0)
        e += float(np.sum(push ** 2))
        f = (-2 * push / r)[:, None] * d
        np.add.at(g, far_i, f)
        np.subtract.at(g, far_j, f)
        # each held bond by differences over its four atoms
        for q in quads:
            pts = [p[q[0]].copy(), p[q[1]].copy(), p[q[2]].copy(),
                   p[q[3]].copy()]
            e0 = _side_energy(pts[0], pts[1], pts[2], pts[3], q[4])
            if not e0:
                continue
            e += e0
            for m in range(4):
                for c in (0, 1):
                    pts[m][c] += 1e-6
                    g[q[m], c] += (_side_energy(pts[0], pts[1], pts[2],
                                                pts[3], q[4]) - e0) / 1e-6
                    pts[m][c] -= 1e-6
        return e, g.ravel()

    x, _, _ = lbfgs(fun, np.asarray(xy, dtype=np.float64).ravel(),
                    HOLD_ITER, gtol=1e-4)
    return x.reshape(n, 2)


def trans_polygon(ring, nb, heavy, proj, sides):
    """The template of a small lone ring holding a trans double bond
    (trans-cyclooctene): the turns of :func:`turn_signs`, relaxed with its
    bonds' cis/trans held, placed onto the projection; None if it still
    draws one the other way.  {atom: xy}."""
    members = set(ring)
    subst = [sum(1 for b in nb[a] if b not in members and heavy[b])
             for a in ring]
    xy = _held_sides(turn_walk(turn_signs(sides, subst)), sides)
    if side_faults(xy, sides):
        return None
    return dict(zip(ring, align(xy, proj[ring])[0]))


def _bent(xy):
    """Corners of a ring (xy in ring order) drawn off 120 degrees by more
    than about 20: a start whose single bonds cannot keep their cis/trans
    there as the ring relaxes."""
    n = len(xy)
    c = 0
    for k in range(n):
        u, v = xy[k - 1] - xy[k], xy[(k + 1) % n] - xy[k]
        cos = u.dot(v) / (np.linalg.norm(u) * np.linalg.norm(v) or 1.0)
        c += int(cos > -0.17 or cos < -0.77)
    return c


def _better(best, start, bonds, core, target, sides, ring, index, nbs,
            subst):
    """The ring relaxed from ``start`` and placed onto ``target``, if it
    scores better than ``best`` (score, placed): first the ring bonds of
    ``sides`` drawn the other way, then (a ring with such bonds) its
    corners far from 120 degrees, then crossings and faults, then the
    distance from the projection."""
    xy = relax(start, bonds, (), core)
    placed, rms = align(xy, target)
    score = (side_faults(xy, sides), _bent(xy) if sides else 0) + _score(
        xy, [ring], ring, index, nbs, subst, bonds) + (rms,)
    return (score, placed) if best is None or score < best[0] else best


def macrocycle(ring, nb, heavy, proj, sides=None, soft=None):
    """The template of a lone macrocycle: a convex ring whose atoms with
    heavy substituents turn outwards and the others inwards (a crown of
    about 120-degree angles, so that the substituents point out of the
    ring), relaxed from that crown and from the projected conformer; the
    one with the fewest crossings and faults, then closest to the
    projection, placed onto it.  ``sides`` ({k: +1 cis, -1 trans}) the
    conformer's cis/trans of ring double bonds (k: the bond of ring atoms
    k and k+1): a start drawing one the other way scores worst, and when
    every start does, the ring starts from the turns of
    :func:`turn_signs` instead (a trans bond is a corner turned the other
    way).  {atom: xy}."""
    sides = sides or {}
    n = len(ring)
    members = set(ring)
    index = dict((a, k) for k, a in enumerate(ring))
    nbs = dict((a, [ring[(k - 1) % n], ring[(k + 1) % n]])
               for k, a in enumerate(ring))
    bonds = sorted((min(k, (k + 1) % n), max(k, (k + 1) % n))
                   for k in range(n))
    subst = dict((a, sum(1 for b in nb[a] if b not in members and heavy[b]))
                 for a in ring)
    target = proj[ring]
    radius = 0.8 * n / (2 * math.pi)
    crown = np.array([(radius + (CROWN if subst[a] else -CROWN)) *
                      np.array([math.cos(2 * math.pi * k / n),
                                math.sin(2 * math.pi * k / n)])
                      for k, a in enumerate(ring)])
    seen = target - target.mean(axis=0)
    lengths = np.linalg.norm(seen - np.roll(seen, 1, axis=0), axis=1)
    seen = seen / (np.mean(lengths) or 1.0)
    angle = dict(((k - 1) % n, (k + 1) % n) for k in range(n))
    core = dict(((min(i, j), max(i, j)), 2 * math.sin(math.radians(60)))
                for i, j in angle.items())
    # and across each double bond of ``sides`` its 1-4 distance, cis or
    # trans: with the angles alone a corner turned the other way pops out
    for k, want in sides.items():
        i, j = (k - 1) % n, (k + 2) % n
        if i != j and (min(i, j), max(i, j)) not in core:
            core[(min(i, j), max(i, j))] = 2.0 if want > 0 else math.sqrt(7)
    # the crown turned onto the projection, and half way to it: the ring
    # bent as the conformer bends it
    crown = align(crown, seen)[0]
    best = None
    for start in (crown, 0.5 * (crown + seen), seen):
        best = _better(best, start, bonds, core, target, sides, ring,
                       index, nbs, subst)
    if best[0][0] or best[0][1]:
        # the crown and the projection both draw a bond the other way, or
        # bend a corner far
        walk = turn_walk(turn_signs(sides, [subst[a] for a in ring], soft))
        best = _better(best, align(walk, seen)[0], bonds, core, target,
                       sides, ring, index, nbs, subst)
    return dict(zip(ring, best[1]))


def ringed_macrocycles(ring_list, small):
    """Rings of more than ``small`` and at most MACRO atoms that share atoms
    with smaller rings only, each of those sharing one run of consecutive
    atoms with it and sharing nothing with the others: [(index, [indices
    of the small rings])]."""
    out = []
    for k, r in enumerate(ring_list):
        if not small < len(r) <= MACRO:
            continue
        members = set(r)
        touching = [m for m, q in enumerate(ring_list)
                    if m != k and members & set(q)]
        if not touching or any(len(ring_list[m]) > small for m in touching):
            continue
        seen, ok = set(), True
        for m in touching:
            q = set(ring_list[m])
            run = [i for i in range(len(r)) if r[i] in q]
            # one run: the shared positions are consecutive round the ring
            gaps = sum(1 for i in run if (i + 1) % len(r) not in run)
            if gaps != 1 or len(run) >= len(ring_list[m]) or seen & q:
                ok = False
                break
            seen |= q
        if ok:
            out.append((k, touching))
    return out


def ringed_macrocycle(ring_list, k, smalls, nb, proj):
    """The start of a macrocycle that shares runs of atoms with smaller
    rings: each small ring a regular polygon turned out of the macrocycle
    (its run bent the other way round), the other corners of the
    macrocycle turned evenly to close it, relaxed, then placed onto the
    projection ``proj``; {atom: xy} for the macrocycle and its small rings,
    or None when that drawing crosses itself."""
    ring = ring_list[k]
    n = len(ring)
    turn = [None] * n
    owner = {}
    for m in smalls:
        q = ring_list[m]
        for a in q:
            owner[a] = m
    # walking round the macrocycle with its inside on the left, an atom
    # inside a run turns right by the small ring's outer angle
    right = 0.0
    for i, a in enumerate(ring):
        prev, nxt = ring[i - 1], ring[(i + 1) % n]
        m = owner.get(a)
        if m is not None and owner.get(prev) == m and owner.get(nxt) == m:
            turn[i] = -2 * math.pi / len(ring_list[m])
            right += turn[i]
    free = [i for i in range(n) if turn[i] is None]
    if not free:
        return None
    each = (2 * math.pi - right) / len(free)
    if each >= math.pi * 0.75:
        return None
    for i in free:
        turn[i] = each
    pts, heading = [np.zeros(2)], 0.0
    for i in range(1, n):
        pts.append(pts[-1] + np.array([math.cos(heading),
                                       math.sin(heading)]))
        heading += turn[i]
    # close the walk: spread the gap left over the steps
    gap = pts[0] - (pts[-1] + np.array([math.cos(heading),
                                        math.sin(heading)]))
    xy = dict((a, pts[i] + gap * (i / float(n))) for i, a in enumerate(ring))
    # each small ring's other atoms on the far side of its run
    for m in smalls:
        q = ring_list[m]
        size = len(q)
        run = [i for i in range(n) if ring[i] in set(q)]
        last = next(i for i in run if (i + 1) % n not in run)
        a, b = ring[(last - 1) % n] if len(run) > 1 else None, ring[last]
        # walk the small ring from the run's last atom away from the run
        pos = q.index(b)
        step = 1 if q[(pos - 1) % size] in set(ring) else -1
        if len(run) == 1:
            # one shared atom: the ring hangs outward, on the right
            p = xy[b]
            d = xy[ring[(last + 1) % n]] - xy[ring[(last - 1) % n]]
            out = np.array([d[1], -d[0]]) / (np.linalg.norm(d) or 1.0)
            half = math.pi / 2 - math.pi / size
            c, s = math.cos(half), math.sin(half)
            start = p + np.array([c * out[0] - s * out[1],
                                  s * out[0] + c * out[1]])
            poly = _polygon(size, p, start, -1)
            for j in range(1, size):
                xy[q[(pos + step * j) % size]] = poly[j]
            continue
        poly = _polygon(size, xy[a], xy[b], -1)
        for j in range(1, size - len(run) + 1):
            xy[q[(pos + step * j) % size]] = poly[j + 1]
    atoms = sorted(xy)
    index = dict((a, i) for i, a in enumerate(atoms))
    members = set(atoms)
    bonds = sorted(set((index[min(a, c)], index[max(a, c)])
                       for a in atoms for c in nb[a] if c in members))
    core = {}
    for m in smalls:
        q = ring_list[m]
        for u in range(len(q)):
            for v in range(u + 1, len(q)):
                i, j = index[q[u]], index[q[v]]
                core[(min(i, j), max(i, j))] = float(
                    np.linalg.norm(xy[q[u]] - xy[q[v]]))
    for i, a in enumerate(ring):
        if a not in owner:
            u, v = index[ring[i - 1]], index[ring[(i + 1) % n]]
            core[(min(u, v), max(u, v))] = 2 * math.sin(math.radians(60))
    start = np.array([xy[a] for a in atoms])
    flat = relax(start, bonds, (), core)
    if crossing_count(flat, bonds):
        return None
    placed, _ = align(flat, proj[atoms])
    return dict((a, placed[i]) for i, a in enumerate(atoms))
