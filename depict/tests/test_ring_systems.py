"""Bridged and caged ring systems, drawn from templates of their own, and
the restraints that hold them (each pair listed once).  Molecules from examples/molecules and from the benchmark's
tuning set (bench/molecules/tuning)."""

import math
import os

import numpy as np
import pytest

from ploxen_depict import checks, layout, molfile, restraints, ring_systems
from ploxen_depict.rings import neighbours, rings as find_rings

ROOT = os.path.abspath(os.path.join(os.path.dirname(
    os.path.abspath(__file__)), "..", ".."))
WHERE = [os.path.join(ROOT, "examples", "molecules"),
         os.path.join(ROOT, "bench", "molecules", "tuning")]


def read(name):
    for folder in WHERE:
        path = os.path.join(folder, name + ".mol")
        if os.path.exists(path):
            return molfile.read_molfile(path)
    raise LookupError(name)


def heavy_bonds(mol):
    heavy = [s != "H" for s in mol.symbols]
    return [(a - 1, b - 1) for a, b in mol.bonds
            if heavy[a - 1] and heavy[b - 1]]


def crossings(xy, bonds):
    return ring_systems.crossing_count(np.asarray(xy), bonds)


def straight_atoms(mol, xy):
    """Heavy atoms with two heavy neighbours (none of them on a double or
    triple bond) drawn at more than 170 degrees."""
    nb = neighbours(mol.natm, mol.bonds)
    order = dict(((min(a, b) - 1, max(a, b) - 1), o)
                 for (a, b), o in zip(mol.bonds, mol.orders))
    out = []
    for i in range(mol.natm):
        hn = [j for j in nb[i] if mol.symbols[j] != "H"]
        if mol.symbols[i] == "H" or len(hn) != 2 or any(
                order[(min(i, j), max(i, j))] > 1 for j in nb[i]):
            continue
        u, v = xy[hn[0]] - xy[i], xy[hn[1]] - xy[i]
        c = u.dot(v) / np.linalg.norm(u) / np.linalg.norm(v)
        if math.degrees(math.acos(max(-1.0, min(1.0, c)))) > 170:
            out.append(i)
    return out


@pytest.mark.parametrize("name", ["camphor", "strychnine", "tropinone"])
def test_every_pair_is_listed_once(name):
    mol = read(name)
    result = layout.layout(mol)
    assert result.restraints > 0
    nb = neighbours(mol.natm, mol.bonds)
    ring_list = find_rings(mol.natm, nb)
    start = layout.orient(mol.coords) / 1.5
    templates = [t for g in ring_systems.systems(ring_list, 8)
                 for t in [ring_systems.template(ring_list, g, nb,
                                                 start[:, :2])] if t]
    assert templates
    res, _ = restraints.build_restraints(mol, start, nb, ring_list, [],
                                         (), templates)
    ib, jb, _, n = res.arrays()
    pairs = list(zip(ib.tolist(), jb.tolist()))
    assert len(set(pairs)) == n == len(res.target)
    assert not set(res.target) & set(res.held)


@pytest.mark.parametrize("name, templated", [
    ("testosterone", False), ("pyrene", False), ("spiro_decane", False),
    ("azulene", False), ("camphor", True), ("adamantane", True),
    ("strychnine", True), ("bicyclooctane", True), ("paclitaxel", True)])
def test_templates_for_systems_whose_rings_cannot_all_be_regular(
        name, templated):
    mol = read(name)
    nb = neighbours(mol.natm, mol.bonds)
    ring_list = find_rings(mol.natm, nb)
    proj = layout.orient(mol.coords)[:, :2] / 1.5
    made = [ring_systems.template(ring_list, g, nb, proj)
            for g in ring_systems.systems(ring_list, 8)]
    made = [t for t in made if t is not None]
    assert bool(made) == templated
    for t in made:
        atoms = sorted(t)
        index = dict((a, k) for k, a in enumerate(atoms))
        bonds = sorted(set((index[min(a, b)], index[max(a, b)])
                           for a in atoms for b in nb[a] if b in t))
        xy = np.array([t[a] for a in atoms])
        assert crossings(xy, bonds) == 0
        lengths = [np.linalg.norm(xy[i] - xy[j]) for i, j in bonds]
        assert 0.5 < min(lengths) and max(lengths) < 1.8


@pytest.mark.parametrize("name", ["tricyclodecane", "amantadine",
                                  "paclitaxel", "tropinone", "cyclosporin",
                                  "alpha_cyclodextrin"])
def test_ring_systems_are_drawn_without_crossing_bonds(name):
    # bridged systems from their templates; a macrocycle (cyclosporin)
    # started from a convex crown with its side chains outside, one made
    # of small rings (a cyclodextrin) with those rings turned outwards
    mol = read(name)
    xy = layout.layout(mol).xy
    assert crossings(xy, heavy_bonds(mol)) == 0


@pytest.mark.parametrize("name", ["bicyclooctane", "norbornane",
                                  "strychnine", "amantadine", "memantine",
                                  "ethanoanthracene"])
def test_bridges_are_bent(name):
    # a bridge drawn on the line between its bridgeheads reads as one
    # long bond through the ring (the arms of an adamantane drawn flat)
    mol = read(name)
    xy = layout.layout(mol).xy
    assert straight_atoms(mol, xy) == []


def atoms_inside_rings(mol, xy):
    """Heavy atoms drawn inside a five- or six-ring they are not part of."""
    nb = neighbours(mol.natm, mol.bonds)
    out = []
    for ring in find_rings(mol.natm, nb):
        if len(ring) in (5, 6):
            poly = [tuple(xy[a]) for a in ring]
            out += [a for a in range(mol.natm) if a not in ring and
                    mol.symbols[a] != "H" and checks._inside(xy[a], poly)]
    return out


@pytest.mark.parametrize("name", ["bicyclooctane", "amantadine",
                                  "paclitaxel"])
def test_bridged_systems_keep_their_atoms_out_of_their_rings(name):
    # a bicycle's middle bridge inside the cycle of the other two (not a
    # ring of the drawing), its substituents kept off the system's atoms:
    # no heavy atom inside a small ring and nothing crossing
    mol = read(name)
    xy = layout.layout(mol).xy
    assert atoms_inside_rings(mol, xy) == []
    assert crossings(xy, heavy_bonds(mol)) == 0


def spearman(a, b):
    ra = np.argsort(np.argsort(a)).astype(float)
    rb = np.argsort(np.argsort(b)).astype(float)
    return float(np.corrcoef(ra, rb)[0, 1])


@pytest.mark.parametrize("name", ["cyclo_hexaglycine", "cyclodecane",
                                  "cyclotetradecane"])
def test_a_macrocycle_drawn_clean_from_the_conformer_keeps_its_bends(name):
    # a convex crown start would draw the ring round, whatever the
    # conformer's folds: pair distances ranked unlike the conformer's
    mol = read(name)
    result = layout.layout(mol)
    assert not result.crossings and not result.clashes
    heavy = [i for i in range(mol.natm) if mol.symbols[i] != "H"]
    iu = np.triu_indices(len(heavy), 1)
    d2 = np.linalg.norm(result.xy[heavy][:, None] - result.xy[heavy][None],
                        axis=2)[iu]
    d3 = np.linalg.norm(mol.coords[heavy][:, None] -
                        mol.coords[heavy][None], axis=2)[iu]
    assert spearman(d2, d3) > 0.945



def test_a_side_chain_crossing_its_macrocycle_swings_clear():
    # cyclosporin's drawing from the conformer has a side chain across the
    # ring that no turn about a chain bond mends (each turn moves it along
    # the ring); swung about its ring atom into the gap outside it, the
    # drawing is clean without falling back to the crown, which loses the
    # conformer's folds
    mol = read("cyclosporin")
    result = layout.layout(mol)
    assert not result.crossings and not result.clashes
    heavy = [i for i in range(mol.natm) if mol.symbols[i] != "H"]
    iu = np.triu_indices(len(heavy), 1)
    d2 = np.linalg.norm(result.xy[heavy][:, None] - result.xy[heavy][None],
                        axis=2)[iu]
    d3 = np.linalg.norm(mol.coords[heavy][:, None] -
                        mol.coords[heavy][None], axis=2)[iu]
    assert spearman(d2, d3) > 0.8


# --- trans double bonds in medium rings --------------------------------------

MEDIUM_RING_TRANS = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                 "medium_ring_trans.sdf")


@pytest.mark.parametrize("number", [1, 2], ids=["humulene", "germacrene_d_h"])
def test_a_trans_double_bond_of_a_medium_ring_is_drawn_trans(number):
    # A ring of 10-11 atoms drawn convex round the bond puts both ring
    # neighbours on one side: the other stereoisomer.
    _, first, lines = molfile.sd_records(MEDIUM_RING_TRANS)[number - 1]
    mol = molfile.parse_molfile(lines, "medium_ring_trans.sdf", first)
    result = layout.layout(mol)
    assert result.ez_flipped == []
    assert not result.crossings


RING_CIS_TRANS = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "ring_cis_trans.sdf")


@pytest.mark.parametrize("number,name", [
    (1, "trans_cyclononene"), (2, "trans_cyclodecene_h"),
    (3, "trans_cyclododecene"), (4, "cembrene_h"),
    (5, "amphotericin_like"), (9, "trans_cyclooctene_h"),
    (10, "triene_macrolactone"), (11, "hexaene_macrolide")])
def test_a_ring_keeps_its_double_bonds_cis_or_trans(number, name):
    # A ring drawn convex round a trans double bond draws the other
    # stereoisomer; the ring must start from, and keep, a corner turned the
    # other way there (a conjugated run of them in the macrolide, whose
    # ring is fused to a hemiketal; trans-cyclooctene is held at such a
    # drawing, which as a chain would pop back convex; the lactone's
    # conjugated run closes only where the ring's single bonds turn as the
    # conformer's do; the hexaene's ring starts from a drawing with few
    # corners far from 120 degrees, whose single bonds' cis/trans then
    # close round it).
    _, first, lines = molfile.sd_records(RING_CIS_TRANS)[number - 1]
    assert lines[0].strip() == name
    mol = molfile.parse_molfile(lines, "ring_cis_trans.sdf", first)
    result = layout.layout(mol)
    assert result.ez_flipped == []
    assert not result.crossings and not result.clashes


def _double_bond_angles(mol, xy):
    """The drawn angle (degrees) at each double-bond atom with two heavy
    neighbours."""
    nb = neighbours(mol.natm, mol.bonds)
    out = []
    for (a, b), o in zip(mol.bonds - 1, mol.orders):
        for i in (a, b) if o == 2 else ():
            hn = [j for j in nb[i] if mol.symbols[j] != "H"]
            if len(hn) == 2:
                u, v = xy[hn[0]] - xy[i], xy[hn[1]] - xy[i]
                c = u.dot(v) / np.linalg.norm(u) / np.linalg.norm(v)
                out.append(math.degrees(math.acos(max(-1.0, min(1.0, c)))))
    return out


@pytest.mark.parametrize("number,name", [(6, "bicyclooctene_h"),
                                         (7, "barrelene"),
                                         (8, "barrelene_h")])
def test_a_bridged_system_draws_its_ring_double_bonds_cis(number, name):
    # A double bond on the bridge drawn as a zigzag through the outline
    # puts its ring neighbours trans, which the ring does not allow; drawn
    # straight it reads as neither (barrelene, whose every bridge holds
    # one: the inner one is bent to one side).
    _, first, lines = molfile.sd_records(RING_CIS_TRANS)[number - 1]
    assert lines[0].strip() == name
    mol = molfile.parse_molfile(lines, "ring_cis_trans.sdf", first)
    result = layout.layout(mol)
    assert result.ez_flipped == []
    assert not result.crossings
    assert max(_double_bond_angles(mol, result.xy)) < 165


CAGED_LONG_BOND = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "caged_long_bond.sdf")


def test_a_cage_template_keeps_its_bonds_near_one_length():
    # Of this hexacyclic cage's template candidates, the one with the
    # fewest crossings and faults drew one bond 2.7 times the others' mean:
    # held there, the drawing failed its last check (a bond over twice the
    # mean).  A bond that long counts as a crossing among the candidates.
    _, first, lines = molfile.sd_records(CAGED_LONG_BOND)[0]
    mol = molfile.parse_molfile(lines, "caged_long_bond.sdf", first)
    result = layout.layout(mol)
    bonds = mol.bonds - 1
    drawn = np.linalg.norm(result.xy[bonds[:, 0]] - result.xy[bonds[:, 1]],
                           axis=1)
    assert drawn.max() < 1.5 * drawn.mean()
