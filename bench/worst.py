#!/usr/bin/env python3
"""Pictures of the worst drawings of a set, ploxen's beside CoordGen's, for
docs/depiction.md (docs/pictures/worst_<set>_<name>.png).

    PYTHONPATH=depict .venv/py3/bin/python bench/worst.py SET NAME ...

SET is examples, tuning, heldout or fresh (as in bench/depiction.py, whose
``--worst N`` names the worst drawings); RDKit is needed for CoordGen's
side (pip install -r tools/requirements-bench.txt).
"""

import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

from ploxen_depict import drawing, layout, molfile  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from depiction import SETS  # noqa: E402

OUT = os.path.join(ROOT, "docs", "pictures")
SIZE = 380       # width of each half, pixels


def coordgen(path):
    from rdkit import Chem
    from rdkit.Chem import rdDepictor

    m = Chem.MolFromMolFile(path, removeHs=False)
    rdDepictor.SetPreferCoordGen(True)
    rdDepictor.Compute2DCoords(m)
    return m.GetConformer().GetPositions()[:, :2]


def picture(mol, xy, title, scratch):
    drawing.write_png(scratch, drawing.Picture(mol, xy, title))
    im = Image.open(scratch).convert("RGB")
    scale = SIZE / float(im.width)
    if scale < 1.0:
        im = im.resize((SIZE, int(im.height * scale)), Image.LANCZOS)
    return im


def main(argv):
    set_name, names = argv[0], argv[1:]
    folder = SETS[set_name]
    scratch = os.path.join(OUT, ".scratch.png")
    for name in names:
        path = os.path.join(folder, name + ".mol")
        mol = molfile.read_molfile(path)
        ours = layout.layout(mol).xy
        theirs = coordgen(path)
        bonds = mol.bonds - 1
        unit = float(np.mean(np.linalg.norm(
            mol.coords[bonds[:, 0]] - mol.coords[bonds[:, 1]], axis=1)))
        # CoordGen draws at a bond of 1.5 A; ours at the input's mean bond
        halves = [picture(mol, ours, "%s: ploxen" % name, scratch),
                  picture(mol, theirs * unit / 1.5,
                          "CoordGen", scratch)]
        h = max(im.height for im in halves)
        full = Image.new("RGB", (2 * SIZE, h), "white")
        for k, im in enumerate(halves):
            full.paste(im, (k * SIZE, 0))
        target = os.path.join(OUT, "worst_%s_%s.png" % (set_name, name))
        full.convert("P", palette=Image.ADAPTIVE, colors=64).save(
            target, optimize=True)
        print("wrote", os.path.relpath(target, ROOT))
    if os.path.exists(scratch):
        os.remove(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
