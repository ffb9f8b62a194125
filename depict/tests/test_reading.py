"""Input read as written: aromatic bonds drawn aromatic and written back as
read, charges of the atom block, query bonds refused, and the carbons of a
straight line (alkyne, allene centre) visible."""

import numpy as np
import pytest

from ploxen_depict import drawing, molfile

HEX = [[np.cos(a), np.sin(a), 0.0] for a in np.arange(6) * np.pi / 3]


def parse(text):
    return molfile.parse_molfile(text.split("\n"), "t.mol")


def benzene(order_of_first):
    """Benzene (or phenol's ring) with bond types as given."""
    mol = molfile.Molecule("ring", ["C"] * 6 + ["O"], HEX + [[2.0, 0, 0]],
                           [(k + 1, (k + 1) % 6 + 1) for k in range(6)] +
                           [(1, 7)], order_of_first + [1])
    return parse(molfile.format_molfile(mol))


def test_aromatic_bonds_are_drawn_aromatic_not_single():
    aromatic = drawing.Picture(benzene([4] * 6), np.array(HEX + [[2, 0, 0]])
                               [:, :2], marks={})
    single = drawing.Picture(benzene([1] * 6), np.array(HEX + [[2, 0, 0]])
                             [:, :2], marks={})
    # every aromatic bond: its line and a dashed inner line
    assert len(single.lines) == 7
    assert len(aromatic.lines) == 7 + 6 * 4
    assert aromatic.hydrogens[6] == 1 and aromatic.hydrogens[0] == 0


def test_atom_block_charges_are_read_without_m_chg():
    # glycine as a zwitterion: N+ (code 3) and O- (code 5) in columns 37-39
    mol = molfile.Molecule("gly", ["N", "C", "C", "O", "O"],
                           [[0, 0, 0], [1.5, 0, 0], [2.2, 1.2, 0],
                            [3.4, 1.2, 0], [1.6, 2.3, 0]],
                           [(1, 2), (2, 3), (3, 4), (3, 5)], [1, 1, 2, 1])
    lines = molfile.format_molfile(mol).split("\n")
    for row, code in ((4, 3), (8, 5)):
        lines[row] = lines[row][:36] + "%3d" % code + lines[row][39:]
    read = parse("\n".join(lines))
    assert read.formal_charges.tolist() == [1, 0, 0, 0, -1]
    # an M  CHG line overrides the atom block, as the format says
    lines.insert(lines.index("M  END"), "M  CHG  1   1   1")
    assert parse("\n".join(lines)).formal_charges.tolist() == [1, 0, 0, 0, 0]
    lines[4] = lines[4][:36] + "  9" + lines[4][39:]
    with pytest.raises(molfile.MolfileError, match="charge code 9"):
        parse("\n".join(lines))


@pytest.mark.parametrize("order,what", [
    (5, "single or double"), (6, "single or aromatic"),
    (7, "double or aromatic"), (8, "any bond")])
def test_query_bonds_are_refused_naming_the_line(order, what):
    text = molfile.format_molfile(molfile.Molecule(
        "q", ["C", "C"], [[0, 0, 0], [1.5, 0, 0]], [(1, 2)], [order]))
    with pytest.raises(molfile.MolfileError) as info:
        parse(text)
    assert "t.mol line 7: bond 1: bond type %d (%s) is a query" % (
        order, what) in str(info.value)


@pytest.mark.parametrize("symbols,coords,bonds,orders,labelled", [
    # ethyne with its hydrogens: both carbons labelled
    (["H", "C", "C", "H"], [[-1, 0, 0], [0, 0, 0], [1.2, 0, 0], [2.2, 0, 0]],
     [(1, 2), (2, 3), (3, 4)], [1, 3, 1], [0, 1, 2, 3]),
    # allene: the centre labelled, the ends bare
    (["C", "C", "C"], [[0, 0, 0], [1.3, 0, 0], [2.6, 0, 0]],
     [(1, 2), (2, 3)], [2, 2], [1]),
    # propene: nothing in line, carbons bare
    (["C", "C", "C"], [[0, 0, 0], [1.3, 0, 0], [2.0, 1.1, 0]],
     [(1, 2), (2, 3)], [2, 1], []),
])
def test_carbons_on_a_straight_line_are_visible(symbols, coords, bonds,
                                                orders, labelled):
    mol = molfile.Molecule("m", symbols, coords, bonds, orders)
    pic = drawing.Picture(mol, np.array(coords)[:, :2], marks={})
    carbons = [i for i, _ in pic.labels if symbols[i] == "C"]
    assert carbons == [i for i in labelled if symbols[i] == "C"]


class _OldFont(object):
    """A bitmap font as older Pillows have it: getsize, no getlength."""

    def getsize(self, text):
        return 6 * len(text), 11


class _OldPen(object):
    """A pen of an older Pillow: no anchor for a bitmap font."""

    def __init__(self):
        self.calls = []

    def text(self, xy, text, fill=None, font=None, anchor=None):
        if anchor is not None:
            raise ValueError("anchor not supported")
        self.calls.append((xy, text))


def test_labels_are_placed_with_the_fonts_of_older_pillows():
    # Python 3.6 gets Pillow 8, whose default font has neither getlength
    # nor anchors: labels are measured and centred all the same
    assert drawing._length(_OldFont(), "NH") == 12
    pen = _OldPen()
    drawing._text(pen, 10.0, 20.0, "OH", "red", _OldFont())
    assert pen.calls == [((10.0, 14.5), "OH")]
