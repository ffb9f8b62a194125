"""The energy routines as callers see them: the worked examples exactly, the
_grad twins' energies equal, the gradient against finite differences, the
same bits on every thread count and SIMD path, agreement with the plain
loops and a NumPy model, the refusals of bad atom numbers and of too few
columns, and untouched arguments."""
from __future__ import absolute_import, division, print_function

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import energy_model as model
import ploxen

C = 505.399993896484375
I4 = np.int32
ROUTINES = ["flatten_func", "flatten_func_grad", "hb_func", "hb_func_grad"]


def _one_at_least(values, dtype, fill):
    a = np.asarray(values, dtype=dtype)
    return a if a.size else np.full(1, fill, dtype)


def flatten_args(cc, ibnd=(), jbnd=(), rbnd=(), ifix=(), ccfix=(), fb=0.0, fnb1=0.0, fnb2=0.0,
                 fz=0.0, fix=0.0):
    """Positional arguments of a flattening call; empty lists get the one
    placeholder entry (jbnd, rbnd, ccfix) that a count of 0 asks for."""
    cc = np.asarray(cc, dtype=float)
    ccfix = np.asarray(ccfix, dtype=float).reshape(-1, cc.shape[1])
    if not len(ccfix):
        ccfix = np.zeros((1, cc.shape[1]))
    return [cc, np.asarray(ibnd, I4), _one_at_least(jbnd, I4, 1), _one_at_least(rbnd, float, 0),
            np.asarray(ifix, I4), ccfix, fb, fnb1, fnb2, fz, fix]


def hb_args(cc, q, ibnd=(), jbnd=(), rbnd=(), ifix=(), ccfix=(), fb=0.0, fx=0.0):
    cc = np.asarray(cc, dtype=float)
    ccfix = np.asarray(ccfix, dtype=float).reshape(-1, cc.shape[1])
    if not len(ccfix):
        ccfix = np.zeros((1, cc.shape[1]))
    return [cc, np.asarray(q, dtype=float), np.asarray(ibnd, I4), _one_at_least(jbnd, I4, 0),
            _one_at_least(rbnd, float, 0), np.asarray(ifix, I4), ccfix, fb, fx]


def both(family, args, **kw):
    """(e of the plain routine, e and de of its _grad twin)."""
    e = getattr(ploxen, family)(*args, **kw)
    eg, de = getattr(ploxen, family + "_grad")(*args, **kw)
    return e, eg, de


# ---------------------------------------------------------------------------
# Worked examples: (what, arguments, keywords, e, de rows)

TWO = [[0, 0, 0], [2, 0, 0]]
UNIT = [[0, 0, 0], [1, 0, 0]]

FLATTEN_CASES = [
    ("pair term alone", flatten_args(TWO, fnb1=16, fnb2=4), {}, 2.0, [[3, 0, 0], [-3, 0, 0]]),
    ("bond removes the pair value",
     flatten_args(TWO, [1], [2], [1.0], fb=3, fnb1=16, fnb2=4), {}, 3.0, [[-6, 0, 0], [6, 0, 0]]),
    ("bond at its own length",
     flatten_args(TWO, [1], [2], [2.0], fb=3, fnb1=16, fnb2=4), {}, 0.0, [[0, 0, 0], [0, 0, 0]]),
    ("bond listed twice, both ways",
     flatten_args(TWO, [1, 2], [2, 1], [1.0, 1.0], fb=3, fnb1=16, fnb2=4), {}, 4.0,
     [[-15, 0, 0], [15, 0, 0]]),
    ("nbnd smaller than the list",
     flatten_args(TWO, [1, 2], [2], [1.0], fb=3, fnb1=16, fnb2=4), {"nbnd": 1}, 3.0,
     [[-6, 0, 0], [6, 0, 0]]),
    ("plane term", flatten_args([[1, 2, 3]], fz=2), {}, 18.0, [[0, 0, 12]]),
    ("restraint", flatten_args([[1, 2, 2]], ifix=[1], ccfix=[[0, 0, 0]], fix=2), {}, 18.0,
     [[4, 8, 8]]),
    ("the restraint list ends at its first entry 0",
     flatten_args([[1, 2, 2], [9, 9, 9]], ifix=[0, 1], ccfix=[[5, 5, 5], [0, 0, 0]], fix=2), {},
     0.0, [[0, 0, 0], [0, 0, 0]]),
    ("a negative entry ends it too",
     flatten_args([[1, 2, 2], [9, 9, 9]], ifix=[1, -3, 2], ccfix=[[0, 0, 0], [5, 5, 5], [0] * 3],
                  fix=2), {}, 18.0, [[4, 8, 8], [0, 0, 0]]),
    ("reference row by list position",
     flatten_args([[9, 9, 9], [4, 0, 0]], ifix=[2], ccfix=[[5, 0, 0]], fix=1), {}, 1.0,
     [[0, 0, 0], [-2, 0, 0]]),
    ("nfix smaller than the list",
     flatten_args([[1, 2, 2], [3, 0, 0]], ifix=[1, 2], ccfix=[[0, 0, 0]], fix=2), {"nfix": 1},
     18.0, [[4, 8, 8], [0, 0, 0]]),
    ("four columns: the fourth is ignored",
     flatten_args([[0, 0, 0, 7], [2, 0, 0, -7]], [1], [2], [1.0], fb=3, fnb1=16, fnb2=4), {},
     3.0, [[-6, 0, 0, 0], [6, 0, 0, 0]]),
    ("third column of zeros: no plane term",
     flatten_args([[1, 2, 0], [5, 1, 0]], fz=7), {}, 0.0, [[0, 0, 0], [0, 0, 0]]),
]

HB_CASES = [
    ("pair at unit distance", hb_args(UNIT, [1, 1]), {}, C, [[C, 0, 0], [-C, 0, 0]]),
    ("opposite values two apart: minus half the coefficient", hb_args(TWO, [1, -1]), {}, -C / 2,
     [[-C / 4, 0, 0], [C / 4, 0, 0]]),
    ("single atom", hb_args([[1, 2, 3]], [1]), {}, 0.0, [[0, 0, 0]]),
    ("both restrained at their own positions",
     hb_args(UNIT, [1, 1], ifix=[0, 1], ccfix=UNIT, fx=7.5), {}, 0.0, [[0, 0, 0], [0, 0, 0]]),
    ("bond with no charges", hb_args(TWO, [0, 0], [0], [1], [1.0], fb=1), {}, 1.0,
     [[-2, 0, 0], [2, 0, 0]]),
    ("bond listed twice", hb_args(TWO, [1, 1], [0, 1], [1, 0], [1.0, 1.0], fb=1), {},
     2.0 - C / 2, [[-4 - C / 4, 0, 0], [4 + C / 4, 0, 0]]),
    ("restraint", hb_args([[1, 2, 2]], [1], ifix=[0], ccfix=[[0, 0, 0]], fx=2), {}, 18.0,
     [[4, 8, 8]]),
    ("reference row by list position",
     hb_args([[9, 9, 9], [4, 0, 0]], [0, 0], ifix=[1], ccfix=[[5, 0, 0]], fx=1), {}, 1.0,
     [[0, 0, 0], [-2, 0, 0]]),
    ("negative entry: no restraint", hb_args(UNIT, [1, 1], ifix=[-1], ccfix=[[5, 5, 5]], fx=2),
     {}, C, [[C, 0, 0], [-C, 0, 0]]),
    # The restraint term stops at -1; positions 0 and 2 still make an
    # excluded pair, the negative entry takes part in none.
    ("exclusion runs past a negative entry and skips it",
     hb_args(UNIT, [1, 1], ifix=[0, -1, 1], ccfix=[[0, 0, 0], [5, 5, 5], [7, 7, 7]], fx=2), {},
     0.0, [[0, 0, 0], [0, 0, 0]]),
    ("nfix smaller than the list",
     hb_args(UNIT, [1, 1], ifix=[0, 1], ccfix=[[0, 0, 0]], fx=2), {"nfix": 1}, C,
     [[C, 0, 0], [-C, 0, 0]]),
    ("nbnd smaller than the list", hb_args(TWO, [0, 0], [0, 1], [1], [1.0], fb=1), {"nbnd": 1},
     1.0, [[-2, 0, 0], [2, 0, 0]]),
    ("empty ibnd with one-entry jbnd and rbnd: no bond term",
     hb_args(TWO, [0, 0], [], [1], [1.0], fb=1), {}, 0.0, [[0, 0, 0], [0, 0, 0]]),
    ("four columns", hb_args([[0, 0, 0, 3], [1, 0, 0, -3]], [1, 1]), {}, C,
     [[C, 0, 0, 0], [-C, 0, 0, 0]]),
]


@pytest.mark.parametrize("what,args,kw,e,de", FLATTEN_CASES, ids=[c[0] for c in FLATTEN_CASES])
def test_flatten_worked_examples(what, args, kw, e, de):
    got, got_g, got_de = both("flatten_func", args, **kw)
    assert got == e and got_g == e
    assert got_de.shape == args[0].shape
    np.testing.assert_array_equal(got_de, np.array(de, dtype=float))


@pytest.mark.parametrize("what,args,kw,e,de", HB_CASES, ids=[c[0] for c in HB_CASES])
def test_hb_worked_examples(what, args, kw, e, de):
    got, got_g, got_de = both("hb_func", args, **kw)
    assert got == e and got_g == e
    assert got_de.shape == args[0].shape
    np.testing.assert_array_equal(got_de, np.array(de, dtype=float))


def test_coincident_atoms_give_ieee_values_not_errors():
    cc = [[1, 1, 1], [1, 1, 1], [3, 0, 0]]
    e, eg, de = both("flatten_func", flatten_args(cc, fnb1=1, fnb2=1))
    assert np.isinf(e) and e > 0 and eg == e
    assert np.isnan(de[0, 0])
    e, eg, de = both("hb_func", hb_args(cc, [1, 1, 1]))
    assert np.isinf(e) and e > 0 and eg == e
    e, eg, de = both("hb_func", hb_args(UNIT, [float("nan"), 1]))
    assert np.isnan(e) and np.isnan(eg)


# ---------------------------------------------------------------------------
# Random systems

COEF_FLATTEN = dict(fb=3.5, fnb1=0.75, fnb2=1.25, fz=0.5, fix=2.5)
COEF_HB = dict(fb=3.5, fx=1.5)


def random_args(family, n, seed, nfix=10, negative_every=0, columns=3):
    s = model.random_system(n, seed, nfix, negative_every)
    cc = s["cc"]
    if columns > 3:
        cc = np.hstack([cc, np.full((n, columns - 3), 9.0)])
    ccfix = np.hstack([s["ccfix"], np.zeros((len(s["ccfix"]), columns - 3))])
    if family == "flatten_func":
        return flatten_args(cc, s["ibnd"] + 1, s["jbnd"] + 1, s["rbnd"], s["ifix"] + 1, ccfix,
                            **COEF_FLATTEN)
    return hb_args(cc, s["q"], s["ibnd"], s["jbnd"], s["rbnd"], s["ifix"], ccfix, **COEF_HB)


def model_of(family, args):
    if family == "flatten_func":
        return model.flatten(*args)
    return model.hb(*args)


SYSTEMS = [(1, 0, 0), (2, 2, 0), (9, 5, 0), (64, 10, 0), (65, 10, 3), (300, 300, 7)]


@pytest.mark.parametrize("family", ["flatten_func", "hb_func"])
@pytest.mark.parametrize("n,nfix,negative_every", SYSTEMS)
def test_twins_and_the_plain_loop_and_the_model_agree(monkeypatch, family, n, nfix,
                                                      negative_every):
    args = random_args(family, n, 1000 + n, nfix, negative_every)
    e, eg, de = both(family, args)
    assert e == eg  # bit for bit: one accumulation serves both
    monkeypatch.setenv("PLOXEN_KERNEL", "reference")
    e_ref, eg_ref, de_ref = both(family, args)
    monkeypatch.delenv("PLOXEN_KERNEL")
    assert e_ref == eg_ref
    within_the_summation_bound(family, args, e, e_ref, de, de_ref)


def within_the_summation_bound(family, args, e, e_ref, de, de_ref):
    """Kernel and plain loop add up the same terms in different orders: each
    lies within gamma_(n-1) * sum|terms| of the terms' exact sum (n terms),
    and every gradient element likewise, so fast and plain are within twice
    that of each other."""
    exact, count, scale = model.exact_energy(family, args)
    assert abs(e - exact) <= model.gamma(count - 1) * scale
    assert abs(e_ref - exact) <= model.gamma(count - 1) * scale
    e_np, de_np, _, scale_de = model_of(family, args)
    bound_de = 2 * model.gamma(model.gradient_terms_bound(family, args)) * scale_de
    assert np.all(np.abs(de - de_ref) <= bound_de)
    assert np.all(np.abs(de - de_np) <= bound_de)


def far_atom_args(family):
    """290 atoms in a 10 A box and one of them 5e7 A up: its plane term
    (flattening) or restraint (hb), ~6e14, comes first in the plain loop's
    running sum, and the pair terms, each a few hundredths, are then added to
    it one by one, each rounded to the sum's ulp of 0.125.  The plain loop
    ends 1.2e-12 of the sum of the absolute terms from the exact sum, more
    than 1e-12; the kernel, summing the pair terms apart first, within 1e-14."""
    n = 290
    rng = np.random.RandomState(1)
    cc = rng.uniform(0.0, 10.0, (n, 3))
    cc[0, 2] = 50118723.36272725
    ibnd = np.arange(1, n - 1)
    ifix = np.arange(1, 11)
    if family == "flatten_func":
        return flatten_args(cc, ibnd + 1, ibnd + 2, np.full(n - 2, 1.5), ifix + 1, cc[1:11] + 0.1,
                            fb=3.0, fnb1=0.5, fnb2=1.5, fz=0.25, fix=2.0)
    # hb: the far atom's restraint to z = 0 comes first, small charges of one
    # sign keep each pair term below the ulp.
    ifix = np.arange(0, 10)
    ccfix = cc[:10] + 0.1
    ccfix[0, 2] = 0.0
    return hb_args(cc, rng.uniform(0.01, 0.02, n), ibnd, ibnd + 1, np.full(n - 2, 1.5), ifix,
                   ccfix, fb=3.0, fx=0.25)


@pytest.mark.parametrize("family", ["flatten_func", "hb_func"])
def test_one_term_that_dwarfs_the_rest_keeps_both_within_the_summation_bound(monkeypatch,
                                                                           family):
    args = far_atom_args(family)
    e, eg, de = both(family, args)
    assert e == eg
    monkeypatch.setenv("PLOXEN_KERNEL", "reference")
    e_ref, _, de_ref = both(family, args)
    monkeypatch.delenv("PLOXEN_KERNEL")
    within_the_summation_bound(family, args, e, e_ref, de, de_ref)


@pytest.mark.parametrize("family", ["flatten_func", "hb_func"])
def test_gradient_is_the_central_difference_of_the_energy(family):
    args = random_args(family, 12, 77, nfix=6, negative_every=4)
    _, de = getattr(ploxen, family + "_grad")(*args)
    _, _, _, scale_de = model_of(family, args)
    h = 1e-5
    fd = np.zeros_like(de)
    for i in range(12):
        for k in range(3):
            plus = [a.copy() if isinstance(a, np.ndarray) else a for a in args]
            minus = [a.copy() if isinstance(a, np.ndarray) else a for a in args]
            plus[0][i, k] += h
            minus[0][i, k] -= h
            fd[i, k] = (getattr(ploxen, family)(*plus) - getattr(ploxen, family)(*minus)) / (2 * h)
    assert np.all(np.abs(fd - de) <= 1e-6 * (1.0 + scale_de))


def results_bytes(family, args):
    e, eg, de = both(family, args)
    return np.array([e, eg]).tobytes() + de.tobytes()


@pytest.mark.parametrize("family", ["flatten_func", "hb_func"])
def test_same_bits_for_every_thread_count(monkeypatch, family):
    # Enough pairs that the routine does use 8 threads.
    args = random_args(family, 2100, 5, nfix=40, negative_every=9)
    monkeypatch.setenv("PLOXEN_NUM_THREADS", "1")
    one = results_bytes(family, args)
    for threads in ("2", "3", "8"):
        monkeypatch.setenv("PLOXEN_NUM_THREADS", threads)  # read on every call
        assert results_bytes(family, args) == one, threads


CHILD = r"""
import hashlib, json, sys
sys.path[:0] = json.loads(sys.argv[1])
import test_energy as t
out = {}
for family in ("flatten_func", "hb_func"):
    args = t.random_args(family, 700, 11, nfix=30, negative_every=7, columns=4)
    out[family] = hashlib.sha1(t.results_bytes(family, args)).hexdigest()
print(json.dumps(out))
"""


def cpu_paths():
    paths = ["scalar", "sse2"]
    try:
        with open("/proc/cpuinfo") as f:
            flags = f.read()
    except IOError:
        return paths
    # The system lists a feature only where it saves its registers too.
    if " avx2" in flags:
        paths.append("avx2")
        if " avx512f" in flags:
            paths.append("avx512")
    return paths


def test_same_bits_on_every_simd_path():
    # The path is chosen once per process, so each one runs in a child.
    here = os.path.dirname(os.path.abspath(__file__))
    digests = {}
    for path in cpu_paths():
        env = dict(os.environ, PLOXEN_SIMD=path)
        env.pop("PLOXEN_KERNEL", None)
        out = subprocess.check_output([sys.executable, "-c", CHILD, json.dumps(sys.path + [here])],
                                      env=env)
        digests[path] = json.loads(out.decode("ascii"))
    assert len(set(json.dumps(d, sort_keys=True) for d in digests.values())) == 1, digests


# ---------------------------------------------------------------------------
# Refusals: atom numbers checked before the compute routine runs; three columns.

def five_atom_call(family, ibnd=None, jbnd=None, ifix=None, nbnd=None, nfix=None, columns=3):
    cc = np.arange(5 * columns, dtype=float).reshape(5, columns) * 1.7
    if family.startswith("flatten"):
        ibnd = [1, 2, 3, 4] if ibnd is None else ibnd
        jbnd = [2, 3, 4, 5] if jbnd is None else jbnd
        ifix = [1, 3] if ifix is None else ifix
        args = flatten_args(cc, ibnd, jbnd[:len(ibnd) if nbnd is None else nbnd],
                            [1.0] * (len(ibnd) if nbnd is None else nbnd), ifix,
                            np.zeros(((len(ifix) if nfix is None else nfix) or 1, columns)),
                            **COEF_FLATTEN)
    else:
        ibnd = [0, 1, 2, 3] if ibnd is None else ibnd
        jbnd = [1, 2, 3, 4] if jbnd is None else jbnd
        ifix = [0, 3] if ifix is None else ifix
        args = hb_args(cc, np.linspace(-1, 1, 5), ibnd, jbnd[:len(ibnd) if nbnd is None else nbnd],
                       [1.0] * (len(ibnd) if nbnd is None else nbnd), ifix,
                       np.zeros(((len(ifix) if nfix is None else nfix) or 1, columns)),
                       **COEF_HB)
    kw = {}
    if nbnd is not None:
        kw["nbnd"] = nbnd
    if nfix is not None:
        kw["nfix"] = nfix
    return args, kw


REFUSED = [
    ("flatten", dict(ibnd=[1, 6, 3, 4]), "ibnd[1]=6 is not an atom number (1..5)"),
    ("flatten", dict(jbnd=[2, 3, 0, 5]), "jbnd[2]=0 is not an atom number (1..5)"),
    ("flatten", dict(jbnd=[2, 3, 4, -1]), "jbnd[3]=-1 is not an atom number (1..5)"),
    ("flatten", dict(ifix=[2, 9]), "ifix[1]=9 is not an atom number (1..5)"),
    ("hb", dict(ibnd=[0, 1, 2, 7]), "ibnd[3]=7 is not an atom number (0..4)"),
    ("hb", dict(ibnd=[-1, 1, 2, 3]), "ibnd[0]=-1 is not an atom number (0..4)"),
    ("hb", dict(jbnd=[1, 5, 3, 4]), "jbnd[1]=5 is not an atom number (0..4)"),
    ("hb", dict(ifix=[0, -1, 5]), "ifix[2]=5 is not an atom number (0..4)"),
]


@pytest.mark.parametrize("grad", ["", "_grad"])
@pytest.mark.parametrize("family,change,message", REFUSED)
def test_bad_atom_numbers_are_refused(error_class, grad, family, change, message):
    routine = family + ("_func" if family == "flatten" else "_func") + grad
    args, kw = five_atom_call(routine, **change)
    with pytest.raises(error_class) as info:
        getattr(ploxen, routine)(*args, **kw)
    assert str(info.value) == routine + ": " + message


ACCEPTED = [
    ("flatten", dict(ibnd=[1, 2, 3, 99], nbnd=3), "entries past nbnd are no bonds"),
    ("flatten", dict(ifix=[2, 0, 99]), "entries after the end mark name nothing"),
    ("flatten", dict(ifix=[2, -4, 99]), "a negative entry is an end mark too"),
    ("flatten", dict(ifix=[2, 99], nfix=1), "entries past nfix are not read"),
    ("hb", dict(ibnd=[0, 1, 2, 99], nbnd=3), "entries past nbnd are no bonds"),
    ("hb", dict(ifix=[-1, 3, -7, 4]), "negative entries name no atom"),
    ("hb", dict(ifix=[2, 99], nfix=1), "entries past nfix are not read"),
]


@pytest.mark.parametrize("grad", ["", "_grad"])
@pytest.mark.parametrize("family,change,what", ACCEPTED)
def test_entries_that_name_no_atom_are_not_checked(grad, family, change, what):
    routine = family + "_func" + grad
    args, kw = five_atom_call(routine, **change)
    result = getattr(ploxen, routine)(*args, **kw)
    e = result[0] if grad else result
    assert np.isfinite(e), what


@pytest.mark.parametrize("routine", ROUTINES)
def test_two_columns_are_refused(error_class, routine):
    args, kw = five_atom_call(routine, columns=2)
    with pytest.raises(error_class) as info:
        getattr(ploxen, routine)(*args, **kw)
    assert str(info.value) == routine + ": cc has 2 columns, 3 are needed"


@pytest.mark.parametrize("routine", ROUTINES)
@pytest.mark.parametrize("order", ["C", "F"])
def test_no_argument_is_modified(routine, order):
    family = routine.replace("_grad", "")
    args = random_args(family, 150, 3, nfix=20, negative_every=6, columns=4)
    args[0] = np.array(args[0], order=order)  # Fortran order is used in place
    before = [a.copy() if isinstance(a, np.ndarray) else a for a in args]
    getattr(ploxen, routine)(*args)
    for a, b in zip(args, before):
        if isinstance(a, np.ndarray):
            assert a.dtype == b.dtype and np.array_equal(a, b)
        else:
            assert a == b
