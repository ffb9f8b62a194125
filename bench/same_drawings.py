#!/usr/bin/env python3
"""Does a change to the layout keep its drawings?  Saves the layouts of
examples/molecules and the tuning set, or compares them with saved ones.

    PYTHONPATH=depict .venv/py3/bin/python bench/same_drawings.py \
        save FILE.npz
    PYTHONPATH=depict .venv/py3/bin/python bench/same_drawings.py \
        compare FILE.npz [--tol T]

``compare`` names every molecule whose coordinates moved by more than
``--tol`` (angstrom; default 1e-6) and by how much, and exits with 1 when
there is one.  A change that only speeds a step up should show none; one
that reorders floating-point sums moves some by rounding (and the bench's
statistics, bench/depiction.py, must then not get worse).  The held-out
sets are left out on purpose: they are not for tuning.
"""

from __future__ import print_function

import argparse
import glob
import os
import sys

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from ploxen_depict import layout, molfile  # noqa: E402

SETS = [os.path.join(ROOT, "examples", "molecules"),
        os.path.join(ROOT, "bench", "molecules", "tuning")]


def drawings():
    """{set/file: xy, or the message of the LayoutError}."""
    out = {}
    for folder in SETS:
        for path in sorted(glob.glob(os.path.join(folder, "*.mol"))):
            key = os.path.basename(folder) + "/" + os.path.basename(path)
            try:
                out[key] = layout.layout(molfile.read_molfile(path)).xy
            except layout.LayoutError as e:
                out[key] = np.array([str(e)])
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=["save", "compare"])
    parser.add_argument("file")
    parser.add_argument("--tol", type=float, default=1e-6)
    args = parser.parse_args(argv)
    now = drawings()
    if args.mode == "save":
        np.savez(args.file, **now)
        print("saved %d drawings to %s" % (len(now), args.file))
        return 0
    saved = dict(np.load(args.file))
    moved = 0
    for key in sorted(set(saved) | set(now)):
        a, b = saved.get(key), now.get(key)
        if a is None or b is None or a.shape != b.shape or \
                a.dtype.kind != b.dtype.kind:
            print("%-45s %s" % (key, "added" if a is None else "removed"
                                if b is None else "changed shape or kind"))
            moved += 1
        elif a.dtype.kind != "f":
            if a.tolist() != b.tolist():
                print("%-45s another message" % key)
                moved += 1
        elif a.size and float(np.max(np.abs(a - b))) > args.tol:
            print("%-45s moved by up to %.3g A" % (
                key, float(np.max(np.abs(a - b)))))
            moved += 1
    print("%d of %d drawings differ" % (moved, len(now)))
    return 1 if moved else 0


if __name__ == "__main__":
    sys.exit(main())
