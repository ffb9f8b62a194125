"""Large and unusual molecules: long flexible chains, fragments that the
flattening lays over one another."""

import math
import os

import numpy as np
import pytest

from ploxen_depict import layout, molfile
from ploxen_depict.rings import components, neighbours

HERE = os.path.dirname(os.path.abspath(__file__))
LONG = os.path.join(HERE, "long_chains.sdf")
OVER = os.path.join(HERE, "overlapping_fragments.sdf")


def _records(path):
    return [(lines[0].strip(), molfile.parse_molfile(lines, path, first))
            for _, first, lines in molfile.sd_records(path)]


@pytest.mark.parametrize("name,mol", _records(LONG),
                         ids=[n for n, _ in _records(LONG)])
def test_long_chains_are_drawn_without_crossings(name, mol):
    # a coiled chain's projection crosses itself once per loop: more of
    # them than a handful of turns over can mend (cardiolipin's four fatty
    # acid chains, a 20-residue peptide's backbone and side chains)
    drawn = layout.layout(mol)
    assert (drawn.crossings, drawn.clashes) == ([], [])


def trefoil(n=305):
    """A ring of ``n`` carbons tied into a trefoil knot (1.54 A bonds): its
    projection crosses itself at least three times, its graph is a plain
    ring."""
    pts = []
    for k in range(n):
        t = 2 * math.pi * k / n
        pts.append((math.sin(t) + 2 * math.sin(2 * t),
                    math.cos(t) - 2 * math.cos(2 * t), -math.sin(3 * t)))
    step = sum(math.sqrt(sum((a - b) ** 2 for a, b in zip(pts[k], pts[k - 1])))
               for k in range(n)) / n
    lines = ["trefoil", "  test            3D", "",
             "%3d%3d  0  0  0  0  0  0  0  0999 V2000" % (n, n)]
    lines += ["%10.4f%10.4f%10.4f C   0  0  0  0  0  0  0  0  0  0  0  0"
              % tuple(c * 1.54 / step for c in p) for p in pts]
    lines += ["%3d%3d  1  0" % (k + 1, (k + 1) % n + 1) for k in range(n)]
    lines.append("M  END")
    return molfile.parse_molfile(lines, "trefoil")


def test_knotted_ring_is_drawn_as_a_plain_ring():
    # no side chain to turn over: the arc between two crossing ring bonds
    # is turned over instead
    drawn = layout.layout(trefoil())
    assert (drawn.crossings, drawn.clashes) == ([], [])


@pytest.mark.parametrize("name,mol", _records(OVER),
                         ids=[n for n, _ in _records(OVER)])
def test_fragments_drawn_over_one_another_are_moved_apart(name, mol):
    # two cycloicosanes apart in 3-D that the flattening lays across each
    # other; two porphines stacked a contact apart, one on the other in
    # the projection
    drawn = layout.layout(mol)
    assert (drawn.crossings, drawn.clashes) == ([], [])


SALTS = os.path.join(HERE, "salts.sdf")


def _spearman(a, b):
    ra = np.argsort(np.argsort(a)).astype(float)
    rb = np.argsort(np.argsort(b)).astype(float)
    return float(np.corrcoef(ra, rb)[0, 1])


@pytest.mark.parametrize("name,mol", _records(SALTS),
                         ids=[n for n, _ in _records(SALTS)])
def test_an_ion_is_drawn_clear_of_its_partner_where_the_conformer_has_it(
        name, mol):
    # the pseudo bond that ties an ion to its partner holds one distance;
    # the pair term left the sodium of a phosphate among its oxygens, a
    # fluoroborate's on the far side from the conformer's: each fragment
    # is drawn a clear bond or more from the rest, not far off, and the
    # drawing's pair distances ranked as the conformer's
    xy = layout.layout(mol).xy
    mean = np.mean(np.linalg.norm(xy[mol.bonds[:, 0] - 1] -
                                  xy[mol.bonds[:, 1] - 1], axis=1))
    parts = components(mol.natm, neighbours(mol.natm, mol.bonds))
    assert len(parts) >= 2
    for part in parts:
        rest = [i for i in range(mol.natm) if i not in part]
        gap = np.min(np.linalg.norm(xy[part][:, None] - xy[rest][None],
                                    axis=2)) / mean
        assert 1.0 < gap < 2.6
    iu = np.triu_indices(mol.natm, 1)
    d2 = np.linalg.norm(xy[:, None] - xy[None], axis=2)[iu]
    d3 = np.linalg.norm(mol.coords[:, None] - mol.coords[None], axis=2)[iu]
    assert _spearman(d2, d3) > 0.88


ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))


@pytest.mark.parametrize("path", [
    os.path.join(ROOT, "examples", "molecules", "cholesterol.mol"),
    os.path.join(ROOT, "bench", "molecules", "tuning", "squalene.mol")],
    ids=["cholesterol", "squalene"])
def test_a_chain_bond_follows_its_dihedral_more_than_a_faint_projection(
        path):
    # a gauche chain bond whose projection faintly shows its ends on one
    # side was drawn cis: the chain curled back, its far ends drawn nearer
    # than nearer atoms (cholesterol's tail, squalene); a faint projection
    # now leaves the choice to the dihedral and the zigzag's price
    mol = molfile.read_molfile(path)
    xy = layout.layout(mol).xy
    heavy = [i for i in range(mol.natm) if mol.symbols[i] != "H"]
    iu = np.triu_indices(len(heavy), 1)
    d2 = np.linalg.norm(xy[heavy][:, None] - xy[heavy][None], axis=2)[iu]
    d3 = np.linalg.norm(mol.coords[heavy][:, None] -
                        mol.coords[heavy][None], axis=2)[iu]
    assert _spearman(d2, d3) > 0.975


@pytest.mark.parametrize("path", [
    os.path.join(ROOT, "examples", "molecules", "crown_18_6.mol"),
    os.path.join(ROOT, "bench", "molecules", "tuning",
                 "cyclo_hexaglycine.mol")],
    ids=["18-crown-6", "cyclo-hexaglycine"])
def test_no_chain_atom_of_a_macrocycle_is_drawn_straight(path):
    # a macrocycle drawn from its conformer closes with an atom or two
    # pressed in line between its bends, which reads as one long bond: it
    # is bowed a quarter bond out of line
    mol = molfile.read_molfile(path)
    xy = layout.layout(mol).xy
    nb = neighbours(mol.natm, mol.bonds)
    for i in range(mol.natm):
        heavy = [j for j in nb[i] if mol.symbols[j] != "H"]
        if mol.symbols[i] == "H" or len(heavy) != 2:
            continue
        u, v = xy[heavy[0]] - xy[i], xy[heavy[1]] - xy[i]
        cos = np.dot(u, v) / (np.linalg.norm(u) * np.linalg.norm(v))
        assert math.degrees(math.acos(max(-1.0, cos))) < 170.0
