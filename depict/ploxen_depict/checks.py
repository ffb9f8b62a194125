"""What is wrong with a drawing: clashes and crossing bonds (found with
ploxen's contact search), chain bonds drawn with the wrong side, ring flaps
pressed inwards, badly met restraints."""

import math

import numpy as np
import ploxen

CLASH = 0.5           # a non-bonded pair closer than this (in bonds) clashes
PER_ATOM = 10         # pairs the contact search's lists hold per atom
FAR_OFF = 1e6         # where the atoms that only widen its lists are put


def _widened(points, reach, radius=None):
    """``points`` (rows of 3) with far atoms appended, enough for the
    contact search's lists to hold every pair of them closer than
    ``reach``: a search whose lists fill writes a line to standard output
    for each atom it then cuts short.  Such pairs lie in one cell of side
    ``reach`` or in two neighbouring ones, so there are at most 4.5 x the
    sum of the cells' squared counts.  The far atoms, ``reach`` apart from
    each other and with radius 0 (``radius``, when given, is padded
    alike), are in contact with nothing."""
    n = len(points)
    if n <= 2 * PER_ATOM + 1:      # every pair fits
        return points, radius
    cells = np.floor(points[:, 0] / reach) + 1j * np.floor(points[:, 1] / reach)
    counts = np.unique(cells, return_counts=True)[1]
    more = int(math.ceil(4.5 * float(np.dot(counts, counts)) / PER_ATOM)) - n
    if more <= 0:
        return points, radius
    far = np.zeros((more, 3))
    far[:, 0] = FAR_OFF + 2.0 * reach * np.arange(more)
    if radius is not None:
        radius = np.concatenate([radius, np.zeros(more)])
    return np.concatenate([points, far]), radius


def clashes(xy, excluded, limit=CLASH):
    """Non-bonded pairs (0-based) closer than ``limit`` (contact search)."""
    cc = np.zeros((len(xy), 3))
    cc[:, :2] = xy
    if len(xy) < 2:
        return []
    n, ia, ja, _ = ploxen.find_contact_atoms2(_widened(cc, limit)[0], 0.0,
                                              limit, 0)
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
    # the two coordinates apart: gathers from a column cost a fraction of
    # those of rows from xy
    x, y = xy[:, 0], xy[:, 1]
    p, q = bp[:, 0], bp[:, 1]
    xp, yp, xq, yq = x[p], y[p], x[q], y[q]
    mid = np.zeros((len(bp), 3))
    mid[:, 0] = 0.5 * (xp + xq)
    mid[:, 1] = 0.5 * (yp + yq)
    dx, dy = xp - xq, yp - yq
    half = 0.5 * np.sqrt(dx * dx + dy * dy)
    # A long bond would reach many midpoints and fill the search's lists
    # (10 pairs per atom): such bonds are paired with every bond instead.
    long_ = np.nonzero(half > 0.75)[0]
    wide, rad = _widened(mid, 1.5, np.minimum(half, 0.75))
    n, ia, ja = ploxen.find_contact_atoms1(wide, rad, 1.0)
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
    u, v = uv[:, 0], uv[:, 1]
    a, b, c, d = p[u], q[u], p[v], q[v]
    apart = (a != c) & (a != d) & (b != c) & (b != d)
    ax, ay, bx, by = xp[u], yp[u], xq[u], yq[u]
    cx, cy, dx, dy = xp[v], yp[v], xq[v], yq[v]
    # orient(p, q, r) = (q - p) x (r - p), for (c, d, a), (c, d, b),
    # (a, b, c) and (a, b, d)
    ex, ey = dx - cx, dy - cy
    fx, fy = bx - ax, by - ay
    hit = apart & ((ex * (ay - cy) - ey * (ax - cx)) *
                   (ex * (by - cy) - ey * (bx - cx)) < 0) & \
        ((fx * (cy - ay) - fy * (cx - ax)) *
         (fx * (dy - ay) - fy * (dx - ax)) < 0)
    lo = np.minimum(u, v)[hit]
    hi = np.maximum(u, v)[hit]
    return sorted(set(zip(lo.tolist(), hi.tolist())))


def _drawn_cis(xy, a, b, c, d):
    """Whether a and d lie on the same side of the line b-c in ``xy`` (an
    array or a list of rows: the sums are on the numbers either way)."""
    (ax, ay), (bx, by), (cx, cy), (dx, dy) = (
        (xy[i][0], xy[i][1]) for i in (a, b, c, d))
    ex, ey = cx - bx, cy - by
    ux, uy, vx, vy = ax - bx, ay - by, dx - bx, dy - by
    return (ex * uy - ey * ux) * (ex * vy - ey * vx) > 0


def wrong_sides(xy, res):
    """Torsion bonds whose drawing has the other side than their terms:
    a 1-4 distance can be met the wrong way, cis with wide angles standing
    in for trans.  Returns the bonds (b, c)."""
    out = []
    pts = xy.tolist()       # (Python numbers: NumPy's scalars cost more)
    for (b, c), (now, _) in sorted(res.torsions.items()):
        for a, d, t, side in now:
            if side and _drawn_cis(pts, a, b, c, d) != (side > 0):
                out.append((b, c))
                break
    return out


def inverted_ring_atoms(xy, polys):
    """(ring, position) of polygon atoms drawn on the wrong side of the
    line through their two ring neighbours (a flap pressed inwards)."""
    out = []
    pts = xy.tolist()
    for ring in polys:
        n = len(ring)
        turn = []
        for k in range(n):
            a, b, c = pts[ring[k - 1]], pts[ring[k]], pts[ring[(k + 1) % n]]
            turn.append((b[0] - a[0]) * (c[1] - b[1]) -
                        (b[1] - a[1]) * (c[0] - b[0]))
        major = 1.0 if sum(1 for t in turn if t > 0) * 2 >= n else -1.0
        out += [(ring, k) for k in range(n) if turn[k] * major < 0]
    return out


def _inside(point, polygon):
    """Whether ``point`` lies inside the closed ``polygon`` (even-odd)."""
    x, y = point
    inside = False
    for k in range(len(polygon)):
        (x0, y0), (x1, y1) = polygon[k - 1], polygon[k]
        if (y0 > y) != (y1 > y) and \
                x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            inside = not inside
    return inside



def atoms_in_rings(xy, rings):
    """How many times an atom lies inside a ring it is not part of."""
    count = 0
    pts = xy.tolist()
    for ring in rings:
        members = set(ring)
        outline = xy[ring]
        lo, hi = outline.min(axis=0), outline.max(axis=0)
        near = np.nonzero(np.all((xy > lo) & (xy < hi), axis=1))[0]
        corners = [pts[i] for i in ring]
        count += sum(1 for i in near.tolist() if i not in members and
                     _inside(pts[i], corners))
    return count


def inward_substituents(xy, polys, nb, chain_bond):
    """(ring, position, substituent) of polygon atoms whose substituent is
    drawn inside the polygon; ``chain_bond(i, j)`` tells a bond outside
    every ring (whose far side can be turned over)."""
    out = []
    pts = xy.tolist()
    for ring in polys:
        members = set(ring)
        outline = [pts[i] for i in ring]
        for k, i in enumerate(ring):
            for j in nb[i]:
                # the drawing first: chain_bond walks the graph
                if j not in members and _inside(pts[j], outline) and \
                        chain_bond(i, j):
                    out.append((ring, k, j))
    return out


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


# A drawing fails when two atoms are closer than this (in mean drawn bonds),
# or a bond is shorter or longer than these.
COLLAPSE = 0.3
SHORTEST = 0.5
LONGEST = 2.0
# nor when two bonds of one atom leave it closer than this (radians)
OVERLAP = 0.1


def collapse(xy, bond_pairs, unit):
    """Why the drawing ``xy`` (natm x 2) cannot be shown, or None: an atom
    not finite, two atoms on (nearly) one point, a bond far from the mean,
    two bonds of one atom on one another.
    Lengths are in mean drawn bonds; ``unit`` stands in for the mean bond
    when there are no bonds.  Atoms are numbered from 1 in the message."""
    xy = np.asarray(xy, dtype=np.float64)
    bad = ~np.all(np.isfinite(xy), axis=1)
    if bad.any():
        return "atom %d has no finite position" % (int(np.argmax(bad)) + 1)
    bp = np.asarray(bond_pairs, dtype=np.intp).reshape(-1, 2)
    with np.errstate(over="ignore", invalid="ignore"):
        span = float(np.max(np.abs(xy - xy[0]))) if len(xy) else 0.0
        if len(bp):
            lengths = np.linalg.norm(xy[bp[:, 0]] - xy[bp[:, 1]], axis=1)
            mean = float(np.mean(lengths))
        else:
            lengths, mean = np.zeros(0), float(unit)
    if not (np.isfinite(span) and np.isfinite(mean)):
        return "the drawing spans %g, too far to draw" % span
    if not mean > 0:
        return "every bond is drawn with length 0"
    if len(lengths):
        ratio = lengths / mean
        k = int(np.argmin(ratio))
        if ratio[k] >= SHORTEST:
            k = int(np.argmax(ratio))
        if not SHORTEST <= ratio[k] <= LONGEST:
            a, b = bp[k] + 1
            return "the bond between atoms %d and %d is drawn %.2f times " \
                "the mean bond" % (a, b, ratio[k])
    close = _closest_pair(xy / mean, COLLAPSE)
    if close is not None:
        (i, j), r = close
        return "atoms %d and %d are drawn %.2f mean bonds apart" \
            % (i + 1, j + 1, r)
    folded = _bonds_on_one_another(xy, bp)
    if folded is not None:
        i, j, k = folded
        return "the bonds from atom %d to atoms %d and %d are drawn on one " \
            "another" % (i + 1, j + 1, k + 1)
    return None


def _bonds_on_one_another(xy, bp):
    """An atom and two of its bonded atoms (i, j, k) whose bonds are drawn
    in one direction (closer than OVERLAP radians), or None: the shorter
    bond then lies on the longer one, as in a drawing left on a line."""
    if not len(bp):
        return None
    ends = np.concatenate([bp, bp[:, ::-1]])
    d = xy[ends[:, 1]] - xy[ends[:, 0]]
    angle = np.arctan2(d[:, 1], d[:, 0])
    order = np.lexsort((angle, ends[:, 0]))
    atom, angle, other = ends[order, 0], angle[order], ends[order, 1]
    same = atom[1:] == atom[:-1]
    gap = np.diff(angle)
    hit = np.nonzero(same & (gap < OVERLAP))[0]
    # the last and the first bond of an atom, round the full turn
    first = np.r_[0, np.nonzero(~same)[0] + 1]
    last = np.r_[first[1:] - 1, len(atom) - 1]
    wrap = (last > first) & (angle[first] + 2 * np.pi - angle[last] < OVERLAP)
    if len(hit):
        n = int(hit[0])
        return int(atom[n]), int(other[n]), int(other[n + 1])
    if wrap.any():
        n = int(np.argmax(wrap))
        return int(atom[first[n]]), int(other[first[n]]), \
            int(other[last[n]])
    return None


def _closest_pair(xy, limit):
    """The closest two atoms nearer than ``limit`` and their distance, or
    None (contact search, every pair should its lists fill)."""
    if len(xy) < 2:
        return None
    cc = np.zeros((len(xy), 3))
    cc[:, :2] = xy
    n, ia, ja, _ = ploxen.find_contact_atoms2(_widened(cc, limit)[0], 0.0,
                                              limit, 0)
    if n > len(ia):
        d = np.linalg.norm(xy[:, None] - xy[None], axis=2)
        ia, ja = np.nonzero(np.triu(d < limit, 1))
        n = len(ia)
    if n == 0:
        return None
    ia, ja = np.asarray(ia[:n]), np.asarray(ja[:n])
    r = np.linalg.norm(xy[ia] - xy[ja], axis=1)
    k = int(np.argmin(r))
    return (int(min(ia[k], ja[k])), int(max(ia[k], ja[k]))), float(r[k])
