"""Every NaN the module returns has one bit pattern, 0x7ff8000000000000 (the
quiet NaN with sign clear and no payload: NumPy's nan), whichever SIMD path, thread count,
twin or kernel computed it: IEEE arithmetic leaves a NaN's sign to the order
of the operations, which the fast kernels group differently."""
from __future__ import absolute_import, division, print_function

import json
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import ploxen
from test_energy import cpu_paths, flatten_args, hb_args

CANONICAL = struct.pack("<Q", 0x7ff8000000000000)
HERE = os.path.dirname(os.path.abspath(__file__))


def nan_cases():
    """(label, family, arguments) of calls whose energies and gradients hold
    NaNs made by the arithmetic (inf - inf, 0 * inf, 0 / 0) as well as NaNs
    from the input, in sums that threads and SIMD lanes group differently."""
    rng = np.random.RandomState(21)
    cases = []
    cc = rng.uniform(0.0, 40.0, size=(4096, 3))
    cc[5, 0] = np.inf
    cc[9, 1] = np.nan
    cases.append(("flatten, fnb1 inf, an inf and a NaN coordinate", "flatten_func",
                  flatten_args(cc, [1, 2], [2, 3], [1.0, 1.0], [1, 0], np.zeros((2, 3)),
                               fb=1.0, fnb1=np.inf, fnb2=0.5, fz=0.1, fix=1.0)))
    cc = rng.uniform(0.0, 30.0, size=(2100, 3))
    cc[7] = cc[300]  # coincident: w / 0 and 0 * inf
    cc[1500, 2] = -np.inf
    q = rng.uniform(-0.5, 0.5, 2100)
    q[40] = np.nan
    cases.append(("hb, coincident atoms, an inf coordinate and a NaN charge", "hb_func",
                  hb_args(cc, q, [0, 7], [1, 300], [1.0, 1.0], [7, 300, 1500, -1],
                          np.zeros((4, 3)), fb=1.0, fx=0.5)))
    cc = rng.uniform(0.0, 30.0, size=(700, 4))
    cc[3] = cc[600]
    cases.append(("hb, coincident atoms only", "hb_func",
                  hb_args(cc, rng.uniform(-0.5, 0.5, 700), [], [0], [0.0], [-1],
                          np.zeros((1, 4)))))
    return cases


CASES = nan_cases()


def results(family, args):
    """The energies of both twins and the gradient, as float64 values."""
    e = getattr(ploxen, family)(*args)
    eg, de = getattr(ploxen, family + "_grad")(*args)
    return np.concatenate([[e, eg], de.ravel()])


def bad_nans(values):
    """How many NaNs among the values have another bit pattern."""
    nan = np.isnan(values)
    assert nan.any(), "the case makes no NaN"
    return sum(1 for v in values[nan] if struct.pack("<d", v) != CANONICAL)


@pytest.mark.parametrize("label,family,args", CASES, ids=[c[0] for c in CASES])
def test_nans_are_canonical_and_alike_on_every_thread_count(monkeypatch, label, family, args):
    monkeypatch.setenv("PLOXEN_NUM_THREADS", "1")
    one = results(family, args)
    assert bad_nans(one) == 0
    for threads in ("2", "3", "10"):
        monkeypatch.setenv("PLOXEN_NUM_THREADS", threads)
        assert results(family, args).tobytes() == one.tobytes(), threads


@pytest.mark.parametrize("label,family,args", CASES, ids=[c[0] for c in CASES])
def test_nans_of_the_plain_loops_are_canonical(monkeypatch, label, family, args):
    monkeypatch.setenv("PLOXEN_KERNEL", "reference")
    assert bad_nans(results(family, args)) == 0


def test_nan_of_chisq_cc_is_canonical():
    # inf - inf in the first term, a NaN coordinate in a later one.
    cc0 = np.array([[np.inf, 0.0, 0.0], [1.0, np.nan, 2.0]])
    cc1 = np.array([[np.inf, 0.0, 0.0], [1.0, 2.0, 2.0]])
    assert struct.pack("<d", ploxen.chisq_cc(cc0, cc1)) == CANONICAL


CHILD = r"""
import hashlib, json, sys
sys.path[:0] = json.loads(sys.argv[1])
import test_nan as t
out = {}
for label, family, args in t.CASES:
    values = t.results(family, args)
    out[label] = [t.bad_nans(values), hashlib.sha1(values.tobytes()).hexdigest()]
print(json.dumps(out))
"""


def test_nans_are_canonical_and_alike_on_every_simd_path():
    # The path is chosen once per process, so each one runs in a child.
    seen = {}
    for path in cpu_paths():
        env = dict(os.environ, PLOXEN_SIMD=path)
        env.pop("PLOXEN_KERNEL", None)
        out = subprocess.check_output([sys.executable, "-c", CHILD, json.dumps(sys.path + [HERE])],
                                      env=env)
        seen[path] = json.loads(out.decode("ascii"))
    for path, per_case in seen.items():
        assert all(bad == 0 for bad, _ in per_case.values()), (path, per_case)
    assert len(set(json.dumps(d, sort_keys=True) for d in seen.values())) == 1, seen
