"""The depiction tool: its layout, drawing, molfile reader and command.
The drawings are checked from their coordinates, independently of the
tool's own report, as a chemist would look at them (regular rings,
120-degree chains, E/Z as in 3-D, no clashes, fragments beside their
partner); then the command line, the batch path and the molfile reader."""

import importlib.util
import io
import math
import os
import xml.dom.minidom

import numpy as np
import pytest
from PIL import Image

from ploxen_depict import checks, cli, drawing, layout, minimise, \
    molfile, repairs, restraints, single, stereo
from ploxen_depict.rings import neighbours, polygon_rings
from ploxen_depict.rings import rings as find_rings

ROOT = os.path.abspath(os.path.join(os.path.dirname(
    os.path.abspath(__file__)), "..", ".."))
EXAMPLES = os.path.join(ROOT, "examples")


def _load_example(name):
    """A script of examples/ as a module (it is no part of the package)."""
    found = importlib.util.spec_from_file_location(
        name, os.path.join(EXAMPLES, name + ".py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


SHIPPED = os.path.join(EXAMPLES, "molecule.mol")
SET = os.path.join(EXAMPLES, "molecules")


def set_file(name):
    return os.path.join(SET, name + ".mol")


def angle(a, b, c):
    u, v = a - b, c - b
    return math.degrees(math.acos(np.clip(
        u.dot(v) / np.linalg.norm(u) / np.linalg.norm(v), -1.0, 1.0)))


def bond_separation(mol):
    """Matrix of the number of bonds between every two atoms (BFS)."""
    nb = neighbours(mol.natm, mol.bonds)
    sep = np.full((mol.natm, mol.natm), np.inf)
    for s in range(mol.natm):
        sep[s, s] = 0
        frontier = [s]
        while frontier:
            nxt = []
            for i in frontier:
                for j in nb[i]:
                    if sep[s, j] == np.inf:
                        sep[s, j] = sep[s, i] + 1
                        nxt.append(j)
            frontier = nxt
    return sep


def dihedral(p0, p1, p2, p3):
    b0, b1, b2 = p1 - p0, p2 - p1, p3 - p2
    n1, n2 = np.cross(b0, b1), np.cross(b1, b2)
    return math.degrees(math.atan2(
        np.dot(np.cross(n1, n2), b1 / np.linalg.norm(b1)), np.dot(n1, n2)))


# --- the layouts ---------------------------------------------------------------

# aspirin: explicit H, aromatic; testosterone: fused rings; spiro_decane;
# retinol, tamoxifen, oleic acid, maleic acid: E/Z; diclofenac sodium and
# calcium lactate: fragments; caffeine: fused 5-6 heteroaromatic.
NAMES = ["aspirin", "testosterone", "spiro_decane", "retinol", "tamoxifen",
         "oleic_acid", "maleic_acid", "diclofenac_sodium", "calcium_lactate",
         "caffeine"]


@pytest.fixture(scope="module")
def laid_out():
    out = {}
    for name in NAMES:
        mol = molfile.read_molfile(set_file(name))
        out[name] = (mol, layout.layout(mol))
    return out


@pytest.mark.parametrize("name", NAMES)
def test_bonds_are_uniform_and_the_drawing_is_flat(laid_out, name):
    mol, result = laid_out[name]
    xy = result.xy
    assert xy.shape == (mol.natm, 2) and np.all(np.isfinite(xy))
    lengths = np.linalg.norm(xy[mol.bonds[:, 0] - 1] -
                             xy[mol.bonds[:, 1] - 1], axis=1)
    assert lengths.std() / lengths.mean() < 0.03
    # drawn at the input's scale
    ref = np.linalg.norm(mol.coords[mol.bonds[:, 0] - 1] -
                         mol.coords[mol.bonds[:, 1] - 1], axis=1)
    assert lengths.mean() == pytest.approx(ref.mean(), rel=0.05)


@pytest.mark.parametrize("name", ["aspirin", "testosterone", "spiro_decane",
                                  "caffeine", "tamoxifen"])
def test_rings_are_regular_polygons(laid_out, name):
    mol, result = laid_out[name]
    rings = find_rings(mol.natm, neighbours(mol.natm, mol.bonds))
    assert rings
    for ring in rings:
        n = len(ring)
        inner = [angle(result.xy[ring[k - 1]], result.xy[ring[k]],
                       result.xy[ring[(k + 1) % n]]) for k in range(n)]
        assert np.std(inner) < 2.0, (ring, inner)
        assert np.mean(inner) == pytest.approx(180.0 - 360.0 / n, abs=1.0)


def test_spiro_atom_keeps_both_rings_apart(laid_out):
    mol, result = laid_out["spiro_decane"]
    nb = neighbours(mol.natm, mol.bonds)
    spiro = [i for i in range(mol.natm) if len(nb[i]) == 4]
    assert len(spiro) == 1
    i = spiro[0]
    rings = find_rings(mol.natm, nb)
    assert sorted(len(r) for r in rings) == [5, 6]
    gaps = []
    for ring in rings:
        k = ring.index(i)
        p, q = ring[k - 1], ring[(k + 1) % len(ring)]
        assert angle(result.xy[p], result.xy[i], result.xy[q]) == \
            pytest.approx(180.0 - 360.0 / len(ring), abs=2)
        gaps.append((p, q))
    # the rest of the circle is shared evenly between the two rings
    (a, b), (c, d) = gaps
    between = sorted(min(angle(result.xy[x], result.xy[i], result.xy[y])
                         for y in (c, d)) for x in (a, b))
    assert between[0] == pytest.approx(between[1], abs=3)
    assert between[0] == pytest.approx((360 - 108 - 120) / 2.0, abs=3)


@pytest.mark.parametrize("name", ["retinol", "oleic_acid", "aspirin",
                                  "tamoxifen"])
def test_chains_zigzag_at_120_degrees(laid_out, name):
    mol, result = laid_out[name]
    nb = neighbours(mol.natm, mol.bonds)
    rings = find_rings(mol.natm, nb)
    in_ring = set(i for r in rings for i in r)
    heavy = [s != "H" for s in mol.symbols]
    checked = 0
    for i in range(mol.natm):
        hn = [j for j in nb[i] if heavy[j]]
        if heavy[i] and len(hn) == 2 and i not in in_ring:
            assert angle(result.xy[hn[0]], result.xy[i],
                         result.xy[hn[1]]) == pytest.approx(120.0, abs=6)
            checked += 1
    assert checked


def procrustes_rms(mol, xy):
    """RMS of the heavy atoms, both scaled to a mean heavy bond of 1, after
    the drawing is turned, shifted and scaled onto the conformer (a flat
    drawing turned over is a rotation in 3-D)."""
    heavy = np.array([s != "H" for s in mol.symbols])
    hb = [(a - 1, b - 1) for a, b in mol.bonds
          if heavy[a - 1] and heavy[b - 1]]

    def unit(p):
        p = p / np.mean([np.linalg.norm(p[a] - p[b]) for a, b in hb])
        return p[heavy] - p[heavy].mean(axis=0)
    a = unit(mol.coords)
    b = unit(np.column_stack([xy, np.zeros(len(xy))]))
    u, _, vt = np.linalg.svd(b.T.dot(a))
    b = b.dot(u.dot(vt))
    b *= np.sum(a * b) / np.sum(b * b)
    return math.sqrt(np.mean(np.sum((a - b) ** 2, axis=1)))


@pytest.mark.parametrize("name, bound", [
    ("ibuprofen", 0.8), ("imatinib", 0.8), ("atorvastatin", 1.4)])
def test_single_bonds_are_drawn_to_the_side_the_conformer_shows(name, bound):
    # Chains and ring links keep the arrangement the conformer shows from
    # its flattest view, rather than only the nearest torsion.
    mol = molfile.read_molfile(set_file(name))
    assert procrustes_rms(mol, layout.layout(mol).xy) < bound


@pytest.mark.parametrize("name, bound", [("oleic_acid", 0.72),
                                         ("ritonavir", 0.85)])
def test_an_extended_chain_stays_extended_after_a_repair(name, bound):
    # Oleic acid's arm has a bond drawn on the wrong side at first and
    # turned over by the repairs; relaxed without the pull towards the
    # projection, the rest of the chain then curled up (its two ends drawn
    # at two thirds of their distance in the conformer).  Ritonavir's
    # backbone, turned over at such a bond, folded back on itself (ends at
    # 0.64 of their distance) where keeping the side drawn first does not.
    mol = molfile.read_molfile(set_file(name))
    heavy = np.array([s != "H" for s in mol.symbols])
    hb = [(a - 1, b - 1) for a, b in mol.bonds
          if heavy[a - 1] and heavy[b - 1]]

    def apart(p):
        p = p / np.mean([np.linalg.norm(p[a] - p[b]) for a, b in hb])
        return np.linalg.norm(p[heavy][:, None] - p[heavy][None], axis=2)
    far3, far2 = apart(mol.coords), apart(layout.layout(mol).xy)
    i, j = np.unravel_index(np.argmax(far3), far3.shape)
    assert far2[i, j] > bound * far3[i, j]


def test_a_chain_bond_drawn_as_the_projection_shows_is_not_turned():
    # Imatinib's bond from its benzamide ring to the piperazine's CH2
    # (atoms 12-13) is twisted near perpendicular in the conformer and
    # shows its ring atom and the piperazine's N cis in its projection; the
    # price on cis gives it trans terms, the first minimisation draws it
    # cis all the same.  Turning the part beyond it over there moved it
    # away from the conformer: the terms follow the drawing instead.
    mol = molfile.read_molfile(set_file("imatinib"))
    xy = layout.layout(mol).xy
    proj = layout.orient(mol.coords)[:, :2]
    assert checks._drawn_cis(proj, 10, 11, 12, 13)
    assert checks._drawn_cis(xy, 10, 11, 12, 13)


def test_a_torsion_met_on_the_wrong_side_is_turned_over(laid_out):
    # Turning the end of a chain over one bond draws that bond cis where
    # its terms say trans; minimising then meets the trans 1-4 distance
    # with strained angles, a minimum the energy alone does not leave.
    # The layout turns such a bond back.
    mol, result = laid_out["oleic_acid"]
    nb = neighbours(mol.natm, mol.bonds)
    rings = find_rings(mol.natm, nb)
    polys, bridge = polygon_rings(rings, nb)
    start = layout.orient(mol.coords) / result.unit
    res, _ = restraints.build_restraints(mol, start, nb, rings, polys, bridge)
    chain = range(10, 17)       # the arm from the double bond to the acid

    def worst(p):
        return max(abs(angle(p[i - 1], p[i], p[i + 1]) - 120) for i in chain)

    def relaxed(p):
        flat = np.zeros((mol.natm, 3))
        flat[:, :2] = p
        return minimise.minimise(flat, res, ((100.0, 300),), 300)[0][:, :2]

    xy, _ = repairs._turn_over(relaxed(result.xy / result.unit), nb, res,
                              polys, 300)
    assert not checks.wrong_sides(xy, res) and worst(xy) < 3
    b, c = 13, 14              # a chain bond near the middle
    assert (b, c) in res.torsions
    stuck = relaxed(repairs._reflect(xy, repairs._side(nb, b, c), xy[b],
                                    xy[c]))
    assert checks.wrong_sides(stuck, res) == [(b, c)]
    assert worst(stuck) > 10
    fixed, _ = repairs._turn_over(stuck, nb, res, polys, 300)
    assert not checks.wrong_sides(fixed, res)
    assert worst(fixed) < 3


@pytest.mark.parametrize("start", [
    [[0.0, 0.0], [3.0, 0.2], [1.0, 2.5]],       # stretched
    [[0.0, 0.0], [0.05, 0.01], [0.02, 0.06]],   # nearly on one point
])
def test_the_minimiser_reaches_the_triangle_of_its_targets(start):
    # Three atoms held at distances 1, 1 and 1.6: the only minimum is that
    # triangle, found from far off and from a crowded start.
    res = restraints.Restraints()
    res.heavy = [True] * 3
    for i, j, d in ((0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.6)):
        res.add(i, j, d)
    flat = np.zeros((3, 3))
    flat[:, :2] = start
    xy, _, spent = minimise.minimise(flat, res, ((100.0, 200),), 200)
    got = [np.linalg.norm(xy[i, :2] - xy[j, :2])
           for i, j in ((0, 1), (1, 2), (0, 2))]
    assert got == pytest.approx([1.0, 1.0, 1.6], abs=1e-3)
    assert np.max(np.abs(xy[:, 2])) < 1e-3
    assert spent == [(spent[0][0], True)]


def test_the_minimiser_runs_with_every_atom_let_go():
    # A repair that lets go of every atom leaves no atom held at the
    # anchor: the energy then gets no restraint list (not an empty one,
    # which the energy routine refuses) and the triangle is still found.
    res = restraints.Restraints()
    res.heavy = [True] * 3
    for i, j, d in ((0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.6)):
        res.add(i, j, d)
    res.anchor = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.5, 0.8, 0.0]])
    res.fix = 0.1
    res.free = {0, 1, 2}
    flat = np.zeros((3, 3))
    flat[:, :2] = [[0.0, 0.0], [3.0, 0.2], [1.0, 2.5]]
    xy, _, _ = minimise.minimise(flat, res, ((100.0, 200),), 200)
    got = [np.linalg.norm(xy[i, :2] - xy[j, :2])
           for i, j in ((0, 1), (1, 2), (0, 2))]
    assert got == pytest.approx([1.0, 1.0, 1.6], abs=1e-3)


def test_the_minimiser_reports_a_spent_budget():
    res = restraints.Restraints()
    res.heavy = [True] * 12
    for i in range(11):
        res.add(i, i + 1, 1.0)
    rng = np.random.RandomState(3)
    _, _, spent = minimise.minimise(rng.uniform(-5, 5, (12, 3)), res,
                                  ((100.0, 2),), 2)
    assert spent == [(2, False)]


def _two_loop_steps(fun, x, steps, m):
    """The points a textbook L-BFGS (two-loop recursion over the last m
    pairs, the minimiser's line search and first step) evaluates."""
    f, g = fun(x)
    pairs, seen = [], [x]
    for _ in range(steps):
        q = g.copy()
        alphas = []
        for s, y in reversed(pairs):
            a = s.dot(q) / s.dot(y)
            alphas.append(a)
            q -= a * y
        if pairs:
            s, y = pairs[-1]
            q *= s.dot(y) / y.dot(y)
        else:
            q /= max(1.0, np.linalg.norm(g))
        for (s, y), a in zip(pairs, reversed(alphas)):
            q += (a - y.dot(q) / s.dot(y)) * s
        slope, t = -g.dot(q), 1.0
        while True:
            xn = x - t * q
            fn, gn = fun(xn)
            seen.append(xn)
            if fn <= f + 1e-4 * t * slope:
                break
            t = max(0.1 * t, -slope * t * t / (2.0 * (fn - f - slope * t)))
        pairs = (pairs + [(xn - x, gn - g)])[-m:]
        x, f, g = xn, fn, gn
    return seen


@pytest.mark.parametrize("memory", [1, 3, 8])
def test_the_minimiser_steps_as_the_two_loop_recursion(memory):
    # The compact form keeps R^-1 up to date as pairs come and go: every
    # point it tries must be the textbook recursion's, also once the
    # memory is full and its oldest pairs are dropped (a convex function
    # off the quadratic, so that every step has its own curvature).
    rng = np.random.RandomState(5)
    a = rng.normal(size=(12, 12))
    a = a.dot(a.T) + 12 * np.eye(12)

    def fun(x):
        return (0.5 * x.dot(a).dot(x) + np.sum(x ** 4),
                a.dot(x) + 4 * x ** 3)
    tried = []

    def recorded(x):
        tried.append(x.copy())
        return fun(x)
    x0 = rng.normal(size=12)
    _, nit, _ = minimise.lbfgs(recorded, x0, 14, gtol=1e-14, ftol=0.0,
                               memory=memory)
    assert nit == 14
    want = _two_loop_steps(fun, x0, 14, memory)
    assert len(tried) == len(want)
    assert np.allclose(tried, want, rtol=1e-8, atol=1e-10)


@pytest.mark.parametrize("xtol", [1e-2, 1e-3, 1e-4])
def test_the_minimiser_stops_at_the_precision_asked(xtol):
    # With xtol it stops once its next step would move no coordinate by
    # more than that: the point is then that close to the minimum (a
    # well-conditioned convex function), and reached in fewer steps than
    # the gradient test needs.
    rng = np.random.RandomState(7)
    a = rng.normal(size=(12, 12))
    a = a.dot(a.T) / 12 + np.eye(12)

    def fun(x):
        return (0.5 * x.dot(a).dot(x) + np.sum(x ** 4),
                a.dot(x) + 4 * x ** 3)
    x0 = 3 * rng.normal(size=12)
    best, full, done = minimise.lbfgs(fun, x0, 500, gtol=1e-12, ftol=0.0)
    assert done
    got, nit, done = minimise.lbfgs(fun, x0, 500, gtol=1e-12, ftol=0.0,
                                    xtol=xtol)
    assert done and nit < full
    assert np.max(np.abs(got - best)) < 10 * xtol


def test_the_precision_stop_waits_for_a_small_step():
    # A first step along a stiff axis leaves a pair whose scale is that
    # axis's (1e-6): the next step, along the soft axis, is predicted tiny
    # though the gradient there is 1.  The stop needs the step just taken
    # to have been small too, so it goes on to the minimum.
    stiff = np.array([1e6, 1.0])

    def fun(x):
        return 0.5 * float(np.sum(stiff * x * x)), stiff * x
    got, nit, done = minimise.lbfgs(fun, np.array([1.0, 1.0]), 100,
                                    gtol=1e-8, ftol=0.0, xtol=1e-4)
    assert done and nit > 1
    assert np.max(np.abs(got)) < 1e-3


def test_a_ring_atom_pressed_inwards_is_turned_back(laid_out):
    mol, result = laid_out["spiro_decane"]
    nb = neighbours(mol.natm, mol.bonds)
    rings = find_rings(mol.natm, nb)
    polys, bridge = polygon_rings(rings, nb)
    start = layout.orient(mol.coords) / result.unit
    res, _ = restraints.build_restraints(mol, start, nb, rings, polys, bridge)
    ring = [r for r in polys if len(r) == 6][0]
    k = [m for m in range(6) if len(nb[ring[m]]) == 2][0]
    xy = result.xy / result.unit
    inward = repairs._reflect(xy, [ring[k]], xy[ring[k - 1]],
                             xy[ring[(k + 1) % 6]])
    assert checks.inverted_ring_atoms(inward, polys) == [(ring, k)]
    fixed, _ = repairs._turn_over(inward, nb, res, polys, 300)
    assert not checks.inverted_ring_atoms(fixed, polys)
    inner = [angle(fixed[ring[m - 1]], fixed[ring[m]], fixed[ring[(m + 1) % 6]])
             for m in range(6)]
    assert np.std(inner) < 1 and np.mean(inner) == pytest.approx(120, abs=1)


def test_a_fused_ring_drawn_over_its_neighbour_is_put_back(laid_out):
    # Testosterone's ring D turned over its bond to ring C lies on ring C:
    # each ring keeps its own chords, so minimising alone leaves bonds
    # crossed and an atom inside ring C; put back on its polygon beyond the
    # shared bond, with what hangs from it, it lies clear.
    mol, result = laid_out["testosterone"]
    nb = neighbours(mol.natm, mol.bonds)
    rings = find_rings(mol.natm, nb)
    polys, bridge = polygon_rings(rings, nb)
    start = layout.orient(mol.coords) / result.unit
    res, order_of = restraints.build_restraints(mol, start, nb, rings, polys,
                                                bridge)
    bond_pairs = sorted(order_of)
    xy = result.xy / result.unit
    assert not repairs.folded_rings(xy, polys)
    five = [r for r in polys if len(r) == 5][0]
    (_, _, i), = [f for f in repairs._fused_pairs(polys) if f[0] is five]
    n = len(five)
    arc = repairs._arc_side(nb, five, (i + 1) % n, (i - 1) % n)
    folded = repairs._reflect(xy, arc, xy[five[i]], xy[five[(i + 1) % n]])
    assert five in [f[0] for f in repairs.folded_rings(folded, polys)]
    flat = np.zeros((mol.natm, 3))
    flat[:, :2] = folded
    stuck = minimise.minimise(flat, res, ((100.0, 300),), 300)[0][:, :2]
    assert checks.crossings(stuck, bond_pairs)
    fixed, _ = repairs._unfold(folded, nb, res, polys, bond_pairs,
                               set(res.target), rings, 300)
    assert not checks.crossings(fixed, bond_pairs)
    assert checks.atoms_in_rings(fixed, rings) == 0
    assert not repairs.folded_rings(fixed, polys)


def test_a_cardenolide_glycoside_keeps_its_c_and_d_rings_apart():
    # From this conformer the first minimisation draws ring D half over
    # ring C (two crossings, an atom inside ring C)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        "fused_fold.sdf")
    _, first, lines = next(iter(molfile.sd_records(path)))
    mol = molfile.parse_molfile(lines, path, first)
    result = layout.layout(mol)
    nb = neighbours(mol.natm, mol.bonds)
    assert not result.crossings and not result.clashes
    assert checks.atoms_in_rings(result.xy, find_rings(mol.natm, nb)) == 0


@pytest.mark.parametrize("name", ["retinol", "tamoxifen", "oleic_acid",
                                  "maleic_acid"])
def test_double_bonds_keep_their_3d_cis_trans(laid_out, name):
    mol, result = laid_out[name]
    nb = neighbours(mol.natm, mol.bonds)
    rings = find_rings(mol.natm, nb)
    ring_bonds = set()
    for r in rings:
        for k in range(len(r)):
            ring_bonds.add(frozenset((r[k - 1], r[k])))
    xy = result.xy
    seen = 0
    for (b, c), order in zip(mol.bonds - 1, mol.orders):
        if order != 2 or frozenset((b, c)) in ring_bonds:
            continue
        for a in nb[b]:
            for d in nb[c]:
                if a == c or d == b or mol.symbols[a] == "O" or \
                        mol.symbols[d] == "O":
                    continue
                cis3 = abs(dihedral(*mol.coords[[a, b, c, d]])) < 90
                e = xy[c] - xy[b]
                sa = e[0] * (xy[a] - xy[b])[1] - e[1] * (xy[a] - xy[b])[0]
                sd = e[0] * (xy[d] - xy[b])[1] - e[1] * (xy[d] - xy[b])[0]
                assert (sa * sd > 0) == cis3, (a + 1, b + 1, c + 1, d + 1)
                seen += 1
    assert seen


@pytest.mark.parametrize("name", NAMES)
def test_no_clashes(laid_out, name):
    mol, result = laid_out[name]
    xy = result.xy
    mean = np.mean(np.linalg.norm(xy[mol.bonds[:, 0] - 1] -
                                  xy[mol.bonds[:, 1] - 1], axis=1))
    dist = np.linalg.norm(xy[:, None] - xy[None], axis=2)
    apart = bond_separation(mol) > 1
    assert not np.any(apart & (dist < 0.5 * mean))


@pytest.mark.parametrize("name", ["diclofenac_sodium", "calcium_lactate"])
def test_fragments_are_drawn_beside_their_partner(laid_out, name):
    mol, result = laid_out[name]
    xy = result.xy
    mean = np.mean(np.linalg.norm(xy[mol.bonds[:, 0] - 1] -
                                  xy[mol.bonds[:, 1] - 1], axis=1))
    sep = bond_separation(mol)
    parts = []
    for i in range(mol.natm):
        if not any(i in p for p in parts):
            parts.append(set(np.nonzero(np.isfinite(sep[i]))[0]))
    assert len(parts) >= 2
    for part in parts:
        inside = sorted(part)
        outside = [i for i in range(mol.natm) if i not in part]
        gap = np.min(np.linalg.norm(xy[inside][:, None] - xy[outside][None],
                                    axis=2))
        assert gap < 2 * mean
        assert gap > 0.5 * mean


def test_layout_starts_from_the_conformer(laid_out):
    # A flat molecule laid out stays its own projection: the drawing of
    # caffeine matches its 3-D heavy atoms to a fraction of a bond.
    mol, result = laid_out["caffeine"]
    heavy = [i for i, s in enumerate(mol.symbols) if s != "H"]
    a = mol.coords[heavy] - mol.coords[heavy].mean(axis=0)
    b = np.zeros_like(a)
    b[:, :2] = result.xy[heavy] - result.xy[heavy].mean(axis=0)
    u, _, vt = np.linalg.svd(b.T.dot(a))
    rms = np.sqrt(np.mean(np.sum((b.dot(u.dot(vt)) - a) ** 2, axis=1)))
    assert rms < 0.3


def test_rings_of_bridged_and_fused_systems():
    cases = {"cubane": [4] * 5, "adamantane": [6] * 3,
             "pyrene": [6] * 4, "azulene": [5, 7],
             "alpha_cyclodextrin": [6] * 6 + [30]}
    for name, sizes in cases.items():
        mol = molfile.read_molfile(set_file(name))
        nb = neighbours(mol.natm, mol.bonds)
        rings = find_rings(mol.natm, nb)
        assert sorted(len(r) for r in rings) == sorted(sizes), name
        for r in rings:      # each in walking order
            assert all(r[k - 1] in nb[r[k]] for k in range(len(r)))


def crossing_heavy_bonds(mol, xy):
    def side(a, b, c):
        return np.sign((b[0] - a[0]) * (c[1] - a[1]) -
                       (b[1] - a[1]) * (c[0] - a[0]))
    heavy = [s != "H" for s in mol.symbols]
    hb = [(a - 1, b - 1) for a, b in mol.bonds
          if heavy[a - 1] and heavy[b - 1]]
    out = []
    for k, (a, b) in enumerate(hb):
        for c, d in hb[k + 1:]:
            if len({a, b, c, d}) == 4 and \
                    side(xy[a], xy[b], xy[c]) * side(xy[a], xy[b], xy[d]) < 0 \
                    and side(xy[c], xy[d], xy[a]) * \
                    side(xy[c], xy[d], xy[b]) < 0:
                out.append(((a, b), (c, d)))
    return out


@pytest.mark.parametrize("name", ["quinine", "artemisinin"])
def test_a_bridge_is_drawn_inside_without_crossing(name):
    # Of the three paths between the bridgeheads the bare one is drawn
    # inside the outer ring, on the line between them: a substituted one
    # would have to cross the ring to reach its substituent.
    mol = molfile.read_molfile(set_file(name))
    result = layout.layout(mol)
    assert crossing_heavy_bonds(mol, result.xy) == []
    nb = neighbours(mol.natm, mol.bonds)
    polys, bridge = polygon_rings(find_rings(mol.natm, nb), nb)
    assert bridge and all(mol.symbols[j] == "H" for i in bridge
                          for j in nb[i] if j not in bridge and
                          not any(j in p for p in polys))


def test_coincident_atoms_are_refused(tmp_path):
    # within one fragment (a fragment on another is moved beside it)
    path = str(tmp_path / "same.mol")
    molfile.write_molfile(path, molfile.Molecule(
        "same", ["C", "O", "C"], [[0, 0, 0], [1.2, 0, 0], [0, 0, 0]],
        [(1, 2), (2, 3)], [1, 1]))
    with pytest.raises(molfile.MolfileError) as info:
        single.run(path, str(tmp_path / "same.png"), log=lambda line: None)
    assert "atoms 1 and 3 are at the same position" in str(info.value)


@pytest.mark.parametrize("symbols,coords,bonds", [
    (["Xe"], [[0.0, 0.0, 1.0]], []),
    (["Ne", "Ne"], [[0.0, 0.0, 0.0], [1.0, 2.0, 3.0]], []),
    (["O", "H", "H"], [[0.0, 0.0, 0.0], [0.96, 0.0, 0.3], [-0.24, 0.93, -0.3]],
     [(1, 2), (1, 3)]),
])
def test_small_and_bondless_molecules(tmp_path, symbols, coords, bonds):
    path = str(tmp_path / "small.mol")
    molfile.write_molfile(path, molfile.Molecule(
        "small", symbols, coords, bonds, [1] * len(bonds)))
    result = single.run(path, str(tmp_path / "small.png"),
                        log=lambda line: None)
    assert np.all(np.isfinite(result["xy"]))
    assert os.path.getsize(result["out"]) > 0
    if bonds:
        assert angle(*result["xy"][[1, 0, 2]]) == pytest.approx(120, abs=3)


# --- labels --------------------------------------------------------------------

def test_implicit_hydrogens_and_charges():
    mol = molfile.read_molfile(set_file("diclofenac_sodium"))
    h = drawing.implicit_hydrogens(mol)
    count = dict((s, []) for s in set(mol.symbols))
    for i, s in enumerate(mol.symbols):
        count[s].append((int(h[i]), int(mol.formal_charges[i])))
    assert sorted(count["O"]) == [(0, -1), (0, 0)]      # O- and C=O
    assert count["N"] == [(1, 0)]                       # NH
    assert count["Na"] == [(0, 1)]
    assert sorted(count["C"]).count((0, 0)) == 6        # substituted C
    metformin = molfile.read_molfile(set_file("metformin_hydrochloride"))
    h = drawing.implicit_hydrogens(metformin)
    plus = [i for i in range(metformin.natm)
            if metformin.formal_charges[i] > 0]
    assert [int(h[i]) for i in plus] == [2]             # =NH2+
    # explicit hydrogens: nothing implicit
    assert not drawing.implicit_hydrogens(
        molfile.read_molfile(set_file("aspirin"))).any()


@pytest.mark.parametrize("charge, carbons, hydrogens", [
    (0, 2, 1),          # a borane R2BH
    (-1, 3, 1),         # a borohydride R3BH-, carbon's four bonds
    (-1, 2, 2),
    (1, 1, 1),          # a borinium R-BH+
])
def test_boron_hydrogens_follow_its_charge(charge, carbons, hydrogens):
    # the drawing's labels and the stereo centres count them alike
    class Mol(object):
        natm = carbons + 1
        symbols = ["B"] + ["C"] * carbons
        bonds = np.array([(1, k + 2) for k in range(carbons)])
        orders = np.ones(carbons, dtype=int)
        formal_charges = np.array([charge] + [0] * carbons)
    assert drawing.implicit_hydrogens(Mol)[0] == hydrogens
    assert stereo.Graph.of(Mol).hydrogens[0] == hydrogens


@pytest.mark.parametrize("args,parts", [
    (("O", 1, 0, False), [("O", "main"), ("H", "main")]),
    (("N", 3, 1, True), [("H", "main"), ("3", "sub"), ("N", "main"),
                         ("+", "sup")]),
    (("O", 0, -1, False), [("O", "main"), ("-", "sup")]),
    (("Ca", 0, 2, False), [("Ca", "main"), ("2+", "sup")]),
])
def test_label_parts(args, parts):
    assert drawing.label_parts(*args) == parts


# --- one record from the command line ----------------------------------------

@pytest.fixture(scope="module")
def shipped(tmp_path_factory):
    out = str(tmp_path_factory.mktemp("demo").joinpath("depict.png"))
    lines = []
    result = single.run(SHIPPED, out, log=lines.append)
    return result, lines


def test_shipped_molecule_is_drug_sized_ringed_and_three_dimensional():
    mol = molfile.read_molfile(SHIPPED)
    assert 20 <= mol.natm <= 60
    assert mol.nbnd - mol.natm + 1 >= 2
    thickness = np.linalg.svd(mol.coords - mol.coords.mean(axis=0),
                              compute_uv=False)[2] / np.sqrt(mol.natm)
    assert thickness > 0.5
    assert mol.charges is not None and abs(mol.charges.sum()) < 1e-3


def test_generator_writes_the_shipped_molecule(tmp_path):
    out = str(tmp_path / "molecule.mol")
    assert _load_example("make_molecule").main(["--out", out]) == 0
    made, shipped = molfile.read_molfile(out), molfile.read_molfile(SHIPPED)
    assert made.symbols == shipped.symbols
    assert np.array_equal(made.bonds, shipped.bonds)
    assert np.allclose(made.coords, shipped.coords, atol=2e-4)
    assert np.allclose(made.charges, shipped.charges, atol=2e-4)


def test_report_and_moved_atoms(shipped):
    result, lines = shipped
    text = "\n".join(lines)
    for word in ("stage 1/%d" % len(layout.STAGES),
                 "rings: 2 (2 drawn as regular polygons)",
                 "clashes", "dist_cc", "hb energy",
                 "partial charges from the file", "wrote"):
        assert word in text
    mol = result["molecule"]
    start = layout.orient(mol.coords)
    start[:, :2] -= start[:, :2].mean(axis=0)
    start[:, 2] = 0
    flat = np.zeros_like(start)
    flat[:, :2] = result["xy"]
    moved = np.linalg.norm(start - flat, axis=1)
    assert result["rmsd"] == pytest.approx(np.sqrt(np.mean(moved ** 2)))
    atoms, dists = zip(*result["moved"])
    assert np.allclose(dists, moved[np.array(atoms) - 1])


def test_picked_atom_is_ringed_and_its_label_stays_readable(shipped):
    result, lines = shipped
    mol = result["molecule"]
    img = Image.open(result["out"]).convert("RGB")
    assert img.size == tuple(result["size"])
    raster = result["raster"]
    assert np.all((raster > 0) & (raster < result["size"]))
    x, y = result["pick_at"]
    assert 0 <= x < img.size[0] and 0 <= y < img.size[1]
    picked = result["picked"]
    assert picked > 0 and mol.symbols[picked - 1] not in ("C", "H")
    assert np.all(np.abs(raster[picked - 1] - [x, y]) < 5)
    cx, cy = raster[picked - 1]

    def redness(p):
        return p[0] - max(p[1], p[2])

    ring = [max(redness(img.getpixel((int(round(cx + r * np.cos(t))),
                                      int(round(cy + r * np.sin(t))))))
                for r in 0.42 * drawing.BOND_PX + np.array([-1, 0, 1]))
            for t in np.linspace(0, 2 * np.pi, 36, endpoint=False)]
    assert sum(1 for v in ring if v > 80) >= 30
    # the label (blue N) is drawn over the marks, not hidden by red
    box = [img.getpixel((int(cx) + dx, int(cy) + dy))
           for dx in range(-5, 6) for dy in range(-6, 7)]
    assert any(p[2] > 150 and p[0] < 120 for p in box)
    assert any("atom %d (" % picked in line for line in lines)


def test_pick_finds_the_atom_drawn_on_top(shipped):
    result, _ = shipped
    mol = result["molecule"]
    raster = result["raster"] + 0.0
    raster[1] = raster[0] + [2.0, -3.0]      # atom 2 drawn over atom 1's spot
    order = single.drawing_order(mol.symbols)
    rank = dict((atom, k) for k, atom in enumerate(order))
    for i in range(mol.natm):
        x, y = raster[i] + [1.5, 1.5]
        near = [j for j in range(mol.natm)
                if abs(raster[j, 0] - x) < 5 and abs(raster[j, 1] - y) < 5]
        top = max(near, key=lambda j: rank[j])
        assert single.pick(x, y, raster, order) == top + 1
    assert single.pick(-50.0, -50.0, raster, order) == -1


def test_pick_outside_the_picture_is_reported(tmp_path):
    lines = []
    result = single.run(set_file("paracetamol"), str(tmp_path / "p.png"),
                        pick_at=(5000.0, 5000.0), log=lines.append)
    assert result["picked"] == -1
    assert any("outside the %d x %d picture" % tuple(result["size"]) in line
               for line in lines)


def test_title_fits_a_small_molecule(tmp_path):
    path = str(tmp_path / "argon.mol")
    molfile.write_molfile(path, molfile.Molecule("argon", ["Ar"],
                                                 [[0, 0, 0]], [], []))
    result = single.run(path, str(tmp_path / "argon.png"),
                        log=lambda line: None)
    img = Image.open(result["out"]).convert("L")
    title = np.asarray(img)[4:22]           # the title band
    dark = np.nonzero(title.min(axis=0) < 128)[0]
    assert dark.size and dark.max() < img.size[0] - 5   # not cut at the edge


def test_svg_output(tmp_path):
    out = str(tmp_path / "d.svg")
    result = single.run(set_file("diclofenac_sodium"), out,
                        log=lambda line: None)
    doc = xml.dom.minidom.parse(result["out"])
    texts = "".join(t.toxml() for t in doc.getElementsByTagName("text"))
    for piece in (">Na<", ">+<", ">-<", ">Cl<", ">H<"):
        assert piece in texts
    assert len(doc.getElementsByTagName("line")) >= 20


@pytest.mark.parametrize("argv,message,code", [
    (["--maxiter", "0"], "--maxiter: must be at least 1, got 0", 2),
    (["--maxiter", "-5"], "--maxiter: must be at least 1, got -5", 2),
    (["-j", "0"], "-j/--jobs: must be at least 1", 2),
    (["--out", "{tmp}/x.gif"], "must end in .png or .svg", 2),
    (["--out", "{tmp}/x.jpg/"], None, 0),      # a folder of that name
    (["{tmp}/xx.mol"], "'Xx' in columns 32-34 is not an element symbol", 1),
    (["{tmp}/missing.mol"], "No such file", 2),
])
def test_command_line_refuses_bad_input(tmp_path, capsys, argv, message,
                                        code):
    lines = io.open(SHIPPED).read().split("\n")
    lines[8] = lines[8].replace(" C  ", " Xx ", 1)
    (tmp_path / "xx.mol").write_text("\n".join(lines))
    argv = [a.format(tmp=tmp_path) for a in argv]
    if not argv[0].endswith(".mol"):
        argv = [SHIPPED] + argv
    with pytest.raises(SystemExit) if "must be at least" in (message or "") \
            else _nothing():
        assert cli.main(argv + ["--quiet", "--out", str(tmp_path / "x.png")]
                        if "--out" not in argv else argv + ["--quiet"]) == code
    err = capsys.readouterr().err
    assert message is None or message in err
    assert "Traceback" not in err
    assert os.path.exists(str(tmp_path / "x.jpg")) == (code == 0)


class _nothing(object):
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def test_command_line_single_record(tmp_path, capsys):
    out = str(tmp_path / "cli.png")
    assert cli.main([SHIPPED, "--out", out, "--quiet"]) == 0
    printed = capsys.readouterr().out
    assert "wrote %s" % out in printed
    assert "stage" not in printed                 # --quiet drops them
    assert os.path.getsize(out) > 0


# --- many records ----------------------------------------------------------------

BAD_RECORD = ("broken\n\n\n  2  1  0  0  0  0  0  0  0  0999 V2000\n"
              "    0.0000    0.0000    0.0000 C   0  0\n"
              "    1.5000    0.0000    0.0000 C   0  0\n"
              "  1  3  1  0\nM  END\n$$$$\n")


@pytest.fixture()
def library(tmp_path):
    names = ["aspirin", "caffeine", "diclofenac_sodium"]
    text = [io.open(set_file(n)).read() for n in names]
    path = tmp_path / "lib.sdf"
    path.write_text(text[0] + BAD_RECORD + text[1] + text[2])
    return str(path), names


def test_batch_reports_failures_and_keeps_order(library, tmp_path, capsys):
    path, names = library
    sdf = str(tmp_path / "out.sdf")
    code = cli.main([path, "--out", str(tmp_path / "pics"), "--sdf-out",
                        sdf, "-j", "2"])
    captured = capsys.readouterr()
    assert code == 1
    assert "record 2 (broken): lib.sdf line" in captured.err
    assert "atom number 3 is outside 1-2" in captured.err
    assert "4 records: 3 laid out, 1 failed (record 2)" in captured.out
    assert "3/4" not in captured.out             # the bar is on stderr
    assert sorted(os.listdir(str(tmp_path / "pics"))) == [
        "0001_aspirin.png", "0003_caffeine.png", "0004_diclofenac_sodium.png"]
    records = molfile.sd_records(sdf)
    assert [r[2][0].strip() for r in records] == names
    for (_, _, lines), name in zip(records, names):
        mol = molfile.parse_molfile(lines)
        original = molfile.read_molfile(set_file(name))
        assert mol.symbols == original.symbols
        assert np.array_equal(mol.bonds, original.bonds)
        assert np.array_equal(mol.formal_charges, original.formal_charges)
        assert np.allclose(mol.charges, original.charges)
        assert np.all(mol.coords[:, 2] == 0)
        assert lines[1][20:22] == "2D"
        assert "> <SMILES>" in lines


def test_batch_gives_the_same_layouts_on_any_number_of_processes(
        library, tmp_path):
    path, _ = library
    outs = []
    for jobs in ("1", "3"):
        sdf = str(tmp_path / ("j%s.sdf" % jobs))
        assert cli.main([path, "--sdf-out", sdf, "-j", jobs,
                            "--quiet"]) == 1
        outs.append(io.open(sdf).read())
    assert outs[0] == outs[1]


def test_pattern_names_pictures(library, tmp_path, capsys):
    path, _ = library
    assert cli.main([path, "--out", str(tmp_path / "m{n}_{name}.svg"),
                        "--quiet"]) == 1
    assert sorted(p.name for p in tmp_path.glob("m*.svg")) == [
        "m1_aspirin.svg", "m3_caffeine.svg", "m4_diclofenac_sodium.svg"]


# --- the molfile reader ------------------------------------------------------

def shipped_lines():
    with open(SHIPPED) as handle:
        return handle.read().split("\n")


def replace_line(number, text):
    def edit(lines):
        lines[number - 1] = text
        return lines
    return edit


def edit_line(number, old, new):
    def edit(lines):
        assert old in lines[number - 1]
        lines[number - 1] = lines[number - 1].replace(old, new, 1)
        return lines
    return edit


def truncate(count):
    return lambda lines: lines[:count]


def drop_matching(prefix):
    return lambda lines: [line for line in lines if not line.startswith(prefix)]


# Line numbers of the shipped file: 4 counts, 5-40 atoms, 41-77 bonds.
MALFORMED = [
    (edit_line(7, "-0.2136", "-0.2x36"),
     "line 7: atom 3: x coordinate '-0.2x36' is not a number"),
    (replace_line(6, "    1.0000    2.0000"), "line 6: atom 2: an atom line"),
    (edit_line(9, " C ", " 7 "), "line 9: atom 5: '7' in columns 32-34"),
    (edit_line(9, " C  ", " Xx "), "line 9: atom 5: 'Xx' in columns 32-34 "
                                   "is not an element symbol"),
    (edit_line(4, " 36", " x6"), "line 4: atom count 'x6' is not an integer"),
    (edit_line(4, "V2000", "V3000"), "a V3000 record needs a COUNTS line"),
    (edit_line(4, "V2000", "V2001"), "line 4: unknown molfile version"),
    (edit_line(41, "  1  2", " 99  2"),
     "line 41: bond 1: atom number 99 is outside 1-36"),
    (edit_line(42, "  2  3", "  2  2"), "line 42: bond 2: bond from atom 2"),
    (edit_line(43, "  3  4  1", "  3  4  9"),
     "line 43: bond 3: bond type 9 is outside 1-8"),
    (edit_line(44, "  4  5", "  2  1"), "line 44: bond 4: atoms 2 and 1 are "
                                        "already bonded on line 41"),
    (replace_line(45, "  5"), "line 45: bond 5: a bond line needs"),
    (truncate(60), "announces 36 atoms and 37 bonds, but the record ends "
                   "after line 60"),
    (drop_matching("M  END"), "no 'M  END' line"),
    (edit_line(82, "0.0280", "0.02x0"), "line 82: partial charge '0.02x0'"),
    (edit_line(80, "35", "37"), "line 80: 37 partial charges for 36 atoms"),
    (edit_line(81, "1 -0.3640", "1 -0.3640 7"),
     "line 81: expected an atom number and a charge"),
    (truncate(3), "too short for a molfile"),
]


@pytest.mark.parametrize("edit,message", MALFORMED)
def test_reader_refuses_malformed_file_naming_the_line(tmp_path, edit,
                                                       message):
    path = tmp_path / "broken.mol"
    path.write_text("\n".join(edit(shipped_lines())))
    with pytest.raises(molfile.MolfileError) as info:
        molfile.read_molfile(str(path))
    assert str(info.value).startswith("broken.mol")
    assert message in str(info.value)


def test_reader_reads_partial_charges_and_formal_charges(tmp_path):
    mol = molfile.read_molfile(SHIPPED)
    mol.formal_charges = np.zeros(mol.natm, dtype=np.int32)
    mol.formal_charges[0] = 1                    # the protonated amine
    path = str(tmp_path / "charged.mol")
    molfile.write_molfile(path, mol)
    back = molfile.read_molfile(path)
    assert back.formal_charges[0] == 1 and not back.formal_charges[1:].any()
    assert np.allclose(back.charges, mol.charges)
    assert back.charges[8] == 0.0 and "\n9 " not in open(path).read()


def test_sd_records_number_lines_of_the_file(library):
    path, _ = library
    records = molfile.sd_records(path)
    assert [r[0] for r in records] == [1, 2, 3, 4]
    text = io.open(path).read().split("\n")
    for number, first, lines in records:
        assert text[first - 1] == lines[0]
    with pytest.raises(molfile.MolfileError) as info:
        molfile.parse_molfile(records[1][2], "lib.sdf", records[1][1])
    assert "lib.sdf line %d: bond 1" % (records[1][1] + 6) in str(info.value)


def test_command_line_reports_a_malformed_file(tmp_path, capsys):
    path = tmp_path / "broken.mol"
    path.write_text("\n".join(edit_line(7, "-0.2136", "-0.2x36")(
        shipped_lines())))
    # a failed record, alone as among others: status 1
    assert cli.main([str(path), "--out", str(tmp_path / "x.png")]) == 1
    err = capsys.readouterr().err
    assert "record 1 (methylphenidate): broken.mol line 7: atom 3" in err
    assert not (tmp_path / "x.png").exists()
