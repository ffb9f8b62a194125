"""2-D layout of a molecule with ploxen's flattening energy.

The drawing a chemist expects is a set of ideal 2-D distances: every bond
one length, the neighbours of an atom at the angles of a regular star (120
degrees in a chain, 180 at an sp atom, the interior angle of a regular
polygon inside a ring), ring atoms at the chords of their regular polygon,
and the substituents of a double bond on the side (cis or trans) they have
in 3-D.  The flattening energy holds any list of pairs at given distances
(its bond term), so all of these go into its bond list (restraints.py); its
pair term keeps the other atoms apart and its plane term presses the
molecule flat (minimise.py).

The minimisation starts from the 3-D conformer itself, turned so its
flattest axis is the third one: the molecule takes its ideal 2-D shape while
still free to move in 3-D, so that parts lying over one another can slide
apart, and the plane force then presses it flat.  Starting there keeps the
drawing close to the conformer's own arrangement.  A last pass looks for
clashes and crossing bonds (checks.py, with ploxen's contact search) and,
where it finds some, turns a side chain over about its bond and minimises
again (repairs.py).

A molecule with terminal hydrogens is laid out without them, and they are
drawn afterwards into the room the skeleton leaves (hydrogens.py).

Only NumPy and ploxen are used (the minimiser is a lean L-BFGS of its
own); no chemistry toolkit.
"""

import math

import numpy as np

from .checks import atoms_in_rings, clashes, collapse, crossings
from .hydrogens import place as place_hydrogens, skeleton, \
    terminal_hydrogens
from .minimise import minimise
from .repairs import _bow_straight, _flap, _part_fragments, \
    _place_fragments, _reflect, _side, _swing, \
    _turn_over, _uncross_rings, _unfold, _untangle, wrong_chain_bonds
from .stereo import Graph, _cis, ez_mismatches, stereo_double_bonds
from .restraints import _sp_atom, build_restraints, tie_fragments
from .ring_systems import MACRO, macrocycle, macrocycles, \
    ringed_macrocycle, ringed_macrocycles, substituent_places, \
    systems as ring_systems, template, trans_polygon
from .rings import RING_MAX, neighbours, polygon_rings, rings

# (plane force, iterations): nearly free in 3-D first, then pressed flat.
STAGES = ((0.5, 60), (100.0, 300))
MAXITER = 400
# Every atom is held weakly at its place in the projected conformer, so
# that what the ideal distances leave free keeps the conformer's shape.
FIX = 0.1
# ... and held at half that through the repairs (parts they turn over are
# let go): without it the rest of the drawing, once a part is turned, relaxes
# to the ideal distances alone and loses the conformer's shape (an extended
# chain curls up); at full strength it bends the chains' angles.
REPAIR_FIX = 0.05
# How much more faithful (rank correlation of the distances) a drawing whose
# chain bonds kept the side first drawn must be to be taken over one whose
# chains were turned to their terms' side.
SWAP_GAIN = 0.03


class LayoutError(ValueError):
    """A molecule the layout cannot handle; the message says why."""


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


class Layout(object):
    """Result of :func:`layout`: 2-D coordinates (angstrom, natm x 2) and
    what the layout found."""

    def __init__(self, **kw):
        self.__dict__.update(kw)


def _pointed(xy, b, side, root, place):
    """The branch ``side`` (its xy rows, atom b among them) moved so that b
    lies at ``place`` and the branch's centre lies beyond it, on the line
    from ``root``."""
    k = side.index(b)
    out = xy - xy[k] + place
    centre = out.mean(axis=0) - place
    if np.linalg.norm(centre) < 1e-9:
        return out
    want = place - root
    turn = math.atan2(want[1], want[0]) - math.atan2(centre[1], centre[0])
    c, s = math.cos(turn), math.sin(turn)
    rel = out - place
    return place + np.column_stack([c * rel[:, 0] - s * rel[:, 1],
                                    s * rel[:, 0] + c * rel[:, 1]])


# An atom farther than this many of the shortest bond from the middle of
# the others is taken for a fault of the file, not part of a molecule.
FAR = 1e4


def _median(coords):
    """np.median(coords, axis=0), NaN where a column holds one, without
    its first call's import of numpy.ma (a tenth of a first record's
    time)."""
    n = len(coords)
    ordered = np.sort(coords, axis=0)
    centre = (ordered[(n - 1) // 2] + ordered[n // 2]) / 2.0
    centre[np.isnan(coords).any(axis=0)] = np.nan
    return centre


def _check_spread(coords, bond):
    """Refuses coordinates too far apart to lay out, naming the atom."""
    with np.errstate(over="ignore", invalid="ignore"):
        centre = _median(coords)
        far = np.max(np.abs(coords - centre), axis=1)
    k = int(np.argmax(far))
    if not far[k] <= FAR * bond:
        x, y, z = coords[k]
        raise LayoutError("atom %d at (%g, %g, %g) lies %g A from the middle "
                          "of the others (the shortest bond is %.3g A): too far "
                          "to lay out" % (k + 1, x, y, z, far[k], bond))


def _same_position(xyz, limit):
    """Two atoms (0-based) closer than ``limit``, or None; in blocks of
    rows, so that memory stays small for large molecules."""
    n = len(xyz)
    for lo in range(0, n, 256):
        block = xyz[lo:lo + 256]
        d = np.linalg.norm(block[:, None] - xyz[None], axis=2)
        rows = np.arange(len(block))
        d[rows, lo + rows] = np.inf
        if np.min(d) < limit:
            i, j = np.unravel_index(np.argmin(d), d.shape)
            return tuple(sorted((int(lo + i), int(j))))
    return None


def layout(mol, maxiter=MAXITER):
    """Lay ``mol`` (a molfile.Molecule) out in 2-D; returns a Layout whose
    ``xy`` has the scale of the input's mean bond length.  Terminal
    hydrogens are drawn after the heavy-atom skeleton (hydrogens.py)."""
    nb = neighbours(mol.natm, mol.bonds)
    drop = terminal_hydrogens(mol, nb) if mol.nbnd else []
    if not drop:
        return _layout(mol, maxiter)
    # the input is checked whole, so that messages name the file's atoms
    unit = float(np.mean(_check_input(mol)))
    turned = orient(mol.coords)
    same = _same_position(turned / unit, 1e-6)
    if same is not None:
        raise LayoutError("atoms %d and %d are at the same position"
                          % (same[0] + 1, same[1] + 1))
    sub, keep = skeleton(mol, drop)
    # the skeleton's valences as the file has them, hydrogens counted
    full = Graph.of(mol)
    counts = np.array([int(full.hydrogens[i]) for i in keep])
    row = dict((old, k) for k, old in enumerate(keep))
    for h in drop:
        counts[row[nb[h][0]]] += 1
    inner = _layout(sub, maxiter, hydrogens=counts, final=False)
    xy = np.zeros((mol.natm, 2))
    xy[keep] = inner.xy / inner.unit
    order_of = {}
    for (a, b), o in zip(mol.bonds.tolist(), mol.orders.tolist()):
        order_of[(int(min(a, b)) - 1, int(max(a, b)) - 1)] = int(o)
    sp = set(i for i in range(mol.natm) if _sp_atom(i, nb, order_of) or
             any(order_of[(min(i, j), max(i, j))] == 3 for j in nb[i]))
    proj = turned[:, :2] / unit
    xy = place_hydrogens(xy, nb, drop, mol.coords, proj, sp,
                         [[keep[i] for i in r] for r in inner.polygons])
    # what the skeleton's layout excluded from its clashes, and each
    # hydrogen's bond and angles
    excluded = set((keep[i], keep[j]) if keep[i] < keep[j] else
                   (keep[j], keep[i]) for i, j in inner.excluded)
    for h in drop:
        a = nb[h][0]
        for j in [a] + nb[a]:
            if j != h:
                excluded.add((min(h, j), max(h, j)))
    bond_pairs = sorted(order_of)
    if collapse(xy, bond_pairs, 1.0):
        # no room for a hydrogen beside the skeleton: every atom together
        return _layout(mol, maxiter)
    bad_c = clashes(xy, excluded)
    bad_x = crossings(xy, bond_pairs)
    xy -= xy.mean(axis=0)
    flipped = ez_mismatches(full, mol.coords, xy)

    def at(atoms):
        return [keep[i] for i in atoms]
    return Layout(xy=xy * unit, unit=unit,
                  rings=[at(r) for r in inner.rings],
                  polygons=[at(r) for r in inner.polygons],
                  ties=[tuple(at(t)) for t in inner.ties], calls=inner.calls,
                  stages=inner.stages, clashes=bad_c, crossings=bad_x,
                  flips=inner.flips, restraints=inner.restraints,
                  ez_flipped=flipped, excluded=excluded)


def _check_input(mol):
    """Refuses coordinates that cannot be laid out (atoms on one another,
    atoms far off); returns the bond lengths."""
    with np.errstate(over="ignore", invalid="ignore"):
        lengths = (np.linalg.norm(mol.coords[mol.bonds[:, 0] - 1] -
                                  mol.coords[mol.bonds[:, 1] - 1], axis=1)
                   if mol.nbnd else np.zeros(0))
    if mol.nbnd and np.min(lengths) < 1e-4:
        k = int(np.argmin(lengths))
        raise LayoutError("atoms %d and %d of bond %d are at the same "
                          "position" % (mol.bonds[k, 0], mol.bonds[k, 1],
                                        k + 1))
    _check_spread(mol.coords, float(np.min(lengths)) if mol.nbnd else 1.5)
    return lengths


def _layout(mol, maxiter, hydrogens=None, final=True, hold_ringed=False,
            crown=False, even=False):
    """The layout proper; ``hydrogens`` the hydrogens per atom when the
    file's were taken off; unless ``final``, a collapsed drawing is left to
    the caller to judge (whose atom numbers the message must use); with
    ``hold_ringed`` a macrocycle sharing atoms with smaller rings is held
    near its start, as a bridged system is; with ``crown`` a lone
    macrocycle without ring double bonds starts from its crown too; with
    ``even`` the templates of bridged systems count a bond drawn far longer
    than the others as a crossing."""
    natm = mol.natm
    nb = neighbours(natm, mol.bonds)
    lengths = _check_input(mol)
    unit = float(np.mean(lengths)) if mol.nbnd else 1.5
    start = orient(mol.coords) / unit
    same = _same_position(start, 1e-6)
    if same is not None:
        raise LayoutError("atoms %d and %d are at the same position"
                          % (same[0] + 1, same[1] + 1))
    ring_list = rings(natm, nb)
    polys, bridge = polygon_rings(ring_list, nb)
    # the projection is smaller than the drawing (bonds out of the plane
    # look short): the anchor is the projection enlarged to drawn bonds
    anchor = start.copy()
    anchor[:, 2] = 0.0
    if mol.nbnd:
        seen = np.linalg.norm(anchor[mol.bonds[:, 0] - 1] -
                              anchor[mol.bonds[:, 1] - 1], axis=1)
        anchor[:, :2] *= 1.0 / max(float(np.mean(seen)), 0.3)
    # Ring systems whose rings cannot all be regular (bridged, cages) are
    # drawn from a template of their own, placed onto the projection; they
    # start there, flat, and are held near it.
    orders = dict(((int(min(a, b)) - 1, int(max(a, b)) - 1), int(o))
                  for (a, b), o in zip(mol.bonds.tolist(),
                                       mol.orders.tolist()))
    double = [key for key, o in orders.items() if o == 2]
    templates = []
    for group in ring_systems(ring_list, RING_MAX):
        t = template(ring_list, group, nb, anchor[:, :2], double, even)
        if t is not None:
            templates.append(t)
    bridged = bool(templates)
    heavy = [s != "H" for s in mol.symbols]
    sides = [_ring_sides(r, mol.coords, orders) for r in ring_list]
    # a polygon cannot hold a trans double bond: such a ring (too small to
    # keep it drawn as a chain) is held at a template that keeps it
    for k in _trans_polygons(ring_list, sides):
        t = trans_polygon(ring_list[k], nb, heavy, anchor[:, :2], sides[k])
        if t is not None:
            templates.append(t)
    # A lone macrocycle starts from its own template too (convex, its
    # substituents outside), but is then drawn as a chain: held at a
    # template it would lose the conformer's bends.  One without ring
    # double bonds starts there only where the drawing from the conformer
    # crosses or clashes: the crown loses the conformer's bends too.
    lone = macrocycles(ring_list, RING_MAX)
    plain = [k for k in lone if not sides[k]]
    if not crown:
        lone = [k for k in lone if sides[k]]
    lone += _fused_macrocycles(ring_list, sides, lone)
    starts = [macrocycle(ring_list[k], nb, heavy, anchor[:, :2], sides[k],
                         _ring_sides(ring_list[k], mol.coords, orders, 1))
              for k in lone]
    # One that shares atoms with smaller rings (the glucose units of a
    # cyclodextrin), where the drawing from the conformer crosses, is laid
    # out again from a start with those rings turned out of it, held there
    held = set(a for t in templates for a in t)
    ringed = [(k, smalls) for k, smalls in
              ringed_macrocycles(ring_list, RING_MAX)
              if k not in lone and not held.intersection(
                  a for m in smalls for a in ring_list[m])]
    for k, smalls in (ringed if hold_ringed else ()):
        t = ringed_macrocycle(ring_list, k, smalls, nb, anchor[:, :2])
        if t is not None:
            templates.append(t)
    if templates or starts:
        inside = set(a for t in templates + starts for a in t)
        held = set(a for t in templates for a in t)
        polys = [r for r in polys if not held.intersection(r)]
        bridge = set(bridge) - held
        start = start.copy()
        for t in templates + starts:
            for a, xy in t.items():
                start[a, :2] = anchor[a, :2] = xy
                start[a, 2] = 0.0
            # a substituent starts outside the system's rings, its branch
            # moved along with it and turned to point away from the system
            # (a branch that leads back into the system, or into another
            # one, stays)
            for a, b, xy in substituent_places(t, nb):
                side = _side(nb, a, b)
                if side is None or inside.intersection(side):
                    continue
                for where in (start, anchor):
                    where[side, :2] = _pointed(where[side, :2], b, side,
                                               t[a], xy)
    # the single bonds of a ring started round its double bonds follow the
    # start, and its trans double bonds are held firm from the start (the
    # ring's closure would press them cis)
    res, order_of = build_restraints(
        mol, start, nb, ring_list, polys, bridge, templates,
        _ring_single_bonds([ring_list[k] for k in lone if sides[k]], orders))
    for k in lone:
        r = ring_list[k]
        for m, side in sides[k].items():
            if side < 0:
                _firm(res, nb, r[m], r[(m + 1) % len(r)])
    ties = tie_fragments(mol, nb, res)
    excluded = set(res.target) | set(res.held)
    res.anchor = anchor
    res.fix = FIX
    flat, calls, spent = minimise(start, res, STAGES, maxiter)
    res.fix = REPAIR_FIX
    first = flat[:, :2].copy()
    bond_pairs = sorted(order_of)
    graph = Graph.of(mol, hydrogens)
    double = stereo_double_bonds(graph)
    keep = [(min(a, b), max(a, b)) for _, a, b, _, _ in double]

    built = res
    small = [q for q in ring_list if len(q) <= RING_MAX]
    linear = set(i for i in range(natm) if _sp_atom(i, nb, order_of))

    def repaired(swap):
        r = built.copy()
        xy, more = _turn_over(first, nb, r, polys, maxiter, swap)
        xy, extra = _unfold(xy, nb, r, polys, bond_pairs, excluded, small,
                            maxiter)
        more += extra
        tries = 0
        checked = xy
        bad_c = clashes(xy, excluded)
        bad_x = crossings(xy, bond_pairs)
        if bad_c or bad_x:
            xy, extra, tries = _untangle(xy, nb, r, bond_pairs, excluded,
                                         maxiter, keep=keep)
            more += extra
            # a branch swung into another gap round its atom: kept where
            # it mends crossings and lands in no ring (a clash alone it
            # would trade for an atom inside a ring or for the conformer's
            # shape)
            crossed = len(crossings(xy, bond_pairs))
            if crossed:
                swung, extra = _swing(xy, nb, r, bond_pairs, excluded,
                                      maxiter, keep=keep)
                more += extra
                if len(crossings(swung, bond_pairs)) < crossed and \
                        atoms_in_rings(swung, small) <= \
                        atoms_in_rings(xy, small):
                    xy = swung
            large = [q for q in ring_list if len(q) > RING_MAX]
            if large and crossings(xy, bond_pairs):
                xy, extra = _uncross_rings(xy, nb, r, large, bond_pairs,
                                           excluded, maxiter)
                more += extra
        xy, extra = _trans_in_rings(xy, nb, r, ring_list, graph, mol.coords,
                                    double, bond_pairs, excluded, maxiter)
        if ties:
            xy = _place_fragments(xy, nb, mol.coords / unit, bond_pairs)
            xy = _part_fragments(xy, nb, bond_pairs, excluded)
        xy = _bow_straight(xy, nb, linear, bond_pairs, excluded)
        if xy is not checked:           # the repairs changed the drawing
            bad_c = clashes(xy, excluded)
            bad_x = crossings(xy, bond_pairs)
        return xy, more + extra, tries, r, bad_c, bad_x
    xy, more, tries, res, bad_c, bad_x = repaired(False)
    calls += more
    if wrong_chain_bonds(first, built):
        # Turning a chain over one bond moves all beyond it; letting the
        # bond's terms follow the drawing instead keeps them where the
        # first minimisation put them (near the conformer), at the price of
        # a cis bond and of angles bent towards the projection: tried where
        # the turns cost the drawing its faithfulness, taken when it has no
        # more crossings and clashes and keeps the order of the conformer's
        # distances clearly better
        ranked = {}         # (the conformer's ranks, made once)
        turned = _faithful(xy, mol.coords, ranked)
        if turned < _faithful(first, mol.coords, ranked) - SWAP_GAIN:
            other = repaired(True)
            calls += other[1]
            if len(other[4]) + len(other[5]) <= len(bad_c) + len(bad_x) \
                    and _faithful(other[0], mol.coords, ranked) > \
                    turned + SWAP_GAIN:
                xy, _, tries, res, bad_c, bad_x = other
    why = collapse(xy, bond_pairs, 1.0) if final else ""
    if why and bridged and not even:
        # a cage's template may hold a bond too long to draw, where another
        # candidate has more crossings but even bonds
        return _layout(mol, maxiter, hydrogens, final, hold_ringed, crown,
                       even=True)
    if why:
        raise LayoutError("the drawing failed: " + why)
    if plain and (bad_x or bad_c) and not crown:
        # side chains folded over the ring: from the crown they start out
        other = _layout(mol, maxiter, hydrogens, final, hold_ringed,
                        crown=True, even=even)
        if (len(other.crossings), len(other.clashes)) < (len(bad_x),
                                                         len(bad_c)):
            return other
    if ringed and bad_x and not hold_ringed:
        # the units of such a ring slid over one another: held near a
        # start with them turned outwards they cannot, at the price of the
        # conformer's bends
        other = _layout(mol, maxiter, hydrogens, final, hold_ringed=True,
                        crown=crown, even=even)
        if (len(other.crossings), len(other.clashes)) < (len(bad_x),
                                                         len(bad_c)):
            return other
    xy -= xy.mean(axis=0)
    # stereo double bonds drawn cis where the conformer has them trans, or
    # the other way round (bond indices)
    flipped = ez_mismatches(graph, mol.coords, xy, double)
    return Layout(xy=xy * unit, unit=unit, rings=ring_list, polygons=polys,
                  ties=ties, calls=calls, stages=spent, clashes=bad_c,
                  crossings=bad_x, flips=tries, restraints=len(res.target),
                  ez_flipped=flipped, excluded=excluded)


# At most this many atoms (evenly spread over the numbering) are compared.
FAITHFUL_ATOMS = 400


def _faithful(xy, coords, ranked=None):
    """How faithfully ``xy`` keeps the order of the conformer's distances:
    the rank correlation of all pair distances, 2-D against 3-D (of at most
    FAITHFUL_ATOMS atoms, so that memory stays small).  ``ranked``: a dict
    that keeps the conformer's ranks for the next call with it."""
    n = len(xy)
    if n < 3:
        return 1.0
    pick = np.unique(np.linspace(0, n - 1, min(n, FAITHFUL_ATOMS)).astype(int))
    iu = np.triu_indices(len(pick), 1)

    def ranks(p):
        d = np.linalg.norm(p[:, None] - p[None], axis=2)[iu]
        r = np.empty(len(d))
        r[np.argsort(d, kind="stable")] = np.arange(len(d))
        return r
    if ranked is None:
        ranked = {}
    if "coords" not in ranked:
        ranked["coords"] = ranks(coords[pick])
    return float(np.corrcoef(ranks(xy[pick]), ranked["coords"])[0, 1])


def _ring_sides(ring, coords, order_of, order=2):
    """The conformer's cis/trans of the double bonds (bonds of ``order``)
    of ``ring``: {k: +1 or -1}, ring atoms k-1 and k+2 on the same side of
    the bond k, k+1 or on opposite sides (none where they lie on its
    line)."""
    n = len(ring)
    out = {}
    for k in range(n):
        a, b = ring[k], ring[(k + 1) % n]
        if order_of.get((min(a, b), max(a, b))) != order:
            continue
        side = _cis(coords, a, b, ring[k - 1], ring[(k + 2) % n])
        if side:
            out[k] = side
    return out


def _ring_single_bonds(rings, orders):
    """The single bonds of ``rings`` (sorted atom pairs)."""
    out = set()
    for r in rings:
        for a, b in zip(r, r[1:] + r[:1]):
            key = (min(a, b), max(a, b))
            if orders[key] == 1:
                out.add(key)
    return out


def _trans_polygons(ring_list, sides):
    """Rings small enough to be drawn as polygons, sharing no atom with
    another ring, that hold a trans double bond (trans-cyclooctene):
    indices."""
    out = []
    for k, r in enumerate(ring_list):
        if len(r) > RING_MAX or -1 not in sides[k].values():
            continue
        if any(m != k and set(r) & set(q) for m, q in enumerate(ring_list)):
            continue
        out.append(k)
    return out


def _fused_macrocycles(ring_list, sides, lone):
    """Rings of more than RING_MAX and at most MACRO atoms, not in
    ``lone``, that hold a double bond of known cis/trans and share atoms
    only with polygon rings (a macrolide's hemiketal): started as a lone
    macrocycle is, so that the start keeps the bonds' cis/trans (indices)."""
    out = []
    for k, r in enumerate(ring_list):
        if k in lone or not sides[k] or not RING_MAX < len(r) <= MACRO:
            continue
        if all(len(q) <= RING_MAX for m, q in enumerate(ring_list)
               if m != k and set(r) & set(q)):
            out.append(k)
    return out


# How much stiffer a ring double bond's own restraints are held while its
# ring settles round a trans corner.
TRANS_WEIGHT = 8


def _firm(res, nb, a, b):
    """The restraints of the double bond a=b held TRANS_WEIGHT times as
    stiff: its 1-4 distances, and the bond and the angles at both ends too
    (without them the 1-4 distances are met cis, with the angles opened
    wide)."""
    for u, v, t, _ in res.torsions.get((min(a, b), max(a, b)), ([],))[0]:
        res.add(u, v, t, replace=True, weight=TRANS_WEIGHT)
    for c in (a, b):
        for u in nb[c]:
            for v in [c] + nb[c]:
                key = (min(u, v), max(u, v))
                if u != v and key in res.target:
                    res.add(u, v, res.target[key], replace=True,
                            weight=TRANS_WEIGHT)


def _trans_in_rings(xy, nb, res, ring_list, graph, coords, double,
                    bond_pairs, excluded, maxiter):
    """A ring double bond that the conformer has trans comes out of the
    minimisation cis when its ring was drawn convex round it (a medium
    ring: the ring's closure outweighs the bond's restraints).  Trans needs
    a corner turned the other way there: try each end's ring neighbour
    turned over the bond's line, and each end pressed into the ring, then
    minimise with the bond, its angles and its 1-4 distances held stiffer.
    A try is kept when the bond then comes out as in the conformer with no
    more crossings or clashes than before (the fewest of the tries)."""
    calls = 0
    for k in ez_mismatches(graph, coords, xy, double):
        a, b = (int(v) for v in graph.bonds[k])
        ring = min((r for r in ring_list if a in r and b in r), key=len,
                   default=None)
        if ring is None:
            continue
        firm = res.copy()
        _firm(firm, nb, a, b)
        n = len(ring)
        before = (len(crossings(xy, bond_pairs)), len(clashes(xy, excluded)))
        best = None
        for x, y in ((a, b), (b, a)):
            i = ring.index(y)
            z = ring[(i + 1) % n] if ring[(i - 1) % n] == x else ring[i - 1]
            tries = []
            turned = _flap(nb, ring, ring.index(z))
            if turned is not None:
                tries.append(_reflect(xy, turned, xy[x], xy[y]))
            pressed = _flap(nb, ring, i)
            if pressed is not None:
                tries.append(_reflect(xy, pressed, xy[x], xy[z]))
            for trial in tries:
                flat = np.zeros((len(xy), 3))
                flat[:, :2] = trial
                out, more, _ = minimise(flat, firm,
                                        ((100.0, min(300, maxiter)),), maxiter)
                calls += more
                got = out[:, :2]
                if k in ez_mismatches(graph, coords, got, double) or \
                        collapse(got, bond_pairs, 1.0):
                    continue
                score = (len(crossings(got, bond_pairs)),
                         len(clashes(got, excluded)))
                if score <= before and (best is None or score < best[0]):
                    best = (score, got.copy())
        if best is not None:
            xy = best[1]
    return xy, calls
