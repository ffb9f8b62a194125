#!/usr/bin/env python3
"""Before/after pictures for the README (docs/pictures/).

    PYTHONPATH=build/lib.py3 .venv/py3/bin/python bench/pictures.py

"before": the earlier demo's flattening, which held only the input's bond
lengths (flattening energy with fb = 100, fnb1 = 0.5, fnb2 = 1, the plane
force raised over five stages); "after": the demo's layout now.  Both are
drawn the same way (ploxen_depict.drawing).
"""

from __future__ import absolute_import, division, print_function

import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402
from scipy.optimize import minimize  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from ploxen_depict import drawing, layout, molfile  # noqa: E402
import ploxen  # noqa: E402

NAMES = ["testosterone", "diclofenac_sodium", "atorvastatin", "retinol",
         "glucose"]
OUT = os.path.join(ROOT, "docs", "pictures")


def bond_lengths_only(mol):
    """The earlier demo's layout: bonds at their input lengths, all atoms
    pushed apart, pressed flat in five stages."""
    cc = layout.orient(mol.coords)
    ib = np.ascontiguousarray(mol.bonds[:, 0], dtype=np.int32)
    jb = np.ascontiguousarray(mol.bonds[:, 1], dtype=np.int32)
    rb = np.linalg.norm(cc[ib - 1] - cc[jb - 1], axis=1)
    ifix, ccfix = np.zeros(1, np.int32), np.zeros((1, 3))
    x = cc.ravel()
    for fz in (0.05, 0.5, 5.0, 50.0, 500.0):
        def f(v):
            e, de = ploxen.flatten_func_grad(v.reshape(-1, 3), ib, jb, rb,
                                             ifix, ccfix, 100.0, 0.5, 1.0,
                                             fz, 0.0)
            return e, np.ravel(de)
        x = minimize(f, x, jac=True, method="L-BFGS-B",
                     options={"maxiter": 300, "gtol": 1e-7,
                              "ftol": 1e-13}).x
    return x.reshape(-1, 3)[:, :2]


def main():
    if not os.path.isdir(OUT):
        os.makedirs(OUT)
    for name in NAMES:
        mol = molfile.read_molfile(os.path.join(ROOT, "examples", "molecules",
                                                name + ".mol"))
        for tag, xy in (("before", bond_lengths_only(mol)),
                        ("after", layout.layout(mol).xy)):
            pic = drawing.Picture(mol, xy, "%s (%s)" % (name, tag))
            path = os.path.join(OUT, "%s_%s.png" % (name, tag))
            drawing.write_png(path, pic)
            small = Image.open(path).convert("RGB").quantize(colors=24)
            small.save(path, optimize=True)     # keeps the repository small
            print("wrote", os.path.relpath(path, ROOT))
    return 0


if __name__ == "__main__":
    sys.exit(main())
