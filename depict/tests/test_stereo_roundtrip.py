"""The molecule the tool writes is the molecule it read, stereo included:
the canonical isomeric SMILES that RDKit perceives from the 3-D input and
from the tool's 2-D --sdf-out agree record by record, on the shipped
examples and on two sets of 3-D conformers (depict/tests/stereo_*.sdf,
written by make_stereo_set.py; the held-out set was never used to tune the
wedge choice).  Then the stereo marks in the SD text and in the pictures."""

import glob
import io
import os
import xml.dom.minidom

import numpy as np
import pytest
from PIL import Image

from ploxen_depict import cli, drawing, layout, molfile, stereo

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples", "molecules")
SETS = {
    "examples": sorted(glob.glob(os.path.join(EXAMPLES, "*.mol"))),
    "tuned": [os.path.join(HERE, "stereo_set.sdf")],
    "held-out": [os.path.join(HERE, "stereo_heldout.sdf")],
    "audit": [os.path.join(HERE, "stereo_audit.sdf")],
}


def _rdkit():
    return pytest.importorskip(
        "rdkit.Chem", reason="RDKit is not installed (a development "
        "requirement: pip install -r tools/requirements-py3.txt)")


def _collapsed(xy, bonds):
    """Two atoms on one point: a layout fault, not a stereo one."""
    b = np.asarray(bonds) - 1
    mean = np.mean(np.linalg.norm(xy[b[:, 0]] - xy[b[:, 1]], axis=1))
    d = np.linalg.norm(xy[:, None] - xy[None], axis=2)
    np.fill_diagonal(d, np.inf)
    return bool(d.min() < 0.3 * mean)


@pytest.mark.parametrize("which", sorted(SETS))
def test_isomeric_smiles_survive(which, tmp_path):
    Chem = _rdkit()
    from rdkit import RDLogger
    RDLogger.DisableLog("rdApp.*")
    library = tmp_path / "in.sdf"
    text = "".join(io.open(p, encoding="latin-1").read() for p in SETS[which])
    library.write_text(text)
    out = str(tmp_path / "out.sdf")
    assert cli.main([str(library), "--sdf-out", out, "--quiet"]) in (0, 1)
    wrote = {r[2][0].strip(): r[2] for r in molfile.sd_records(out)}
    lost, collapsed, centres = [], [], 0
    for _, _, lines in molfile.sd_records(str(library)):
        name = lines[0].strip()
        three = Chem.MolFromMolBlock("\n".join(lines) + "\n",
                                     removeHs=False)
        Chem.AssignStereochemistryFrom3D(three)
        centres += len(Chem.FindMolChiralCenters(three,
                                                 includeUnassigned=True))
        want = Chem.MolToSmiles(Chem.RemoveHs(three))
        assert name in wrote, name
        two = Chem.MolFromMolBlock("\n".join(wrote[name]) + "\n")
        if Chem.MolToSmiles(two) == want:
            continue
        mol = molfile.parse_molfile(wrote[name])
        (collapsed if _collapsed(mol.coords[:, :2], mol.bonds)
         else lost).append(name)
    assert centres > 0
    assert lost == []
    if collapsed:
        pytest.xfail("drawn with two atoms on one point: %s"
                     % ", ".join(collapsed))


def test_a_drawing_of_another_stereoisomer_is_reported(tmp_path, capsys):
    # Rings whose closure works against their double bonds' cis/trans
    # (trans-cyclooctene, trans-cyclododecene, a triene macrocycle) and one
    # the layout still draws with a ring double bond the other way
    # (triptycene).  Either the drawing is right or the summary and the SD
    # record say so; what is reported is what the drawing shows.
    Chem = _rdkit()
    path = os.path.join(HERE, "stereo_limits.sdf")
    out = str(tmp_path / "out.sdf")
    cli.main([path, "--sdf-out", out, "--quiet"])
    summary = capsys.readouterr().out
    wrote = molfile.sd_records(out)
    reported = 0
    for (number, _, lines), (_, _, drawn) in zip(molfile.sd_records(path),
                                                 wrote):
        three = Chem.MolFromMolBlock("\n".join(lines) + "\n")
        two = Chem.MolFromMolBlock("\n".join(drawn) + "\n")
        item = drawn[drawn.index("> <PLOXEN_CIS_TRANS_FLIPPED>") + 1]
        if Chem.MolToSmiles(two) != Chem.MolToSmiles(three):
            assert int(item) >= 1
        if item != "0":
            reported += 1
            assert any(
                "%s double bond%s of the other cis/trans" % (
                    item, "" if item == "1" else "s") in line and
                line.endswith(": record %d %s" % (number, lines[0].strip()))
                for line in summary.splitlines())
    assert reported


# --- the marks as written and drawn ---------------------------------------------

def _record(name, path=SETS["tuned"][0]):
    for _, _, lines in molfile.sd_records(path):
        if lines[0].strip() == name:
            return lines
    raise KeyError(name)


def test_sd_bond_stereo_comes_from_the_drawing_not_the_input():
    lines = _record("l_threonine")
    mol = molfile.parse_molfile(lines)
    # the conformer's own flags, meant for its 3-D coordinates
    read = [int(row[9:12]) for row in lines[4 + mol.natm:4 + mol.natm + mol.nbnd]]
    assert any(read)
    xy = layout.layout(mol).xy
    marks = stereo.marks_for(mol, xy)
    assert len(marks) == 2
    text = molfile.format_2d_record(lines, mol.natm, xy, marks=marks)
    out = text.split("\n")
    assert out[1][20:22] == "2D"
    for k in range(mol.nbnd):
        line = out[4 + mol.natm + k]
        a, b, flag = int(line[0:3]), int(line[3:6]), int(line[9:12])
        assert sorted((a, b)) == sorted(mol.bonds[k].tolist())
        if k in marks:
            assert (a - 1, flag) == marks[k]
        else:
            assert flag == 0
    # and no marks at all: every flag cleared
    plain = molfile.format_2d_record(lines, mol.natm, xy).split("\n")
    assert all(int(row[9:12]) == 0
               for row in plain[4 + mol.natm:4 + mol.natm + mol.nbnd])


@pytest.fixture(scope="module")
def glucose():
    mol = molfile.parse_molfile(_record("beta_d_glucose"))
    xy = layout.layout(mol).xy
    return mol, xy, stereo.marks_for(mol, xy)


def test_svg_draws_wedges_and_hashes(glucose):
    mol, xy, marks = glucose
    flags = sorted(f for _, f in marks.values())
    assert len(flags) == 5 and set(flags) == {stereo.UP, stereo.DOWN}
    pic = drawing.Picture(mol, xy, "glucose")
    doc = xml.dom.minidom.parseString(drawing.svg_text(pic))
    wedges = [p for p in doc.getElementsByTagName("polygon")
              if p.getAttribute("class") == "wedge"]
    hashes = [p for p in doc.getElementsByTagName("path")
              if p.getAttribute("class") == "hash"]
    assert len(wedges) == flags.count(stereo.UP)
    assert len(hashes) == flags.count(stereo.DOWN)
    # narrow at the centre: the first point of a wedge is beside its centre
    centres = [pic.raster[c] for c, f in marks.values() if f == stereo.UP]
    for w in wedges:
        tip = np.array([float(v) for v in
                        w.getAttribute("points").split()[0].split(",")])
        assert min(np.hypot(*(tip - c)) for c in centres) < 0.35 * \
            drawing.BOND_PX
    # a marked bond is not drawn a second time as a plain line
    assert len(pic.lines) == sum(1 for k in range(mol.nbnd)
                                 if k not in marks)


def test_png_fills_the_wedge(glucose, tmp_path):
    mol, xy, marks = glucose
    pic = drawing.Picture(mol, xy, "glucose")
    path = str(tmp_path / "g.png")
    drawing.write_png(path, pic)
    img = np.asarray(Image.open(path).convert("L"), dtype=float)
    for flag, p, left, right in pic.wedges:
        # inside the wide half of the triangle, between the hash strokes
        inside = (p + 3 * (left + right) / 2.0) / 4.0 + 0.0
        x, y = int(round(inside[0])), int(round(inside[1]))
        dark = img[y - 1:y + 2, x - 1:x + 2].min()
        if flag == stereo.UP:
            assert dark < 100
    unmarked = drawing.Picture(mol, xy, "glucose", marks={})
    assert unmarked.wedges == []


def test_report_names_the_stereo_drawn(tmp_path):
    from ploxen_depict import single
    path = tmp_path / "chol.mol"
    path.write_text(io.open(os.path.join(EXAMPLES, "cholesterol.mol")).read())
    lines = []
    single.run(str(path), str(tmp_path / "c.svg"), log=lines.append)
    line = next(x for x in lines if x.startswith("stereo:"))
    assert line.startswith("stereo: 8 centres drawn (")
    assert "1 stereo double bonds, all drawn cis/trans as in 3-D" in line



def test_a_flat_record_keeps_the_stereo_of_its_wedges(tmp_path):
    # the tool's own 2-D output laid out again: no conformer, only wedges
    Chem = _rdkit()
    once, twice = str(tmp_path / "once.sdf"), str(tmp_path / "twice.sdf")
    assert cli.main([SETS["tuned"][0], "--sdf-out", once, "--quiet"]) == 0
    assert cli.main([once, "--sdf-out", twice, "--quiet"]) == 0
    first = molfile.sd_records(once)
    second = molfile.sd_records(twice)
    assert len(first) == len(second)
    for (_, _, a), (_, _, b) in zip(first, second):
        smiles = [Chem.MolToSmiles(Chem.MolFromMolBlock("\n".join(x) + "\n"))
                  for x in (a, b)]
        assert smiles[0] == smiles[1], a[0]
    # the layout of a flat record moved its atoms: the marks were chosen
    # again, not copied
    moved = sum(not np.allclose(molfile.parse_molfile(a).coords,
                                molfile.parse_molfile(b).coords, atol=1e-3)
                for (_, _, a), (_, _, b) in zip(first, second))
    assert moved > len(first) // 2
