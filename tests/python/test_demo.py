"""The depiction demo end to end: examples/depict.py lays the shipped molecule
flat, and the result is checked independently of the demo's own report; the
molfile reader refuses malformed files with the line named."""
from __future__ import absolute_import, division, print_function

import os
import sys

import numpy as np
import pytest

if sys.version_info[0] < 3:
    pytest.skip("the demo runs on Python 3", allow_module_level=True)
pytest.importorskip("scipy.optimize")
pytest.importorskip("scipy.sparse.csgraph")
Image = pytest.importorskip("PIL.Image")

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                        "examples")
sys.path.insert(0, os.path.abspath(EXAMPLES))
import depict  # noqa: E402
import make_molecule  # noqa: E402
import molfile  # noqa: E402

from scipy.sparse.csgraph import shortest_path  # noqa: E402

SHIPPED = os.path.join(os.path.abspath(EXAMPLES), "molecule.mol")
BUDGET = 80     # iterations per stage: well below the demo's default


def bond_separation(mol):
    """Matrix of the number of bonds between every two atoms."""
    adj = np.zeros((mol.natm, mol.natm))
    for a, b in mol.bonds:
        adj[a - 1, b - 1] = adj[b - 1, a - 1] = 1
    return shortest_path(adj, unweighted=True, directed=False)


def lengths(coords, bonds):
    return np.array([np.linalg.norm(coords[a - 1] - coords[b - 1])
                     for a, b in bonds])


def run_demo(path, out):
    lines = []
    result = depict.run(path, out, maxiter=BUDGET, log=lines.append)
    return result, lines


@pytest.fixture(scope="module")
def shipped(tmp_path_factory):
    out = str(tmp_path_factory.mktemp("demo").joinpath("depict.png"))
    result, lines = run_demo(SHIPPED, out)
    return molfile.read_molfile(SHIPPED), result, lines


def test_shipped_molecule_is_drug_sized_ringed_and_three_dimensional():
    mol = molfile.read_molfile(SHIPPED)
    assert 20 <= mol.natm <= 60
    assert mol.nbnd - mol.natm + 1 >= 2          # independent rings
    thickness = np.linalg.svd(mol.coords - mol.coords.mean(axis=0),
                              compute_uv=False)[2] / np.sqrt(mol.natm)
    assert thickness > 0.5
    assert np.all((lengths(mol.coords, mol.bonds) > 0.95)
                  & (lengths(mol.coords, mol.bonds) < 1.6))
    assert mol.charges is not None and abs(mol.charges.sum()) < 1e-3


def test_generator_writes_the_shipped_molecule(tmp_path):
    out = str(tmp_path / "molecule.mol")
    assert make_molecule.main(["--out", out]) == 0
    made, shipped = molfile.read_molfile(out), molfile.read_molfile(SHIPPED)
    assert made.symbols == shipped.symbols
    assert np.array_equal(made.bonds, shipped.bonds)
    assert np.array_equal(made.orders, shipped.orders)
    assert np.allclose(made.coords, shipped.coords, atol=2e-4)
    assert np.allclose(made.charges, shipped.charges, atol=2e-4)


def test_bonds_keep_their_length(shipped):
    mol, result, _ = shipped
    before = lengths(mol.coords, mol.bonds)
    after = lengths(result["flat"], mol.bonds)
    assert np.all(np.abs(after - before) <= 0.05 * before)


def test_molecule_lies_in_the_plane(shipped):
    _, result, _ = shipped
    assert np.all(np.abs(result["flat"][:, 2]) < 0.01)
    assert np.all(np.isfinite(result["flat"]))


def test_no_clashes_left(shipped):
    # Recomputed here from the coordinates: atoms more than three bonds apart
    # stay beyond the demo's clash distance.
    mol, result, _ = shipped
    flat = result["flat"]
    radii = depict.vdw_radii(mol.symbols)
    far = bond_separation(mol) > 3
    dist = np.linalg.norm(flat[:, None, :] - flat[None, :, :], axis=2)
    limit = depict.CLASH_FACTOR * (radii[:, None] + radii[None, :])
    assert not np.any(far & (dist < limit))
    assert result["clashes"] == []
    # The plain projection of the input does clash: the minimisation earns it.
    assert result["clashes_projected"]


def test_shape_changes_as_reported(shipped):
    mol, result, _ = shipped
    start, flat = result["start"], result["flat"]
    # start is the input turned rigidly: all distances are the input's.
    assert np.allclose(lengths(start, mol.bonds),
                       lengths(mol.coords, mol.bonds), atol=1e-9)
    moved = np.linalg.norm(start - flat, axis=1)
    assert result["rmsd"] == pytest.approx(np.sqrt(np.mean(moved ** 2)))
    atoms, dists = zip(*result["moved"])
    assert sorted(atoms) == [i + 1 for i in np.nonzero(moved > 0)[0]]
    assert np.allclose(dists, moved[np.array(atoms) - 1])
    assert list(dists) == sorted(dists, reverse=True)


def test_png_is_written_and_marks_the_pick(shipped):
    mol, result, lines = shipped
    assert os.path.getsize(result["png"]) > 1000
    img = Image.open(result["png"])
    width, height = img.size
    raster = result["raster"]
    assert np.all((raster > 0) & (raster < [width, height]))
    # The default pick lies beside an atom; the atom found is the one drawn
    # within the pick tolerance of it, and the picture rings it in red.
    x, y = result["pick_at"]
    hits = [i + 1 for i in range(mol.natm)
            if abs(raster[i, 0] - x) < 5 and abs(raster[i, 1] - y) < 5]
    assert result["picked"] in hits
    cx, cy = raster[result["picked"] - 1]
    r = depict.atom_radius(mol.symbols[result["picked"] - 1]) + 3.5
    rgb = img.convert("RGB")
    ring = [rgb.getpixel((int(round(cx + r * np.cos(t))),
                          int(round(cy + r * np.sin(t)))))
            for t in np.linspace(0, 2 * np.pi, 36, endpoint=False)]
    red = [p for p in ring if p[0] > 150 and p[1] < 120 and p[2] < 120]
    assert len(red) >= 30
    assert any(result["png"] in line for line in lines)
    assert any("atom %d (" % result["picked"] in line for line in lines)


def test_pick_finds_the_atom_drawn_on_top(shipped):
    mol, result, _ = shipped
    raster = result["raster"] + 0.0
    raster[1] = raster[0] + [2.0, -3.0]      # atom 2 drawn over atom 1's spot
    order = depict.drawing_order(mol.symbols)
    rank = dict((atom, k) for k, atom in enumerate(order))
    for i in range(mol.natm):
        x, y = raster[i] + [1.5, 1.5]
        near = [j for j in range(mol.natm)
                if abs(raster[j, 0] - x) < 5 and abs(raster[j, 1] - y) < 5]
        top = max(near, key=lambda j: rank[j])
        assert depict.pick(x, y, raster, order) == top + 1
    assert depict.pick(-50.0, -50.0, raster, order) == -1


def test_progress_and_report_lines(shipped):
    _, _, lines = shipped
    text = "\n".join(lines)
    assert text.count("stage ") >= len(depict.FZ_STAGES)
    assert "|gradient|" in text
    for word in ("clashes", "moved", "RMSD", "worst bond", "hb energy",
                 "partial charges from the file", "summary"):
        assert word in text


def test_pick_misses_away_from_atoms(tmp_path):
    lines = []
    result = depict.run(SHIPPED, str(tmp_path / "miss.png"), maxiter=5,
                        pick_at=(1.0, 1.0), log=lines.append)
    assert result["picked"] == -1
    assert any("no atom" in line for line in lines)


def test_file_without_charges_uses_zeros(tmp_path):
    mol = molfile.read_molfile(SHIPPED)
    mol.charges = None
    path = str(tmp_path / "nocharge.mol")
    molfile.write_molfile(path, mol)
    result, lines = run_demo(path, str(tmp_path / "nocharge.png"))
    assert any("no partial charges" in line for line in lines)
    # With zero charges only the bond term of the hb energy is left.
    dev = lengths(result["flat"], mol.bonds) - lengths(mol.coords, mol.bonds)
    assert result["hb_flat"] == pytest.approx(depict.FB * np.sum(dev ** 2),
                                              rel=1e-9, abs=1e-12)


def test_command_line_runs_the_demo(tmp_path, capsys):
    out = str(tmp_path / "cli.png")
    assert depict.main([SHIPPED, "--out", out, "--maxiter", "20",
                        "--pick", "10,10", "--quiet"]) == 0
    printed = capsys.readouterr().out
    assert "wrote %s" % out in printed
    assert "iter" not in printed                 # --quiet drops progress
    assert os.path.getsize(out) > 0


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
    return lambda lines: [l for l in lines if not l.startswith(prefix)]


# Line numbers of the shipped file: 4 counts, 5-40 atoms, 41-77 bonds.
MALFORMED = [
    (edit_line(7, "-0.2136", "-0.2x36"),
     "line 7: atom 3: x coordinate '-0.2x36' is not a number"),
    (replace_line(6, "    1.0000    2.0000"), "line 6: atom 2: an atom line"),
    (edit_line(9, " C ", " 7 "), "line 9: atom 5: '7' in columns 32-34"),
    (edit_line(4, " 36", " x6"), "line 4: atom count 'x6' is not an integer"),
    (edit_line(4, "V2000", "V3000"), "line 4: V3000 molfiles are not"),
    (edit_line(4, "V2000", "V2001"), "line 4: unknown molfile version"),
    (edit_line(41, "  1  2", " 99  2"),
     "line 41: bond 1: atom number 99 is outside 1-36"),
    (edit_line(42, "  2  3", "  2  2"), "line 42: bond 2: bond from atom 2"),
    (edit_line(43, "  3  4  1", "  3  4  9"),
     "line 43: bond 3: bond type 9 is outside 1-8"),
    (edit_line(44, "  4  5", "  2  1"), "line 44: bond 4: atoms 2 and 1 are "
                                        "already bonded on line 41"),
    (replace_line(45, "  5"), "line 45: bond 5: a bond line needs"),
    (truncate(60), "announces 36 atoms and 37 bonds, but the file ends "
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
    # Atoms a PubChem-style charge list leaves out carry 0.
    assert back.charges[8] == 0.0 and "\n9 " not in open(path).read()


def test_command_line_reports_a_malformed_file(tmp_path, capsys):
    path = tmp_path / "broken.mol"
    path.write_text("\n".join(edit_line(7, "-0.2136", "-0.2x36")(
        shipped_lines())))
    assert depict.main([str(path), "--out", str(tmp_path / "x.png")]) == 2
    err = capsys.readouterr().err
    assert "broken.mol line 7: atom 3" in err
    assert not (tmp_path / "x.png").exists()


@pytest.mark.parametrize("symbols,coords,bonds", [
    (["Xe"], [[0.0, 0.0, 1.0]], []),
    (["Ne", "Ne"], [[0.0, 0.0, 0.0], [1.0, 2.0, 3.0]], []),
    (["O", "H", "H"], [[0.0, 0.0, 0.0], [0.96, 0.0, 0.3], [-0.24, 0.93, -0.3]],
     [(1, 2), (1, 3)]),
])
def test_small_and_bondless_molecules(tmp_path, symbols, coords, bonds):
    # No bonds means one-entry bond arrays with nbnd = 0 for ploxen.
    path = str(tmp_path / "small.mol")
    molfile.write_molfile(path, molfile.Molecule(
        "small", symbols, coords, bonds, [1] * len(bonds)))
    result = depict.run(path, str(tmp_path / "small.png"), maxiter=50,
                        log=lambda line: None)
    assert np.all(np.abs(result["flat"][:, 2]) < 0.01)
    assert np.allclose(lengths(result["flat"], bonds),
                       lengths(np.array(coords), bonds), rtol=0.05)
    assert os.path.getsize(result["png"]) > 0


def test_coincident_atoms_are_refused(tmp_path):
    path = str(tmp_path / "same.mol")
    molfile.write_molfile(path, molfile.Molecule(
        "same", ["C", "O", "C"], [[0, 0, 0], [1.2, 0, 0], [0, 0, 0]],
        [(1, 2)], [2]))
    with pytest.raises(molfile.MolfileError) as info:
        depict.run(path, str(tmp_path / "same.png"), log=lambda line: None)
    assert "same.mol: atoms 1 and 3 are at the same position" in str(info.value)
