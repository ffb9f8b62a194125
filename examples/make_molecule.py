#!/usr/bin/env python
"""Build the demo molecule in 3-D and write it as examples/molecule.mol.

The molecule is methylphenidate (methyl phenyl(piperidin-2-yl)acetate,
C14H19NO2, 36 atoms with hydrogens): a benzene ring and a piperidine chair
joined through a tetrahedral carbon that also carries a methyl ester, so it is
drug-sized, has two rings, and is far from planar.

Every atom is placed from standard bond lengths, bond angles and torsions
(internal coordinates, placed one atom at a time), so the file is the
project's own and needs no chemistry package.  The rough partial charges
written with it come from Pauling electronegativities: each bond moves
0.2 e per unit of electronegativity difference towards the more
electronegative atom (1.5 times that for a double bond).  They give the hb
energy something to weigh; they are no force field.

Usage: make_molecule.py [--out PATH]      (default: molecule.mol beside this
script).  The output is the same on every run.  Works on Python 2.7 and 3.
"""

from __future__ import absolute_import, division, print_function

import argparse
import os
import sys

import numpy as np

from ploxen_depict import molfile

# Standard bond lengths (angstrom).
R_CC = 1.53     # C-C, sp3-sp3
R_CCAR = 1.39   # aromatic C-C
R_CCAR1 = 1.51  # sp3 C to aromatic C
R_CC2 = 1.52    # sp3 C to carbonyl C
R_CN = 1.47     # C-N, amine
R_CO2 = 1.21    # C=O
R_CO1 = 1.34    # ester C-O
R_OC = 1.44     # ester O-CH3
R_CH = 1.09     # C-H
R_CHAR = 1.08   # aromatic C-H
R_NH = 1.01     # N-H

TETRA = 109.47  # tetrahedral angle
RING6 = 111.0   # angle inside a saturated six-ring

PAULING = {"H": 2.20, "C": 2.55, "N": 3.04, "O": 3.44}


def unit(v):
    return v / np.linalg.norm(v)


def place(a, b, c, bond, angle, torsion):
    """The atom d with |cd| = bond, angle bcd = angle and torsion abcd =
    torsion (degrees), from three placed atoms a, b, c."""
    theta = np.radians(angle)
    phi = np.radians(torsion)
    bc = unit(c - b)
    n = unit(np.cross(b - a, bc))
    m = np.cross(n, bc)
    local = np.array([-bond * np.cos(theta),
                      bond * np.sin(theta) * np.cos(phi),
                      bond * np.sin(theta) * np.sin(phi)])
    return c + local[0] * bc + local[1] * m + local[2] * n


def tetra_pair(centre, p, q, bond):
    """The two remaining tetrahedral positions on ``centre`` bonded to p, q."""
    u, v = unit(p - centre), unit(q - centre)
    bis = unit(-(u + v))
    perp = unit(np.cross(u, v))
    half = np.radians(TETRA / 2.0)
    return (centre + bond * (np.cos(half) * bis + np.sin(half) * perp),
            centre + bond * (np.cos(half) * bis - np.sin(half) * perp))


def tetra_last(centre, p, q, r, bond):
    """The fourth tetrahedral position on ``centre`` bonded to p, q and r."""
    s = unit(p - centre) + unit(q - centre) + unit(r - centre)
    return centre - bond * unit(s)


def trigonal(centre, p, q, bond):
    """The third position on a trigonal (sp2) ``centre`` bonded to p and q."""
    return centre - bond * unit(unit(p - centre) + unit(q - centre))


class Builder(object):
    def __init__(self):
        self.symbols, self.coords, self.bonds, self.orders = [], [], [], []

    def add(self, symbol, xyz, bonded_to=None, order=1):
        self.symbols.append(symbol)
        self.coords.append(np.asarray(xyz, dtype=np.float64))
        number = len(self.symbols)   # atom numbers from 1, as in the file
        if bonded_to is not None:
            self.bond(bonded_to, number, order)
        return number

    def bond(self, a, b, order=1):
        self.bonds.append((a, b))
        self.orders.append(order)

    def xyz(self, number):
        return self.coords[number - 1]


def chair(torsion):
    """Piperidine ring N1..C6 with ring angles RING6 at C2..C5 and ring
    torsions alternating +-torsion; the closing bond C6-N1 is what it gets."""
    n1 = np.zeros(3)
    c2 = np.array([R_CN, 0.0, 0.0])
    c3 = place(np.array([0.0, 1.0, 0.0]), n1, c2, R_CC, RING6, 0.0)
    c4 = place(n1, c2, c3, R_CC, RING6, torsion)
    c5 = place(c2, c3, c4, R_CC, RING6, -torsion)
    c6 = place(c3, c4, c5, R_CC, RING6, torsion)
    return [n1, c2, c3, c4, c5, c6]


def chair_torsion():
    """The ring torsion that closes the chair with C6-N1 = R_CN.  The closing
    length grows with the torsion, so bisection finds it."""
    lo, hi = 45.0, 65.0
    for _ in range(60):
        mid = 0.5 * (lo + hi)
        ring = chair(mid)
        if np.linalg.norm(ring[5] - ring[0]) < R_CN:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def build():
    """Methylphenidate as (symbols, coords, bonds, orders), atoms from 1."""
    m = Builder()
    x = m.xyz
    # Piperidine chair N1 C2 C3 C4 C5 C6, closed at the standard C-N length.
    ring = chair(chair_torsion())
    n1 = m.add("N", ring[0])
    c2 = m.add("C", ring[1], n1)
    c3 = m.add("C", ring[2], c2)
    c4 = m.add("C", ring[3], c3)
    c5 = m.add("C", ring[4], c4)
    c6 = m.add("C", ring[5], c5)
    m.bond(c6, n1)                               # ring closure
    # The branch carbon C7 on C2, equatorial; then C2's own hydrogen.
    eq, ax = tetra_pair(x(c2), x(n1), x(c3), R_CC)
    c7 = m.add("C", eq, c2)
    h2 = tetra_last(x(c2), x(n1), x(c3), x(c7), R_CH)
    # C7 carries the phenyl ring (anti to N1), the ester carbon and an H.
    c8 = m.add("C", place(x(n1), x(c2), x(c7), R_CC2, TETRA, 60.0), c7)
    c12 = m.add("C", place(x(n1), x(c2), x(c7), R_CCAR1, TETRA, 180.0), c7)
    h7 = place(x(n1), x(c2), x(c7), R_CH, TETRA, -60.0)
    # Methyl ester: C8(=O9)-O10-C11, the carbonyl O syn to C2.
    o9 = m.add("O", place(x(c2), x(c7), x(c8), R_CO2, 124.0, 0.0), c8, 2)
    o10 = m.add("O", place(x(c2), x(c7), x(c8), R_CO1, 111.0, 180.0), c8)
    c11 = m.add("C", place(x(o9), x(c8), x(o10), R_OC, 116.0, 0.0), o10)
    # Phenyl ring C12..C17, twisted against C7-C2, Kekule bond orders.
    c13 = m.add("C", place(x(c2), x(c7), x(c12), R_CCAR, 120.0, 75.0), c12, 2)
    c14 = m.add("C", place(x(c7), x(c12), x(c13), R_CCAR, 120.0, 180.0), c13)
    c15 = m.add("C", place(x(c12), x(c13), x(c14), R_CCAR, 120.0, 0.0), c14,
                2)
    c16 = m.add("C", place(x(c13), x(c14), x(c15), R_CCAR, 120.0, 0.0), c15)
    c17 = m.add("C", place(x(c14), x(c15), x(c16), R_CCAR, 120.0, 0.0), c16,
                2)
    m.bond(c17, c12)                             # ring closure
    # Hydrogens, heavy atom by heavy atom.
    hn = tetra_pair(x(n1), x(c6), x(c2), R_NH)[0]
    m.add("H", hn, n1)
    m.add("H", h2, c2)
    for centre, left, right in ((c3, c2, c4), (c4, c3, c5), (c5, c4, c6),
                                (c6, c5, n1)):
        for pos in tetra_pair(x(centre), x(left), x(right), R_CH):
            m.add("H", pos, centre)
    m.add("H", h7, c7)
    for torsion in (60.0, 180.0, -60.0):
        m.add("H", place(x(c8), x(o10), x(c11), R_CH, TETRA, torsion), c11)
    ring = (c12, c13, c14, c15, c16, c17)
    for k in range(1, 6):
        centre = ring[k]
        m.add("H", trigonal(x(centre), x(ring[k - 1]), x(ring[(k + 1) % 6]),
                            R_CHAR), centre)
    return m.symbols, np.array(m.coords), m.bonds, m.orders


def partial_charges(symbols, bonds, orders):
    """Rough charges: 0.2 e per unit of Pauling electronegativity difference
    per bond, towards the more electronegative atom; 1.5x for a double."""
    q = np.zeros(len(symbols))
    for (a, b), order in zip(bonds, orders):
        shift = 0.2 * (PAULING[symbols[b - 1]] - PAULING[symbols[a - 1]])
        if order == 2:
            shift *= 1.5
        q[a - 1] += shift
        q[b - 1] -= shift
    return np.round(q, 4)


def check_geometry(symbols, coords, bonds):
    """Refuse a build whose bonds or non-bonded contacts are implausible."""
    bonded = set()
    for a, b in bonds:
        bonded.add((min(a, b), max(a, b)))
        length = np.linalg.norm(coords[a - 1] - coords[b - 1])
        if not 0.95 < length < 1.6:
            raise SystemExit("bond %d-%d has length %.3f" % (a, b, length))
    n = len(symbols)
    for i in range(n):
        for j in range(i + 1, n):
            if (i + 1, j + 1) in bonded:
                continue
            d = np.linalg.norm(coords[i] - coords[j])
            if d < 1.6:
                raise SystemExit("atoms %d and %d are %.3f apart" % (i + 1,
                                                                     j + 1, d))


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=os.path.join(here, "molecule.mol"),
                        help="where to write the molfile (default: %(default)s)")
    args = parser.parse_args(argv)
    symbols, coords, bonds, orders = build()
    check_geometry(symbols, coords, bonds)
    coords = coords - coords.mean(axis=0)
    mol = molfile.Molecule(
        "methylphenidate", symbols, coords, bonds, orders,
        charges=partial_charges(symbols, bonds, orders),
        comment="built from standard bond lengths and angles by "
                "make_molecule.py")
    molfile.write_molfile(args.out, mol, program="ploxen")
    spread = np.linalg.svd(coords, compute_uv=False)
    print("wrote %s: %s, %d atoms, %d bonds, thickness %.2f A "
          "(rms along the flattest axis)"
          % (args.out, mol.name, mol.natm, mol.nbnd,
             spread[2] / np.sqrt(mol.natm)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
