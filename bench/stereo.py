#!/usr/bin/env python3
"""Stereo of the depiction tool's SD output, read back by RDKit.

    .venv/py3/bin/python bench/stereo.py

For examples/molecules and the stereo test sets of depict/tests (tuned: the
molecules the wedge choice was developed on; held-out: never used for
that), per set: records whose canonical isomeric SMILES read from the 2-D
output equal those of the 3-D input (RDKit, AssignStereochemistryFrom3D),
tetrahedral centres with the input's CIP label, and E/Z double bonds with
the input's label.  "before" is the earlier writer, which kept the input's
bond lines (its 3-D wedge flags) as read; "after" the tool now.  Both use
the same layout, so the difference is the stereo alone.
"""

import glob
import os
import platform
import time

import numpy as np
from rdkit import Chem, RDLogger

from machine import cpu_name  # beside this script
from ploxen_depict import layout, molfile, stereo

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SETS = [
    ("examples", sorted(glob.glob(os.path.join(ROOT, "examples", "molecules",
                                               "*.mol")))),
    ("tuned", [os.path.join(ROOT, "depict", "tests", "stereo_set.sdf")]),
    ("held-out", [os.path.join(ROOT, "depict", "tests",
                               "stereo_heldout.sdf")]),
    ("audit", [os.path.join(ROOT, "depict", "tests", "stereo_audit.sdf")]),
]


def kept_as_read(lines, natm, xy):
    """The earlier writer: 2-D coordinates, the bond lines as read."""
    out = list(lines)
    header = (out[1] + " " * 22)[:22]
    out[1] = ("  %-8s" % "ploxen" + header[10:20] + "2D").rstrip()
    for i in range(natm):
        out[4 + i] = "%10.4f%10.4f%10.4f" % (xy[i][0], xy[i][1], 0.0) + \
            out[4 + i][30:]
    return "\n".join(out) + "\n"


def labels(mol):
    Chem.AssignStereochemistry(mol, cleanIt=True, force=True)
    centres = dict((a.GetIdx(), a.GetProp("_CIPCode"))
                   for a in mol.GetAtoms() if a.HasProp("_CIPCode"))
    ez = dict((b.GetIdx(), b.GetStereo()) for b in mol.GetBonds()
              if b.GetStereo() in (Chem.BondStereo.STEREOE,
                                   Chem.BondStereo.STEREOZ))
    return Chem.MolToSmiles(Chem.RemoveHs(mol)), centres, ez


def measure(files):
    n = {"records": 0, "centres": 0, "ez": 0}
    got = dict((k, [0, 0]) for k in n)
    seconds = []
    for path in files:
        for _, _, lines in molfile.sd_records(path):
            mol = molfile.parse_molfile(lines)
            three = Chem.MolFromMolBlock("\n".join(lines) + "\n",
                                         removeHs=False)
            Chem.AssignStereochemistryFrom3D(three)
            want = labels(three)
            started = time.perf_counter()
            xy = layout.layout(mol).xy
            marks = stereo.marks_for(mol, xy)
            seconds.append(time.perf_counter() - started)
            texts = (kept_as_read(lines, mol.natm, xy),
                     molfile.format_2d_record(lines, mol.natm, xy,
                                              marks=marks))
            n["records"] += 1
            n["centres"] += len(want[1])
            n["ez"] += len(want[2])
            for k, text in enumerate(texts):
                seen = labels(Chem.MolFromMolBlock(text, removeHs=False))
                got["records"][k] += seen[0] == want[0]
                got["centres"][k] += sum(seen[1].get(i) == c
                                         for i, c in want[1].items())
                got["ez"][k] += sum(seen[2].get(i) == s
                                    for i, s in want[2].items())
    return n, got, float(np.median(seconds))


def main():
    RDLogger.DisableLog("rdApp.*")
    print("CPU: %s; Python %s, RDKit %s" % (
        cpu_name(), platform.python_version(), Chem.rdBase.rdkitVersion))
    print("| set | isomeric SMILES kept, before → after | centres | "
          "E/Z bonds | layout + marks, median |")
    print("|---|---|---|---|---|")
    for name, files in SETS:
        n, got, median = measure(files)
        print("| %s | %s | %s | %s | %.1f ms |" % (
            name, *("%d → %d of %d" % (got[k][0], got[k][1], n[k])
                    for k in ("records", "centres", "ez")), 1e3 * median))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
