#!/usr/bin/env python3
"""How clean and how faithful are the 2-D depictions?  Side by side with
RDKit's, per molecule set, goals printed beside the figures.

    PYTHONPATH=depict .venv/py3/bin/python bench/depiction.py \
        [--set NAME|FOLDER ...] [MOLFILE ...] [--repeat N] [--cpu K]
        [--per-molecule] [--worst N]

Sets (default all four): ``examples`` (examples/molecules), ``tuning``,
``heldout`` and ``fresh`` (bench/molecules/, written by bench/make_sets.py;
the two held-out sets are never used to tune the layout, and ``fresh`` was
made before a round of layout changes that never looked at it).  Every
molecule is laid out by ploxen's layout, by RDKit's Compute2DCoords, by
RDKit with CoordGen and by RDKit's GenerateDepictionMatching3DStructure.  Timings: all four run side by
side in this one process, pinned to one core (``--cpu``), ``--repeat`` times
after one warm-up; the fastest run counts.

A drawing is *visibly defective* when two heavy-atom bonds cross, two heavy
atoms not bonded to each other are closer than 0.4 x the mean heavy bond, or
a heavy bond is drawn shorter than 0.1 x the mean heavy bond.  The
statistics are computed here from the coordinates, the same way for every
method; RDKit is a benchmark dependency only
(pip install -r tools/requirements-bench.txt).
"""

from __future__ import absolute_import, division, print_function

import argparse
import glob
import math
import os
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
import quality  # noqa: E402  (beside this script)
from ploxen_depict import layout, molfile  # noqa: E402

SETS = {
    "examples": os.path.join(ROOT, "examples", "molecules"),
    "tuning": os.path.join(ROOT, "bench", "molecules", "tuning"),
    "heldout": os.path.join(ROOT, "bench", "molecules", "heldout"),
    "fresh": os.path.join(ROOT, "bench", "molecules", "fresh"),
}
METHODS = ["ploxen", "RDKit", "CoordGen", "RDKit 3-D matching"]
CLASH = 0.4        # heavy pair closer than this x the mean bond: a clash
SHORT = 0.1        # heavy bond drawn shorter than this x the mean: defect


def rdkit_layouts(path, repeat):
    """(name -> (xy, seconds)) for the three RDKit depictions."""
    from rdkit import Chem
    from rdkit.Chem import rdDepictor

    mol3d = Chem.MolFromMolFile(path, removeHs=False, sanitize=True)
    out = {}

    def run(name, work):
        best, xy = None, None
        for k in range(repeat + 1):        # the first run warms up
            m = Chem.Mol(mol3d)
            t = time.perf_counter()
            work(m)
            dt = time.perf_counter() - t
            if k:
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
    for k in range(repeat + 1):
        t = time.perf_counter()
        result = layout.layout(mol)
        dt = time.perf_counter() - t
        if k:
            best = dt if best is None else min(best, dt)
    return result, best


def _inside(p, poly):
    """Whether point p lies strictly inside the polygon (even-odd rule)."""
    inside = False
    n = len(poly)
    for k in range(n):
        (x1, y1), (x2, y2) = poly[k - 1], poly[k]
        if (y1 > p[1]) != (y2 > p[1]):
            x = x1 + (p[1] - y1) * (x2 - x1) / (y2 - y1)
            if x > p[0]:
                inside = not inside
    return inside


def defects(mol, xy, base):
    """The defect statistics of one drawing, added to quality's ``base``."""
    nb = layout.neighbours(mol.natm, mol.bonds)
    heavy = np.array([s != "H" for s in mol.symbols])
    bonds = set((int(min(a, b)) - 1, int(max(a, b)) - 1)
                for a, b in mol.bonds)
    hb = sorted((i, j) for i, j in bonds if heavy[i] and heavy[j])
    lengths = np.array([np.linalg.norm(xy[i] - xy[j]) for i, j in hb])
    mean = float(lengths.mean()) if len(hb) else 1.0
    h = np.nonzero(heavy)[0]
    clash = 0
    if len(h) > 1:
        d = np.linalg.norm(xy[h][:, None] - xy[h][None], axis=2)
        for a in range(len(h)):
            for b in range(a + 1, len(h)):
                key = (int(h[a]), int(h[b]))
                if key not in bonds and d[a, b] < CLASH * mean:
                    clash += 1
    short = int(np.sum(lengths < SHORT * mean)) if len(hb) else 0
    inside = 0
    for ring in layout.rings(mol.natm, nb):
        if len(ring) not in (5, 6):
            continue
        poly = [tuple(xy[i]) for i in ring]
        members = set(ring)
        inside += sum(1 for i in range(mol.natm)
                      if i not in members and _inside(xy[i], poly))
    base["projected"] = projected_rms(mol, xy, h, hb)
    base["heavy_clashes"] = clash
    base["short_bonds"] = short
    base["inside"] = inside
    base["defective"] = bool(base["crossings"] or clash or short)
    return base


def projected_rms(mol, xy, h, hb):
    """Procrustes RMS of the drawing's heavy atoms to the conformer's
    projected onto its best plane (both scaled to a mean heavy bond of 1;
    the drawing turned or mirrored, shifted and scaled)."""
    if len(h) < 3 or not hb:
        return 0.0
    p3 = mol.coords[h] - mol.coords[h].mean(axis=0)
    _, _, vt = np.linalg.svd(p3)
    flat = p3.dot(vt[:2].T)
    l3 = np.mean([np.linalg.norm(mol.coords[i] - mol.coords[j])
                  for i, j in hb])
    l2 = np.mean([np.linalg.norm(xy[i] - xy[j]) for i, j in hb]) or 1.0
    a = flat / l3
    b = (xy[h] - xy[h].mean(axis=0)) / l2
    # a drawing turned over is the same drawing: any orthogonal turn
    u, _, vt2 = np.linalg.svd(b.T.dot(a))
    turned = b.dot(u.dot(vt2))
    scale = float(np.sum(turned * a) / np.sum(turned * turned))
    return float(np.sqrt(np.mean(np.sum((scale * turned - a) ** 2,
                                        axis=1))))


def slope(stats):
    """Log-log slope of layout time against the atom count."""
    pts = [(math.log(s["natm"]), math.log(s["seconds"])) for s in stats
           if s["natm"] >= 2 and s["seconds"] > 0]
    if len(pts) < 3:
        return float("nan")
    x, y = np.array(pts).T
    return float(np.polyfit(x, y, 1)[0])


def table(stats, methods):
    """Markdown table of one set; the last column is the goal."""
    def med(m, key):
        return float(np.median([s[key] for s in stats[m]]))

    def count(m, key):
        return sum(1 for s in stats[m] if s[key])

    def total(m, key):
        return sum(s[key] for s in stats[m])

    def ring_std(m):
        v = [x for s in stats[m] for x in s["ring_stds"]]
        return float(np.median(v)) if v else 0.0

    n = len(stats[methods[0]])
    cg = "CoordGen"
    rows = [
        ("molecules visibly defective (crossing, heavy clash or bond < "
         "0.1 × mean)", lambda m: "%d" % count(m, "defective"),
         "≤ %d (CoordGen)" % count(cg, "defective")),
        ("molecules with an atom inside a 5/6-ring",
         lambda m: "%d" % count(m, "inside"),
         "≤ %d (CoordGen)" % count(cg, "inside")),
        ("heavy-bond crossings in all", lambda m: "%d" % total(m, "crossings"),
         "–"),
        ("straight chain atoms (two heavy neighbours, not sp, > 170°)",
         lambda m: "%d" % total(m, "straight"),
         "≤ %d" % int(5 * n / 50.0)),
        ("median ring internal-angle std (5/6-rings)",
         lambda m: "%.1f°" % ring_std(m), "≤ 1°"),
        ("median heavy-bond length CV", lambda m: "%.3f" % med(m, "bond_cv"),
         "≤ 0.020"),
        ("double bonds with E/Z inverted",
         lambda m: "%d" % total(m, "ez_inverted"), "0"),
        ("fragments (%d salts/hydrates): worst distance to the nearest "
         "other atom / mean bond" % sum(1 for s in stats[methods[0]]
                                         if s["fragments"] > 1),
         lambda m: "%.1f" % max([s["fragment_distance"]
                                 for s in stats[m]] or [0]), "–"),
        ("median Procrustes RMS to projected 3-D heavy atoms / mean bond",
         lambda m: "%.2f" % med(m, "projected"), "≤ 0.50"),
        ("the same to the 3-D heavy atoms (drawing turned in 3-D)",
         lambda m: "%.2f" % med(m, "procrustes"), "–"),
        ("median Spearman ρ of 2-D vs 3-D pair distances",
         lambda m: "%.3f" % med(m, "spearman"), "≥ 0.950"),
        ("median layout time, warm, one core",
         lambda m: "%.2f ms" % (1e3 * med(m, "seconds")),
         "≤ %.1f ms (4 × CoordGen)" % (4e3 * med(cg, "seconds"))),
        ("layout time growth, log-log slope against atoms",
         lambda m: "%.2f" % slope(stats[m]), "≤ 1.3"),
    ]
    out = ["| %d molecules | " % n + " | ".join(methods) + " | goal |",
           "|---|" + "---|" * (len(methods) + 1)]
    for label, fn, goal in rows:
        out.append("| %s | %s | %s |" % (label, " | ".join(
            fn(m) if m != "RDKit 3-D matching" or "time" not in label
            else "–" for m in methods), goal))
    return "\n".join(out)


def run_set(label, files, args):
    stats = dict((m, []) for m in METHODS)
    for path in files:
        mol = molfile.read_molfile(path)
        result, seconds = ours(mol, args.repeat)
        peers, aromatic = rdkit_layouts(path, args.repeat)
        layouts = {"ploxen": (result.xy, seconds)}
        layouts.update(peers)
        for m in METHODS:
            xy, dt = layouts[m]
            xy = np.asarray(xy, dtype=np.float64)[:, :2]
            s = defects(mol, xy, quality.statistics(mol, xy, aromatic))
            s.update(seconds=dt, name=mol.name, natm=mol.natm)
            stats[m].append(s)
        if args.per_molecule:
            s = stats["ploxen"][-1]
            c = stats["CoordGen"][-1]
            print("%-28s %3d atoms %7.2f ms cross %2d clash %d short %d "
                  "inside %d straight %d ring %4.1f cv %.3f rms %.2f "
                  "rho %.3f | CoordGen %s" % (
                      mol.name, mol.natm, 1e3 * seconds, s["crossings"],
                      s["heavy_clashes"], s["short_bonds"], s["inside"],
                      s["straight"], s["ring_std_median"], s["bond_cv"],
                      s["projected"], s["spearman"],
                      "defective" if c["defective"] else "clean"))
    print()
    print("### %s: %d molecules (%s)" % (label, len(files), os.path.relpath(
        os.path.dirname(files[0]), ROOT) if files else "-"))
    print()
    print(table(stats, METHODS))
    if args.worst:
        def badness(s):
            return (s["defective"], s["crossings"] + s["heavy_clashes"] +
                    s["short_bonds"], s["inside"], s["straight"],
                    s["procrustes"])
        worst = sorted(stats["ploxen"], key=badness, reverse=True)
        print()
        print("worst ploxen drawings:", ", ".join(
            s["name"] for s in worst[:args.worst]))
    print()
    return stats


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--set", action="append", default=[],
                        help="examples, tuning, heldout, fresh or a folder of "
                        "molfiles (repeatable; default: the four sets)")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cpu", type=int, default=0,
                        help="the core to run on (-1: do not pin)")
    parser.add_argument("--per-molecule", action="store_true")
    parser.add_argument("--worst", type=int, default=0,
                        help="name the N worst ploxen drawings of each set")
    args = parser.parse_args(argv)
    if args.cpu >= 0 and hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {args.cpu})
    jobs = []
    if args.files:
        jobs.append(("files", args.files))
    for name in args.set or ([] if args.files else
                             ["examples", "tuning", "heldout", "fresh"]):
        folder = SETS.get(name, name)
        jobs.append((name, sorted(glob.glob(os.path.join(folder, "*.mol")))))
    for label, files in jobs:
        run_set(label, files, args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
