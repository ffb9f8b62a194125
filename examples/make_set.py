#!/usr/bin/env python3
"""Write the depiction test set, examples/molecules/*.mol, with RDKit.

Development time only: the demo itself never imports RDKit.  Each molecule is
embedded in 3-D (ETKDG, fixed seed) and relaxed with MMFF94; its MMFF partial
charges go into a PARTIAL_CHARGES data item.  Molecules marked H keep their
explicit hydrogens, the others are written as heavy-atom files (formal
charges in M  CHG, hydrogens implicit).  Run again to rebuild the set:

    .venv/py3/bin/pip install -r tools/requirements-bench.txt
    .venv/py3/bin/python examples/make_set.py
"""

from __future__ import print_function

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "molecules")

# name, SMILES, keep explicit hydrogens
SET = [
    ("aspirin", "CC(=O)Oc1ccccc1C(=O)O", True),
    ("paracetamol", "CC(=O)Nc1ccc(O)cc1", True),
    ("ibuprofen", "CC(C)Cc1ccc(cc1)C(C)C(=O)O", True),
    ("caffeine", "Cn1cnc2c1c(=O)n(C)c(=O)n2C", True),
    ("pyrene", "c1cc2ccc3cccc4ccc(c1)c2c34", True),
    ("nicotine", "CN1CCC[C@H]1c1cccnc1", True),
    ("menthol", "CC(C)[C@@H]1CC[C@@H](C)C[C@H]1O", True),
    ("glucose", "OC[C@H]1O[C@H](O)[C@H](O)[C@@H](O)[C@@H]1O", True),
    ("amoxicillin_trihydrate",
     "O.O.O.CC1(C)S[C@@H]2[C@H](NC(=O)[C@H](N)c3ccc(O)cc3)C(=O)N2[C@H]1C(=O)O",
     True),
    ("dopamine_hydrochloride", "[Cl-].[NH3+]CCc1ccc(O)c(O)c1", True),
    ("camphor", "CC1(C)[C@@H]2CC[C@@]1(C)C(=O)C2", True),
    ("cubane", "C12C3C4C1C5C2C3C45", True),
    ("adamantane", "C1C2CC3CC1CC(C2)C3", True),
    ("maleic_acid", "OC(=O)/C=C\\C(=O)O", True),
    ("lidocaine", "CCN(CC)CC(=O)Nc1c(C)cccc1C", True),
    ("ethinylestradiol",
     "C[C@]12CC[C@H]3[C@@H](CCc4cc(O)ccc34)[C@@H]1CC[C@@]2(O)C#C", True),
    ("diclofenac_sodium", "[Na+].[O-]C(=O)Cc1ccccc1Nc1c(Cl)cccc1Cl", False),
    ("metformin_hydrochloride", "[Cl-].CN(C)C(=N)NC(=[NH2+])N", False),
    ("calcium_lactate", "[Ca+2].CC(O)C(=O)[O-].CC(O)C(=O)[O-]", False),
    ("cholesterol",
     "C[C@H](CCCC(C)C)[C@H]1CC[C@@H]2[C@@]1(CC[C@H]3[C@H]2CC=C4[C@@]3(CC"
     "[C@@H](C4)O)C)C", False),
    ("testosterone",
     "C[C@]12CC[C@H]3[C@@H](CCC4=CC(=O)CC[C@]34C)[C@@H]1CC[C@@H]2O", False),
    ("spironolactone",
     "CC(=O)S[C@@H]1CC2=CC(=O)CC[C@@]2(C)[C@H]2CC[C@@]3(C)[C@@H](CC[C@@]34"
     "CCC(=O)O4)[C@H]12", False),
    ("morphine",
     "CN1CC[C@]23[C@@H]4[C@H]1CC5=C2C(=C(C=C5)O)O[C@H]3[C@H](C=C4)O", False),
    ("quinine",
     "COc1ccc2nccc([C@@H](O)[C@@H]3C[C@@H]4CCN3C[C@@H]4C=C)c2c1", False),
    ("artemisinin",
     "C[C@@H]1CC[C@H]2[C@H](C)C(=O)O[C@@H]3O[C@@]4(C)CC[C@@H]1[C@]32OO4",
     False),
    ("penicillin_g",
     "CC1(C)S[C@@H]2[C@H](NC(=O)Cc3ccccc3)C(=O)N2[C@H]1C(=O)O", False),
    ("sucrose",
     "OC[C@H]1O[C@@](CO)(O[C@H]2O[C@H](CO)[C@@H](O)[C@H](O)[C@H]2O)"
     "[C@@H](O)[C@@H]1O", False),
    ("alpha_cyclodextrin",
     "OC[C@H]1O[C@@H]2O[C@H]3[C@H](O)[C@@H](O)[C@@H](O[C@H]4[C@H](O)"
     "[C@@H](O)[C@@H](O[C@H]5[C@H](O)[C@@H](O)[C@@H](O[C@H]6[C@H](O)"
     "[C@@H](O)[C@@H](O[C@H]7[C@H](O)[C@@H](O)[C@@H](O[C@H]1[C@H](O)"
     "[C@H]2O)O[C@@H]7CO)O[C@@H]6CO)O[C@@H]5CO)O[C@@H]4CO)O[C@@H]3CO",
     False),
    ("porphine",
     "C1=CC2=NC1=CC3=CC=C(N3)C=C4C=CC(=N4)C=C5C=CC(=C2)N5", False),
    ("leu_enkephalin",
     "CC(C)C[C@@H](C(=O)O)NC(=O)[C@H](Cc1ccccc1)NC(=O)CNC(=O)CNC(=O)"
     "[C@@H](N)Cc1ccc(O)cc1", False),
    ("glutathione", "N[C@@H](CCC(=O)N[C@@H](CS)C(=O)NCC(=O)O)C(=O)O",
     False),
    ("popc",
     "CCCCCCCCCCCCCCCC(=O)OC[C@H](COP(=O)([O-])OCC[N+](C)(C)C)OC(=O)CCCCCCC"
     "/C=C\\CCCCCCCC", False),
    ("oleic_acid", "CCCCCCCC/C=C\\CCCCCCCC(=O)O", False),
    ("retinol", "CC1=C(C(C)(C)CCC1)/C=C/C(C)=C/C=C/C(C)=C/CO", False),
    ("tamoxifen", "CC/C(c1ccccc1)=C(\\c1ccccc1)c1ccc(OCCN(C)C)cc1", False),
    ("atp",
     "Nc1ncnc2c1ncn2[C@@H]1O[C@H](COP(=O)(O)OP(=O)(O)OP(=O)(O)O)[C@@H](O)"
     "[C@H]1O", False),
    ("paclitaxel",
     "CC1=C2[C@@H](C(=O)[C@@]3([C@H](C[C@@H]4[C@]([C@H]3[C@@H]([C@@](C2(C)C)"
     "(C[C@@H]1OC(=O)[C@@H]([C@H](c5ccccc5)NC(=O)c6ccccc6)O)O)OC(=O)c7ccccc7)"
     "(CO4)OC(=O)C)O)C)OC(=O)C", False),
    ("imatinib",
     "Cc1ccc(NC(=O)c2ccc(CN3CCN(C)CC3)cc2)cc1Nc1nccc(-c2cccnc2)n1", False),
    ("sildenafil",
     "CCCc1nn(C)c2c(=O)[nH]c(-c3cc(S(=O)(=O)N4CCN(C)CC4)ccc3OCC)nc12",
     False),
    ("celecoxib", "Cc1ccc(-c2cc(C(F)(F)F)nn2-c2ccc(S(N)(=O)=O)cc2)cc1",
     False),
    ("azulene", "c1ccc2cccc2cc1", False),
    ("crown_18_6", "C1COCCOCCOCCOCCOCCO1", False),
    ("spiro_decane", "C1CCC2(CC1)CCCC2", False),
    ("strychnine",
     "O=C1C[C@H]2OCC=C3CN4CC[C@]56[C@@H]4C[C@@H]3[C@@H]2[C@@H]6N1c1ccccc15",
     False),
    ("warfarin", "CC(=O)C[C@H](c1ccccc1)c1c(O)c2ccccc2oc1=O", False),
    ("atorvastatin",
     "CC(C)c1c(C(=O)Nc2ccccc2)c(-c2ccccc2)c(-c2ccc(F)cc2)n1CC[C@@H](O)"
     "C[C@@H](O)CC(=O)O", False),
    ("cyclosporin",
     "CC[C@H]1C(=O)N(CC(=O)N([C@H](C(=O)N[C@H](C(=O)N([C@H](C(=O)N[C@H]"
     "(C(=O)N[C@@H](C(=O)N([C@H](C(=O)N([C@H](C(=O)N([C@H](C(=O)N([C@H]"
     "(C(=O)N1)[C@@H]([C@H](C)C/C=C/C)O)C)C(C)C)C)CC(C)C)C)CC(C)C)C)C)C)"
     "CC(C)C)C)C(C)C)CC(C)C)C)C", False),
    # about a hundred atoms with its hydrogens: the large-molecule timing
    ("ritonavir",
     "CC(C)c1nc(CN(C)C(=O)N[C@@H](C(C)C)C(=O)N[C@@H](Cc2ccccc2)C[C@H](O)"
     "[C@H](Cc2ccccc2)NC(=O)OCc2cncs2)cs1", True),
]


def _part_fragments(mol):
    """The embedding centres every fragment at the origin, so ions and
    equal fragments (two acetates) land on one another: move each fragment
    but the largest, in turn, the shortest way out along one of 26
    directions until its atoms keep 2.5 A from those already placed."""
    import itertools

    import numpy as np
    from rdkit.Chem import rdmolops
    from rdkit.Geometry import Point3D

    conf = mol.GetConformer()
    xyz = conf.GetPositions()
    frags = sorted(rdmolops.GetMolFrags(mol), key=len, reverse=True)
    placed = list(frags[0]) if frags else []
    ways = [np.array(v, dtype=float) / np.linalg.norm(v)
            for v in itertools.product((-1, 0, 1), repeat=3) if any(v)]
    for frag in frags[1:]:
        part = list(frag)
        best = None
        for way in ways:
            for step in range(60):
                shift = 0.5 * step * way
                gap = np.min(np.linalg.norm(
                    (xyz[part] + shift)[:, None] - xyz[placed][None], axis=2))
                if gap > 2.5:
                    break
            if best is None or step < best[0]:
                best = (step, shift)
        xyz[part] += best[1]
        for i in part:
            conf.SetAtomPosition(i, Point3D(*xyz[i]))
        placed += part


def build(name, smiles, keep_h):
    from rdkit import Chem
    from rdkit.Chem import AllChem

    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    params = AllChem.ETKDGv3()
    params.randomSeed = 20261231
    if AllChem.EmbedMolecule(mol, params) != 0:
        params.useRandomCoords = True
        if AllChem.EmbedMolecule(mol, params) != 0:
            raise RuntimeError("%s: embedding failed" % name)
    _part_fragments(mol)
    props = AllChem.MMFFGetMoleculeProperties(mol)
    if props is not None:
        AllChem.MMFFOptimizeMolecule(mol, maxIters=2000)
        charges = [props.GetMMFFPartialCharge(i)
                   for i in range(mol.GetNumAtoms())]
    else:
        AllChem.ComputeGasteigerCharges(mol)
        charges = [float(a.GetProp("_GasteigerCharge"))
                   for a in mol.GetAtoms()]
    for atom, q in zip(mol.GetAtoms(), charges):
        atom.SetDoubleProp("q", q)
    if not keep_h:
        mol = Chem.RemoveHs(mol)
    mol.SetProp("_Name", name)
    block = Chem.MolToMolBlock(mol, kekulize=True, forceV3000=False)
    listed = [(a.GetIdx() + 1, a.GetDoubleProp("q")) for a in mol.GetAtoms()
              if abs(a.GetDoubleProp("q")) >= 5e-5]
    lines = [block.rstrip("\n"), "> <SMILES>", smiles, "",
             "> <PARTIAL_CHARGES>", "%d" % len(listed)]
    lines += ["%d %.4f" % pair for pair in listed]
    lines += ["", "$$$$"]
    return "\n".join(lines) + "\n"


def main():
    os.makedirs(OUT, exist_ok=True)
    wanted = set(sys.argv[1:])
    for name, smiles, keep_h in SET:
        if wanted and name not in wanted:
            continue
        text = build(name, smiles, keep_h)
        with open(os.path.join(OUT, name + ".mol"), "w") as handle:
            handle.write(text)
        print("wrote", name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
