"""get_atom_at_raspos: the atom drawn at a raster position."""
from __future__ import absolute_import, division, print_function

import numpy as np
import pytest

import ploxen

NAN = float("nan")


@pytest.mark.parametrize("x,y,rasterx,rastery,expected", [
    (10.0, 10.0, [10.0, 12.0, 30.0], [10.0, 12.0, 30.0], 7),      # first hit wins
    (12.0, 12.0, [10.0, 12.0, 30.0], [10.0, 12.0, 30.0], 7),      # even if a later one is exact
    (30.0, 30.0, [10.0, 12.0, 30.0], [10.0, 12.0, 30.0], 9),
    (0.0, 0.0, [5.0, 100.0, 100.0], [0.0, 100.0, 100.0], -1),     # 5.0 away: no hit
    (0.0, 0.0, [0.0, 100.0, 100.0], [-5.0, 100.0, 100.0], -1),
    (0.0, 0.0, [4.5, 100.0, 100.0], [-4.5, 100.0, 100.0], 7),     # a square, not a circle
    (NAN, 0.0, [0.0, 0.0, 0.0], [0.0, 0.0, 0.0], -1),
    (0.0, 0.0, [NAN, 1.0, 1.0], [0.0, 1.0, 1.0], 8),
    (50.0, 50.0, [0.0, 49.0, 0.0], [0.0, 51.0, 0.0], 8),          # the entry, not the index
])
def test_pick(x, y, rasterx, rastery, expected):
    assert ploxen.get_atom_at_raspos(x, y, [7, 8, 9], rasterx, rastery) == expected


def test_atmseq_entry_minus_one_reads_as_no_hit():
    assert ploxen.get_atom_at_raspos(0.0, 0.0, [-1, 3], [0.0, 0.0], [0.0, 0.0]) == -1


def test_nsiz_limits_the_candidates(error_class):
    atmseq = np.array([7, 8, 9], np.int32)
    assert ploxen.get_atom_at_raspos(5.0, 5.0, atmseq, [0.0, 5.0], [0.0, 5.0], 2) == 8
    assert ploxen.get_atom_at_raspos(20.0, 20.0, atmseq, [0.0, 5.0], [0.0, 5.0], 2) == -1
    with pytest.raises(error_class) as err:
        ploxen.get_atom_at_raspos(5.0, 5.0, atmseq, [0.0] * 4, [0.0] * 4, 4)
    assert str(err.value) == ("(len(atmseq)>=nsiz) failed for 1st keyword nsiz: "
                              "get_atom_at_raspos:nsiz=4")


def test_negative_nsiz_leaves_bounds_free():
    assert ploxen.get_atom_at_raspos(0.0, 0.0, [7, 8], [0.0] * 6, [0.0] * 5, -3) == -1


def test_empty_atmseq(capfd, error_class):
    assert ploxen.get_atom_at_raspos(0.0, 0.0, [], [0.0], [0.0]) == -1
    with pytest.raises(error_class) as err:
        ploxen.get_atom_at_raspos(0.0, 0.0, [], [], [])
    assert str(err.value) == ("failed in converting 4th argument `rasterx' of "
                              "ploxen.get_atom_at_raspos to C/Fortran array")
    assert capfd.readouterr().err.startswith("unexpected array size")


def test_unsigned_and_wide_atom_values():
    # uint32 is used as it is and read as signed; int64 is cast.
    assert ploxen.get_atom_at_raspos(0.0, 0.0, np.array([2 ** 32 - 2], np.uint32), [0.0], [0.0]) == -2
    assert ploxen.get_atom_at_raspos(0.0, 0.0, np.array([12], np.int64), [0.0], [0.0]) == 12
