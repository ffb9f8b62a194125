"""Large and unusual molecules: long flexible chains, fragments that the
flattening lays over one another."""

import os

import pytest

from ploxen_depict import layout, molfile

HERE = os.path.dirname(os.path.abspath(__file__))
LONG = os.path.join(HERE, "long_chains.sdf")


def _records(path):
    return [(lines[0].strip(), molfile.parse_molfile(lines, path, first))
            for _, first, lines in molfile.sd_records(path)]


@pytest.mark.parametrize("name,mol", _records(LONG),
                         ids=[n for n, _ in _records(LONG)])
def test_long_chains_are_drawn_without_crossings(name, mol):
    # a coiled chain's projection crosses itself once per loop: more of
    # them than a handful of turns over can mend (cardiolipin's four fatty
    # acid chains, a 20-residue peptide's backbone and side chains)
    drawn = layout.layout(mol)
    assert (drawn.crossings, drawn.clashes) == ([], [])
