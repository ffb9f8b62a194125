#!/usr/bin/env python3
"""Write the depiction benchmark's own sets, bench/molecules/<set>/*.mol.

Made the way examples/molecules are made (examples/make_set.py: ETKDG with a
fixed seed, MMFF94, partial charges as a data item), but of other kinds:
macrolides, glycosides, nucleotides, alkaloids, bicyclic terpenes, cages,
fused aromatics, peptides, salts, polyenes and small edge cases.

- ``heldout``: never looked at while the layout is tuned; it only measures.
- ``tuning``: molecules of the same kinds that the layout may be tuned on.
- ``fresh``: a second held-out set, of kinds the first lacks, made before
  a round of layout changes that never looked at it; measured only.

Development time only (RDKit):

    .venv/py3/bin/pip install -r tools/requirements-bench.txt
    .venv/py3/bin/python bench/make_sets.py [heldout|tuning] [NAME ...]
"""

from __future__ import print_function

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = os.path.join(HERE, "molecules")

# name, SMILES, keep explicit hydrogens
HELDOUT = [
    # macrolides and other macrocycles
    ("erythromycin",
     "CC[C@@H]1[C@@]([C@@H]([C@H](C(=O)[C@@H](C[C@@]([C@@H]([C@H]([C@@H]"
     "([C@H](C(=O)O1)C)O[C@H]2C[C@@]([C@H]([C@@H](O2)C)O)(C)OC)C)O[C@H]3"
     "[C@@H]([C@H](C[C@H](O3)C)N(C)C)O)(C)O)C)C)O)(C)O", False),
    ("azithromycin",
     "CC[C@@H]1[C@@]([C@@H]([C@H](N(C[C@@H](C[C@@]([C@@H]([C@H]([C@@H]"
     "([C@H](C(=O)O1)C)O[C@H]2C[C@@]([C@H]([C@@H](O2)C)O)(C)OC)C)O[C@H]3"
     "[C@@H]([C@H](C[C@H](O3)C)N(C)C)O)(C)O)C)C)C)O)(C)O", False),
    ("zearalenone", "C[C@H]1CCCC(=O)CCC/C=C/c2cc(O)cc(O)c2C(=O)O1", False),
    ("exaltolide", "O=C1CCCCCCCCCCCCCCO1", False),
    ("epothilone_b",
     "C[C@H]1CCC[C@@]2([C@@H](O2)C[C@H](OC(=O)C[C@@H](C(C(=O)[C@@H]([C@H]1O)"
     "C)(C)C)O)/C(=C/c3csc(n3)C)/C)C", False),
    # glycosides and sugars
    ("salicin", "OC[C@H]1O[C@@H](Oc2ccccc2CO)[C@H](O)[C@@H](O)[C@@H]1O",
     True),
    ("amygdalin",
     "N#C[C@@H](O[C@@H]1O[C@H](CO[C@@H]2O[C@H](CO)[C@@H](O)[C@H](O)[C@H]2O)"
     "[C@@H](O)[C@H](O)[C@H]1O)c1ccccc1", False),
    ("rutin",
     "C[C@H]1[C@@H]([C@H]([C@H]([C@@H](O1)OC[C@@H]2[C@H]([C@@H]([C@H]"
     "([C@@H](O2)Oc3c(=O)c4c(O)cc(O)cc4oc3-c5ccc(O)c(O)c5)O)O)O)O)O)O",
     False),
    ("arbutin", "OC[C@H]1O[C@@H](Oc2ccc(O)cc2)[C@H](O)[C@@H](O)[C@@H]1O",
     False),
    ("lactose",
     "OC[C@H]1O[C@@H](O[C@H]2[C@H](O)[C@@H](O)[C@@H](O)O[C@@H]2CO)[C@H](O)"
     "[C@@H](O)[C@H]1O", False),
    # nucleotides and nucleosides
    ("camp", "Nc1ncnc2c1ncn2[C@@H]1O[C@@H]2COP(=O)(O)O[C@H]2[C@H]1O", False),
    ("nad",
     "NC(=O)c1ccc[n+](c1)[C@@H]1O[C@H](COP(=O)([O-])OP(=O)(O)OC[C@H]2O[C@H]"
     "([C@H](O)[C@@H]2O)n2cnc3c(N)ncnc32)[C@@H](O)[C@H]1O", False),
    ("gmp",
     "Nc1nc2n(cnc2c(=O)[nH]1)[C@@H]1O[C@H](COP(=O)(O)O)[C@@H](O)[C@H]1O",
     False),
    ("upa",
     "O=c1ccn([C@@H]2O[C@H](CO)[C@@H](OP(=O)(O)OC[C@H]3O[C@@H](n4cnc5c(N)"
     "ncnc54)[C@H](O)[C@@H]3O)[C@H]2O)c(=O)[nH]1", False),
    ("thymidine", "Cc1cn([C@H]2C[C@H](O)[C@@H](CO)O2)c(=O)[nH]c1=O", True),
    # alkaloids
    ("codeine",
     "COc1ccc2C[C@H]3N(C)CC[C@@]45[C@@H](Oc1c24)[C@@H](O)C=C[C@@H]35",
     False),
    ("cocaine",
     "COC(=O)[C@H]1[C@@H](OC(=O)c2ccccc2)C[C@@H]2CC[C@H]1N2C", False),
    ("atropine", "CN1[C@@H]2CC[C@H]1C[C@@H](C2)OC(=O)C(CO)c1ccccc1", False),
    ("scopolamine",
     "CN1[C@@H]2C[C@@H](C[C@H]1[C@H]1O[C@@H]21)OC(=O)[C@H](CO)c1ccccc1",
     False),
    ("reserpine",
     "COC(=O)[C@H]1[C@@H](OC)[C@@H](OC(=O)c2cc(OC)c(OC)c(OC)c2)C[C@@H]2CN3"
     "CCc4c([nH]c5cc(OC)ccc45)[C@@H]3C[C@@H]12", False),
    ("brucine",
     "COc1cc2c(cc1OC)N1C(=O)CC3OCC=C4CN5CCC62C5CC4C3C61", False),
    ("yohimbine",
     "COC(=O)[C@H]1[C@@H](O)CC[C@H]2CN3CCc4c([nH]c5ccccc45)[C@@H]3C[C@@H]12",
     False),
    ("colchicine",
     "COc1cc2c(c(OC)c1OC)-c1ccc(OC)c(=O)cc1[C@@H](NC(C)=O)CC2", False),
    ("galantamine", "COc1ccc2c3c1O[C@H]1C[C@@H](O)C=C[C@@]31CCN(C)C2",
     False),
    ("lsd", "CCN(CC)C(=O)[C@H]1CN(C)[C@@H]2Cc3c[nH]c4cccc(C2=C1)c34", False),
    ("berberine", "COc1ccc2cc3[n+](cc2c1OC)CCc1cc2OCOc2cc1-3", False),
    ("sparteine", "C1CCN2CC3CC(C2C1)CN1C3CCCC1", False),
    ("ibogaine", "CCC1CC2CC3C1N(C2)CCc1c3[nH]c2ccc(OC)cc12", False),
    # bicyclic and bridged terpenes
    ("alpha_pinene", "CC1=CC[C@@H]2C[C@H]1C2(C)C", True),
    ("borneol", "C[C@@]12CC[C@@H](C1(C)C)C[C@H]2O", True),
    ("cineole", "CC12CCC(CC1)C(C)(C)O2", False),
    ("fenchone", "CC1(C)[C@@H]2CC[C@@](C)(C2)C1=O", False),
    ("camphene", "CC1(C)[C@@H]2CC[C@@H](C2)C1=C", False),
    ("steviol",
     "C[C@@]12CCC[C@@](C)([C@H]1CC[C@]34[C@H]2CC[C@](C3)(C(=C)C4)O)C(=O)O",
     False),
    ("caryophyllene", "C/C/1=C\\CCC(=C)[C@H]2CC(C)(C)[C@@H]2CC1", False),
    ("cedrol", "CC1CCC2C13CCC(C)(O)C(C3)C2(C)C", False),
    # cages
    ("diamantane", "C1C2CC3C4C1C5CC(C4)CC3C5C2", False),
    ("hexamine", "C1N2CN3CN1CN(C2)C3", False),
    ("prismane", "C12C3C1C4C2C34", True),
    ("barrelene", "C1=CC2C=CC1C=C2", True),
    ("triptycene", "c1ccc2c(c1)C1c3ccccc3C2c2ccccc21", False),
    # fused aromatics
    ("coronene", "c1cc2ccc3ccc4ccc5ccc6ccc1c1c2c3c4c5c61", False),
    ("perylene", "c1cc2cccc3c4cccc5cccc(c(c1)c23)c54", False),
    ("triphenylene", "c1ccc2c(c1)c1ccccc1c1ccccc21", False),
    ("benzo_a_pyrene", "c1ccc2c(c1)cc1ccc3cccc4ccc2c1c34", False),
    ("dibenz_a_h_anthracene", "c1ccc2c(c1)ccc1cc3c(ccc4ccccc43)cc12",
     False),
    ("acridine", "c1ccc2nc3ccccc3cc2c1", True),
    # peptides
    ("oxytocin",
     "CC[C@H](C)[C@H]1C(=O)N[C@@H](CCC(N)=O)C(=O)N[C@@H](CC(N)=O)C(=O)N"
     "[C@@H](CSSC[C@H](N)C(=O)N[C@@H](Cc2ccc(O)cc2)C(=O)N1)C(=O)N1CCC"
     "[C@H]1C(=O)N[C@@H](CC(C)C)C(=O)NCC(N)=O", False),
    ("gramicidin_s",
     "CC(C)[C@@H]1NC(=O)[C@H](CCCN)NC(=O)[C@H](CC(C)C)NC(=O)[C@@H]"
     "(Cc2ccccc2)NC(=O)[C@@H]2CCCN2C(=O)[C@H](C(C)C)NC(=O)[C@H](CCCN)NC(=O)"
     "[C@H](CC(C)C)NC(=O)[C@@H](Cc2ccccc2)NC(=O)[C@@H]2CCCN2C1=O", False),
    ("aspartame", "COC(=O)[C@H](Cc1ccccc1)NC(=O)[C@@H](N)CC(=O)O", True),
    ("hexapeptide",
     "C[C@H](N)C(=O)NCC(=O)N[C@@H](CO)C(=O)N[C@@H](Cc1c[nH]c2ccccc12)C(=O)N"
     "[C@@H](CCCCN)C(=O)N[C@@H](CCC(=O)O)C(=O)O", False),
    ("cyclo_gly_pro", "O=C1CNC(=O)[C@@H]2CCCN12", True),
    # salts
    ("sodium_citrate",
     "[Na+].[Na+].[Na+].OC(CC(=O)[O-])(CC(=O)[O-])C(=O)[O-]", False),
    ("tetrabutylammonium_bromide", "[Br-].CCCC[N+](CCCC)(CCCC)CCCC", False),
    ("choline_chloride", "[Cl-].C[N+](C)(C)CCO", True),
    ("potassium_benzoate", "[K+].[O-]C(=O)c1ccccc1", False),
    ("zinc_acetate_dihydrate", "[Zn+2].CC(=O)[O-].CC(=O)[O-].O.O", False),
    ("sertraline_hydrochloride",
     "[Cl-].C[NH2+][C@H]1CC[C@@H](c2ccc(Cl)c(Cl)c2)c2ccccc21", False),
    # polyenes
    ("beta_carotene",
     "CC1=C(C(C)(C)CCC1)/C=C/C(C)=C/C=C/C(C)=C/C=C/C=C(C)/C=C/C=C(C)/C=C/"
     "C1=C(C)CCCC1(C)C", False),
    ("lycopene",
     "CC(C)=CCC/C(C)=C/C=C/C(C)=C/C=C/C(C)=C/C=C/C=C(C)/C=C/C=C(C)/C=C/C=C"
     "(C)/CCC=C(C)C", False),
    ("arachidonic_acid", "CCCCC/C=C\\C/C=C\\C/C=C\\C/C=C\\CCCC(=O)O", False),
    ("cis_retinal",
     "CC1=C(C(C)(C)CCC1)/C=C/C(/C)=C/C=C\\C(\\C)=C\\C=O", False),
    ("docosahexaenoic_acid",
     "CC/C=C\\C/C=C\\C/C=C\\C/C=C\\C/C=C\\C/C=C\\CCC(=O)O", False),
    # small edge cases
    ("methane", "C", True),
    ("water", "O", True),
    ("ethyne", "C#C", True),
    ("carbon_dioxide", "O=C=O", False),
    ("allene", "C=C=C", True),
    ("cyclopropane", "C1CC1", True),
    ("hydrogen_cyanide", "C#N", True),
    ("cyclooctatetraene", "C1=CC=CC=CC=C1", False),
    ("neopentane", "CC(C)(C)C", True),
    ("dmso", "CS(C)=O", False),
    ("bicyclobutane", "C1C2C1C2", True),
    ("spiropentane", "C1CC12CC2", True),
]

TUNING = [
    ("tropinone", "CN1C2CCC1CC(=O)C2", False),
    ("quinuclidine", "C1CN2CCC1CC2", True),
    ("norbornane", "C1CC2CCC1C2", True),
    ("bicyclooctane", "C1CC2CCC1CC2", False),
    ("dicyclopentadiene", "C1C=CC2C1C1CC2C=C1", False),
    ("tricyclodecane", "C1CC2CC3CC1CC2C3", False),
    ("amantadine", "NC12CC3CC(CC(C3)C1)C2", False),
    ("dextromethorphan", "COc1ccc2C[C@H]3N(C)CC[C@@]4(CCCC[C@@H]34)c2c1",
     False),
    ("vincamine",
     "CC[C@@]12CCCN3[C@@H]1C4=C(CC3)C5=CC=CC=C5N4[C@](C2)(C(=O)OC)O", False),
    ("cinchonidine",
     "C=C[C@H]1CN2CC[C@H]1C[C@H]2[C@@H](O)c1ccnc2ccccc12", False),
    ("phenanthrene", "c1ccc2c(c1)ccc1ccccc12", False),
    ("fluoranthene", "c1ccc2c(c1)-c1cccc3cccc-2c13", False),
    ("tetracene", "c1ccc2cc3cc4ccccc4cc3cc2c1", False),
    ("maltose",
     "OC[C@H]1O[C@H](O[C@H]2[C@H](O)[C@@H](O)[C@H](O)O[C@@H]2CO)[C@H](O)"
     "[C@@H](O)[C@@H]1O", False),
    ("uridine", "O=c1ccn([C@@H]2O[C@H](CO)[C@@H](O)[C@H]2O)c(=O)[nH]1", False),
    ("adp",
     "Nc1ncnc2c1ncn2[C@@H]1O[C@H](COP(=O)(O)OP(=O)(O)O)[C@@H](O)[C@H]1O",
     False),
    ("cyclo_hexaglycine",
     "O=C1CNC(=O)CNC(=O)CNC(=O)CNC(=O)CNC(=O)CN1", False),
    ("squalene",
     "CC(C)=CCC/C(C)=C/CC/C(C)=C/CC/C=C(C)/CC/C=C(C)/CCC=C(C)C", False),
    ("retinoic_acid",
     "CC1=C(C(C)(C)CCC1)/C=C/C(C)=C/C=C/C(C)=C/C(=O)O", False),
    ("sodium_dodecyl_sulfate", "[Na+].CCCCCCCCCCCCOS(=O)(=O)[O-]", False),
    ("ethanol", "CCO", True),
    ("crown_12_4", "C1COCCOCCOCCO1", False),
    ("cyclodecane", "C1CCCCCCCCC1", False),
    ("cyclotetradecane", "C1CCCCCCCCCCCCC1", False),
    ("cyclododecanone", "O=C1CCCCCCCCCCC1", False),
    ("estradiol_glucoside",
     "C[C@]12CC[C@H]3[C@@H](CCc4cc(O[C@@H]5O[C@H](CO)[C@@H](O)[C@H](O)"
     "[C@H]5O)ccc34)[C@@H]1CC[C@@H]2O", False),
    ("tropane_ester",
     "CN1[C@@H]2CC[C@H]1C[C@H](C2)OC(=O)c1ccccc1", False),
    ("ascaridole", "CC(C)C12CCC(C)(C=C1)OO2", False),
    # made while tuning bridged systems, cages and macrocycles further
    ("dabco", "C1CN2CCN1CC2", True),
    ("memantine", "CC12CC3CC(C)(C1)CC(N)(C3)C2", False),
    ("bicyclononane", "C1CC2CCCC(C1)C2", False),
    ("pseudopelletierine", "CN1C2CCCC1CC(=O)C2", False),
    ("naltrexone",
     "C1CC1CN2CC[C@]34[C@@H]5C(=O)CC[C@]3([C@H]2CC6=C4C(=C(C=C6)O)O5)O",
     False),
    ("cytisine", "O=c1cccc2n1C[C@@H]1CNC[C@H]2C1", False),
    ("dexamethasone",
     "C[C@@H]1C[C@H]2[C@@H]3CCC4=CC(=O)C=C[C@@]4([C@]3([C@H](C[C@@]2([C@"
     "]1(C(=O)CO)O)C)O)F)C", False),
    ("ethanoanthracene", "C1CC2c3ccccc3C1c1ccccc12", False),
    ("cyclo_pro_gly3",
     "O=C1CNC(=O)[C@@H]2CCCN2C(=O)CNC(=O)[C@@H]2CCCN2C(=O)CNC(=O)[C@@H]2"
     "CCCN12", False),
    ("raffinose",
     "OC[C@H]1O[C@H](OC[C@H]2O[C@H](O[C@]3(CO)O[C@H](CO)[C@@H](O)[C@@H]3"
     "O)[C@H](O)[C@@H](O)[C@@H]2O)[C@H](O)[C@@H](O)[C@H]1O", False),
    ("twistane", "C1CC2CC3CC1C1CC2C31", False),
    ("norbornene_h", "C1=CC2CCC1C2", True),
    ("muscone", "C[C@@H]1CCCCCCCCCCCCC(=O)C1", False),
    ("sabinene", "CC(C)C12CCC(=C)C1C2", False),
    ("thujone", "CC(C)[C@@]12C[C@@H]1[C@@H](C)C(=O)C2", False),
    ("anatoxin_a", "CC(=O)C1=CCC[C@@H]2CC[C@H]1N2", False),
    ("epibatidine", "Clc1ccc(cn1)[C@@H]1C[C@@H]2CC[C@H]1N2", False),
    ("noradamantane", "C1C2CC3CC1CC3C2", False),
    ("quinuclidinyl_benzilate",
     "OC(c1ccccc1)(c1ccccc1)C(=O)O[C@H]1CN2CCC1CC2", False),
    ("cortisol",
     "C[C@]12CCC(=O)C=C1CC[C@@H]3[C@@H]2[C@H](C[C@]4([C@H]3CC[C@@]4(C(=O"
     ")CO)O)C)O", False),
    ("benzocyclotetradecane", "C1CCCCCc2ccccc2CCCCC1", False),
    ("methyl_lactone16", "C[C@@H]1CCCCCCCCCCCCOC(=O)C1", False),
    ("adamantanone", "O=C1C2CC3CC(C2)CC1C3", False),
    ("nortricyclene", "C1C2CC3C1C3C2", False),
    ("cyclophane_ether", "C1COc2ccc(cc2)OCCOCCOc2ccc(cc2)OC1", False),
]

# a second held-out set, made and measured before a round of layout changes
# that never looked at it, and measured again after them: kinds the first
# one lacks (vitamins, crown and cryptand cages, spiro systems, steroids
# substituted at ring fusions, organometallic salts, lipids, E/Z-rich chains,
# sulfur, silicon, boron and phosphorus compounds); three molecules that the
# tuning set came to hold meanwhile (dexamethasone, raffinose, twistane) were
# taken out of it
FRESH = [
    ("thebaine", "COC1=CC=C2[C@H]3Cc4ccc(OC)c5O[C@@H]1[C@]2(CCN3C)c45", False),
    ("lysergic_acid", "CN1C[C@@H](C=C2[C@H]1Cc1c[nH]c3cccc2c13)C(=O)O", False),
    ("ergometrine",
     "C[C@@H](CO)NC(=O)[C@H]1CN(C)[C@@H]2Cc3c[nH]c4cccc(C2=C1)c34", False),
    ("camptothecin", "CC[C@@]1(O)C(=O)OCc2c1cc1-c3nc4ccccc4cc3Cn1c2=O", False),
    ("podophyllotoxin",
     "COc1cc(cc(OC)c1OC)[C@H]1[C@@H]2[C@H](COC2=O)[C@H](O)c2cc3OCOc3cc12", False),
    ("bilobalide",
     "CC(C)(C)[C@@]12C[C@@H](O)[C@]34CC(=O)O[C@@H]3OC(=O)[C@@]4(O)[C@@H]1O"
     "C(=O)C2", False),
    ("norbornadiene", "C1=CC2C=CC1C2", False),
    ("cryptand_222", "C1COCCOCCN2CCOCCOCCN1CCOCCOCC2", False),
    ("valinomycin_like",
     "CC(C)[C@@H]1NC(=O)[C@@H](C(C)C)OC(=O)[C@H](C(C)C)NC(=O)[C@H](C)OC(=O"
     ")[C@@H](C(C)C)NC(=O)[C@@H](C(C)C)OC(=O)[C@H](C(C)C)NC(=O)[C@H](C)OC1"
     "=O", False),
    ("nonactin_fragment",
     "C[C@@H]1CC[C@H](O1)C[C@@H](C)OC(=O)[C@@H](C)[C@H]1CC[C@@H](O1)C[C@H]"
     "(C)OC(=O)C", False),
    ("amphotericin_core",
     "C[C@H]1OC(=O)C[C@H](O)C[C@H](O)CC[C@@H](O)[C@H](O)C[C@H](O)C[C@@]2(O"
     ")C[C@H](O)[C@@H](C(=O)O)[C@H](C[C@@H](O)/C=C/C=C/C=C/C=C/C=C/C=C/C=C"
     "/[C@H](C)[C@@H](O)[C@@H]1C)O2", False),
    ("digitoxigenin",
     "C[C@]12CC[C@H](O)C[C@H]1CC[C@@H]1[C@@H]2CC[C@]2(C)[C@H](CC[C@]12O)C1"
     "=CC(=O)OC1", False),
    ("cholic_acid",
     "C[C@H](CCC(=O)O)[C@H]1CC[C@H]2[C@@H]3[C@H](O)C[C@@H]4C[C@H](O)CC[C@]"
     "4(C)[C@H]3C[C@H](O)[C@]12C", False),
    ("quercetin", "Oc1cc(O)c2c(c1)oc(-c1ccc(O)c(O)c1)c(O)c2=O", False),
    ("catechin", "O[C@@H]1Cc2c(O)cc(O)cc2O[C@H]1c1ccc(O)c(O)c1", True),
    ("corannulene", "c1cc2ccc3ccc4ccc5ccc1c1c2c3c4c51", False),
    ("fluorene_spiro", "c1ccc2c(c1)-c1ccccc1C21c2ccccc2-c2ccccc21", False),
    ("spiro_oxindole", "O=C1Nc2ccccc2[C@@]12CCN(C)C2", False),
    ("spiro_undecane", "C1CCC2(CC1)CCCCC2", True),
    ("cardiolipin_half",
     "CCCCCCCC/C=C\\CCCCCCCC(=O)OC[C@H](COP(=O)(O)OC[C@@H](O)CO)OC(=O)CCCC"
     "CCC/C=C\\CCCCCCCC", False),
    ("sphingosine", "CCCCCCCCCCCCC/C=C/[C@@H](O)[C@@H](N)CO", False),
    ("prostaglandin_e2",
     "CCCCC[C@H](O)/C=C/[C@H]1[C@H](O)CC(=O)[C@@H]1C/C=C\\CCCC(=O)O", False),
    ("farnesol", "CC(C)=CCC/C(C)=C/CC/C(C)=C/CO", True),
    ("citral_z", "CC(C)=CCC/C(C)=C\\C=O", False),
    ("stilbene_z", "c1ccc(cc1)/C=C\\c1ccccc1", False),
    ("azobenzene", "c1ccc(cc1)/N=N/c1ccccc1", False),
    ("oxime", "C/C(=N/O)c1ccccc1", False),
    ("cisplatin", "N.N.Cl[Pt]Cl", False),
    ("ferrocene_like_salt", "[Fe+2].c1cc[cH-]c1.c1cc[cH-]c1", False),
    ("tetraphenylborate",
     "[Na+].c1ccc(cc1)[B-](c1ccccc1)(c1ccccc1)c1ccccc1", False),
    ("ionic_liquid", "CCCCn1cc[n+](C)c1.F[P-](F)(F)(F)(F)F", False),
    ("glycine_zwitterion", "[NH3+]CC(=O)[O-]", True),
    ("phosphonate", "CCOP(=O)(OCC)Cc1ccccc1", False),
    ("sulfonamide", "Cc1ccc(cc1)S(=O)(=O)N[C@@H](C)c1ccccc1", False),
    ("silane", "C[Si](C)(C)O[Si](C)(C)C", True),
    ("boronic_acid", "OB(O)c1ccc(cc1)C(F)(F)F", False),
    ("trifluoperazine", "CN1CCN(CCCN2c3ccccc3Sc3ccc(cc32)C(F)(F)F)CC1", False),
    ("clozapine", "CN1CCN(CC1)C1=Nc2cc(Cl)ccc2Nc2ccccc21", False),
    ("fluoxetine", "CN[C@@H](CCOc1ccc(cc1)C(F)(F)F)c1ccccc1", True),
    ("omeprazole", "COc1ccc2[nH]c(nc2c1)[S@@](=O)Cc1ncc(C)c(OC)c1C", False),
    ("losartan", "CCCCc1nc(Cl)c(CO)n1Cc1ccc(cc1)-c1ccccc1-c1nn[nH]n1", False),
    ("vancomycin_aglycone_frag",
     "N[C@@H](Cc1ccc(O)cc1)C(=O)N[C@@H](CC(N)=O)C(=O)N[C@H]1C(=O)N[C@@H](c"
     "2ccc(O)cc2)C(=O)N[C@H](C(=O)O)c2cc(O)cc(O)c21", False),
    ("cyclic_rgd",
     "O=C1N[C@@H](CCCNC(N)=N)C(=O)NCC(=O)N[C@@H](CC(=O)O)C(=O)N[C@H](Cc2cc"
     "ccc2)C(=O)N(C)[C@@H]1C(C)C", False),
    ("biotin", "OC(=O)CCCC[C@@H]1SC[C@@H]2NC(=O)N[C@H]12", True),
    ("thiamine", "Cc1ncc(C[n+]2csc(CCO)c2C)c(N)n1", False),
    ("riboflavin",
     "Cc1cc2nc3c(=O)[nH]c(=O)nc-3n(C[C@H](O)[C@H](O)[C@H](O)CO)c2cc1C", False),
    ("folic_acid",
     "Nc1nc2ncc(CNc3ccc(cc3)C(=O)N[C@@H](CCC(=O)O)C(=O)O)nc2c(=O)[nH]1", False),
    ("dinucleotide_ApU",
     "Nc1ncnc2c1ncn2[C@@H]1O[C@H](CO)[C@@H](OP(=O)(O)OC[C@H]2O[C@@H](n3ccc"
     "(=O)[nH]c3=O)[C@H](O)[C@@H]2O)[C@H]1O", False),
    ("calixarene4", "Oc1c2Cc3cccc(Cc4cccc(Cc5cccc(Cc1ccc2)c5O)c4O)c3O", False),
    ("hemicarcerand_frag", "C1Oc2cc3c(cc2O1)Cc1cc2c(cc1C3)OCO2", False),
    ("pagodane_like_cubyl", "C1(C2C3C1C1C2C31)c1ccccc1", False),
    ("basketane", "C1C2C3C4C1C1C2C3C41", False),
    ("bicyclo222_octene", "C1CC2C=CC1CC2", True),
    ("longifolene", "CC1(C)CCC[C@@]2(C)[C@H]3CC[C@H](C3)[C@@]12C=C", False),
    ("cyclohexane_chair_h", "C1CCCCC1", True),
    ("tert_butyl_chain", "CC(C)(C)CCCCCCCCCC(C)(C)C", False),
    ("long_alkane", "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", False),
    ("peg_chain", "COCCOCCOCCOCCOCCOCCOCCOC", False),
]

SETS = {"heldout": HELDOUT, "tuning": TUNING, "fresh": FRESH}


def main():
    sys.path.insert(0, os.path.join(ROOT, "examples"))
    from make_set import build   # the recipe of examples/molecules
    args = sys.argv[1:]
    chosen = [a for a in args if a in SETS] or sorted(SETS)
    wanted = set(a for a in args if a not in SETS)
    for set_name in chosen:
        folder = os.path.join(OUT, set_name)
        if not os.path.isdir(folder):
            os.makedirs(folder)
        for name, smiles, keep_h in SETS[set_name]:
            if wanted and name not in wanted:
                continue
            with open(os.path.join(folder, name + ".mol"), "w") as handle:
                handle.write(build(name, smiles, keep_h))
            print("wrote", set_name, name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
