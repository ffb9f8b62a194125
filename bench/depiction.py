#!/usr/bin/env python3
"""How good are the demo's 2-D depictions?  Side by side with RDKit's.

    .venv/py3/bin/python bench/depiction.py \
        [MOLFILE ...] [--repeat N] [--per-molecule]

Lays out every molfile (default: examples/molecules/*.mol) with the demo's
layout (ploxen_depict) and with RDKit's Compute2DCoords, RDKit with
CoordGen and RDKit's GenerateDepictionMatching3DStructure, and prints one
table of the statistics below.  Timings are taken side by side: for each
molecule the four layouts run one after the other, ``--repeat`` times, and
the fastest run of each counts.

RDKit is a development dependency of this benchmark only
(pip install -r tools/requirements-bench.txt); the statistics themselves are
computed here from the coordinates, the same way for every method.
"""

from __future__ import absolute_import, division, print_function

import argparse
import glob
import os
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
import quality  # noqa: E402  (beside this script)
from ploxen_depict import layout, molfile  # noqa: E402


def rdkit_layouts(path, repeat):
    """(name -> (xy, seconds)) for the three RDKit depictions."""
    from rdkit import Chem
    from rdkit.Chem import rdDepictor

    mol3d = Chem.MolFromMolFile(path, removeHs=False, sanitize=True)
    out = {}

    def run(name, work):
        best, xy = None, None
        for _ in range(repeat):
            m = Chem.Mol(mol3d)
            t = time.perf_counter()
            work(m)
            dt = time.perf_counter() - t
            best = dt if best is None else min(best, dt)
            xy = m.GetConformer().GetPositions()[:, :2]
        out[name] = (xy, best)

    def plain(m):
        rdDepictor.SetPreferCoordGen(False)
        rdDepictor.Compute2DCoords(m)

    def coordgen(m):
        rdDepictor.SetPreferCoordGen(True)
        rdDepictor.Compute2DCoords(m)

    def matching(m):
        rdDepictor.SetPreferCoordGen(False)
        ref = Chem.Mol(mol3d)
        rdDepictor.GenerateDepictionMatching3DStructure(m, ref)

    run("RDKit", plain)
    run("CoordGen", coordgen)
    run("RDKit 3-D matching", matching)
    rdDepictor.SetPreferCoordGen(False)
    aromatic = [ring for ring in mol3d.GetRingInfo().AtomRings()
                if all(mol3d.GetAtomWithIdx(i).GetIsAromatic() for i in ring)]
    return out, [set(r) for r in aromatic]


def ours(mol, repeat):
    best, result = None, None
    for _ in range(repeat):
        t = time.perf_counter()
        result = layout.layout(mol)
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return result, best


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--per-molecule", action="store_true")
    args = parser.parse_args(argv)
    files = args.files or sorted(glob.glob(os.path.join(
        ROOT, "examples", "molecules", "*.mol")))
    methods = ["ploxen demo", "RDKit", "CoordGen", "RDKit 3-D matching"]
    stats = dict((m, []) for m in methods)
    big = []
    budget = 0
    for path in files:
        mol = molfile.read_molfile(path)
        result, seconds = ours(mol, args.repeat)
        budget += int(not result.stages[-1][1])
        peers, aromatic = rdkit_layouts(path, args.repeat)
        layouts = {"ploxen demo": (result.xy, seconds)}
        layouts.update(peers)
        for m in methods:
            xy, dt = layouts[m]
            s = quality.statistics(mol, xy, aromatic)
            s["seconds"] = dt
            s["name"] = mol.name
            stats[m].append(s)
        if mol.natm >= 80:
            big.append((mol.name, mol.natm, seconds))
        if args.per_molecule:
            s = stats["ploxen demo"][-1]
            print("%-24s %3d atoms %6.1f ms ring %5.1f straight %d cross %d "
                  "clash %d cv %.3f rms %.2f rho %.3f ez %d" % (
                      mol.name, mol.natm, 1e3 * seconds, s["ring_std_median"],
                      s["straight"], s["crossings"], s["clashes"],
                      s["bond_cv"], s["procrustes"], s["spearman"],
                      s["ez_inverted"]))
    print()
    print("%d molecules (%s)" % (len(files), os.path.relpath(
        os.path.dirname(files[0]), ROOT) if files else "-"))
    print()
    print(quality.table(stats, methods))
    print()
    print("last stage of the demo's minimisation ended on its iteration "
          "budget: %d of %d" % (budget, len(files)))
    for name, natm, seconds in big:
        print("large molecule: %s, %d atoms, demo layout %.1f ms"
              % (name, natm, 1e3 * seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
