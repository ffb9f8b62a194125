"""Shared fixtures: one valid call of every routine, and the exception class
ploxen.error (which the module does not export)."""
from __future__ import absolute_import, division, print_function

import re

import numpy as np
import pytest

import ploxen
from contract import DOC_LINES


def small_coords(n=5, seed=0, columns=3):
    rng = np.random.RandomState(seed)
    return rng.uniform(0.0, 4.0, size=(n, columns))


def valid_args(name):
    """Positional arguments of a call of `name` that succeeds."""
    cc = small_coords(5, 1)
    cc2 = small_coords(5, 2)
    if name == "find_contact_atoms":
        return [cc, cc2, 0.0, 2.0]
    if name == "find_contact_atoms0":
        return [cc, cc2, 0.0, 2.0, 0]
    if name == "find_contact_atoms1":
        return [cc, np.full(5, 0.9), 1.0]
    if name == "find_contact_atoms2":
        return [cc, 0.0, 2.0, 0]
    if name == "find_contact_atoms3":
        return [1.0, 1.0, 1.0, cc, 0.0, 2.0, 0]
    if name == "chisq_cc":
        return [cc, cc2]
    if name == "dist_cc":
        return [cc, cc2, 0.5, 3.0]
    if name == "get_atom_at_raspos":
        return [1.0, 1.0, np.array([7, 8, 9], np.int32), np.array([100.0, 2.0, 3.0]),
                np.array([100.0, 2.0, 3.0])]
    if name.startswith("flatten_func"):
        return [cc, np.array([1, 2], np.int32), np.array([2, 3], np.int32),
                np.array([1.5, 1.5]), np.array([1, 0], np.int32), small_coords(2, 3),
                1.0, 0.5, 0.25, 2.0, 3.0]
    if name.startswith("hb_func"):
        return [cc, np.linspace(-0.5, 0.5, 5), np.array([0, 1], np.int32),
                np.array([1, 2], np.int32), np.array([1.5, 1.5]), np.array([0, 1], np.int32),
                small_coords(2, 3), 1.0, 2.0]
    raise KeyError(name)


def signature(name):
    """(required names, optional names) as the routine's documentation gives them."""
    m = re.match(r"  .* = \w+\((.*),\[(.*)\]\)$", DOC_LINES[name][1])
    return m.group(1).split(","), m.group(2).split(",")


def kinds(name):
    """Argument name -> 'float', 'int' or 'array', from the documentation."""
    out = {}
    for line in DOC_LINES[name]:
        m = re.match(r"  (\w+) : input (float|int|rank)", line)
        if m:
            out[m.group(1)] = "array" if m.group(2) == "rank" else m.group(2)
    return out


@pytest.fixture(scope="session")
def error_class():
    try:
        ploxen.chisq_cc(np.zeros((2, 3)), np.zeros((2, 3)), 7)
    except Exception as exc:  # the module raises its own class here
        return type(exc)
    raise AssertionError("a failed check did not raise")
