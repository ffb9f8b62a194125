#!/usr/bin/env python3
"""Stereo of the depiction tool on generated molecules unlike the shipped
sets, read back by RDKit.

    .venv/py3/bin/python bench/stereo_generated.py [--flat] [--seed N]
        [--jobs N] [--keep FILE.sdf] [--list]

About 200 scaffolds, 445 records at seed 7 (sugars and polyols, polyketides,
steroids, bridged, spiro and small rings, N/P/S/Se/Si/Ge/Sn/B centres, E/Z
in rings of 8 to 38 atoms and in polyenes, oximes, azo compounds, cumulenes,
charged species, isotopes, salts); the stereo a scaffold leaves open is
filled at random (RDKit's stereoisomer enumeration, fixed seed), each
molecule embedded in 3-D (ETKDG, fixed seed; MMFF94) and written in turn
with explicit hydrogens or without, as V2000 or V3000, fragments moved
apart, all into one SD file. ``--flat`` writes RDKit's own 2-D drawings with
its wedges instead (a flat input, whose stereo is in its wedges). The
installed ``ploxen-depict`` lays the file out (``--sdf-out``, ``-j``) and
each record of its SD output is read by RDKit and compared with the input
(canonical isomeric SMILES, CIP labels of the centres, E/Z labels); and
every record reported laid out is checked to be a drawing (finite, no two
atoms on one point).

Counted apart: records whose 3-D reading by RDKit differs from the SMILES
they were embedded from while the drawing reads as that SMILES (strained
bridgeheads of bicyclo[1.1.0]butanes, which RDKit reads from one triple of
neighbours), and selenoxides, whose wedge RDKit ignores in any 2-D record,
its own included.  E/Z bonds drawn the other way are split into those the
tool names (``PLOXEN_CIS_TRANS_FLIPPED``) and those it does not.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

import numpy as np

from machine import cpu_name  # beside this script

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# sugars, polyols, polyketides, steroids, bridged and small rings,
# N/P/S/Si/B centres, E/Z in rings and chains, cumulenes, charged
# species, isotopes, salts: stereo left open is filled at random
SCAFFOLDS = [
    ("mannopyranose", "OCC1OC(O)C(O)C(O)C1O"),
    ("methyl_glycoside", "COC1OC(CO)C(O)C(O)C1O"),
    ("glucosamine_nac", "CC(=O)NC1C(O)OC(CO)C(O)C1O"),
    ("ribofuranose", "OCC1OC(O)C(O)C1O"),
    ("trehalose_like", "OCC1OC(OC2OC(CO)C(O)C(O)C2O)C(O)C(O)C1O"),
    ("inositol", "OC1C(O)C(O)C(O)C(O)C1O"),
    ("sialic_like", "CC(=O)NC1C(O)CC(O)(C(=O)O)OC1C(O)C(O)CO"),
    ("deoxy_fucose", "CC1OC(O)C(O)C(O)C1O"),
    ("thio_sugar", "OCC1SC(O)C(O)C(O)C1O"),
    ("aminocyclitol", "NC1CC(N)C(O)C(O)C1O"),
    ("heptitol", "OCC(O)C(O)C(O)C(O)C(O)CO"),
    ("polyketide_chain", "CCC(O)C(C)C(O)C(C)C(O)C(C)C(=O)O"),
    ("polyketide_2", "CC(O)CC(O)CC(O)CC(O)CC(=O)OC"),
    ("polyketide_ene", "CC(O)C(C)/C=C/C(O)C(C)C(O)C=O"),
    ("lactone_14", "CCC1OC(=O)C(C)C(O)C(C)C(O)C(C)CC(C)C(=O)C(C)C1O"),
    ("tetrahydropyran_pk", "CC1CC(O)C(C)C(CC(O)C(C)C)O1"),
    ("androstanediol", "CC12CCC(O)CC1CCC1C2CCC2(C)C(O)CCC12"),
    ("cholic_like", "CC(CCC(=O)O)C1CCC2C3C(O)CC4CC(O)CCC4(C)C3CC(O)C12C"),
    ("fluoro_steroid",
     "CC12CCC(=O)C=C1CCC1C2(F)C(O)CC2(C)C1CC(C)C2(O)C(=O)CO"),
    ("decalin", "CC1CCC2CCCCC2C1O"),
    ("hydrindane", "CC1CCC2C1CCC2O"),
    ("perhydrophenanthrene", "CC1CCC2C(C1)CCC1CCCCC12"),
    ("pinane", "CC1CCC2CC1C2(C)C"),
    ("bornanol", "CC1(C)C2CCC1(C)C(O)C2"),
    ("norbornene_acid", "OC(=O)C1CC2C=CC1C2"),
    ("norbornane_diol", "OC1C2CCC(C2)C1O"),
    ("bicyclo222", "CC1CC2CCC1(O)CC2"),
    ("bicyclo310", "CC1CCC2CC12C"),
    ("bicyclo_110_like", "CC1C2CC12C(=O)O"),
    ("tropane_ester", "CN1C2CCC1C(C(=O)OC)C(OC(=O)c1ccccc1)C2"),
    ("quinuclidinol", "OC1CN2CCC1CC2"),
    ("twistane", "C1CC2CC3CC1CC2C3"),
    ("spiro_ketal", "CC1CCC2(CCCC(C)O2)OC1"),
    ("cyclopropane_trisub", "CC1C(C(=O)O)C1(C)Cl"),
    ("cyclopropane_diester", "COC(=O)C1CC1C(=O)OC"),
    ("epoxide", "CC1OC1C(O)C"),
    ("aziridine_ring", "CC1C(C)N1C"),
    ("oxetane", "CC1OCC1O"),
    ("cyclobutane_tetra", "CC1C(C)C(C(=O)O)C1C(=O)O"),
    ("spiropentane", "CC1CC12CC2C"),
    ("cyclopentane_poly", "OC1C(O)C(N)C(CO)C1O"),
    ("fused_cyclopropane", "CC1C2CCCC12C"),
    ("sulfoxide_alkyl", "CCS(=O)CC(C)O"),
    ("sulfoxide_ring", "O=S1CCC(O)C1"),
    ("sulfinamide", "CC(C)(C)S(=O)NC(C)c1ccccc1"),
    ("sulfoximine", "CS(=O)(=N)c1ccccc1"),
    ("sulfonium", "C[S+](CC)c1ccc(C)cc1"),
    ("selenoxide", "C[Se](=O)c1ccccc1"),
    ("phosphine_oxide", "CP(=O)(CC)c1ccccc1"),
    ("phosphonate", "COP(=O)(C)OCC"),
    ("thiophosphate", "COP(=S)(OCC)Oc1ccccc1"),
    ("phosphoramidate", "CCOP(=O)(NC(C)C(=O)OC)Oc1ccccc1"),
    ("phosphonium", "C[P+](CC)(CCC)c1ccccc1"),
    ("ammonium", "C[N+](CC)(CCC)Cc1ccccc1"),
    ("amine_oxide", "C[N+]([O-])(CC)c1ccccc1"),
    ("ring_ammonium", "C[N+]1(CC)CCC(C)CC1"),
    ("silane", "C[Si](CC)(c1ccccc1)O"),
    ("silacycle", "C[Si]1(c2ccccc2)CCC(O)C1"),
    ("borate", "C[B-](F)(O)c1ccccc1"),
    ("arsonium", "C[As+](CC)(CCC)c1ccccc1"),
    ("cyclooctene_e", "C1CCC/C=C/CC1"),
    ("cyclodecene_e", "C1CCCC/C=C/CCC1"),
    ("cyclodecadiene", "C1CC/C=C/CCC/C=C\\C1"),
    ("cyclododecatriene", "C1C/C=C/CC/C=C/CC/C=C\\C1"),
    ("macrolactone_ene", "O=C1CCCCC/C=C/CCCCCO1"),
    ("polyene_5", "CC=CC=CC=CC=CC=CC(=O)O"),
    ("polyene_me", "CC(C)=CC=CC(C)=CC=CC(C)=CC=O"),
    ("dienol", "OCC=CC(C)=CCO"),
    ("oxime", "CC(=NO)c1ccccc1"),
    ("oxime_ether", "CCC(=NOC)C(C)C"),
    ("hydrazone", "CC(=NNc1ccccc1)CC"),
    ("imine_nme", "CC(=NC)c1ccc(Cl)cc1"),
    ("azo", "c1ccc(cc1)N=Nc1ccc(O)cc1"),
    ("azo_alkyl", "CC(C)N=NC(C)C"),
    ("diazene_ester", "CCOC(=O)N=NC(=O)OCC"),
    ("nitrone", "C[N+]([O-])=Cc1ccccc1"),
    ("enamine_ester", "CC(=CC(=O)OC)N(C)C"),
    ("fluoroalkene", "FC(Cl)=C(Br)C"),
    ("butatriene", "CC=C=C=CC"),
    ("hexapentaene", "CC=C=C=C=C=CC"),
    ("allene_13", "CC=C=CC(=O)O"),
    ("allene_chain", "CCC=C=CC"),
    ("cyclic_imine", "CC1=NCCC1C"),
    ("isotope_ene", "[2H]C=CC"),
    ("biaryl_atrop", "Cc1cccc(C(=O)O)c1-c1c(C)cccc1[N+](=O)[O-]"),
    ("binol", "Oc1ccc2ccccc2c1-c1c(O)ccc2ccccc12"),
    ("zwitterion_aa", "[NH3+]C(CC(C)C)C(=O)[O-]"),
    ("isotope_centre", "[2H]C(C)(O)CC"),
    ("isotope_c13", "[13CH3]C(O)CC"),
    ("tritium_centre", "[3H]C([2H])(O)C"),
    ("salt_amine", "C[NH+](C)CC(O)c1ccccc1.[Cl-]"),
    ("salt_two", "OC(=O)C(O)C(O)C(=O)O.NC(C)c1ccccc1"),
    ("sodium_sugar", "[Na+].OCC1OC(C(=O)[O-])C(O)C(O)C1O"),
    ("three_frag", "CC(O)C(=O)[O-].CC(O)C(=O)[O-].[Mg+2]"),
    ("carbanion_ylid", "C[S+](C)[CH-]C(=O)c1ccccc1"),
    ("carbocation_ring", "CC1CC[C+](C)C1"),
    ("nucleoside", "Nc1ncnc2c1ncn2C1OC(COP(=O)(O)O)C(O)C1O"),
    ("peptide_dpro", "CC(C)CC(NC(=O)C1CCCN1C(=O)C(N)Cc1ccccc1)C(=O)O"),
    ("troger", "Cc1ccc2c(c1)CN1CN2Cc2cc(C)ccc21"),
    ("halogen_centres", "FC(Cl)(Br)C(F)(Cl)I"),
    ("cyclohexane_hexa", "CC1C(C)C(C)C(C)C(C)C1C"),
    ("methylcyclohexanes", "CC1CCC(C)(O)CC1"),
    ("cyclohex_13", "CC1CCCC(C)C1"),
]

# natural products and the like, with their stereo as given
NATURAL = [
    ("amphotericin_b",
     "O=C(O)[C@@H]1[C@@H](O)C[C@@]2(O)C[C@@H](O)C[C@@H](O)[C@H](O)CC[C@@H](O"
     ")C[C@@H](O)CC(=O)O[C@@H](C)[C@H](C)[C@H](O)[C@@H](C)/C=C/C=C/C=C/C=C/C"
     "=C/C=C/C=C/[C@H](O[C@@H]3O[C@H](C)[C@@H](O)[C@H](N)[C@@H]3O)C1O2"),
    ("erythromycin_a",
     "CC[C@@H]1[C@@]([C@@H]([C@H](C(=O)[C@@H](C[C@@]([C@@H]([C@H]([C@@H]([C@"
     "H](C(=O)O1)C)O[C@H]2C[C@@]([C@H]([C@@H](O2)C)O)(C)OC)C)O[C@H]3[C@@H](["
     "C@H](C[C@H](O3)C)N(C)C)O)(C)O)C)C)O)(C)O"),
    ("tetrodotoxin",
     "OC[C@@]1(O)[C@@H]2[C@@H](O)[C@H]3[C@@H](O)[C@@]1(O)[C@@H](O)[C@]1(N=C("
     "N)N[C@@H]3O1)O2"),
    ("rapamycin_core",
     "CO[C@@H]1C[C@@H](CC[C@H]1O)C[C@@H](C)[C@@H]1CC(=O)[C@H](C)/C=C(\\C)[C@"
     "@H](O)[C@@H](OC)C(=O)[C@H](C)C[C@H](C)/C=C/C=C/C=C(\\C)[C@H](C[C@@H]2C"
     "C[C@@H](C)[C@@](O)(O2)C(=O)C(=O)N2CCCC[C@H]2C(=O)O1)OC"),
    ("epothilone_b",
     "C[C@H]1CCC[C@@]2(C)O[C@@H]2C[C@@H](/C(C)=C/c2csc(C)n2)OC(=O)C[C@H](O)C"
     "(C)(C)C(=O)[C@@H](C)[C@@H]1O"),
    ("digoxigenin_glc",
     "C[C@]12CC[C@H](O[C@@H]3O[C@H](CO)[C@@H](O)[C@H](O)[C@H]3O)C[C@H]1CC[C@"
     "@H]1[C@@H]2C[C@@H](O)[C@]2(C)[C@H](C3=CC(=O)OC3)CC[C@]12O"),
    ("streptomycin",
     "CN[C@H]1[C@H](O)[C@@H](O)[C@H](CO)O[C@H]1O[C@H]1[C@H](O[C@@H]2[C@@H](O"
     ")[C@H](O)[C@@H](N=C(N)N)[C@H](O)[C@H]2N=C(N)N)O[C@@H](C)[C@]1(O)C=O"),
    ("reserpine",
     "COC(=O)[C@H]1[C@@H](OC)[C@H](OC(=O)c2cc(OC)c(OC)c(OC)c2)C[C@@H]2CN3CCc"
     "4c([nH]c5cc(OC)ccc45)[C@H]3C[C@@H]21"),
    ("caryophyllene", "C/C1=C\\CCC(=C)[C@H]2CC(C)(C)[C@@H]2CC1"),
    ("humulene", "C/C1=C\\CC(C)(C)/C=C/C/C(C)=C/CC1"),
    ("germacrene", "C/C1=C\\CC/C(C)=C/C[C@@H](C(C)C)CC1"),
    ("vitamin_d3",
     "C[C@H](CCCC(C)C)[C@H]1CC[C@H]2/C(=C/C=C3/C[C@@H](O)CCC3=C)CCC[C@]12C"),
    ("trans_cyclononene", "C1CCC/C=C/CCC1"),
    ("cycloocta_ez", "C1C/C=C/CC/C=C\\1"),
    ("cyclotetradecene_ol", "O[C@H]1CCCCC/C=C/CCCCCC1"),
    ("ethylidene_ring", "C/C=C1/CC[C@H](C)CC1"),
    ("azo_macro", "C1CCOc2ccc(cc2)/N=N/c2ccc(cc2)OCC1"),
    ("oxime_ring", "O/N=C1/CCC[C@@H](C)C1"),
    ("sulfoxide_two", "C[S@@](=O)C[C@H](C)[S@](=O)c1ccccc1"),
    ("phosphate_chiral",
     "CO[P@@](=O)(OCC)OC[C@H]1O[C@@H](n2ccc(=O)[nH]c2=O)C[C@@H]1O"),
    ("phosphine_oxide_2", "C[P@](=O)(c1ccccc1)c1ccccc1OC"),
    ("sulfonium_salt", "C[S@+](CC)CC(=O)[O-]"),
    ("quaternary_bicyclic", "C[N@+]12CC[C@@H](CC1)[C@@H](O)C2"),
    ("spiro_ketal_2", "C[C@H]1CC[C@@]2(CC[C@@H](C)O2)O1"),
    ("spiropentane_me", "C[C@@H]1C[C@@]12C[C@@H]2C"),
    ("spiro_octane", "C[C@H]1CC[C@@]2(CC1)C[C@@H]2C"),
    ("spiro_chain", "C[C@@H](O)[C@@]1(C[C@H]1C)C"),
    ("bis_branch", "CC(O)C(C(C)O)(C(C)N)C(C)N"),
    ("pseudo_chain", "CC(O)C(O)C(C)O"),
    ("pseudo_ring", "OC1CC(O)C(O)C(O)C1"),
    ("cubane_sub", "OC(=O)C12C3C4C5C3C1(C)C5C24"),
    ("adamantane_sub", "CC12CC3CC(C1)CC(O)(C3)C2"),
    ("bicyclo_butane", "C[C@@H]1[C@H]2C[C@@]12C"),
    ("housane", "C[C@H]1C[C@@H]2C[C@@H]2C1"),
    ("norcarane", "C[C@@H]1CC[C@H]2C[C@H]2C1"),
    ("triquinane", "C[C@@H]1CC[C@@H]2CC[C@H]3CC[C@H]1[C@@]23C"),
    ("deuterium_centres", "[2H][C@@H](O)[C@H]([2H])C"),
    ("isotopic_methyls", "[13CH3][C@H](C)O"),
    ("chiral_allene_acid", "C[C@H](O)C=C=CC(=O)O"),
    ("cumulene_ez", "C/C=C=C=C/C"),
    ("allene_tetra", "CC(Cl)=C=C(C)Br"),
    ("ketene_imine", "CC(C)=C=NC"),
    ("hydroxamic_imine", "C/C(=N\\O)/C(=N/O)C"),
    ("guanidine_like", "CN/C(=N/C)NC"),
    ("amidine", "C/C(=N/C)N(C)C"),
    ("nitroalkene", "C/C=C/[N+](=O)[O-]"),
    ("enol_ether", "CO/C=C/C(=O)OC"),
    ("polyene_acid", "C/C=C/C=C\\C=C/C=C/C(=O)O"),
    ("carotene_frag",
     "CC1=C(C(C)(C)CCC1)/C=C/C(C)=C/C=C/C(C)=C/C=C/C=C(C)/C=C/C=C(C)/C=C/C1="
     "C(C)CCCC1(C)C"),
    ("charged_centres", "C[C@@H]([NH3+])C(=O)[O-].[O-][C@@H](C)C"),
    ("ammonium_salt_frag", "C[N@@+](CC)(CCC)c1ccccc1.[I-]"),
    ("metal_salt", "[Zn+2].C[C@@H](O)C(=O)[O-].C[C@H](O)C(=O)[O-]"),
    ("hydrate_sugar", "O.O.OC[C@H]1O[C@@H](O)[C@H](O)[C@@H](O)[C@@H]1O"),
    ("explicit_d", "[2H]C([2H])([2H])[C@@H](O)CC"),
    ("halohydrin", "Cl[C@@H]1CCCC[C@H]1O"),
    ("tetrasub_cyclohexane", "C[C@H]1C[C@@H](C)C[C@H](C)[C@@H]1C"),
    ("cyclohexane_1_4_ring", "O[C@H]1CC[C@@H](CC1)C(=O)O"),
    ("decalin_trans", "O[C@H]1CC[C@H]2CCCC[C@@H]2C1"),
    ("biaryl_atrop2", "COc1cccc(C)c1-c1c(C(=O)O)cccc1Br"),
]

# rarer centres and double bonds
RARE = [
    ("phosphine", "CP(CC)c1ccccc1"),
    ("arsine", "C[As](CC)c1ccccc1"),
    ("phosphine_ring", "CP1CCC(C)C1"),
    ("oxaziridine", "CC(C)N1OC1c1ccccc1"),
    ("aziridine_n", "CN1CC1C"),
    ("diaziridine", "CN1C(C)N1C"),
    ("chloroaziridine", "ClN1CC1C(=O)O"),
    ("ammonium_h", "C[NH+](CC)Cc1ccccc1"),
    ("sulfinate", "CCOS(=O)c1ccc(C)cc1"),
    ("cyclic_sulfite", "CC1COS(=O)O1"),
    ("silane_h", "C[SiH](CC)c1ccccc1"),
    ("germane", "C[Ge](CC)(O)c1ccccc1"),
    ("stannane", "C[Sn](CC)(CCC)c1ccccc1"),
    ("borohydride", "C[BH-](CC)c1ccccc1"),
    ("phosphonium_ylide", "CC[P+](C)(c1ccccc1)[CH-]C"),
    ("sulfoximine_n", "CN=S(C)(=O)c1ccccc1"),
    ("sulfonimidamide", "CS(=O)(=NC)N(C)C"),
    ("thiophosphonate", "CC[P](=S)(OC)c1ccccc1"),
    ("selenonium", "C[Se+](CC)c1ccccc1"),
    ("tin_centre", "C[Sn](Cl)(CC)c1ccccc1"),
    ("n_oxide_ring", "C[N+]1([O-])CCCC(C)C1"),
    ("quat_spiro", "C1CC[N+]2(C1)CCC(C)C2"),
    ("troger2", "CC1=CC2=C(C=C1)N1CN(C2)C2=CC=C(C)C=C2C1"),
    ("imine_h_free", "CC(=N)c1ccccc1"),
    ("ketimine_ph", "CC(=Nc1ccccc1)CC"),
    ("azoxy", "C[N+]([O-])=NC"),
    ("diazo_ring", "C1CCN=NC1C"),
    ("iminium", "C/C=[N+](\\C)CC"),
    ("enol_ez", "C/C(O)=C(/C)C(=O)C"),
    ("thioaldehyde_ez", "C/C=C/S(=O)(=O)C"),
    ("cyclopropene", "CC1=CC1(C)C(=O)O"),
    ("bicyclo_alkene_bredt", "C1CC2CCC1C=C2"),
    ("trans_cycloheptene_like", "C1CCC/C=C/CC1"),
    ("spirononanediol", "OC1CCCC12CCCC2O"),
    ("triangulane", "CC1CC12CC21CC1C"),
    ("dispiroketal", "CC1CCC2(O1)CCC1(O2)CCC(C)O1"),
    ("spiro_bis_cyclohexane", "CC1CCC2(CC1)CCC(C)CC2"),
    ("spiro_chiral_sides", "CC1CCC2(C1)CCC(C)C2"),
    ("dioxaspiro", "CC1OC2(OC1C)OC(C)C(C)O2"),
    ("tetramethylcubane", "CC12C3C4(C)C1C1(C)C2C3(C)C41"),
    ("ring_bis_branch", "CC(O)C1(C(C)O)CCC(C)CC1"),
    ("ring_bis_branch_2", "CC1CC(C)C(C(C)O)(C(C)O)C1"),
]


def _isomers(smiles, rng, count):
    import warnings
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    from rdkit import Chem
    from rdkit.Chem.EnumerateStereoisomers import (
        EnumerateStereoisomers, StereoEnumerationOptions)
    mol = Chem.MolFromSmiles(smiles)
    opts = StereoEnumerationOptions(onlyUnassigned=True, unique=True,
                                    maxIsomers=64,
                                    rand=rng.randint(1, 10 ** 6),
                                    tryEmbedding=False)
    out = sorted(set(Chem.MolToSmiles(iso)
                     for iso in EnumerateStereoisomers(mol, options=opts)))
    rng.shuffle(out)
    return out[:count]


def _embed(smiles, seed):
    from rdkit import Chem
    from rdkit.Chem import AllChem
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    params = AllChem.ETKDGv3()
    params.randomSeed = seed
    if AllChem.EmbedMolecule(mol, params) != 0:
        params.useRandomCoords = True
        if AllChem.EmbedMolecule(mol, params) != 0:
            return None
    if AllChem.MMFFHasAllMoleculeParams(mol):
        AllChem.MMFFOptimizeMolecule(mol, maxIters=2000)
    if len(Chem.GetMolFrags(mol)) > 1:
        sys.path.insert(0, os.path.join(ROOT, "examples"))
        import make_set
        make_set._part_fragments(mol)
    return mol


def generate(seed, flat):
    """The SD text of the generated records and their count."""
    from rdkit import Chem
    from rdkit.Chem import AllChem
    rng = random.Random(seed)
    records = []
    n = 0
    for table in (SCAFFOLDS, NATURAL, RARE):
        for name, smiles in table:
            per = 5 if len(smiles) > 20 else 3
            # the stereo a scaffold gives is kept, what it leaves open filled
            for k, iso in enumerate(_isomers(smiles, rng, per)):
                mol = _embed(iso, 1000 * seed + n)
                n += 1
                if mol is None:
                    continue
                variant = len(records) % 4
                if variant in (1, 2):
                    mol = Chem.RemoveHs(mol)
                if flat:
                    Chem.AssignStereochemistryFrom3D(mol)
                    if variant % 2 == 0:
                        mol = Chem.RemoveHs(mol)
                    AllChem.Compute2DCoords(mol)
                mol.SetProp("_Name", "%s_%d" % (name, k))
                block = Chem.MolToMolBlock(mol, kekulize=True,
                                           forceV3000=variant >= 2)
                records.append("%s> <SMILES>\n%s\n\n$$$$\n" % (block, iso))
    return "".join(records), len(records)


def labels(mol):
    from rdkit import Chem
    Chem.AssignStereochemistry(mol, cleanIt=True, force=True)
    centres = dict((a.GetIdx(), a.GetProp("_CIPCode"))
                   for a in mol.GetAtoms() if a.HasProp("_CIPCode"))
    ez = dict((b.GetIdx(), str(b.GetStereo())) for b in mol.GetBonds()
              if b.GetStereo() in (Chem.BondStereo.STEREOE,
                                   Chem.BondStereo.STEREOZ))
    return Chem.MolToSmiles(Chem.RemoveHs(mol, sanitize=False)), centres, ez


def _split(path):
    """{name: record lines} of an SD file."""
    out = {}
    with open(path, encoding="latin-1") as handle:
        text = handle.read()
    for block in text.split("$$$$\n"):
        lines = block.split("\n")
        if block.strip():
            out[lines[0].strip()] = lines
    return out


def _item(lines, name):
    for k, line in enumerate(lines):
        if line.startswith("> <%s>" % name) and k + 1 < len(lines):
            return lines[k + 1].strip()
    return None


def _drawing_fault(mol):
    xy = mol.GetConformer().GetPositions()[:, :2]
    if not np.all(np.isfinite(xy)):
        return True
    if len(xy) < 2:
        return False
    bonds = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx())
             for b in mol.GetBonds()]
    mean = (np.mean([np.linalg.norm(xy[a] - xy[b]) for a, b in bonds])
            if bonds else 1.0)
    d = np.linalg.norm(xy[:, None] - xy[None], axis=2)
    np.fill_diagonal(d, np.inf)
    return bool(d.min() < 0.3 * mean)


def measure(path, jobs):
    from rdkit import Chem
    tool = os.path.join(os.path.dirname(sys.executable), "ploxen-depict")
    out = os.path.join(tempfile.mkdtemp(), "out.sdf")
    run = subprocess.run([tool, path, "--sdf-out", out, "-j", str(jobs),
                          "--quiet"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, universal_newlines=True)
    wrote = _split(out) if os.path.exists(out) else {}
    count = dict.fromkeys(("records", "centres", "ez", "wrong_records",
                           "wrong_centres", "named", "unnamed", "failed",
                           "not_drawings", "quirks", "selenoxides"), 0)
    wrong, failed = [], []
    for name, lines in _split(path).items():
        three = Chem.MolFromMolBlock("\n".join(lines) + "\n",
                                     removeHs=False)
        if three is None:
            continue
        if three.GetConformer().Is3D():
            Chem.AssignStereochemistryFrom3D(three)
        want = labels(three)
        count["records"] += 1
        count["centres"] += len(want[1])
        count["ez"] += len(want[2])
        if name not in wrote:
            count["failed"] += 1
            failed.append(name)
            continue
        two = Chem.MolFromMolBlock("\n".join(wrote[name]) + "\n",
                                   removeHs=False)
        if two is None or _drawing_fault(two):
            count["not_drawings"] += 1
            continue
        seen = labels(two)
        if seen[0] == want[0]:
            continue
        embedded = Chem.MolToSmiles(Chem.MolFromSmiles(_item(lines,
                                                             "SMILES")))
        if three.GetConformer().Is3D() and want[0] != embedded and \
                seen[0] == embedded:
            count["quirks"] += 1
            continue
        if any(a.GetSymbol() == "Se" and a.GetDegree() == 3
               for a in three.GetAtoms()):
            count["selenoxides"] += 1
            continue
        count["wrong_records"] += 1
        count["wrong_centres"] += sum(seen[1].get(i) != c
                                      for i, c in want[1].items())
        ez = sum(seen[2].get(i) != s for i, s in want[2].items())
        named = min(ez, int(_item(wrote[name], "PLOXEN_CIS_TRANS_FLIPPED")
                            or 0))
        count["named"] += named
        count["unnamed"] += ez - named
        wrong.append(name)
    return run.returncode, count, wrong, failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--flat", action="store_true")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep", help="write the generated SD file here")
    parser.add_argument("--list", action="store_true",
                        help="name the records drawn wrong")
    args = parser.parse_args()
    from rdkit import Chem, RDLogger
    RDLogger.DisableLog("rdApp.*")
    text, n = generate(args.seed, args.flat)
    path = args.keep or os.path.join(tempfile.mkdtemp(), "generated.sdf")
    with open(path, "w") as handle:
        handle.write(text)
    status, c, wrong, failed = measure(path, args.jobs)
    print("CPU: %s; RDKit %s; seed %d, %s input" % (
        cpu_name(), Chem.rdBase.rdkitVersion, args.seed,
        "flat" if args.flat else "3-D"))
    print("| records | centres | E/Z bonds | records drawn as another "
          "molecule | centres wrong | E/Z wrong, named / not named | "
          "failed | success but no drawing | RDKit 3-D reading | "
          "selenoxides | exit status |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    print("| %d | %d | %d | %d | %d | %d / %d | %d | %d | %d | %d | %d |" % (
        c["records"], c["centres"], c["ez"], c["wrong_records"],
        c["wrong_centres"], c["named"], c["unnamed"], c["failed"],
        c["not_drawings"], c["quirks"], c["selenoxides"], status))
    if args.list and wrong:
        print("drawn as another molecule: " + ", ".join(sorted(wrong)))
    if args.list and failed:
        print("failed: " + ", ".join(sorted(failed)))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
