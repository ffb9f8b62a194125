"""Explicit hydrogens are drawn after the heavy-atom skeleton: the skeleton
as a file without hydrogens would be drawn, each hydrogen at one bond from
its atom in the room its atom's bonds leave."""

import os

import numpy as np
import pytest

from ploxen_depict import hydrogens, layout, molfile, stereo
from ploxen_depict.rings import neighbours

SET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                   "examples", "molecules")


def read(name):
    return molfile.read_molfile(os.path.join(SET, name + ".mol"))


def without_hydrogens(mol):
    keep = [i for i, s in enumerate(mol.symbols) if s != "H"]
    new = dict((old, k + 1) for k, old in enumerate(keep))
    pairs = [(new[a - 1], new[b - 1], o) for (a, b), o in
             zip(mol.bonds.tolist(), mol.orders.tolist())
             if a - 1 in new and b - 1 in new]
    return molfile.Molecule(mol.name, [mol.symbols[i] for i in keep],
                            mol.coords[keep], [p[:2] for p in pairs],
                            [p[2] for p in pairs],
                            formal_charges=mol.formal_charges[keep]), keep


# Drawn with hydrogens in the layout, these had clashes or crossing bonds
# (hydrogens and methyls over the rings).
@pytest.mark.parametrize("name", ["menthol", "glucose", "ethinylestradiol",
                                  "camphor", "adamantane"])
def test_hydrogens_are_drawn_clear_of_the_skeleton(name):
    mol = read(name)
    result = layout.layout(mol)
    assert result.clashes == []
    if name not in ("camphor", "adamantane"):   # a cage leaves no room
        assert result.crossings == []
    # every hydrogen at (about) one drawn bond from its atom
    xy = result.xy
    nb = neighbours(mol.natm, mol.bonds)
    heavy = [(a - 1, b - 1) for a, b in mol.bonds.tolist()
             if mol.symbols[a - 1] != "H" and mol.symbols[b - 1] != "H"]
    bond = np.median([np.linalg.norm(xy[a] - xy[b]) for a, b in heavy])
    for h in hydrogens.terminal_hydrogens(mol, nb):
        r = np.linalg.norm(xy[h] - xy[nb[h][0]]) / bond
        assert 0.65 < r < 1.05, (h, r)


@pytest.mark.parametrize("name", ["menthol", "camphor", "ethinylestradiol"])
def test_the_skeleton_is_drawn_as_without_hydrogens(name):
    mol = read(name)
    bare, keep = without_hydrogens(mol)
    with_h = layout.layout(mol).xy[keep]
    alone = layout.layout(bare).xy
    pairs = bare.bonds - 1

    def normal(xy):
        xy = xy - xy.mean(axis=0)
        return xy / np.mean(np.linalg.norm(xy[pairs[:, 0]] - xy[pairs[:, 1]],
                                           axis=1))
    assert np.allclose(normal(with_h), normal(alone), atol=1e-6)


def test_a_stereocentre_is_wedged_at_its_hydrogen():
    mol = read("menthol")
    result = layout.layout(mol)
    graph = stereo.Graph.of(mol)
    marks, missed = stereo.wedges(graph, mol.coords, result.xy)
    assert len(marks) == 3 and not missed
    for k, (centre, _) in marks.items():
        ends = [mol.symbols[i - 1] for i in mol.bonds[k]]
        assert "H" in ends


def _mol(symbols, coords, bonds):
    return molfile.Molecule("x", symbols, coords, bonds, [1] * len(bonds))


@pytest.mark.parametrize("mol, kept", [
    # H2: neither hydrogen is on a heavy atom
    (_mol(["H", "H"], [[0, 0, 0], [0.74, 0, 0]], [(1, 2)]), [0, 1]),
    # a hydrogen ion beside water: not bonded, stays
    (_mol(["O", "H", "H", "H"], [[0, 0, 0], [0.96, 0, 0], [-0.24, 0.93, 0],
                                 [3, 0, 0]], [(1, 2), (1, 3)]), [0, 3]),
    # diborane: the bridging hydrogens are bonded to both borons
    (_mol(["B", "B", "H", "H", "H", "H", "H", "H"],
          [[-0.89, 0, 0], [0.89, 0, 0], [0, 0.98, 0], [0, -0.98, 0],
           [-1.5, 0, 1.05], [-1.5, 0, -1.05], [1.5, 0, 1.05],
           [1.5, 0, -1.05]],
          [(1, 3), (2, 3), (1, 4), (2, 4), (1, 5), (1, 6), (2, 7), (2, 8)]),
     [0, 1, 2, 3]),
])
def test_hydrogens_that_are_not_terminal_stay_in_the_skeleton(mol, kept):
    nb = neighbours(mol.natm, mol.bonds)
    gone = hydrogens.terminal_hydrogens(mol, nb)
    assert sorted(set(range(mol.natm)) - set(gone)) == kept
    result = layout.layout(mol)
    assert result.xy.shape == (mol.natm, 2)
    assert np.all(np.isfinite(result.xy))
    assert result.clashes == []


def test_few_points_are_tested_against_a_polygon_as_many_are():
    # A handful of ends goes through plain Python, many through NumPy: the
    # two must agree everywhere, on the corners and edges too (a concave
    # hexagon, and points on its corners, edge midpoints and around it).
    poly = [np.array(p) for p in ((0.0, 0.0), (2.0, 0.0), (2.0, 2.0),
                                  (1.0, 0.8), (0.0, 2.0), (-0.5, 1.0))]
    rng = np.random.RandomState(7)
    corners = np.array(poly)
    pts = np.vstack([corners, (corners + np.roll(corners, 1, axis=0)) / 2,
                     rng.uniform(-1.0, 3.0, (40, 2))])
    many = hydrogens._inside_all(pts, poly)
    assert len(pts) > hydrogens.FEW_POINTS
    assert 0 < many.sum() < len(pts)
    few = np.concatenate([
        hydrogens._inside_all(pts[k:k + hydrogens.FEW_POINTS], poly)
        for k in range(0, len(pts), hydrogens.FEW_POINTS)])
    assert few.tolist() == many.tolist()
