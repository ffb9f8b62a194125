#!/usr/bin/env python3
"""Drawings of molecules with explicit hydrogens.

    .venv/py3/bin/python bench/hydrogens.py [--keep DIR]

About twenty molecules (cages, bridged bicyclics, a steroid, a sugar, a
peptide, an E/Z pair), embedded by RDKit with all hydrogens (ETKDG, seeded,
then MMFF), are laid out by the tool; per molecule the clashes and crossing
bonds of its drawing (the layout's own counts, hydrogens included) and the
layout's time, warm, one process.  Then the whole set goes through the
command with --sdf-out and RDKit reads it back: the canonical isomeric
SMILES of every record must equal those of its 3-D input
(AssignStereochemistryFrom3D).
"""

import os
import platform
import subprocess
import sys
import tempfile
import time

from rdkit import Chem, RDLogger
from rdkit.Chem import AllChem

from ploxen_depict import layout, molfile

MOLECULES = [
    ("quinidine", "COc1ccc2nccc([C@@H](O)[C@H]3C[C@@H]4CCN3C[C@@H]4C=C)c2c1"),
    ("quinine", "COc1ccc2nccc([C@H](O)[C@@H]3C[C@@H]4CCN3C[C@@H]4C=C)c2c1"),
    ("cocaine", "CN1[C@H]2CC[C@@H]1[C@@H](C(=O)OC)[C@@H](OC(=O)c1ccccc1)C2"),
    ("camphor", "CC1(C)[C@@H]2CC[C@@]1(C)C(=O)C2"),
    ("alpha-pinene", "CC1=CC[C@@H]2C[C@H]1C2(C)C"),
    ("menthol", "CC(C)[C@@H]1CC[C@@H](C)C[C@H]1O"),
    ("adamantane", "C1C2CC3CC1CC(C2)C3"),
    ("cubane", "C12C3C4C1C5C2C3C45"),
    ("norbornane", "C1CC2CCC1C2"),
    ("quinuclidine", "C1CN2CCC1CC2"),
    ("testosterone",
     "C[C@]12CC[C@H]3[C@@H](CCC4=CC(=O)CC[C@@]34C)[C@@H]1CC[C@@H]2O"),
    ("glucose", "OC[C@H]1O[C@H](O)[C@H](O)[C@@H](O)[C@@H]1O"),
    ("sucrose", "OC[C@H]1O[C@H](O[C@]2(CO)O[C@H](CO)[C@@H](O)[C@@H]2O)"
                "[C@H](O)[C@@H](O)[C@@H]1O"),
    ("Ala-Phe-Gly", "C[C@H](N)C(=O)N[C@@H](Cc1ccccc1)C(=O)NCC(=O)O"),
    ("E-2-butene", "C/C=C/C"),
    ("Z-2-butene", "C/C=C\\C"),
    ("E-stilbene", "c1ccc(/C=C/c2ccccc2)cc1"),
    ("Z-stilbene", "c1ccc(/C=C\\c2ccccc2)cc1"),
    ("tert-butanol", "CC(C)(C)O"),
    ("ethanol", "CCO"),
    ("twistane", "C1CC2CC3CC1CC2C3"),
    ("ibuprofen", "CC(C)Cc1ccc([C@@H](C)C(=O)O)cc1"),
]


def embedded(name, smiles, seed=0xf00d):
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    params = AllChem.ETKDGv3()
    params.randomSeed = seed
    if AllChem.EmbedMolecule(mol, params) != 0:
        raise RuntimeError("%s: no embedding" % name)
    AllChem.MMFFOptimizeMolecule(mol, maxIters=2000)
    mol.SetProp("_Name", name)
    return mol


def canonical(mol, three_d):
    mol = Chem.Mol(mol)
    if three_d:
        Chem.AssignStereochemistryFrom3D(mol)
    return Chem.MolToSmiles(Chem.RemoveHs(mol))


def main():
    RDLogger.DisableLog("rdApp.*")
    keep = sys.argv[sys.argv.index("--keep") + 1] \
        if "--keep" in sys.argv else tempfile.mkdtemp()
    if not os.path.isdir(keep):
        os.makedirs(keep)
    mols = [embedded(n, s) for n, s in MOLECULES]
    sdf = os.path.join(keep, "hydrogens.sdf")
    w = Chem.SDWriter(sdf)
    for m in mols:
        w.write(m)
    w.close()
    print("CPU: %s; Python %s" % (platform.processor() or platform.machine(),
                                  platform.python_version()))
    print("%-14s %5s %5s %8s %8s %9s" % ("molecule", "atoms", "H",
                                        "clashes", "crossing", "ms (warm)"))
    total = [0, 0]
    times = []
    for number, first, lines in molfile.sd_records(sdf):
        mol = molfile.parse_molfile(lines, "hydrogens.sdf", first)
        layout.layout(mol)                       # warm
        best = None
        for _ in range(3):
            t0 = time.perf_counter()
            res = layout.layout(mol)
            dt = time.perf_counter() - t0
            best = dt if best is None else min(best, dt)
        times.append(best)
        total[0] += len(res.clashes)
        total[1] += len(res.crossings)
        print("%-14s %5d %5d %8d %8d %9.1f" % (
            mol.name, mol.natm, mol.symbols.count("H"), len(res.clashes),
            len(res.crossings), 1e3 * best))
    times.sort()
    print("%-14s %11s %8d %8d %9.1f (median)" % (
        "all", "", total[0], total[1], 1e3 * times[len(times) // 2]))
    out = os.path.join(keep, "out.sdf")
    tool = os.path.join(os.path.dirname(sys.executable), "ploxen-depict")
    subprocess.run([tool, sdf, "--out", os.path.join(keep, "pics"),
                    "--sdf-out", out], check=False,
                   stdout=subprocess.DEVNULL)
    back = [m for m in Chem.SDMolSupplier(out, removeHs=False)]
    same = sum(1 for a, b in zip(mols, back)
               if b is not None and canonical(a, True) == canonical(b, False))
    print("round trip (RDKit canonical isomeric SMILES, 3-D in = 2-D out): "
          "%d / %d" % (same, len(mols)))
    for a, b in zip(mols, back):
        if b is None or canonical(a, True) != canonical(b, False):
            print("  differs: %s" % a.GetProp("_Name"))


if __name__ == "__main__":
    main()
