"""chisq_cc and dist_cc: comparison of two conformations of the same atoms."""
from __future__ import absolute_import, division, print_function

import numpy as np
import pytest

import ploxen

NAN = float("nan")


def five_atoms():
    return np.arange(15, dtype=float).reshape(5, 3)


@pytest.mark.parametrize("shift,expected", [
    ((0, 0, 0), 0.0),
    ((1, 0, 0), 5.0),
    ((0, 0, -2), 20.0),
])
def test_chisq_of_uniform_shifts(shift, expected):
    cc0 = five_atoms()
    assert ploxen.chisq_cc(cc0, cc0 + shift) == expected
    assert ploxen.chisq_cc(cc0 + shift, cc0) == expected


def test_chisq_is_not_a_distance():
    cc0 = five_atoms()
    cc1 = cc0.copy()
    cc1[2] += (3, 4, 0)
    assert ploxen.chisq_cc(cc0, cc1) == 25.0


def test_chisq_sums_axis_by_axis():
    # The order of the one running sum shows in the rounding.
    rng = np.random.RandomState(3)
    cc0, cc1 = rng.normal(size=(50, 3)) * 1e3, rng.normal(size=(50, 3))
    expected = 0.0
    for k in range(3):
        for i in range(50):
            d = cc0[i, k] - cc1[i, k]
            expected += d * d
    assert ploxen.chisq_cc(cc0, cc1) == expected


def test_chisq_nan_and_empty():
    cc0 = five_atoms()
    cc1 = cc0.copy()
    cc1[4, 1] = NAN
    assert np.isnan(ploxen.chisq_cc(cc0, cc1))
    assert ploxen.chisq_cc(np.zeros((0, 3)), np.zeros((1, 3))) == 0.0


def test_dist_cc_worked_example():
    cc0 = np.zeros((3, 3))
    cc1 = np.array([[1.0, 0, 0], [0, 5.0, 0], [0, 0, 2.0]])
    na, iatm, r = ploxen.dist_cc(cc0, cc1, 0.5, 3.0)
    assert na == 2
    assert iatm.tolist() == [1, 3, -1] and r.tolist() == [1.0, 2.0, -1.0]
    assert iatm.dtype == np.int32 and r.dtype == np.float64


@pytest.mark.parametrize("rmin,rmax,listed", [
    (0.0, 10.0, [1, 2, 3]),
    (1.0, 10.0, [2, 3]),      # equal to rmin: not listed
    (0.5, 5.0, [1]),          # equal to rmax: not listed
    (-2.0, -5.5, [2, 3]),     # signs do not matter
    (2.0, 5.5, [2, 3]),
    (5.0, 5.5, [3]),
    (5.0, 1.0, []),           # rmin >= rmax
    (0.0, 0.0, []),
])
def test_dist_cc_window_is_open(rmin, rmax, listed):
    cc0 = np.zeros((3, 3))
    cc1 = np.array([[1.0, 0, 0], [0, 5.0, 0], [3.0, 4.0, 1.0]])
    na, iatm, r = ploxen.dist_cc(cc0, cc1, rmin, rmax)
    assert na == len(listed)
    assert iatm.tolist() == listed + [-1] * (3 - na)
    expected = np.sqrt(((cc1 - cc0) ** 2).sum(axis=1))[np.array(listed, int) - 1]
    assert r[:na].tolist() == expected.tolist() and r[na:].tolist() == [-1.0] * (3 - na)


def test_dist_cc_identical_sets_and_nan():
    cc0 = five_atoms()
    assert ploxen.dist_cc(cc0, cc0, 0.0, 100.0)[0] == 0
    cc1 = cc0 + (3, 4, 0)
    cc1[1, 2] = NAN
    na, iatm, r = ploxen.dist_cc(cc0, cc1, 0.0, 100.0)
    assert na == 4 and iatm.tolist() == [1, 3, 4, 5, -1] and r[:4].tolist() == [5.0] * 4


def test_dist_cc_empty_sets_fail_on_the_hidden_output():
    with pytest.raises(ValueError) as err:
        ploxen.dist_cc(np.zeros((0, 3)), "not examined", 1.0, 2.0)
    assert str(err.value).endswith("but got (0,)")


def test_dist_cc_row_count_mismatch(capfd, error_class):
    with pytest.raises(error_class) as err:
        ploxen.dist_cc(five_atoms(), np.zeros((4, 3)), 1.0, 2.0)
    assert str(err.value) == "failed in converting 2nd argument `cc1' of ploxen.dist_cc to C/Fortran array"
    assert capfd.readouterr().err == "0-th dimension must be fixed to 5 but got 4\n"
