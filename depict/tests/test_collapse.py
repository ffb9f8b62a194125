"""The layout never draws two atoms on one point: its energy is bounded
below whatever the restraints weigh, and every drawing is checked before it
counts as laid out."""

import os

import numpy as np
import pytest

from ploxen_depict import checks, cli, layout, molfile
from ploxen_depict.minimise import Energy
from ploxen_depict.restraints import STRONG, Restraints

SET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                   "examples", "molecules")


@pytest.mark.parametrize("weight", [1, STRONG, 3])
def test_the_energy_of_two_restrained_atoms_is_bounded_below(weight):
    # One pair held at distance 1 with any weight: every term is >= 0 then
    # (the pair term is added once and removed once), so the energy must
    # not go below 0 however close the two atoms come.
    res = Restraints()
    res.add(0, 1, 1.0, weight=weight)
    energy = Energy(res, 0.0)
    for r in np.geomspace(1e-3, 1.0, 13):
        e, de = energy(np.array([0.0, 0.0, 0.0, r, 0.0, 0.0]))
        assert e >= 0.0, (r, e)
        assert de[3] <= 0.0          # it pushes the atoms back apart


@pytest.mark.parametrize("name", ["quinine", "alpha_cyclodextrin"])
def test_molecules_that_collapsed_are_drawn_with_atoms_apart(name):
    mol = molfile.read_molfile(os.path.join(SET, name + ".mol"))
    xy = layout.layout(mol).xy
    lengths = np.linalg.norm(xy[mol.bonds[:, 0] - 1] - xy[mol.bonds[:, 1] - 1],
                             axis=1)
    gap = np.linalg.norm(xy[:, None] - xy[None], axis=2)
    gap[np.diag_indices(mol.natm)] = np.inf
    assert gap.min() > 0.3 * lengths.mean()
    assert 0.5 < lengths.min() / lengths.mean() and \
        lengths.max() / lengths.mean() < 2.0


SQUARE = [[0, 0], [1, 0], [1, 1], [0, 1]]
RING = [(0, 1), (1, 2), (2, 3), (3, 0)]
CHAIN = [(k, k + 1) for k in range(5)]


@pytest.mark.parametrize("xy,bonds,message", [
    (SQUARE, RING, None),
    ([[0, 0], [1, 0], [0.05, 0.05], [0, 1]], [(0, 1), (1, 3)],
     "atoms 1 and 3 are drawn 0.0"),
    ([[0, 0], [0.3, 0], [1, 1], [0, 1]], RING, "atoms 1 and 2 is drawn 0.3"),
    ([[0, 0], [1, 0], [2, 0], [3, 0], [4, 0], [7, 0]], CHAIN,
     "atoms 5 and 6 is drawn 2.14"),
    ([[np.nan, 0], [1, 0], [1, 1], [0, 1]], RING,
     "atom 1 has no finite position"),
    ([[-1e308, 0], [1e308, 0], [1, 1], [0, 1]], RING, "spans inf, too far"),
    # a branched atom left on a line (a conformer with its atoms in a row):
    # its shorter bonds lie on the longer ones
    ([[0, 0], [1, 0], [-1, 0], [2, 0], [-2, 0]],
     [(0, 1), (0, 2), (0, 3), (0, 4)],
     "bonds from atom 1 to atoms 2 and 4 are drawn on one another"),
    # the same, the two directions either side of the turn at -180 degrees
    ([[0, 0], [-1, -0.01], [-2, 0.01], [1, 0]], [(0, 1), (0, 2), (0, 3)],
     "bonds from atom 1 to atoms 2 and 3 are drawn on one another"),
    # a triangle and a straight chain are drawings
    ([[0, 0], [1, 0], [0.5, 0.87], [-1, 0]], [(0, 1), (1, 2), (2, 0), (0, 3)],
     None),
    ([[0, 0], [1, 0], [2, 0], [3, 0], [4, 0], [5, 0]], CHAIN, None),
])
def test_a_drawing_with_atoms_on_one_point_or_odd_bonds_fails(
        xy, bonds, message):
    why = checks.collapse(np.array(xy, dtype=float), bonds, 1.0)
    if message is None:
        assert why is None
    else:
        assert why is not None and message in why, why


def test_a_collapsed_drawing_is_a_failed_record(tmp_path, monkeypatch,
                                                capsys):
    # Whatever the minimiser leaves, the record is checked: a drawing with
    # every atom on one point fails, with the record's number and name and
    # exit status 1, and is not written.
    monkeypatch.setattr(layout, "_turn_over",
                        lambda xy, *args: (0.0 * xy, 0))
    sdf = str(tmp_path / "out.sdf")
    path = os.path.join(SET, "aspirin.mol")
    assert cli.main([path, "--sdf-out", sdf, "--quiet"]) == 1
    err = capsys.readouterr().err
    assert "record 1 (aspirin)" in err and "drawn" in err
    assert "$$$$" not in open(sdf).read()


@pytest.mark.parametrize("x", [1e307, 1e30])
def test_an_atom_far_out_is_named_as_such(x):
    mol = molfile.Molecule("far", ["C", "O", "C"],
                           [[x, 0, 0], [1.2, 0, 0], [0, 1.3, 0]],
                           [(1, 2), (2, 3)], [1, 1])
    with pytest.raises(layout.LayoutError) as info:
        layout.layout(mol)
    message = str(info.value)
    assert "atom 1 at (%g, 0, 0)" % x in message and "too far" in message
    assert "same position" not in message


def test_a_branched_molecule_given_in_a_row_is_refused():
    # CFClBrI with every atom on the x axis: the minimiser has no way off
    # the line, and the drawing with bonds on one another is no success
    mol = molfile.Molecule("row", ["C", "F", "Cl", "Br", "I"],
                           [[0, 0, 0], [1.4, 0, 0], [-1.8, 0, 0],
                            [3.0, 0, 0], [-3.3, 0, 0]],
                           [(1, 2), (1, 3), (1, 4), (1, 5)], [1] * 4)
    with pytest.raises(layout.LayoutError, match="drawn on one another"):
        layout.layout(mol)
