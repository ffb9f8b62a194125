"""Reading and writing MDL molfiles (V2000, and V3000 as toolkits write it
past 999 atoms or for dative bonds), the subset a depiction needs.

A molfile holds a three-line header, a counts line, one fixed-column line per
atom and per bond, and a property block ended by ``M  END``.  This reader
takes the atoms (element, coordinates, formal charge from ``M  CHG``, or
from the atom block's charge field when there is no ``M  CHG``) and the bonds
(atom numbers, bond type as written, aromatic 4 included; the query types
5-8 are refused).  It refuses a malformed file with a
:class:`MolfileError` whose message names the file and the line, for example
``molecule.mol line 7: atom 3: x coordinate '1.2x34' is not a number``.

Partial charges are not part of the molfile proper.  They are read from an SD
data item that may follow ``M  END`` (as in an SD file, ending with ``$$$$``)
named ``PARTIAL_CHARGES`` or ``PUBCHEM_MMFF94_PARTIAL_CHARGES``, in the layout
PubChem uses: a line with the number of entries, then one line per charged
atom holding its atom number (counted from 1) and its charge; atoms not
listed carry 0.  Formal charges (``M  CHG``) are kept apart and are never
taken for partial charges.
"""

from __future__ import absolute_import, division, print_function

import io
import os

import numpy as np

# Data items whose values are partial charges, in PubChem's layout.
CHARGE_FIELDS = ("PARTIAL_CHARGES", "PUBCHEM_MMFF94_PARTIAL_CHARGES")


# The charge field of the atom block (columns 37-39): code -> charge; code
# 4 is a doublet radical, uncharged.
ATOM_BLOCK_CHARGES = {0: 0, 1: 3, 2: 2, 3: 1, 4: 0, 5: -1, 6: -2, 7: -3}
# Bond types of a query, not of one molecule.
QUERY_BONDS = {5: "single or double", 6: "single or aromatic",
               7: "double or aromatic", 8: "any bond"}
# Bond stereo of a double bond that says "cis or trans unknown": kept, since
# it means the same whatever the coordinates.
EITHER_DOUBLE = 3

# Element symbols (and D, T for the hydrogen isotopes).
ELEMENTS = frozenset("""
H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu
Zn Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs
Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl
Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh
Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og D T""".split())


class MolfileError(ValueError):
    """A molfile that cannot be read; the message names the file and line."""


class Molecule(object):
    """Atoms and bonds of one molfile record.

    Atom numbers in ``bonds`` are 1-based, as in the file.  ``charges`` holds
    the partial charges of an SD data item, or None when the file has none.
    ``bond_stereo`` is each bond line's stereo field as read (1 up, 6 down
    from the first atom; 0 none): only a flat record's wedges mean anything
    for its stereo, a conformer's come from its coordinates.
    """

    def __init__(self, name, symbols, coords, bonds, orders,
                 formal_charges=None, charges=None, comment="",
                 bond_stereo=None):
        self.name = name
        self.symbols = list(symbols)
        self.coords = np.asarray(coords, dtype=np.float64).reshape(-1, 3)
        self.bonds = np.asarray(bonds, dtype=np.int32).reshape(-1, 2)
        self.orders = np.asarray(orders, dtype=np.int32).reshape(-1)
        natm = len(self.symbols)
        if formal_charges is None:
            formal_charges = np.zeros(natm, dtype=np.int32)
        self.formal_charges = np.asarray(formal_charges, dtype=np.int32)
        self.charges = (None if charges is None
                        else np.asarray(charges, dtype=np.float64))
        self.comment = comment
        self.bond_stereo = (np.zeros(len(self.bonds), dtype=np.int32)
                            if bond_stereo is None else
                            np.asarray(bond_stereo, dtype=np.int32))
        # mass numbers of M  ISO (0: the natural mixture); they tell a
        # CHD or a 13C methyl apart for stereo
        self.isotopes = np.zeros(natm, dtype=np.int32)
        # M  RAD codes: 0 none, 1 singlet, 2 doublet, 3 triplet
        self.radicals = np.zeros(natm, dtype=np.int32)

    @property
    def natm(self):
        return len(self.symbols)

    @property
    def nbnd(self):
        return len(self.bonds)


# Python's int() and float() take digits grouped by underscores ("1_5000"
# is 15000), which no molfile writes: such a field is a broken one.
def _int_field(text, what, where):
    text = text.strip()
    try:
        if "_" in text:
            raise ValueError(text)
        return int(text)
    except ValueError:
        raise MolfileError("%s: %s %r is not an integer" % (where, what, text))


def _int32_field(text, what, where):
    """An integer field whose value is kept in a 32-bit array."""
    value = _int_field(text, what, where)
    if not -2 ** 31 <= value < 2 ** 31:
        raise MolfileError("%s: %s %d is out of range" % (where, what, value))
    return value


def _float_field(text, what, where):
    stripped = text.strip()
    try:
        if "_" in stripped:
            raise ValueError(stripped)
        return float(stripped)
    except ValueError:
        raise MolfileError("%s: %s %r is not a number" % (where, what, stripped))


def _read_lines(path):
    # Universal newlines: files written on Windows read the same.
    with io.open(path, "r", encoding="latin-1", newline=None) as handle:
        return [line.rstrip("\n").rstrip("\r") for line in handle]


def read_molfile(path):
    """Read the first record of a V2000 molfile or SD file at ``path``."""
    return parse_molfile(_read_lines(path), os.path.basename(path))


def parse_molfile(lines, label="<molfile>", first_line=1):
    """Parse the lines of a V2000 molfile; ``label`` names it in messages,
    whose line numbers count from ``first_line`` (a record of an SD file
    names the line of the file)."""

    def where(index):
        return "%s line %d" % (label, index + first_line)

    if len(lines) < 4:
        raise MolfileError("%s: too short for a molfile (%d lines; the header "
                           "and the counts line alone take 4)"
                           % (label, len(lines)))
    name = lines[0].strip()
    comment = lines[2].strip()

    counts = lines[3]
    if is_v3000(lines):
        return _parse_v3000(lines, label, where, name, comment)
    if len(counts) < 6:
        raise MolfileError("%s: the counts line needs at least the atom and "
                           "bond counts in columns 1-6" % where(3))
    version = counts[34:39].strip()
    if version not in ("", "V2000"):
        raise MolfileError("%s: unknown molfile version %r (expected V2000)"
                           % (where(3), version))
    natm = _int_field(counts[0:3], "atom count", where(3))
    nbnd = _int_field(counts[3:6], "bond count", where(3))
    if natm < 1:
        raise MolfileError("%s: the molecule has no atoms" % where(3))
    if nbnd < 0:
        raise MolfileError("%s: negative bond count %d" % (where(3), nbnd))
    if len(lines) < 4 + natm + nbnd:
        raise MolfileError("%s: the counts line announces %d atoms and %d "
                           "bonds, but the record ends after line %d"
                           % (label, natm, nbnd,
                              len(lines) + first_line - 1))

    symbols = []
    coords = np.zeros((natm, 3), dtype=np.float64)
    block_charges = np.zeros(natm, dtype=np.int32)
    for i in range(natm):
        index = 4 + i
        line = lines[index]
        here = "%s: atom %d" % (where(index), i + 1)
        # x, y, z in columns 1-30 (10.4 each), a blank, the symbol in 32-34.
        if len(line) < 32:
            raise MolfileError("%s: an atom line needs x, y, z and the element "
                               "symbol in columns 1-34, got %d characters"
                               % (here, len(line)))
        for k, axis in enumerate("xyz"):
            coords[i, k] = _float_field(line[10 * k:10 * k + 10],
                                        "%s coordinate" % axis, here)
        symbol = line[31:34].strip()
        if symbol not in ELEMENTS:
            raise MolfileError("%s: %r in columns 32-34 is not an element "
                               "symbol" % (here, symbol))
        symbols.append(symbol)
        if len(line) >= 39 and line[36:39].strip():
            code = _int_field(line[36:39], "charge code", here)
            if code not in ATOM_BLOCK_CHARGES:
                raise MolfileError("%s: charge code %d in columns 37-39 is "
                                   "outside 0-7" % (here, code))
            block_charges[i] = ATOM_BLOCK_CHARGES[code]
    if not np.all(np.isfinite(coords)):
        bad = int(np.nonzero(~np.all(np.isfinite(coords), axis=1))[0][0])
        raise MolfileError("%s: atom %d: coordinates must be finite"
                           % (where(4 + bad), bad + 1))

    bonds = np.zeros((nbnd, 2), dtype=np.int32)
    orders = np.zeros(nbnd, dtype=np.int32)
    flags = np.zeros(nbnd, dtype=np.int32)
    seen = {}
    for k in range(nbnd):
        index = 4 + natm + k
        line = lines[index]
        here = "%s: bond %d" % (where(index), k + 1)
        if len(line) < 9:
            raise MolfileError("%s: a bond line needs two atom numbers and a "
                               "bond type in columns 1-9, got %d characters"
                               % (here, len(line)))
        a = _int_field(line[0:3], "first atom number", here)
        b = _int_field(line[3:6], "second atom number", here)
        order = _int_field(line[6:9], "bond type", here)
        for value in (a, b):
            if not 1 <= value <= natm:
                raise MolfileError("%s: atom number %d is outside 1-%d"
                                   % (here, value, natm))
        if a == b:
            raise MolfileError("%s: bond from atom %d to itself" % (here, a))
        if not 1 <= order <= 8:
            raise MolfileError("%s: bond type %d is outside 1-8"
                               % (here, order))
        if order in QUERY_BONDS:
            raise MolfileError("%s: bond type %d (%s) is a query, not a "
                               "bond of one molecule: it cannot be drawn"
                               % (here, order, QUERY_BONDS[order]))
        key = (min(a, b), max(a, b))
        if key in seen:
            raise MolfileError("%s: atoms %d and %d are already bonded on "
                               "line %d" % (here, a, b, seen[key] + 1))
        seen[key] = index
        bonds[k] = (a, b)
        orders[k] = order
        if line[9:12].strip():
            flags[k] = _int_field(line[9:12], "bond stereo", here)

    formal = np.zeros(natm, dtype=np.int32)
    isotopes = np.zeros(natm, dtype=np.int32)
    radicals = np.zeros(natm, dtype=np.int32)
    index = 4 + natm + nbnd
    ended = chg = False
    while index < len(lines):
        line = lines[index]
        if line.startswith("M  END"):
            ended = True
            index += 1
            break
        if line.startswith("M  CHG"):
            _parse_chg(line, formal, natm, where(index))
            chg = True
        if line.startswith("M  ISO"):
            _parse_chg(line, isotopes, natm, where(index), "ISO", "mass")
        if line.startswith("M  RAD"):
            _parse_chg(line, radicals, natm, where(index), "RAD", "radical")
        if line.startswith("$$$$"):
            break
        index += 1
    if not ended:
        raise MolfileError("%s: no 'M  END' line after the bond block"
                           % label)

    if not chg:     # a property block with M  CHG overrides the atom block
        formal = block_charges
    charges = _parse_data_items(lines, index, natm, where)
    if np.any((radicals < 0) | (radicals > 3)):
        atom = int(np.nonzero((radicals < 0) | (radicals > 3))[0][0])
        raise MolfileError("%s: M  RAD gives atom %d the radical code %d "
                           "(0-3: none, singlet, doublet, triplet)"
                           % (label, atom + 1, radicals[atom]))
    mol = Molecule(name, symbols, coords, bonds, orders, formal, charges,
                   comment, flags)
    mol.isotopes = isotopes
    mol.radicals = radicals
    return mol


def is_v3000(lines):
    """Whether a record's counts line says V3000 (toolkits write it for
    more than 999 atoms or for dative bonds)."""
    return len(lines) > 3 and "V3000" in lines[3][33:]


# V3000 bond configurations -> the V2000 stereo codes of Molecule.bond_stereo
# (2, either, is 4 on a single bond and 3 on a double one), and back.
V3000_CFG = {1: 1, 3: 6}
V2000_CFG = {1: 1, 6: 3, EITHER_DOUBLE: 2}
DATIVE = 9


def _v3000_block(lines, where):
    """The logical lines of a V3000 record's ``M  V30`` part (continuations
    joined) as (line index of its first part, text after ``M  V30 ``), the
    index of its ``M  END`` line, and the indices of the continuation lines
    of each logical line (by the index of its first part)."""
    out, index, part, spans = [], 4, None, {}
    while index < len(lines):
        line = lines[index]
        if line.startswith("M  END"):
            if part is not None:
                raise MolfileError("%s: a V3000 line ends in '-' but does "
                                   "not go on" % where(index))
            return out, index, spans
        if line.startswith("$$$$"):
            break
        if line.startswith("M  V30 "):
            text = line[7:].rstrip()
            if part is not None:
                part[1] += text
                spans[part[0]].append(index)
            else:
                part = [index, text]
                spans[index] = []
            if part[1].endswith("-"):
                part[1] = part[1][:-1]
            else:
                out.append(tuple(part))
                part = None
        index += 1
    raise MolfileError("%s: no 'M  END' line after the V3000 block"
                       % where(index - 1 if index else 0))


def _v3000_fields(tokens):
    """KEY=VALUE fields after a V3000 atom's or bond's positional ones."""
    fields = {}
    for token in tokens:
        if "=" in token:
            key, _, value = token.partition("=")
            fields[key.upper()] = value
    return fields


def _section(block, name, where):
    """The logical lines between ``BEGIN name`` and ``END name``."""
    begin = [k for k, (_, text) in enumerate(block)
             if text.split()[:2] == ["BEGIN", name]]
    if not begin:
        return None
    k = begin[0] + 1
    out = []
    while k < len(block) and block[k][1].split()[:2] != ["END", name]:
        out.append(block[k])
        k += 1
    if k == len(block):
        raise MolfileError("%s: 'BEGIN %s' without 'END %s'"
                           % (where(block[begin[0]][0]), name, name))
    return out


def _parse_v3000(lines, label, where, name, comment):
    """A V3000 record: its atoms, bonds (dative bonds kept as type 9),
    charges, masses and bond configurations; queries refused."""
    block, end, _ = _v3000_block(lines, where)
    counts = [(i, t) for i, t in block if t.split()[:1] == ["COUNTS"]]
    if not counts:
        raise MolfileError("%s: a V3000 record needs a COUNTS line" % label)
    here = where(counts[0][0])
    words = counts[0][1].split()
    if len(words) < 3:
        raise MolfileError("%s: the COUNTS line needs the atom and bond "
                           "counts" % here)
    natm = _int_field(words[1], "atom count", here)
    nbnd = _int_field(words[2], "bond count", here)
    if natm < 1:
        raise MolfileError("%s: the molecule has no atoms" % here)
    if nbnd < 0:
        raise MolfileError("%s: negative bond count %d" % (here, nbnd))
    atoms = _section(block, "ATOM", where) or []
    bond_lines = _section(block, "BOND", where) or []
    if len(atoms) != natm or len(bond_lines) != nbnd:
        raise MolfileError("%s: COUNTS announces %d atoms and %d bonds, the "
                           "blocks hold %d and %d" % (here, natm, nbnd,
                                                      len(atoms),
                                                      len(bond_lines)))
    symbols = []
    coords = np.zeros((natm, 3), dtype=np.float64)
    formal = np.zeros(natm, dtype=np.int32)
    isotopes = np.zeros(natm, dtype=np.int32)
    radicals = np.zeros(natm, dtype=np.int32)
    for i, (index, text) in enumerate(atoms):
        here = "%s: atom %d" % (where(index), i + 1)
        words = text.split()
        if len(words) < 5:
            raise MolfileError("%s: a V3000 atom needs its number, element "
                               "and x, y, z" % here)
        if _int_field(words[0], "atom number", here) != i + 1:
            raise MolfileError("%s: atoms must be numbered 1, 2, ... in "
                               "order" % here)
        symbol = words[1]
        if symbol not in ELEMENTS:
            raise MolfileError("%s: %r is not an element symbol"
                               % (here, symbol))
        symbols.append(symbol)
        for k, axis in enumerate("xyz"):
            coords[i, k] = _float_field(words[2 + k], "%s coordinate" % axis,
                                        here)
        fields = _v3000_fields(words[5:])
        if "CHG" in fields:
            formal[i] = _int32_field(fields["CHG"], "CHG", here)
        if "MASS" in fields:
            isotopes[i] = _int32_field(fields["MASS"], "MASS", here)
        if "RAD" in fields:
            radicals[i] = _int32_field(fields["RAD"], "RAD", here)
            if not 0 <= radicals[i] <= 3:
                raise MolfileError("%s: radical code %d is outside 0-3"
                                   % (here, radicals[i]))
    if not np.all(np.isfinite(coords)):
        bad = int(np.nonzero(~np.all(np.isfinite(coords), axis=1))[0][0])
        raise MolfileError("%s: atom %d: coordinates must be finite"
                           % (where(atoms[bad][0]), bad + 1))
    bonds = np.zeros((nbnd, 2), dtype=np.int32)
    orders = np.zeros(nbnd, dtype=np.int32)
    flags = np.zeros(nbnd, dtype=np.int32)
    seen = {}
    for k, (index, text) in enumerate(bond_lines):
        here = "%s: bond %d" % (where(index), k + 1)
        words = text.split()
        if len(words) < 4:
            raise MolfileError("%s: a V3000 bond needs its number, type and "
                               "two atoms" % here)
        order = _int_field(words[1], "bond type", here)
        a = _int_field(words[2], "first atom number", here)
        b = _int_field(words[3], "second atom number", here)
        for value in (a, b):
            if not 1 <= value <= natm:
                raise MolfileError("%s: atom number %d is outside 1-%d"
                                   % (here, value, natm))
        if a == b:
            raise MolfileError("%s: bond from atom %d to itself" % (here, a))
        if order in QUERY_BONDS:
            raise MolfileError("%s: bond type %d (%s) is a query, not a "
                               "bond of one molecule: it cannot be drawn"
                               % (here, order, QUERY_BONDS[order]))
        if not (1 <= order <= 4 or order == DATIVE):
            raise MolfileError("%s: bond type %d is none of 1-4 or 9 "
                               "(dative)" % (here, order))
        key = (min(a, b), max(a, b))
        if key in seen:
            raise MolfileError("%s: atoms %d and %d are already bonded on "
                               "line %d" % (here, a, b, seen[key] + 1))
        seen[key] = index
        bonds[k], orders[k] = (a, b), order
        cfg = _v3000_fields(words[4:]).get("CFG")
        if cfg is not None:
            cfg = _int_field(cfg, "CFG", here)
            flags[k] = V3000_CFG.get(cfg, (EITHER_DOUBLE if order == 2
                                           else 4) if cfg == 2 else 0)
    charges = _parse_data_items(lines, end + 1, natm, where)
    mol = Molecule(name, symbols, coords, bonds, orders, formal, charges,
                   comment, flags)
    mol.isotopes = isotopes
    mol.radicals = radicals
    return mol


def _format_v3000(out, natm, xy, marks):
    """The atom and bond lines of a V3000 record (``out``, as read) with
    the 2-D coordinates and the new bond configurations; long lines are
    continued with '-' as the format wants."""
    block, end, spans = _v3000_block(out,
                                     lambda index: "line %d" % (index + 1))
    atoms = _section(block, "ATOM", str)
    bonds = _section(block, "BOND", str) or []
    new = {}
    for i, (index, text) in enumerate(atoms):
        words = text.split()
        words[2:5] = ["%.4f" % xy[i][0], "%.4f" % xy[i][1], "0.0000"]
        new[index] = words
    for k, (index, text) in enumerate(bonds):
        words = text.split()
        rest = [w for w in words[4:] if not w.upper().startswith("CFG=")]
        cfg = [w for w in words[4:] if w.upper().startswith("CFG=")]
        value = None
        if words[1] == "2" and cfg and cfg[0].partition("=")[2] == "2":
            value = 2
        if k in marks:
            narrow, code = marks[k]
            value = V2000_CFG[code]
            if int(words[3]) == narrow + 1:
                words[2], words[3] = words[3], words[2]
        new[index] = words[:4] + (["CFG=%d" % value] if value else []) + rest
    # the continuation lines of a replaced text go with it
    dropped = set(j for index in new for j in spans[index])
    result = []
    for index, line in enumerate(out):
        if index in new:
            text = " ".join(new[index])
            while len("M  V30 " + text) > 80:
                result.append("M  V30 " + text[:72] + "-")
                text = text[72:]
            result.append("M  V30 " + text)
        elif index not in dropped:
            result.append(line)
    return result, end - len(out) + len(result)


def _parse_chg(line, formal, natm, here, key="CHG", what="charge"):
    # M  CHGnn8 aaa vvv ...: up to eight (atom, charge) pairs; M  ISO the
    # same with (atom, mass), M  RAD with (atom, radical code).
    count = _int_field(line[6:9], "entry count of M  %s" % key, here)
    fields = line[9:].split()
    if count < 1 or count > 8 or len(fields) != 2 * count:
        raise MolfileError("%s: M  %s announces %d entries but holds %d "
                           "numbers" % (here, key, count, len(fields)))
    for j in range(count):
        atom = _int_field(fields[2 * j], "atom number of M  %s" % key, here)
        value = _int32_field(fields[2 * j + 1], "%s of M  %s" % (what, key),
                             here)
        if not 1 <= atom <= natm:
            raise MolfileError("%s: M  %s atom number %d is outside 1-%d"
                               % (here, key, atom, natm))
        formal[atom - 1] = value


def _parse_data_items(lines, index, natm, where):
    """Partial charges from an SD data item after M  END, or None."""
    while index < len(lines):
        line = lines[index]
        if line.startswith("$$$$"):
            return None
        if line.startswith(">") and "<" in line and ">" in line[1:]:
            field = line[line.index("<") + 1:line.rindex(">")]
            if field in CHARGE_FIELDS:
                return _parse_charges(lines, index + 1, natm, where)
        index += 1
    return None


def _parse_charges(lines, index, natm, where):
    if index >= len(lines) or not lines[index].strip():
        raise MolfileError("%s: the partial charges item needs a line with "
                           "its number of entries" % where(index))
    count = _int_field(lines[index], "number of partial charges",
                       where(index))
    if not 0 <= count <= natm:
        raise MolfileError("%s: %d partial charges for %d atoms"
                           % (where(index), count, natm))
    charges = np.zeros(natm, dtype=np.float64)
    for j in range(count):
        at = index + 1 + j
        if at >= len(lines) or not lines[at].strip():
            raise MolfileError("%s: partial charge %d of %d is missing"
                               % (where(at), j + 1, count))
        fields = lines[at].split()
        if len(fields) != 2:
            raise MolfileError("%s: expected an atom number and a charge, "
                               "got %r" % (where(at), lines[at].strip()))
        atom = _int_field(fields[0], "atom number", where(at))
        if not 1 <= atom <= natm:
            raise MolfileError("%s: atom number %d is outside 1-%d"
                               % (where(at), atom, natm))
        value = _float_field(fields[1], "partial charge", where(at))
        if not np.isfinite(value):
            raise MolfileError("%s: partial charge must be finite" % where(at))
        charges[atom - 1] = value
    return charges


def sd_records(path):
    """The records of an SD file (or the one of a molfile) as a list of
    (number from 1, first line number, lines without the ``$$$$``)."""
    lines = _read_lines(path)
    records, start = [], 0
    for index, line in enumerate(lines):
        if line.startswith("$$$$"):
            records.append((len(records) + 1, start + 1, lines[start:index]))
            start = index + 1
    rest = lines[start:]
    if any(line.strip() for line in rest):
        records.append((len(records) + 1, start + 1, rest))
    return records


def format_2d_record(lines, natm, xy, program="ploxen", marks=None,
                     items=()):
    """A record's text (``lines`` as read, ``$$$$`` added) with the atom
    coordinates replaced by the 2-D ones ``xy`` and the header marked 2D.

    Atoms, bond types, properties and data items are kept as read, but not
    the bonds' stereo fields: wedges of the input belong to its own
    coordinates and would mean other centres against the new ones.  They
    are written 0 (a double bond's "either", 3, is kept), then set from
    ``marks`` (bond index from 0 -> (atom at the narrow end from 0, 1 for a
    wedge or 6 for a hash; or any atom of a double bond and 3, either); the
    narrow atom is put first on the bond line).
    ``items`` are (name, value) data items added at the end, replacing
    items of the same names."""
    out = list(lines)
    header = out[1] if len(out) > 1 else ""
    header = (header + " " * 22)[:22]
    out[1] = ("  %-8s" % program[:8] + header[10:20] + "2D").rstrip()
    marked = marks or {}
    if is_v3000(out):
        out, end = _format_v3000(out, natm, xy, marked)
        return _with_items(out, end + 1, items)
    for i in range(natm):
        line = out[4 + i]
        out[4 + i] = "%10.4f%10.4f%10.4f" % (xy[i][0], xy[i][1], 0.0) + \
            line[30:]
    # Fields read as the reader reads them: str.strip() also takes the
    # separators \x1c-\x1f, which int() alone refuses.
    nbnd = int(out[3][3:6].strip())
    for k in range(nbnd):
        index = 4 + natm + k
        line = (out[index] + " " * 12)
        first, second, kind = line[0:3], line[3:6], line[6:9]
        stereo = line[9:12].strip()
        keep = int(kind.strip()) == 2 and stereo == str(EITHER_DOUBLE)
        value = EITHER_DOUBLE if keep else 0
        if k in marked:
            narrow, value = marked[k]
            if int(second.strip()) == narrow + 1:
                first, second = second, first
        out[index] = (first + second + kind + "%3d" % value +
                      out[index][12:]).rstrip()
    return _with_items(out, 4 + natm + nbnd, items)


def _with_items(out, start, items):
    """The record's text with ``items`` in place of those of the same
    names (after line ``start``) and its ``$$$$``."""
    names = set(name for name, _ in items)
    out = _drop_items(out, start, names)
    if items:
        if out and out[-1].strip() and not out[-1].startswith("M  END"):
            out.append("")
        for name, value in items:
            out += ["> <%s>" % name, "%s" % value, ""]
    return "\n".join(out) + "\n$$$$\n"


def _drop_items(lines, start, names):
    """``lines`` without the data items (after line ``start``) named in
    ``names``: the header line, its values and the blank line after."""
    if not names:
        return lines
    out, skipping = lines[:start], False
    for line in lines[start:]:
        if line.startswith(">") and "<" in line and ">" in line[1:]:
            field = line[line.index("<") + 1:line.rindex(">")]
            skipping = field in names
            if skipping:
                continue
        if skipping:
            if not line.strip():
                skipping = False
            continue
        out.append(line)
    return out


def format_molfile(mol, program="ploxen"):
    """The text of ``mol`` as a V2000 molfile, with its partial charges (if
    any) as a PARTIAL_CHARGES data item and the SD record end ``$$$$``."""
    out = [mol.name, "  %-8s  3D" % program[:8], mol.comment,
           "%3d%3d  0  0  0  0  0  0  0  0999 V2000" % (mol.natm, mol.nbnd)]
    for symbol, (x, y, z) in zip(mol.symbols, mol.coords):
        out.append("%10.4f%10.4f%10.4f %-3s 0  0  0  0  0  0  0  0  0  0  0  0"
                   % (x, y, z, symbol))
    for (a, b), order in zip(mol.bonds, mol.orders):
        out.append("%3d%3d%3d  0  0  0  0" % (a, b, order))
    charged = [(i + 1, int(c)) for i, c in enumerate(mol.formal_charges) if c]
    for start in range(0, len(charged), 8):
        chunk = charged[start:start + 8]
        out.append("M  CHG%3d" % len(chunk) +
                   "".join("%4d%4d" % pair for pair in chunk))
    out.append("M  END")
    if mol.charges is not None:
        listed = [(i + 1, q) for i, q in enumerate(mol.charges) if q != 0.0]
        out.append("> <PARTIAL_CHARGES>")
        out.append("%d" % len(listed))
        out.extend("%d %.4f" % pair for pair in listed)
        out.append("")
    out.append("$$$$")
    return "\n".join(out) + "\n"


def write_molfile(path, mol, program="ploxen"):
    with io.open(path, "w", encoding="latin-1", newline="\n") as handle:
        # u"" + : io wants text, and on Python 2 the format is a byte str.
        handle.write(u"" + format_molfile(mol, program))
