#!/usr/bin/env python3
"""Write the stereo test sets of the depiction tool with RDKit.

Development time only.  Each molecule is embedded in 3-D (ETKDG, fixed
seed), relaxed with MMFF94 and written as an SD record the way toolkits
write conformers, with 3-D wedge flags on its bond lines (which a 2-D
drawing must not keep).  Every third molecule keeps its explicit hydrogens
(and those marked so; "polar" keeps those on N and O only).
Four files: stereo_set.sdf, the molecules the wedge choice was developed
on, stereo_heldout.sdf, molecules it was never tuned on,
stereo_limits.sdf, rings hard to draw with their cis/trans and what the
layout cannot draw right yet, and stereo_audit.sdf, stereo that molecules
unlike these sets showed lost.  Run again to
rebuild them:

    .venv/py3/bin/python depict/tests/make_stereo_set.py [FILE ...]

(ring_cis_trans.sdf: rings whose closure works against their double
bonds' cis/trans, for the layout's tests.)
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

TUNED = [
    ("cholesterol", "C[C@H](CCCC(C)C)[C@H]1CC[C@@H]2[C@@]1(CC[C@H]3[C@H]2CC=C4"
     "[C@@]3(CC[C@@H](C4)O)C)C"),
    ("testosterone", "C[C@]12CC[C@H]3[C@@H](CCC4=CC(=O)CC[C@]34C)[C@@H]1CC"
     "[C@@H]2O"),
    ("estradiol", "C[C@]12CC[C@H]3[C@@H](CCc4cc(O)ccc34)[C@@H]1CC[C@@H]2O"),
    ("cortisol", "C[C@]12CCC(=O)C=C1CC[C@@H]1[C@@H]2[C@@H](O)C[C@@]2(C)"
     "[C@H]1CC[C@]2(O)C(=O)CO"),
    ("beta_d_glucose", "OC[C@H]1O[C@@H](O)[C@H](O)[C@@H](O)[C@@H]1O"),
    ("alpha_d_galactose", "OC[C@H]1O[C@H](O)[C@H](O)[C@@H](O)[C@H]1O"),
    ("d_fructofuranose", "OC[C@H]1O[C@](O)(CO)[C@@H](O)[C@@H]1O"),
    ("deoxyribose", "OC[C@H]1OC(O)C[C@@H]1O"),
    ("lactose", "OC[C@H]1O[C@@H](O[C@H]2[C@H](O)[C@@H](O)[C@H](O)O[C@@H]2CO)"
     "[C@H](O)[C@@H](O)[C@H]1O"),
    ("l_alanine", "C[C@H](N)C(=O)O"),
    ("l_threonine", "C[C@@H](O)[C@H](N)C(=O)O"),
    ("l_isoleucine", "CC[C@H](C)[C@H](N)C(=O)O"),
    ("l_proline_zwitterion", "[O-]C(=O)[C@@H]1CCC[NH2+]1"),
    ("ala_ser_thr", "C[C@H](N)C(=O)N[C@@H](CO)C(=O)N[C@@H]([C@@H](C)O)"
     "C(=O)O"),
    ("methyl_phenyl_sulfoxide", "C[S@@](=O)c1ccccc1"),
    ("methionine_sulfoxide", "C[S@](=O)CC[C@H](N)C(=O)O"),
    ("cis_1_2_dimethylcyclohexane", "C[C@H]1CCCC[C@@H]1C"),
    ("meso_tartaric_acid", "O[C@@H]([C@@H](O)C(=O)O)C(=O)O"),
    ("l_tartaric_acid", "O[C@H]([C@@H](O)C(=O)O)C(=O)O"),
    ("trans_1_4_dimethylcyclohexane", "C[C@H]1CC[C@@H](C)CC1"),
    ("cis_1_4_dimethylcyclohexane", "C[C@H]1CC[C@H](C)CC1"),
    ("trans_4_tert_butylcyclohexanol", "CC(C)(C)[C@H]1CC[C@@H](O)CC1"),
    ("cis_1_3_dimethylcyclobutane", "C[C@H]1C[C@@H](C)C1"),
    ("sorbic_acid_2e4z", "C/C=C\\C=C\\C(=O)O"),
    ("z_stilbene", "c1ccc(cc1)/C=C\\c1ccccc1"),
    ("e_stilbene", "c1ccc(cc1)/C=C/c1ccccc1"),
    ("retinal_11_cis", "CC1=C(C(C)(C)CCC1)/C=C/C(C)=C/C=C\\C(C)=C\\C=O"),
    ("penta_2_3_diene", "C/C=C=C/C"),
    ("chiral_ammonium", "CC[N@+](C)(CCC)c1ccccc1"),
    ("methylphenylpropylphosphine_oxide", "CCC[P@](C)(=O)c1ccccc1"),
    ("myo_inositol", "O[C@H]1[C@H](O)[C@@H](O)[C@H](O)[C@H](O)[C@@H]1O"),
    ("ribaric_acid", "OC(=O)[C@H](O)[C@H](O)[C@H](O)C(=O)O"),
    # the middle carbon: no stereocentre, then a pseudo-asymmetric one
    ("pentane_2r_4r_triol", "C[C@@H](O)C(O)[C@@H](C)O"),
    ("pentane_2r_4s_triol", "C[C@@H](O)C(O)[C@H](C)O"),
    ("tropine", "CN1[C@@H]2CC[C@H]1C[C@@H](O)C2"),
    # hydrogens on N and O only: the carbons keep theirs implicit
    ("glucose_polar_h", "OC[C@H]1O[C@@H](O)[C@H](O)[C@@H](O)[C@@H]1O",
     "polar"),
    ("menthone_oxime_e", "CC(C)[C@@H]1CC[C@@H](C)C/C1=N\\O"),
    # its hydrogens clash when cis: the layout's repairs must not turn the
    # drawing over about the double bond
    ("z_stilbene_h", "c1ccc(cc1)/C=C\\c1ccccc1", True),
    # an imine N-H: no stereo bond for a reader of the 3-D record
    ("metformin_h", "CN(C)C(=N)NC(=N)N", True),
]

HELD_OUT = [
    ("ephedrine", "CN[C@@H](C)[C@H](O)c1ccccc1"),
    ("pseudoephedrine", "CN[C@@H](C)[C@@H](O)c1ccccc1"),
    ("cocaine", "CN1[C@H]2CC[C@@H]1[C@@H](C(=O)OC)[C@@H](OC(=O)c1ccccc1)C2"),
    ("atropine_s", "CN1[C@@H]2CC[C@H]1C[C@@H](C2)OC(=O)[C@H](CO)c1ccccc1"),
    ("epinephrine", "CNC[C@H](O)c1ccc(O)c(O)c1"),
    ("s_naproxen", "C[C@H](C(=O)O)c1ccc2cc(OC)ccc2c1"),
    ("oseltamivir", "CCOC(=O)C1=C[C@@H](OC(CC)CC)[C@H](NC(C)=O)[C@@H](N)C1"),
    ("lovastatin", "CC[C@H](C)C(=O)O[C@H]1C[C@@H](C)C=C2C=C[C@H](C)[C@H]"
     "(CC[C@@H]3C[C@@H](O)CC(=O)O3)[C@@H]12"),
    ("dexamethasone", "C[C@@H]1C[C@H]2[C@@H]3CCC4=CC(=O)C=C[C@@]4([C@]3"
     "([C@H](C[C@@]2([C@]1(C(=O)CO)O)C)O)F)C"),
    ("ascorbic_acid", "OC[C@H](O)[C@H]1OC(=O)C(O)=C1O"),
    ("cis_1_4_cyclohexanediol", "O[C@H]1CC[C@@H](O)CC1"),
    ("trans_1_2_cyclopentanediol", "O[C@@H]1CCC[C@H]1O"),
    ("deca_2z_4e_dienal", "CCCCC/C=C/C=C\\C=O"),
    ("linoleic_acid", "CCCCC/C=C\\C/C=C\\CCCCCCCC(=O)O"),
    ("esomeprazole", "COc1ccc2[nH]c([S@@](=O)Cc3ncc(C)c(OC)c3C)nc2c1"),
    ("galactitol", "OC[C@H](O)[C@@H](O)[C@@H](O)[C@H](O)CO"),
    ("trans_decalin", "C1CC[C@H]2CCCC[C@@H]2C1"),
    ("l_cystine", "N[C@@H](CSSC[C@H](N)C(=O)O)C(=O)O"),
    ("gly_pro_hyp", "NCC(=O)N1CCC[C@H]1C(=O)N1C[C@H](O)C[C@H]1C(=O)O"),
    ("sofosbuvir", "CC(C)OC(=O)[C@@H](C)N[P@](=O)(OC[C@@H]1[C@H]([C@@]"
     "(C)([C@@H](O1)n1ccc(=O)[nH]c1=O)F)O)Oc1ccccc1"),
    ("thalidomide_s", "O=C1CC[C@H](N2C(=O)c3ccccc3C2=O)C(=O)N1"),
    ("quinidine", "COc1ccc2nccc([C@H](O)[C@H]3C[C@@H]4CCN3C[C@@H]4C=C)"
     "c2c1"),
]


# What the layout cannot draw yet: a trans double bond inside a ring of 8 to
# 12 atoms comes out cis (a regular octagon; larger rings drawn near their
# regular polygon, whose 1-4 distances no longer tell cis from trans).  The
# command must say so.
LIMITS = [
    ("trans_cyclooctene", "C1CC/C=C/CCC1"),
    ("e_cyclododecene", "C1CCCC/C=C/CCCCC1"),
    ("z_cyclododecene", "C1CCCC/C=C\\CCCCC1"),
    ("triene_macrocycle",
     "C/C1=C/C=C/C=C/[C@@H](C)C[C@@H](C)C(=O)CCCCC1"),
    # a benzo ring laid across the bicyclic core, its fusion bond drawn
    # with the bridgeheads trans (not a stereo bond to RDKit)
    ("triptycene", "c1ccc2c(c1)C1c3ccccc3C2c2ccccc21"),
]

# Stereo that generated molecules unlike the sets above lost: spiro atoms
# between two alike rings, an atom whose neighbours tie in two pairs of
# unlike configurations (and one whose pair is alike: no centre; and a ring
# carbon with such a pair, cis/trans to another ring centre), centres
# of boron and tin, and a flat record
# ("flat": a toolkit's 2-D drawing with its wedges) of a cage whose centre
# is drawn T-shaped with its stem wedged.
AUDIT = [
    ("dimethylspiropentane_a", "C[C@@H]1C[C@@]12C[C@@H]2C", False),
    ("dimethylspiropentane_b", "C[C@@H]1C[C@]12C[C@@H]2C", True),
    ("spiroketal", "C[C@H]1CC[C@@]2(CC[C@@H](C)O2)O1", False),
    ("spiro_octane", "C[C@H]1CC[C@@]2(CC1)C[C@@H]2C", False),
    ("bis_aminoethyl_bis_hydroxyethyl_methane",
     "C[C@H](N)[C@@]([C@H](C)O)([C@@H](C)N)[C@@H](C)O", False),
    ("bis_aminoethyl_bis_hydroxyethyl_methane_alike",
     "C[C@H](N)C([C@H](C)O)([C@H](C)N)[C@@H](C)O", True),
    ("bis_hydroxyethyl_methylcyclohexane",
     "C[C@H](O)[C@]1([C@@H](C)O)CC[C@@H](C)CC1", False),
    ("borohydride", "C[BH-](CC)c1ccccc1", False),
    ("stannane", "C[Sn@](CC)(CCC)c1ccccc1", False),
    ("methyl_hydroxy_adamantane_flat", "C[C@@]12C[C@H]3C[C@@H](C1)C[C@](O)"
     "(C3)C2", "flat"),
]

# rings whose double bonds' cis/trans the ring's own closure works against:
# (name, SMILES, keep hydrogens, seed)
RING_CIS_TRANS = [
    ("trans_cyclononene", "C1CCCC/C=C/CC1", False),
    ("trans_cyclodecene_h", "C1CCCCC/C=C/CC1", True),
    ("trans_cyclododecene", "C1CCCCCCC/C=C/CC1", False),
    ("cembrene_h", "CC(C)/C1=C/C=C(C)/CC/C=C(C)/CC/C=C(C)/CC1", True, 3),
    ("amphotericin_like",
     "C[C@H]1OC(=O)C[C@H](O)C[C@H](O)CC[C@@H](O)[C@H](O)C[C@H](O)C[C@@]2(O)"
     "C[C@H](O)[C@@H](C(=O)O)[C@H](C[C@@H](O)/C=C/C=C/C=C/C=C/C=C/C=C/C=C/"
     "[C@H](C)[C@@H](O)[C@@H]1C)O2", False),
    ("bicyclooctene_h", "C1CC2CCC1C=C2", True),
    ("barrelene", "C1=CC2C=CC1C=C2", False),
    ("barrelene_h", "C1=CC2C=CC1C=C2", True),
    ("trans_cyclooctene_h", "C1CCC/C=C/CC1", True),
    ("triene_macrolactone", "C[C@H]1OC(=O)/C=C/C=C/C=C/CCCCCC1", False, 1),
    ("hexaene_macrolide", "C[C@H]1OC(=O)C[C@H](O)CCCC[C@H](O)CCC/C=C/C=C/"
     "C=C/C=C/C=C/C=C/[C@@H]1C", False, 1),
]


def build(name, smiles, keep_h, seed=20261231):
    from rdkit import Chem
    from rdkit.Chem import AllChem

    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    params = AllChem.ETKDGv3()
    params.randomSeed = seed
    if AllChem.EmbedMolecule(mol, params) != 0:
        params.useRandomCoords = True
        if AllChem.EmbedMolecule(mol, params) != 0:
            raise RuntimeError("%s: embedding failed" % name)
    if AllChem.MMFFHasAllMoleculeParams(mol):
        AllChem.MMFFOptimizeMolecule(mol, maxIters=2000)
    if keep_h == "polar":
        # only the hydrogens on N and O, as docking files list them
        keep = [a.GetIdx() for a in mol.GetAtoms() if a.GetSymbol() == "H"
                and a.GetNeighbors()[0].GetSymbol() in ("N", "O")]
        drop = Chem.RWMol(mol)
        for atom in sorted((a.GetIdx() for a in mol.GetAtoms()
                            if a.GetSymbol() == "H" and a.GetIdx() not in keep),
                           reverse=True):
            drop.RemoveAtom(atom)
        for atom in drop.GetAtoms():
            # the carbons take their hydrogens back as implicit ones
            atom.SetNoImplicit(False)
            atom.SetNumRadicalElectrons(0)
        mol = drop.GetMol()
        Chem.SanitizeMol(mol)
    elif keep_h == "flat":
        mol = Chem.RemoveHs(mol)
        Chem.AssignStereochemistryFrom3D(mol)
        AllChem.Compute2DCoords(mol)
    elif not keep_h:
        mol = Chem.RemoveHs(mol)
    mol.SetProp("_Name", name)
    block = Chem.MolToMolBlock(mol, kekulize=True)
    return "%s> <SMILES>\n%s\n\n$$$$\n" % (block, smiles)


def main():
    for file_name, table in (("stereo_set.sdf", TUNED),
                             ("stereo_heldout.sdf", HELD_OUT),
                             ("stereo_limits.sdf", LIMITS),
                             ("stereo_audit.sdf", AUDIT),
                             ("ring_cis_trans.sdf", RING_CIS_TRANS)):
        if len(sys.argv) > 1 and file_name not in sys.argv[1:]:
            continue
        with open(os.path.join(HERE, file_name), "w") as handle:
            for k, entry in enumerate(table):
                name, smiles = entry[:2]
                keep_h = entry[2] if len(entry) > 2 else k % 3 == 2
                handle.write(build(name, smiles, keep_h, *entry[3:]))
        print("wrote %s (%d records)" % (file_name, len(table)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
