"""Stereo of the depiction: the symmetry ranking, the centres it finds, the
wedges chosen in 2-D and the cis/trans check of double bonds.  The round
trip through a toolkit that reads the drawn molecule is in
test_stereo_roundtrip.py."""

import os

import numpy as np
import pytest

from ploxen_depict import molfile, stereo

HERE = os.path.dirname(os.path.abspath(__file__))
TUNED = os.path.join(HERE, "stereo_set.sdf")


def graph(shape, charges=None):
    """A heavy-atom graph from 'C1 C2 O3 ...'-free shorthand: a list of
    symbols and a list of (a, b[, order]) with atoms counted from 1."""
    symbols, bonds = shape
    pairs = [(b[0], b[1]) for b in bonds]
    orders = [b[2] if len(b) > 2 else 1 for b in bonds]
    return stereo.Graph(symbols, pairs, orders, charges)


def chain(n, start=1):
    return [(i, i + 1) for i in range(start, start + n - 1)]


def ring(atoms):
    return [(atoms[i], atoms[(i + 1) % len(atoms)])
            for i in range(len(atoms))]


# Molecules as (symbols, bonds), hydrogens implicit.
BUTAN_2_OL = (["C", "C", "C", "C", "O"], chain(4) + [(2, 5)])
PROPAN_2_OL = (["C", "C", "C", "O"], chain(3) + [(2, 4)])
METHYLCYCLOHEXANE = (["C"] * 7, ring([1, 2, 3, 4, 5, 6]) + [(1, 7)])
DIMETHYL_14 = (["C"] * 8, ring([1, 2, 3, 4, 5, 6]) + [(1, 7), (4, 8)])
DIMETHYL_12 = (["C"] * 8, ring([1, 2, 3, 4, 5, 6]) + [(1, 7), (2, 8)])
# CH3-S(=O)-C6H5 and DMSO
SULFOXIDE = (["C", "S", "O"] + ["C"] * 6,
             [(1, 2), (2, 3, 2), (2, 4)] +
             [(4, 5, 2), (5, 6), (6, 7, 2), (7, 8), (8, 9, 2), (9, 4)])
DMSO = (["C", "S", "O", "C"], [(1, 2), (2, 3, 2), (2, 4)])
# methyl propyl sulfone: two equal oxygens
SULFONE = (["C", "S", "O", "O", "C", "C", "C"],
           [(1, 2), (2, 3, 2), (2, 4, 2), (2, 5), (5, 6), (6, 7)])
# N+(methyl)(ethyl)(propyl)(butyl) and the amine N(methyl)(ethyl)(propyl)
AMMONIUM = (["N"] + ["C"] * 10,
            [(1, 2), (1, 3), (3, 4), (1, 5), (5, 6), (6, 7), (1, 8), (8, 9),
             (9, 10), (10, 11)])
AMINE = (["N"] + ["C"] * 6,
         [(1, 2), (1, 3), (3, 4), (1, 5), (5, 6), (6, 7)])
# methyl ethyl phosphate anion, P(=O)(O-)(OCH3)(OCH2CH3)
PHOSPHATE = (["P", "O", "O", "O", "C", "O", "C", "C"],
             [(1, 2, 2), (1, 3), (1, 4), (4, 5), (1, 6), (6, 7), (7, 8)])
# ribaric acid: HOOC-CH(OH)-CH(OH)-CH(OH)-COOH, the middle one
# pseudo-asymmetric
RIBARIC = (["C", "O", "O", "C", "O", "C", "O", "C", "O", "C", "O", "O"],
           [(1, 2, 2), (1, 3), (1, 4), (4, 5), (4, 6), (6, 7), (6, 8),
            (8, 9), (8, 10), (10, 11, 2), (10, 12)])
# 1,4-dimethylspiropentane and a 2,8-dimethyl-1,7-dioxaspiro[5.5]undecane:
# the spiro atom's neighbours tie in two pairs, one of each in either ring
SPIROPENTANE = (["C"] * 7, [(1, 2), (2, 3), (3, 4), (4, 2), (4, 5), (5, 6),
                            (6, 4), (6, 7)])
SPIROKETAL = (["C"] * 9 + ["O", "O"],
              chain(9) + [(8, 10), (10, 5), (5, 11), (11, 2)])
# spiro[2.2]pentane with two gem-dimethyl carbons in one ring: the spiro
# atom's two rings are not alike
SPIRO_UNALIKE = (["C"] * 9, [(1, 2), (2, 3), (3, 1), (1, 4), (4, 5), (5, 1),
                             (2, 6), (2, 7), (3, 8), (3, 9)])
# C(CH(CH3)NH2)2(CH(CH3)OH)2: two pairs of equal branches with centres
BIS_BRANCH = (["C", "C", "C", "N", "C", "C", "N", "C", "C", "O", "C", "C",
               "O"],
              [(1, 2), (2, 3), (2, 4), (1, 5), (5, 6), (5, 7), (1, 8),
               (8, 9), (8, 10), (1, 11), (11, 12), (11, 13)])
# 1,1-bis(1-hydroxyethyl)-4-methylcyclohexane: the ring's 1 and 4
# cis/trans when the two branches differ
RING_BIS_BRANCH = (["C"] * 9 + ["O", "C", "C", "O"],
                   ring([1, 2, 3, 4, 5, 6]) +
                   [(4, 7), (1, 8), (8, 9), (8, 10), (1, 11), (11, 12),
                    (11, 13)])
# HOOC-CH2-CH(OH)-CH2-COOH: its middle carbon has no stereo
PLAIN_GLUTARIC = (["C", "O", "O", "C", "C", "O", "C", "C", "O", "O"],
                  [(1, 2, 2), (1, 3), (1, 4), (4, 5), (5, 6), (5, 7),
                   (7, 8), (8, 9, 2), (8, 10)])


@pytest.mark.parametrize("shape, charges, expected", [
    (BUTAN_2_OL, None, [(1, "centre")]),
    (PROPAN_2_OL, None, []),
    (METHYLCYCLOHEXANE, None, []),
    (DIMETHYL_14, None, [(0, "ring"), (3, "ring")]),
    (DIMETHYL_12, None, [(0, "centre"), (1, "centre")]),
    (SULFOXIDE, None, [(1, "centre")]),
    (DMSO, None, []),
    (SULFONE, None, []),
    (AMMONIUM, [1] + [0] * 10, [(0, "centre")]),
    (AMINE, None, []),
    (PHOSPHATE, [0, 0, -1, 0, 0, 0, 0, 0], [(0, "centre")]),
    (RIBARIC, None, [(3, "centre"), (5, "pseudo"), (7, "centre")]),
    (PLAIN_GLUTARIC, None, []),
    ((["C", "H", "D", "Cl", "Br"], [(1, 2), (1, 3), (1, 4), (1, 5)]), None,
     [(0, "centre")]),
    # only the polar hydrogen listed: the carbon still has its own
    ((["C", "C", "C", "C", "O", "H"], chain(4) + [(2, 5), (5, 6)]), None,
     [(1, "centre")]),
    # methyl ethyl propyl phosphine: read from a conformer, no centre
    ((["P", "C", "C", "C", "C", "C", "C"],
      [(1, 2), (1, 3), (3, 4), (1, 5), (5, 6), (6, 7)]), None, []),
    # CH3-B(-)(F)(Cl)-CH2CH3
    ((["B", "C", "F", "Cl", "C", "C"],
      [(1, 2), (1, 3), (1, 4), (1, 5), (5, 6)]), [-1, 0, 0, 0, 0, 0],
     [(0, "centre")]),
    # CH3-BH(-)(F)-CH2CH3: the hydrogen implicit, as carbon's would be
    ((["B", "C", "F", "C", "C"], [(1, 2), (1, 3), (1, 4), (4, 5)]),
     [-1, 0, 0, 0, 0], [(0, "centre")]),
    # Sn(CH3)(Cl)(C2H5)(C3H7)
    ((["Sn", "C", "Cl", "C", "C", "C", "C", "C"],
      [(1, 2), (1, 3), (1, 4), (4, 5), (1, 6), (6, 7), (7, 8)]), None,
     [(0, "centre")]),
    (SPIROPENTANE, None, [(1, "centre"), (3, "spiro"), (5, "centre")]),
    (SPIROKETAL, None, [(1, "centre"), (4, "spiro"), (7, "centre")]),
    (SPIRO_UNALIKE, None, []),
    (BIS_BRANCH, None, [(0, "pseudo"), (1, "centre"), (4, "centre"),
                        (7, "centre"), (10, "centre")]),
    (RING_BIS_BRANCH, None, [(0, "ring"), (3, "ring"), (7, "centre"),
                             (10, "centre")]),
], ids=["butan-2-ol", "propan-2-ol", "methylcyclohexane",
        "1,4-dimethylcyclohexane", "1,2-dimethylcyclohexane", "sulfoxide",
        "dmso", "sulfone", "ammonium", "amine", "phosphate", "ribaric",
        "3-hydroxyglutaric", "CHDClBr", "polar H only", "phosphine",
        "borate", "borohydride", "stannane", "spiropentane", "spiroketal",
        "spiro, rings unalike", "two pairs of equal branches",
        "ring carbon with two equal branches"])
def test_centres(shape, charges, expected):
    g = graph(shape, charges)
    found = [(c.atom, c.kind) for c in stereo.find_centres(g)]
    assert found == expected


@pytest.mark.parametrize("name, kinds", [
    ("pentane_2r_4r_triol", ["centre", "centre"]),
    ("pentane_2r_4s_triol", ["centre", "pseudo", "centre"]),
    ("ribaric_acid", ["centre", "pseudo", "centre"]),
    ("tropine", ["centre", "centre", "pseudo"]),
    ("trans_1_4_dimethylcyclohexane", ["ring", "ring"]),
])
def test_equal_branches_alike_in_space_make_no_centre(name, kinds):
    mol = next(m for m in records(TUNED) if m.name == name)
    g = stereo.Graph.of(mol)
    assert [c.kind for c in stereo.find_centres(g, coords=mol.coords)] == \
        kinds
    # without the conformer the middle carbon is kept: its wedge is
    # ignored by a reader, where a centre left out would lose stereo
    assert "pseudo" in [c.kind for c in stereo.find_centres(g)] or \
        "pseudo" not in kinds and "ring" in kinds


def test_isotopes_of_the_file_make_a_centre():
    # propan-2-ol with one methyl 13C: M  ISO read, the carbon a centre
    text = """isotope
  test

  4  3  0  0  0  0  0  0  0  0999 V2000
    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0
    1.5000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0
    2.0000    1.4000    0.3000 C   0  0  0  0  0  0  0  0  0  0  0  0
    2.0000   -0.7000   -1.2000 O   0  0  0  0  0  0  0  0  0  0  0  0
  1  2  1  0
  2  3  1  0
  2  4  1  0
M  ISO  1   1  13
M  END""".split("\n")
    mol = molfile.parse_molfile(text)
    assert mol.isotopes.tolist() == [13, 0, 0, 0]
    assert [c.atom for c in stereo.find_centres(stereo.Graph.of(mol))] == [1]
    text[11] = "M  ISO  1   5  13"
    with pytest.raises(molfile.MolfileError, match="M  ISO atom number 5"):
        molfile.parse_molfile(text)


def test_ranks_do_not_depend_on_the_atom_order():
    g = graph(RIBARIC)
    ranks = stereo.symmetry_classes(g)
    # the two carboxyl carbons, their oxygens and the outer CH(OH) alike
    assert ranks[0] == ranks[9] and ranks[3] == ranks[7]
    assert ranks[1] == ranks[10] and ranks[5] != ranks[3]
    perm = np.random.RandomState(7).permutation(g.natm)
    inverse = np.argsort(perm)
    h = stereo.Graph([g.symbols[p] for p in perm], inverse[g.bonds] + 1,
                     g.orders)
    assert np.array_equal(stereo.symmetry_classes(h), ranks[perm])


def test_refinement_ties_that_individualising_separates():
    # cyclohexane beside two cyclopropanes: every atom a ring CH2 with two
    # ring CH2 neighbours, so refinement alone leaves one class
    shape = (["C"] * 12,
            ring([1, 2, 3, 4, 5, 6]) + ring([7, 8, 9]) + ring([10, 11, 12]))
    g = graph(shape)
    ranks = stereo.symmetry_classes(g)
    assert len(set(ranks.tolist())) == 1
    assert stereo.equivalent(g, ranks, 0, 3)
    assert stereo.equivalent(g, ranks, 6, 9)
    assert not stereo.equivalent(g, ranks, 0, 6)


def test_ring_bonds_of_fused_and_bridged_systems():
    # spiro[4.5]decane with an ethyl: every ring bond found, the chain not
    shape = (["C"] * 12, ring([1, 2, 3, 4, 5, 6]) + ring([1, 7, 8, 9, 10]) +
            [(3, 11), (11, 12)])
    g = graph(shape)
    assert g.ring_bond.tolist() == [True] * 11 + [False, False]


# --- wedges on real conformers ----------------------------------------------------

def records(path):
    for number, first, lines in molfile.sd_records(path):
        yield molfile.parse_molfile(lines, os.path.basename(path), first)


def flat(mol):
    """A 2-D drawing stand-in: the conformer seen along its thinnest axis."""
    c = mol.coords - mol.coords.mean(axis=0)
    _, _, vt = np.linalg.svd(c)
    return c.dot(vt.T)[:, :2]


@pytest.fixture(scope="module")
def tuned():
    return list(records(TUNED))


def test_wedges_follow_the_rules(tuned):
    seen_h = seen_terminal = 0
    for mol in tuned:
        g = stereo.Graph.of(mol)
        centres = stereo.find_centres(g)
        xy = flat(mol)
        marks, missed = stereo.wedges(g, mol.coords, xy, centres)
        assert not missed, mol.name
        at = [atom for atom, _ in marks.values()]
        # one mark per centre, at the centre, on a single bond, each bond once
        assert sorted(at) == sorted(c.atom for c in centres), mol.name
        for k, (atom, flag) in marks.items():
            assert atom in g.bonds[k] and g.orders[k] == 1
            assert flag in (stereo.UP, stereo.DOWN)
            other = int(sum(g.bonds[k]) - atom)
            seen_h += mol.symbols[other] == "H"
            seen_terminal += len(g.adj[other]) == 1
    assert seen_h and seen_terminal


def test_mirror_image_flips_every_mark(tuned):
    for mol in tuned:
        g = stereo.Graph.of(mol)
        xy = flat(mol)
        marks, _ = stereo.wedges(g, mol.coords, xy)
        mirror = mol.coords * np.array([-1.0, 1.0, 1.0])
        flipped, _ = stereo.wedges(g, mirror, xy)
        assert set(flipped) == set(marks)
        for k in marks:
            assert flipped[k][0] == marks[k][0]
            assert flipped[k][1] != marks[k][1]


def test_adjacent_centres_share_no_bond():
    # tartaric acid-like chain of four stereocentres, every one with the
    # others as neighbours; only terminal OH bonds, or ring-free C-C, left
    mol = next(m for m in records(TUNED) if m.name == "ribaric_acid")
    g = stereo.Graph.of(mol)
    marks, missed = stereo.wedges(g, mol.coords, flat(mol))
    assert not missed and len(marks) == 3
    for k in marks:
        assert g.orders[k] == 1


def test_flat_input_gets_no_mark():
    mol = next(m for m in records(TUNED) if m.name == "l_alanine")
    g = stereo.Graph.of(mol)
    xy = flat(mol)
    flat3 = np.zeros((mol.natm, 3))
    flat3[:, :2] = xy
    marks, missed = stereo.wedges(g, flat3, xy)
    assert marks == {} and len(missed) == 1


@pytest.mark.parametrize("flag", [stereo.UP, stereo.DOWN])
@pytest.mark.parametrize("wedged", [3, 1], ids=["stem", "arm"])
def test_flat_t_shaped_centre_reads_its_wedge(flag, wedged):
    # CH(F)(Br)(Cl) seen with F and Br drawn opposite (toolkits draw cage
    # atoms so): the tetrahedron has F and Br on one side of the page, Cl
    # and H on the other, H drawn opposite Cl.  A wedge on Cl (the stem)
    # or F (an arm) toward its side must read as the tetrahedron's parity
    c = stereo.Centre(0, [1, 2, 3, stereo.IMPLICIT], "centre")
    g = stereo.Graph(["C", "F", "Br", "Cl"], [(1, 2), (1, 3), (1, 4)],
                     [1, 1, 1])
    side = 1.0 if (flag == stereo.UP) == (wedged == 3) else -1.0
    tetrahedron = np.array([[0.0, 0.0, 0.0], [-1.0, 0.0, -side],
                            [1.0, 0.0, -side], [0.0, -1.0, side]])
    marks = np.zeros(3, dtype=np.int64)
    marks[wedged - 1] = flag
    want = stereo.parity(tetrahedron, c)
    assert want != 0
    assert stereo.flat_parity(g, tetrahedron[:, :2], c, marks) == want


# --- double bonds -----------------------------------------------------------------

def test_cis_trans_mismatch_is_reported(tuned):
    mol = next(m for m in tuned if m.name == "sorbic_acid_2e4z")
    g = stereo.Graph.of(mol)
    dbs = stereo.stereo_double_bonds(g)
    assert len(dbs) == 2
    xy = flat(mol)
    assert stereo.ez_mismatches(g, mol.coords, xy) == []
    # the methyl (atom 0) reflected across the axis of its double bond
    k, a, b, _, _ = next(d for d in dbs if 0 in d[3:])
    axis = (xy[b] - xy[a]) / np.linalg.norm(xy[b] - xy[a])
    bad = xy.copy()
    v = bad[0] - xy[a]
    bad[0] = xy[a] + 2 * axis * v.dot(axis) - v
    assert stereo.ez_mismatches(g, mol.coords, bad) == [k]


@pytest.mark.parametrize("bend, reported", [
    (0.0, True), (1e-3, True), (-1e-3, True), (0.035, True), (0.09, False),
    (0.5, False)],
    ids=["straight", "a hair trans", "a hair cis", "2 degrees",
         "5 degrees", "30 degrees"])
def test_a_double_bond_drawn_straight_at_one_end_is_reported(bend,
                                                              reported):
    # trans-2-butene drawn with C1-C2=C3 near a straight line: neither side
    # for C1, so a reader cannot tell E from Z; the drawing must not pass
    # for the conformer's trans
    g = graph((["C", "C", "C", "C"], [(1, 2), (2, 3, 2), (3, 4)]))
    three = np.array([[-0.8, -1.2, 0.0], [0.0, 0.0, 0.0], [1.3, 0.0, 0.0],
                      [2.1, 1.2, 0.0]])
    xy = three[:, :2].copy()
    xy[0] = (-1.45, -1.45 * np.tan(bend))
    assert (stereo.ez_mismatches(g, three, xy) == [1]) == reported


@pytest.mark.parametrize("shape, count", [
    ((["C", "C", "C", "C"], [(1, 2), (2, 3, 2), (3, 4)]), 1),   # 2-butene
    ((["C", "C", "C", "C"], [(1, 2, 2), (2, 3), (2, 4)]), 0),   # isobutene
    ((["C", "C", "C", "C", "C"],
      [(1, 2), (2, 3, 2), (3, 4, 2), (4, 5)]), 0),              # allene
    ((["C", "C", "N", "O"], [(1, 2), (2, 3, 2), (3, 4)]), 1),   # oxime
], ids=["2-butene", "isobutene", "allene", "oxime"])
def test_stereo_double_bonds(shape, count):
    assert len(stereo.stereo_double_bonds(graph(shape))) == count


@pytest.mark.parametrize("symbols, bonds, open_", [
    (["C", "C", "C", "N", "H"], [(1, 2), (2, 3), (2, 4, 2), (4, 5)], [2]),
    (["C", "C", "C", "N", "C"], [(1, 2), (2, 3), (2, 4, 2), (4, 5)], []),
    (["C", "C", "C", "C", "H"], [(1, 2), (2, 3), (2, 4, 2), (4, 5)], []),
], ids=["imine N-H", "imine N-C", "alkene C-H"])
def test_imine_hydrogen_leaves_cis_trans_open(symbols, bonds, open_):
    g = stereo.Graph(symbols, [b[:2] for b in bonds],
                     [b[2] if len(b) > 2 else 1 for b in bonds])
    assert stereo.open_double_bonds(g) == open_


@pytest.mark.parametrize("path", [
    os.path.join(HERE, "..", "..", "examples", "molecules", "retinol.mol"),
    os.path.join(HERE, "..", "..", "examples", "molecules", "tamoxifen.mol"),
    os.path.join(HERE, "..", "..", "examples", "molecules", "popc.mol"),
    TUNED, os.path.join(HERE, "stereo_heldout.sdf")],
    ids=["retinol", "tamoxifen", "popc", "tuned", "held-out"])
def test_layout_keeps_every_double_bond_cis_or_trans(path):
    from ploxen_depict import layout
    for mol in records(path):
        result = layout.layout(mol)
        assert result.ez_flipped == [], mol.name
        # the check itself, independently: substituents on the same side
        g = stereo.Graph.of(mol)
        for k, a, b, ra, rb in stereo.stereo_double_bonds(g):
            def side(p):
                u, v, w = p[a, :2], p[b, :2], p[ra, :2] - p[a, :2]
                x = p[rb, :2] - p[b, :2]
                n = np.array([-(v - u)[1], (v - u)[0]])
                return np.sign(n.dot(w) * n.dot(x))
            c = mol.coords - mol.coords[a]
            axis = c[b] / np.linalg.norm(c[b])
            u = c[ra] - axis * c[ra].dot(axis)
            v = c[rb] - c[b] - axis * (c[rb] - c[b]).dot(axis)
            cos = u.dot(v) / np.linalg.norm(u) / np.linalg.norm(v)
            if abs(cos) > 0.5:
                assert side(result.xy) == np.sign(cos), (mol.name, k)
