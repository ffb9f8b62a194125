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
    S(VI), Se, halogens, isotopes, the smallest molecules, V3000 records
    with dative bonds), RDKit conformers with and without hydrogens."""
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


# --- V3000 records, as toolkits write them past 999 atoms or with dative
# bonds ---------------------------------------------------------------------

V3000 = """glycinate-Pt
     RDKit          3D

  0  0  0  0  0  0  0  0  0  0999 V3000
M  V30 BEGIN CTAB
M  V30 COUNTS 7 6 0 0 0
M  V30 BEGIN ATOM
M  V30 1 N 2.1346 -0.8527 0.3258 0
M  V30 2 Pt 0.1645 0.6184 -0.7216 0 VAL=4
M  V30 3 C 3.0120 -0.1000 1.2000 0 MASS=13
M  V30 4 C 3.9000 0.9000 0.5000 0
M  V30 5 O 4.8000 1.4000 1.1000 0 CHG=-1
M  V30 6 Cl -0.3936 1.2406 1.7607 0
M  V30 7 F 3.2000 -0.9000 -0.0000 0 -
M  V30 CHG=0
M  V30 END ATOM
M  V30 BEGIN BOND
M  V30 1 9 1 2
M  V30 2 1 1 3
M  V30 3 1 3 4 CFG=1
M  V30 4 1 4 5
M  V30 5 1 2 6
M  V30 6 1 3 7
M  V30 END BOND
M  V30 END CTAB
M  END
"""


def v3000_lines(edit=None):
    lines = V3000.rstrip("\n").split("\n")
    return edit(lines) if edit else lines


def test_v3000_record_is_read_and_written_back_as_v3000():
    mol = molfile.parse_molfile(v3000_lines(), "v3.mol")
    assert mol.symbols == ["N", "Pt", "C", "C", "O", "Cl", "F"]
    assert mol.orders.tolist() == [9, 1, 1, 1, 1, 1]
    assert mol.formal_charges.tolist() == [0, 0, 0, 0, -1, 0, 0]
    assert mol.isotopes.tolist() == [0, 0, 13, 0, 0, 0, 0]
    assert mol.bond_stereo.tolist() == [0, 0, 1, 0, 0, 0]
    xy = np.arange(14, dtype=float).reshape(7, 2)
    # a wedge from atom 3 (0-based 2) on bond 6, written first on its line
    text = molfile.format_2d_record(v3000_lines(), 7, xy,
                                    marks={5: (2, 6)},
                                    items=[("PLOXEN_CLASHES", 0)])
    assert "V3000" in text.split("\n")[3] and "M  V30 6 1 3 7 CFG=3" in text
    assert "CFG=1" not in text      # the 3-D flag is not kept
    back = molfile.parse_molfile(text.split("\n"), "out.sdf")
    assert back.symbols == mol.symbols
    assert back.bonds.tolist() == mol.bonds.tolist()
    assert back.orders.tolist() == mol.orders.tolist()
    assert back.formal_charges.tolist() == mol.formal_charges.tolist()
    assert back.isotopes.tolist() == mol.isotopes.tolist()
    assert np.allclose(back.coords[:, :2], xy) and not back.coords[:, 2].any()
    assert text.endswith("> <PLOXEN_CLASHES>\n0\n\n$$$$\n")


def _edit(old, new):
    def edit(lines):
        text = "\n".join(lines)
        assert old in text
        return text.replace(old, new).split("\n")
    return edit


@pytest.mark.parametrize("edit,message", [
    (_edit("COUNTS 7 6", "COUNTS 8 6"), "line 6: COUNTS announces 8 atoms"),
    (_edit("M  V30 END ATOM\n", ""), "'BEGIN ATOM' without 'END ATOM'"),
    (_edit(" 1 9 1 2", " 1 8 1 2"), "line 18: bond 1: bond type 8 (any "
                                    "bond) is a query"),
    (_edit(" 1 9 1 2", " 1 0 1 2"), "line 18: bond 1: bond type 0"),
    (_edit(" 1 9 1 2", " 1 9 1 12"), "atom number 12 is outside 1-7"),
    (_edit("2 Pt", "2 [C,N]"), "line 9: atom 2: '[C,N]' is not an element"),
    (_edit("2.1346", "2.1x46"), "line 8: atom 1: x coordinate '2.1x46'"),
    (_edit("-0.7216", "nan"), "atom 2: coordinates must be finite"),
    (_edit("3 C 3.0120", "4 C 3.0120"), "atoms must be numbered"),
    (_edit("END CTAB", "END CTAB -"), "ends in '-' but does not go on"),
    (_edit("M  END", "M  XXX"), "no 'M  END' line after the V3000 block"),
    (_edit("M  V30 COUNTS 7 6 0 0 0\n", ""), "needs a COUNTS line"),
])
def test_malformed_v3000_is_refused_naming_the_line(edit, message):
    # (a line between a continued line and its rest is passed over)
    with pytest.raises(molfile.MolfileError) as info:
        molfile.parse_molfile(v3000_lines(edit), "v3.mol")
    assert message in str(info.value)


def test_v3000_record_is_laid_out():
    result, back = laid_out(v3000_lines())
    assert result["error"] == ""
    assert back.orders.tolist() == [9, 1, 1, 1, 1, 1]


# --- radicals ----------------------------------------------------------------

def ethoxy(rad_line):
    """Ethanol's heavy atoms with an M  RAD line (as a V2000 record)."""
    mol = molfile.Molecule("r", ["C", "C", "O"],
                           [[0, 0, 0], [1.5, 0, 0], [2.1, 1.2, 0.3]],
                           [(1, 2), (2, 3)], [1, 1])
    lines = lines_of(mol)
    lines.insert(lines.index("M  END"), rad_line)
    return lines


@pytest.mark.parametrize("rad,message", [
    ("M  RAD  1   9   2", "M  RAD atom number 9 is outside 1-3"),
    ("M  RAD  1   1   7", "radical code 7"),
    ("M  RAD  1   x   2", "atom number of M  RAD 'x' is not an integer"),
])
def test_bad_radical_lines_are_refused(rad, message):
    with pytest.raises(molfile.MolfileError) as info:
        molfile.parse_molfile(ethoxy(rad), "r.mol")
    assert message in str(info.value)


# Charges, masses and radical codes are kept in 32-bit arrays: a value
# beyond them is a fault of the file, named as one.
@pytest.mark.parametrize("lines,message", [
    (lambda: ethoxy("M  CHG  1   1 99999999999"),
     "charge of M  CHG 99999999999 is out of range"),
    (lambda: ethoxy("M  ISO  1   2 -2147483649"),
     "mass of M  ISO -2147483649 is out of range"),
    (lambda: ethoxy("M  RAD  1   1 2147483648"),
     "radical of M  RAD 2147483648 is out of range"),
    (lambda: v3000_lines(_edit("0 MASS=13", "0 MASS=13 CHG=99999999999")),
     "atom 3: CHG 99999999999 is out of range"),
    (lambda: v3000_lines(_edit("0 MASS=13", "0 MASS=-99999999999")),
     "atom 3: MASS -99999999999 is out of range"),
    (lambda: v3000_lines(_edit("0 MASS=13", "0 RAD=4294967296")),
     "atom 3: RAD 4294967296 is out of range"),
], ids=["CHG", "ISO", "RAD", "V3000 CHG", "V3000 MASS", "V3000 RAD"])
def test_property_values_beyond_32_bits_are_refused(lines, message):
    with pytest.raises(molfile.MolfileError) as info:
        molfile.parse_molfile(lines(), "p.mol")
    assert message in str(info.value)


@pytest.mark.parametrize("code,hydrogens", [(2, 2), (3, 1), (1, 1)])
def test_radicals_are_drawn_with_fewer_hydrogens(code, hydrogens):
    from ploxen_depict import drawing
    mol = molfile.parse_molfile(ethoxy("M  RAD  1   1%4d" % code), "r.mol")
    assert mol.radicals.tolist() == [code, 0, 0]
    assert drawing.implicit_hydrogens(mol).tolist() == [hydrogens, 2, 1]


# --- hostile files: each one line and an exit status, never a traceback ----

ETHANOL = lines_of(molfile.Molecule(
    "ethanol", ["C", "C", "O"], [[0, 0, 0], [1.5, 0, 0], [2.1, 1.2, 0.3]],
    [(1, 2), (2, 3)], [1, 1]))


def _text(lines):
    return "\n".join(lines) + "\n"


def _swap(old, new):
    return lambda: _text(ETHANOL).replace(old, new, 1)


HOSTILE = [
    ("empty", lambda: "", cli.USAGE),
    ("binary junk", lambda: "".join(chr(c) for c in range(256)) * 4,
     cli.RECORD_FAILED),
    ("counts line lies", _swap("  3  2  0", "  9  2  0"), cli.RECORD_FAILED),
    ("huge counts", _swap("  3  2  0", "999999  0"), cli.RECORD_FAILED),
    ("coordinate 1e300", _swap("    1.5000", "    1e300 "),
     cli.RECORD_FAILED),
    ("coordinate nan", _swap("    1.5000", "       nan"), cli.RECORD_FAILED),
    ("tab inside a coordinate field", _swap("    0.0000", "\t0.0000   "),
     cli.OK),
    ("tab shifting the columns", _swap("    0.0000", "\t0.0000"),
     cli.RECORD_FAILED),
    # float() and int() read "1_5000" as 15000: a broken field, not a number
    ("underscore in a coordinate", _swap("    1.5000", "    1_5000"),
     cli.RECORD_FAILED),
    ("CRLF", lambda: _text(ETHANOL).replace("\n", "\r\n"), cli.OK),
    ("$$$$ without newline", lambda: _text(ETHANOL) + "$$$$", cli.OK),
    ("200,000-character title", lambda: "x" * 200000 + _text(ETHANOL)[7:],
     cli.OK),
    ("V3000", lambda: V3000, cli.OK),
    ("all atoms on one point", _swap("    1.5000", "    0.0000"),
     cli.RECORD_FAILED),
    # str.strip() takes the separators \x1c-\x1f, int() alone does not:
    # the writer of --sdf-out must read the fields as the reader did.
    ("separator in the bond count", _swap("  3  2  0", "  3 2\x1f  0"),
     cli.OK),
    ("separator in a bond line", _swap("  2  3  1", "  2 3\x1c 1\x1d"),
     cli.OK),
]


@pytest.mark.parametrize("make,status", [h[1:] for h in HOSTILE],
                         ids=[h[0] for h in HOSTILE])
def test_hostile_files_give_one_line_and_a_status(tmp_path, capsys, make,
                                                  status):
    path = tmp_path / "in.mol"
    path.write_bytes(make().encode("latin-1"))
    code = cli.main([str(path), "--out", str(tmp_path / "x.png"),
                     "--sdf-out", str(tmp_path / "x.sdf"), "--quiet"])
    err = capsys.readouterr().err
    assert code == status
    assert "Traceback" not in err
    assert len(err.strip().splitlines()) == (0 if status == cli.OK else 1)
    if status == cli.OK:
        back = molfile.sd_records(str(tmp_path / "x.sdf"))
        assert len(back) == 1


def _mutated(lines, edits):
    lines = list(lines)
    for row, col, text, kind in edits:
        if not lines:
            break
        row %= len(lines)
        line = lines[row]
        if kind == 0:
            lines[row] = line[:col] + text + line[col + len(text):]
        elif kind == 1:
            lines[row] = line[:col] + text + line[col:]
        elif kind == 2:
            del lines[row]
        else:
            lines.insert(row, text)
    return lines


def test_mutated_records_are_laid_out_right_or_refused():
    """Random edits of a V2000 and a V3000 record (digits, signs, field
    names, tabs, lines dropped or added): the reader raises MolfileError
    or gives a molecule that is laid out (or refused with LayoutError) and
    written back as the same molecule."""
    hypothesis = pytest.importorskip("hypothesis")
    st = hypothesis.strategies
    from ploxen_depict import drawing, stereo
    from ploxen_depict.layout import LayoutError
    from ploxen_depict.single import lay_out

    @hypothesis.settings(max_examples=150, deadline=None, database=None,
                         derandomize=True,
                         suppress_health_check=list(
                             hypothesis.HealthCheck))
    @hypothesis.given(
        st.sampled_from([ETHANOL, v3000_lines()]),
        st.lists(st.tuples(st.integers(0, 40), st.integers(0, 60),
                           st.text(alphabet="0123456789 -.eEnaif+xM$\t\r="
                                            "CHGFRAD", max_size=4),
                           st.integers(0, 3)), max_size=4))
    def check(lines, edits):
        lines = _mutated(lines, edits)
        try:
            mol = molfile.parse_molfile(lines, "f.mol")
        except molfile.MolfileError:
            return
        try:
            result, _ = lay_out(mol, 20)
        except LayoutError:
            return
        marks = stereo.marks_for(mol, result.xy)
        drawing.render(drawing.Picture(mol, result.xy, "t", marks=marks),
                       "svg")
        text = molfile.format_2d_record(lines, len(result.xy), result.xy,
                                        marks=marks)
        back = molfile.parse_molfile(text.split("\n"), "out.sdf")
        assert back.symbols == mol.symbols
        assert back.bonds.tolist() == mol.bonds.tolist()
        assert back.orders.tolist() == mol.orders.tolist()
        assert back.formal_charges.tolist() == mol.formal_charges.tolist()
        assert back.isotopes.tolist() == mol.isotopes.tolist()
        assert back.radicals.tolist() == mol.radicals.tolist()

    check()


@pytest.mark.parametrize("cfg,code", [(1, 1), (3, 6), (2, 4), (0, 0)])
def test_v3000_bond_configurations_read_as_wedge_codes(cfg, code):
    # a flat record's wedges are its stereo: CFG 1 up, 3 down, 2 either
    mol = molfile.parse_molfile(v3000_lines(_edit(
        "3 4 CFG=1", "3 4 CFG=%d" % cfg)), "v3.mol")
    assert mol.bond_stereo[2] == code


@pytest.mark.parametrize("edit", [
    None, _edit("0 -\nM  V30 CHG=0", "0 -\n\nM  V30 CHG=0"),
    _edit("M  V30 1 9 1 2", "M  V30 1 9 -\nM  V30 1 2")],
    ids=["continued atom line", "blank line inside it", "continued bond"])
def test_v3000_continued_lines_are_written_back_whole(edit):
    lines = v3000_lines(edit)
    xy = np.arange(14, dtype=float).reshape(7, 2)
    text = molfile.format_2d_record(lines, 7, xy)
    back = molfile.parse_molfile(text.split("\n"), "out.sdf")
    assert back.symbols == ["N", "Pt", "C", "C", "O", "Cl", "F"]
    assert back.orders.tolist() == [9, 1, 1, 1, 1, 1]


# --- atoms with absurdly many hydrogens or bonds: drawn or refused at once -

def _star(heavy, hydrogens):
    """One carbon with ``heavy`` chlorines about it in a plane and
    ``hydrogens`` hydrogens above it."""
    xyz = [[0.0, 0.0, 0.0]]
    xyz += [[1.5 * np.cos(a), 1.5 * np.sin(a), 0.0]
            for a in np.arange(heavy) * 2 * np.pi / max(heavy, 1)]
    xyz += [[0.3 * np.cos(k), 0.3 * np.sin(k), 1.0 + 0.1 * k]
            for k in range(hydrogens)]
    n = heavy + hydrogens
    return molfile.Molecule("star", ["C"] + ["Cl"] * heavy + ["H"] * hydrogens,
                            xyz, [(1, k + 2) for k in range(n)], [1] * n)


class _Runaway(Exception):
    pass


def _main_within(seconds, args):
    """cli.main(args), a runaway turned by an alarm into a failure instead
    of a hang."""
    import signal

    def runaway(*_):
        raise _Runaway()
    old = signal.signal(signal.SIGALRM, runaway)
    signal.alarm(seconds)
    try:
        return cli.main(args)
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, old)


@pytest.mark.parametrize("heavy,hydrogens", [(0, 20), (16, 4), (40, 2)],
                         ids=["20 H", "16 bonds and 4 H", "40 bonds and 2 H"])
def test_atoms_with_many_hydrogens_are_placed_without_a_runaway(
        tmp_path, capsys, heavy, hydrogens):
    # The hydrogens' bearings were chosen among every share of them between
    # the gaps of the other bonds and every order of giving them out: the
    # product and the factorial of the counts, years for these atoms.
    path = tmp_path / "star.mol"
    path.write_text(molfile.format_molfile(_star(heavy, hydrogens)))
    code = _main_within(120, [str(path), "--out", str(tmp_path / "s.svg"),
                              "--quiet"])
    err = capsys.readouterr().err
    assert code in (cli.OK, cli.RECORD_FAILED)
    assert "Traceback" not in err
    assert (tmp_path / "s.svg").exists() == (code == cli.OK)


def _ion_cloud(n):
    # n sodium ions at random places, no bonds: n fragments
    xyz = np.random.RandomState(0).uniform(0.0, 3.0 * n ** (1.0 / 3), (n, 3))
    lines = ["ions", "  test      3D", "",
             "%3d%3d  0  0  0  0  0  0  0  0999 V2000" % (n, 0)]
    lines += ["%10.4f%10.4f%10.4f Na  0  0  0  0  0  0  0  0  0  0  0  0"
              % tuple(p) for p in xyz]
    return "\n".join(lines + ["M  END", ""])


def test_a_record_of_many_fragments_is_laid_out_without_a_runaway(
        tmp_path, capsys):
    # Each fragment was placed against all the atoms placed before it, and
    # its places ranked by every pair among them: 500 ions took 50 s.
    path = tmp_path / "ions.mol"
    path.write_text(_ion_cloud(500))
    code = _main_within(30, [str(path), "--out", str(tmp_path / "i.svg"),
                             "--quiet"])
    assert code == cli.OK, capsys.readouterr().err


@pytest.mark.parametrize("atoms", [25, 200])
def test_a_collapsed_drawing_is_checked_without_lines_on_standard_output(
        capfd, atoms):
    # Every pair in contact fills the contact search's lists (10 pairs per
    # atom), and a full search writes a line to standard output for each
    # atom it cuts short: hundreds of them amid the tool's report.  The
    # checks widen the lists first, and still find every pair.
    from ploxen_depict import checks
    xy = np.random.RandomState(3).uniform(0.0, 0.3, (atoms, 2))
    bonds = [(i, j) for i in range(8) for j in range(i + 1, 8)]
    capfd.readouterr()
    assert len(checks.clashes(xy, set())) == atoms * (atoms - 1) // 2
    crossed = checks.crossings(xy, bonds)
    assert checks._closest_pair(xy, 0.5) is not None
    assert capfd.readouterr().out == ""
    assert set(crossed) <= set((u, v) for u in range(len(bonds))
                               for v in range(u + 1, len(bonds)))


# --- an output that is the input: refused before anything is written -------

def _link(name):
    def make(tmp_path):
        os.symlink("in.sdf", str(tmp_path / name))
        return name
    return make


def _hard_link(name):
    def make(tmp_path):
        os.link(str(tmp_path / "in.sdf"), str(tmp_path / name))
        return name
    return make


@pytest.mark.parametrize("input_name,args", [
    ("in.png", ["--out", "in.png"]),
    ("in.png", []),                          # the default: INPUT's stem .png
    ("in.svg", ["--out", "./in.svg"]),
    ("in.sdf", ["--sdf-out", "in.sdf"]),
    ("in.sdf", ["--sdf-out", _link("link.sdf")]),
    ("in.sdf", ["--sdf-out", _hard_link("hard.sdf")]),
    ("pics/0001_ethanol.png", ["--out", "pics/"]),
    ("pics/1-ethanol.svg", ["--out", "pics/{n}-{name}.svg", "--sdf-out",
                            "x.sdf"]),
], ids=["--out", "default --out", "--out ./", "--sdf-out", "--sdf-out link",
        "--sdf-out hard link", "folder", "pattern"])
def test_an_output_that_is_the_input_is_refused(tmp_path, monkeypatch, capsys,
                                                input_name, args):
    monkeypatch.chdir(tmp_path)
    text = _text(ETHANOL).encode("latin-1")
    source = tmp_path / input_name
    source.parent.mkdir(parents=True, exist_ok=True)
    source.write_bytes(text)
    if input_name != "in.sdf":
        (tmp_path / "in.sdf").write_bytes(text)
    args = [a(tmp_path) if callable(a) else a for a in args]
    code = cli.main([input_name] + args + ["--quiet"])
    err = capsys.readouterr().err
    assert code == cli.USAGE
    assert "is the input file" in err and len(err.strip().splitlines()) == 1
    assert source.read_bytes() == text
