"""Odd molecules and hostile files: every record is either laid out and
written as the same molecule, or refused with one line naming it; never a
traceback, never a wrong molecule."""

import os

import numpy as np
import pytest

from ploxen_depict import batch, cli, molfile

# A cyclopentadienyl ring (5 C and their H) about the origin, as toolkits
# embed every fragment.
CP = [[np.cos(a) * 1.2, np.sin(a) * 1.2, 0.0]
      for a in np.arange(5) * 2 * np.pi / 5]
CP_H = [[np.cos(a) * 2.28, np.sin(a) * 2.28, 0.0]
        for a in np.arange(5) * 2 * np.pi / 5]


def cp_ring(first):
    """Atoms and bonds of one C5H5 ring whose first atom is ``first``."""
    bonds = [(first + k, first + (k + 1) % 5) for k in range(5)]
    bonds += [(first + k, first + 5 + k) for k in range(5)]
    return ["C"] * 5 + ["H"] * 5, CP + CP_H, bonds, [4] * 5 + [1] * 5


def sandwich():
    """Ferrocene as written without its metal bonds: both rings and the
    iron on the same points."""
    s1, c1, b1, o1 = cp_ring(1)
    s2, c2, b2, o2 = cp_ring(11)
    return molfile.Molecule("ferrocene", ["Fe"] + s1 + s2,
                            [[0, 0, 0]] + c1 + c2,
                            [(a + 1, b + 1) for a, b in b1 + b2], o1 + o2,
                            formal_charges=[2] + [-1] + [0] * 9 + [-1] +
                            [0] * 9)


def lines_of(mol):
    return molfile.format_molfile(mol).split("\n")[:-2]


def laid_out(lines):
    """work() on one record: (result, its SD text read back or None)."""
    result = batch.work((1, 1, lines, "t.mol", None, 60))
    if result["xy"] is None:
        return result, None
    text = molfile.format_2d_record(lines, len(result["xy"]), result["xy"],
                                    marks=result["marks"])
    return result, molfile.parse_molfile(text.split("\n"), "out.sdf")


def smallest_gap(xy):
    d = np.linalg.norm(xy[:, None] - xy[None], axis=2)
    d[np.diag_indices(len(xy))] = np.inf
    return float(d.min())


# --- fragments embedded on one another ------------------------------------

@pytest.mark.parametrize("mol", [
    molfile.Molecule("NaCl", ["Na", "Cl"], [[0, 0, 0], [0, 0, 0]], [], [],
                     formal_charges=[1, -1]),
    molfile.Molecule("sodium acetate", ["C", "C", "O", "O", "Na"],
                     [[0, 0, 0], [1.5, 0, 0], [2.2, 1.1, 0], [2.2, -1.1, 0],
                      [1.5, 0.0, 0.0]],
                     [(1, 2), (2, 3), (2, 4)], [1, 2, 1],
                     formal_charges=[0, 0, 0, -1, 1]),
    sandwich(),
], ids=["ions on one point", "ion on an atom", "sandwich rings on one "
        "another"])
def test_fragments_on_one_another_are_laid_out_side_by_side(mol):
    result, back = laid_out(lines_of(mol))
    assert result["error"] == ""
    assert smallest_gap(result["xy"]) > 0.3
    assert back.symbols == mol.symbols
    assert back.bonds.tolist() == mol.bonds.tolist()


# --- unusual molecules keep their isomeric SMILES --------------------------

UNUSUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "unusual_set.sdf")


def _rdkit():
    return pytest.importorskip(
        "rdkit.Chem", reason="RDKit is not installed (a development "
        "requirement: pip install -r tools/requirements-py3.txt)")


@pytest.fixture(scope="module")
def unusual(tmp_path_factory):
    """(3-D record lines, 2-D record lines) of every record of
    unusual_set.sdf (cages, salts, sandwich complexes, ions, B, Si, P,
    S(VI), Se, halogens, isotopes, the smallest molecules), RDKit conformers
    with and without hydrogens."""
    out = str(tmp_path_factory.mktemp("unusual") / "out.sdf")
    assert cli.main([UNUSUAL, "--sdf-out", out, "--quiet"]) == 0
    read = [r[2] for r in molfile.sd_records(UNUSUAL)]
    wrote = [r[2] for r in molfile.sd_records(out)]
    assert len(wrote) == len(read)
    return list(zip(read, wrote))


@pytest.mark.parametrize("legacy", [True, False],
                         ids=["legacy perception", "new perception"])
@pytest.mark.parametrize("hydrogens", [False, True],
                         ids=["hydrogens removed", "hydrogens kept"])
def test_unusual_molecules_keep_their_isomeric_smiles(unusual, legacy,
                                                      hydrogens):
    Chem = _rdkit()
    from rdkit import RDLogger
    RDLogger.DisableLog("rdApp.*")
    use = getattr(Chem, "SetUseLegacyStereoPerception", None)
    if use is None and not legacy:
        pytest.skip("this RDKit has one stereo perception only")
    was = Chem.GetUseLegacyStereoPerception() if use else True
    if use:
        use(legacy)
    try:
        lost = []
        for three_lines, flat_lines in unusual:
            name = three_lines[0].strip()
            three = Chem.MolFromMolBlock("\n".join(three_lines) + "\n",
                                         removeHs=not hydrogens)
            Chem.AssignStereochemistryFrom3D(three)
            flat = (Chem.MolFromMolBlock("\n".join(flat_lines) + "\n",
                                         removeHs=not hydrogens)
                    if flat_lines else None)
            want = Chem.MolToSmiles(three)
            got = Chem.MolToSmiles(flat) if flat is not None else None
            if want != got:
                lost.append((name, want, got))
    finally:
        if use:
            use(was)
    assert lost == []
