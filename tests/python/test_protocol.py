"""The call protocol as callers meet it: scalar and array conversions, the
dimension rules with their diagnostic lines, checks of dimension arguments,
hidden outputs, the order of conversion and the release of every reference."""
from __future__ import absolute_import, division, print_function

import gc
import sys
import warnings

import numpy as np
import pytest

import ploxen
from conftest import kinds, signature, small_coords, valid_args
from contract import CHECKS, MESSAGES, ROUTINES

PY3 = sys.version_info[0] >= 3
RecursionErrorType = RecursionError if PY3 else RuntimeError  # noqa: F821


def self_containing_list():
    lst = []
    lst.append(lst)
    return lst


def converted_float(value):
    """What the float rules make of `value`, read back through a squared distance."""
    n, iatm, rij = ploxen.find_contact_atoms3(value, 0.0, 0.0, [[0.0, 0.0, 0.0]], 0.0, 1e300, 1)
    assert n == 1
    return rij[0] ** 0.5


@pytest.mark.parametrize("value,expected", [
    (2.5, 2.5),
    ("2.5", 2.5),
    (u"2.5", 2.5),
    ([3.0], 3.0),
    ((4.0, 9.0), 4.0),
    ([[6.0, 1.0]], 6.0),
    (2 + 7j, 2.0),
    ([3 + 1j], 3.0),
    (7, 7.0),
    (True, 1.0),
    (np.float32(1.5), 1.5),
    (np.array([8.0]), 8.0),
])
def test_float_rules_values(value, expected):
    assert converted_float(value) == expected


RMIN_MESSAGE = "ploxen.dist_cc() 3rd argument (rmin) can't be converted to double"


@pytest.mark.parametrize("value,exc_type", [
    ("abc", ValueError),
    ("", ValueError),
    (None, TypeError),
    ([], IndexError),
    ([None], TypeError),
    ({}, TypeError),
    (object(), TypeError),
    (10 ** 400, OverflowError),
    (self_containing_list(), RecursionErrorType),
])
def test_float_rules_failures(value, exc_type):
    cc = np.zeros((3, 3))
    with pytest.raises(exc_type) as err:
        ploxen.dist_cc(cc, cc, value, 1.0)
    assert str(err.value) == RMIN_MESSAGE
    assert type(err.value) is exc_type


def check_value_of(natm):
    """What the int rules make of `natm`: the failed check message shows it."""
    cc = np.zeros((2, 3))
    try:
        ploxen.chisq_cc(cc, cc, natm)
    except Exception as exc:
        text = str(exc)
        if "failed for 1st keyword natm" not in text:
            raise
        return int(text.rsplit("=", 1)[1])
    return 2


@pytest.mark.parametrize("value,expected", [
    (5, 5), (5.9, 5), (-5.9, -5), ("7", 7), ([9], 9), ((3, 1), 3), ([[4]], 4), (6 + 0j, 6),
    (True, 1), (np.int64(11), 11), (np.float64(12.7), 12), (2 ** 31 - 1, 2 ** 31 - 1),
    (-2 ** 31, -2 ** 31), (None, 2), (2, 2),
])
def test_int_rules_values(value, expected):
    assert check_value_of(value) == expected


@pytest.mark.parametrize("convert,value,expected", [
    (converted_float, np.array([8.0]), 8.0),
    (converted_float, np.array([[8.5]]), 8.5),
    (converted_float, np.array([2.5, 9.0]), 2.5),
    (check_value_of, np.array([9]), 9),
    (check_value_of, np.array([[4.7]]), 4),
])
def test_arrays_as_scalars_without_numpy_deprecation(convert, value, expected):
    # float() and int() of a one-element array warn from NumPy 1.25 on; the
    # rules give item 0 without that path.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert convert(value) == expected
    assert [w for w in caught if issubclass(w.category, DeprecationWarning)] == []


NATM_MESSAGE = "ploxen.chisq_cc() 1st keyword (natm) can't be converted to int"


@pytest.mark.parametrize("value,exc_type", [
    ("abc", ValueError),
    ("5.9", ValueError),
    ([], IndexError),
    (object(), TypeError),
    (float("nan"), ValueError),
    (float("inf"), OverflowError),
    (2 ** 31, OverflowError),
    (-2 ** 31 - 1, OverflowError),
    (1e10, OverflowError),
    ([2 ** 40], OverflowError),
    (self_containing_list(), RecursionErrorType),
])
def test_int_rules_failures(value, exc_type):
    cc = np.zeros((2, 3))
    with pytest.raises(exc_type) as err:
        ploxen.chisq_cc(cc, cc, value)
    assert str(err.value) == NATM_MESSAGE
    assert type(err.value) is exc_type


def test_required_int_none_is_a_type_error():
    with pytest.raises(TypeError) as err:
        ploxen.find_contact_atoms2(np.zeros((3, 3)), 0.0, 1.0, None)
    assert str(err.value) == "ploxen.find_contact_atoms2() 4th argument (iopt) can't be converted to int"


# (routine call, diagnostic line on stderr, or None when the call converts)
def chisq(cc0, cc1=None, natm=None):
    cc0 = np.asarray(cc0, dtype=float)
    return lambda: ploxen.chisq_cc(cc0, cc0 if cc1 is None else np.asarray(cc1, float), natm)


DIMENSION_CASES = [
    ("rank 2, same rank", chisq(np.ones((5, 3))), None),
    ("extra unit axis", chisq(np.ones((5, 3, 1)), np.ones((5, 3))), None),
    ("flat sequence for two axes", chisq([1.0, 2.0, 3.0]), "1-th dimension must be 3 but got 0 (not defined).\n"),
    ("wrong column count", chisq(np.ones((5, 4))), "1-th dimension must be fixed to 3 but got 4\n"),
    ("one row for five", chisq(np.ones((5, 3)), np.ones((1, 3))),
     "unexpected array size: new_size=15, got array with arr_size=3\n"),
    ("four rows for five", chisq(np.ones((5, 3)), np.ones((4, 3))), "0-th dimension must be fixed to 5 but got 4\n"),
    ("empty against empty", chisq(np.ones((0, 3)), np.ones((0, 3))),
     "unexpected array size: new_size=3, got array with arr_size=0\n"),
    ("empty against one row", chisq(np.ones((0, 3)), np.ones((1, 3))), None),
    ("scalar for two axes", chisq(5.0), "1-th dimension must be 3 but got 0 (not defined).\n"),
]


@pytest.mark.parametrize("label,call,line", DIMENSION_CASES, ids=[c[0] for c in DIMENSION_CASES])
def test_dimension_rules(capfd, error_class, label, call, line):
    if line is None:
        call()
        assert capfd.readouterr().err == ""
        return
    with pytest.raises(error_class) as err:
        call()
    assert capfd.readouterr().err == line
    assert "to C/Fortran array" in str(err.value)


@pytest.mark.parametrize("empty", [np.ones((0, 3), np.float32), np.ones((0, 3), np.int64),
                                   np.ones((0, 3), order="C")], ids=["float32", "int64", "C order"])
def test_an_empty_array_that_is_copied_meets_the_rules_as_given(capfd, empty):
    # As for "empty against one row": the copy must not see the bound the
    # array itself would have filled in.
    assert ploxen.chisq_cc(empty, np.ones((1, 3))) == 0.0
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("rasterx,line", [
    (np.ones((1, 3)), None),
    (np.ones((3, 1, 1)), None),
    (np.ones((3, 2)), "too many axes: 2 (effrank=2), expected rank=1\n"),
    (np.ones((1, 4)), "0-th dimension must be fixed to 3 but got 4 (real index=1)\n"),
    (np.ones((1, 1)), "unexpected array size: size=3, arr_size=1, rank=1, effrank=0, arr.nd=2, "
                      "dims=[ 3 ], arr.dims=[ 1 1 ]\n"),
    (np.ones(4), "0-th dimension must be fixed to 3 but got 4\n"),
])
def test_dimension_rules_more_axes_than_rank(capfd, error_class, rasterx, line):
    def call():
        return ploxen.get_atom_at_raspos(0.0, 0.0, [1, 2, 3], rasterx, [9.0, 9.0, 9.0])
    if line is None:
        assert call() == -1
        assert capfd.readouterr().err == ""
        return
    with pytest.raises(error_class) as err:
        call()
    assert capfd.readouterr().err == line
    assert str(err.value) == ("failed in converting 4th argument `rasterx' of "
                              "ploxen.get_atom_at_raspos to C/Fortran array")


def test_scalar_for_a_one_entry_array():
    assert ploxen.get_atom_at_raspos(0.0, 0.0, [4], 1.0, 1.0) == 4


@pytest.mark.parametrize("call,text", [
    (lambda: ploxen.dist_cc(np.zeros((0, 3)), np.zeros((0, 3)), 1.0, 2.0), "(0,)"),
    # An empty array that must be copied (another element type) meets the
    # same rule as one taken as it is.
    (lambda: ploxen.dist_cc(np.zeros((0, 3), np.float32), np.zeros((0, 3)), 1.0, 2.0), "(0,)"),
    (lambda: ploxen.find_contact_atoms1(np.zeros((0, 3)), np.zeros(1), 1.0), "(0,)"),
    (lambda: ploxen.flatten_func_grad(np.zeros((3, 0)), [1], [2], [1.0], [0], np.zeros((1, 1)),
                                      1.0, 1.0, 1.0, 1.0, 1.0), "(3,0,)"),
])
def test_hidden_output_with_a_bound_below_one(call, text):
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value) == ("failed to create intent(cache|hide)|optional array-- must have "
                              "defined dimensions but got " + text)


def test_hidden_outputs_are_zero_filled_fortran_arrays():
    n, iatm, jatm, rij = ploxen.find_contact_atoms2(np.zeros((3, 3)) + [[0], [10], [20]], 0.0, 1.0, 0)
    assert n == 0
    for out, dtype in ((iatm, np.int32), (jatm, np.int32), (rij, np.float64)):
        assert out.dtype == dtype and out.shape == (30,) and not out.any()
    e, de = ploxen.hb_func_grad(np.ones((2, 4)) * [[0], [1]], [1.0, 1.0], [0], [1], [1.0], [-1],
                                np.zeros((1, 4)), 0.0, 0.0)
    assert de.shape == (2, 4) and de.flags.f_contiguous and not de[:, 3].any()


def required_and_optional(name):
    req, opt = signature(name)
    return req + opt


def call_with(name, **replace):
    args = valid_args(name)
    names = required_and_optional(name)
    kw = dict(zip(names, args))
    kw.update(replace)
    return getattr(ploxen, name)(**kw)


def test_every_routine_has_a_valid_call():
    for name in ROUTINES:
        call_with(name)


@pytest.mark.parametrize("name", ROUTINES)
def test_positional_and_keyword_forms_agree(name):
    args = valid_args(name)
    by_position = getattr(ploxen, name)(*args)
    by_name = call_with(name)
    assert_same_result(by_position, by_name)


def assert_same_result(a, b):
    if isinstance(a, tuple):
        assert len(a) == len(b)
        for x, y in zip(a, b):
            assert_same_result(x, y)
    elif isinstance(a, np.ndarray):
        assert a.dtype == b.dtype and np.array_equal(a, b)
    else:
        assert type(a) is type(b) and (a == b or (a != a and b != b))


@pytest.mark.parametrize("name", ROUTINES)
def test_parser_errors_are_type_errors(name):
    fn = getattr(ploxen, name)
    with pytest.raises(TypeError):
        fn()
    with pytest.raises(TypeError):
        fn(*valid_args(name), no_such_keyword=1)
    with pytest.raises(TypeError):
        args = valid_args(name)
        fn(*args, **{required_and_optional(name)[0]: args[0]})
    with pytest.raises(TypeError):
        fn(*(valid_args(name) + [None] * 10))


# Values that break one argument: a number for scalars, a wrong size for an
# array with a fixed bound, and something NumPy cannot convert otherwise.
RAGGED = [[1, 2], [3]]
BAD_ARRAYS = {
    "chisq_cc": {"cc0": np.ones((5, 4)), "cc1": np.ones((4, 3))},
    "dist_cc": {"cc0": np.ones((5, 4)), "cc1": np.ones((4, 3))},
    "find_contact_atoms": {"cc2": np.ones((5, 4))},
    "find_contact_atoms0": {"cc2": np.ones((5, 4))},
    "find_contact_atoms1": {"rad": np.ones(4)},
    "get_atom_at_raspos": {"rasterx": np.ones(4), "rastery": np.ones(4)},
    "flatten_func": {"ccfix": np.ones((3, 3)), "rbnd": np.ones(3), "jbnd": np.ones(3, np.int32)},
    "hb_func": {"ccfix": np.ones((3, 3)), "rbnd": np.ones(3), "jbnd": np.ones(3, np.int32),
                "q": np.ones(4)},
}
BAD_ARRAYS["flatten_func_grad"] = BAD_ARRAYS["flatten_func"]
BAD_ARRAYS["hb_func_grad"] = BAD_ARRAYS["hb_func"]


def breaking_value(name, arg):
    if kinds(name).get(arg) == "array":
        return BAD_ARRAYS.get(name, {}).get(arg, RAGGED)
    return "x"


def expected_message(name, arg):
    """Our message for a broken `arg`, or None where NumPy's own exception stands."""
    if kinds(name).get(arg) == "array" and arg not in BAD_ARRAYS.get(name, {}):
        return None
    for text in MESSAGES[name]:
        if "(%s)" % arg in text or "`%s'" % arg in text and "hidden" not in text:
            return text
    raise AssertionError("no message for %s %s" % (name, arg))


@pytest.mark.parametrize("name", ROUTINES)
def test_each_message_of_each_routine(name, capfd):
    seen = set()
    for arg in required_and_optional(name):
        with pytest.raises(Exception) as err:
            call_with(name, **{arg: breaking_value(name, arg)})
        text = expected_message(name, arg)
        if text is None:
            assert not str(err.value).startswith(("ploxen.", "failed in converting"))
        else:
            assert str(err.value) == text
            seen.add(text)
    capfd.readouterr()
    unreachable = set(t for t in MESSAGES[name] if "hidden" in t or
                      any("`%s'" % a in t for a in required_and_optional(name)
                          if expected_message(name, a) is None))
    assert seen == set(MESSAGES[name]) - unreachable


ORDER = {
    "chisq_cc": ["cc0", "natm", "cc1"],
    "dist_cc": ["rmin", "rmax", "cc0", "natm", "cc1"],
    "find_contact_atoms": ["rmin", "rmax", "cc1", "ndim", "natm1", "cc2", "natm2"],
    "find_contact_atoms0": ["rmin", "rmax", "cc1", "iopt", "ndim", "natm1", "cc2", "natm2"],
    "find_contact_atoms1": ["cc", "margin", "ndim", "natm", "rad"],
    "find_contact_atoms2": ["rmin", "cc", "rmax", "iopt", "ndim", "natm"],
    "find_contact_atoms3": ["rmin", "cc", "rmax", "x", "y", "iopt", "z", "ndim", "natm"],
    "get_atom_at_raspos": ["y", "atmseq", "x", "nsiz", "rasterx", "rastery"],
    "flatten_func": ["ifix", "cc", "fz", "ibnd", "fb", "fnb2", "fnb1", "fix", "ndim", "nbnd",
                     "natm", "nfix", "ccfix", "rbnd", "jbnd"],
    "hb_func": ["ifix", "cc", "ibnd", "fx", "fb", "ndim", "nbnd", "rbnd", "jbnd", "natm", "nfix",
                "ccfix", "q"],
}
ORDER["flatten_func_grad"] = ORDER["flatten_func"]
ORDER["hb_func_grad"] = ORDER["hb_func"]


@pytest.mark.parametrize("name", ROUTINES)
def test_order_of_conversion(name, capfd):
    order = ORDER[name]
    for first, second in zip(order, order[1:]):
        with pytest.raises(Exception) as err:
            call_with(name, **{first: breaking_value(name, first), second: breaking_value(name, second)})
        text = expected_message(name, first)
        if text is None:
            assert not str(err.value).startswith(("ploxen.", "failed in converting")), (first, second)
        else:
            assert str(err.value) == text, (first, second)
    capfd.readouterr()


def test_order_example_x_and_atmseq():
    with pytest.raises(Exception) as err:
        ploxen.get_atom_at_raspos("x", "y", [1.0], [1.0], [1.0])
    assert str(err.value) == "ploxen.get_atom_at_raspos() 2nd argument (y) can't be converted to double"
    with pytest.raises(Exception) as err:
        ploxen.get_atom_at_raspos("x", 0.0, RAGGED, [1.0], [1.0])
    assert "can't be converted" not in str(err.value)


def default_value(name, dim):
    args = dict(zip(required_and_optional(name), valid_args(name)))
    check = [c for c, _ in CHECKS[name] if c.endswith(" " + dim)][0]
    inner = check[1:check.index("==") if "==" in check else check.index(">=")]
    if inner.startswith("len("):
        return len(np.atleast_1d(args[inner[4:-1]])), check, ">="
    arr, axis = inner[6:-1].split(",")
    return np.shape(args[arr])[int(axis)], check, "=="


@pytest.mark.parametrize("name", ROUTINES)
def test_dimension_checks(name, error_class):
    for check, fmt in CHECKS[name]:
        dim = check.rsplit(" ", 1)[1]
        value, _, _ = default_value(name, dim)
        # equal to its default: the same result as leaving it out
        assert_same_result(call_with(name, **{dim: value}), call_with(name))
        with pytest.raises(error_class) as err:
            call_with(name, **{dim: value + 1})
        assert str(err.value) == fmt % (check, value + 1)


@pytest.mark.parametrize("name", ROUTINES)
def test_memory_order_and_element_type_do_not_change_results(name):
    base = call_with(name)
    for variant in (np.ascontiguousarray, np.asfortranarray):
        args = [variant(a) if isinstance(a, np.ndarray) else a for a in valid_args(name)]
        assert_same_result(getattr(ploxen, name)(*args), base)
    listed = [a.tolist() if isinstance(a, np.ndarray) else a for a in valid_args(name)]
    assert_same_result(getattr(ploxen, name)(*listed), base)


def test_integer_coordinates_are_cast():
    a = np.arange(15, dtype=np.int32).reshape(5, 3)
    assert ploxen.chisq_cc(a, a + [1, 0, 0]) == 5.0
    assert ploxen.chisq_cc(a.astype(np.float32), (a + [1, 0, 0]).astype(">f8")) == 5.0


@pytest.mark.parametrize("name", ROUTINES)
def test_caller_arguments_unchanged_and_references_released(name):
    args = valid_args(name)
    copies = [np.array(a, copy=True) if isinstance(a, np.ndarray) else a for a in args]
    gc.collect()
    before = [sys.getrefcount(a) for a in args]
    for _ in range(3):
        getattr(ploxen, name)(*args)
        with pytest.raises(Exception):
            getattr(ploxen, name)(*(args + ["x"] * len(signature(name)[1])))
    gc.collect()
    assert [sys.getrefcount(a) for a in args] == before
    for a, c in zip(args, copies):
        if isinstance(a, np.ndarray):
            assert np.array_equal(a, c)


@pytest.mark.skipif(not PY3, reason="tracemalloc is Python 3 only")
def test_failing_calls_do_not_grow_memory(capfd):
    import tracemalloc
    cc = np.ones((5, 3))
    bad = np.ones((4, 3))

    def burst():
        for _ in range(500):
            for call in (lambda: ploxen.chisq_cc(cc, bad), lambda: ploxen.dist_cc(cc, cc, "x", 1.0),
                         lambda: ploxen.chisq_cc(cc, cc, 9), lambda: ploxen.dist_cc(cc[:0], cc, 1, 2)):
                try:
                    call()
                except Exception:
                    pass
    burst()
    tracemalloc.start()
    gc.collect()
    first = tracemalloc.take_snapshot()
    burst()
    gc.collect()
    second = tracemalloc.take_snapshot()
    tracemalloc.stop()
    grown = sum(s.size_diff for s in second.compare_to(first, "filename") if s.size_diff > 0)
    capfd.readouterr()
    assert grown < 64 * 1024


# Python 2.7 hands f(**d) the caller's own dictionary: an argument whose
# conversion clears it leaves the other arguments with no reference but the
# call's.  The freed memory is reused at once, so that a call that kept only
# borrowed references reads other objects (or crashes: hence a child).
CLEARED_KEYWORDS = r"""
import json, sys
sys.path[:0] = json.loads(sys.argv[1])
import numpy as np
import ploxen

class Number(object):
    def __init__(self, v):
        self.v = v
    def __float__(self):
        return self.v

class Clearing(Number):
    def __init__(self, d, v):
        Number.__init__(self, v)
        self.d = d
    def __float__(self):
        self.d.clear()
        self.junk = [Number(-1.0) for _ in range(2000)] + [np.zeros((2, 3)) for _ in range(200)]
        return self.v

rng = np.random.RandomState(5)
cc0 = rng.uniform(0.0, 4.0, (6, 3))
cc1 = cc0 + rng.uniform(-1.0, 1.0, (6, 3))
expected = ploxen.dist_cc(cc0, cc1, 0.5, 1.5)
for _ in range(20):
    d = dict(cc0=cc0.copy(), cc1=cc1.copy(), rmax=Number(1.5))
    d["rmin"] = Clearing(d, 0.5)
    got = ploxen.dist_cc(**d)
    assert got[0] == expected[0] and all(np.array_equal(a, b) for a, b in zip(got, expected)), got
print("done")
"""


# The same dictionary, changed while the call looks its keywords up: a
# keyword name of a str subclass compares itself with the names sought, and
# its comparison replaces the values of the arguments read before it.
COMPARING_KEYWORD = r"""
import json, sys
sys.path[:0] = json.loads(sys.argv[1])
import numpy as np
import ploxen

class Name(str):
    def __hash__(self):
        return str.__hash__(self)
    def __eq__(self, other):
        if armed:
            del armed[:]
            d["cc0"], d["cc1"] = np.full((6, 3), 7.0), np.full((6, 3), 9.0)
            d["junk"] = [np.zeros((6, 3)) + k for k in range(200)]
            del d["junk"]
        return str.__eq__(self, other)
    def __ne__(self, other):
        return not self.__eq__(other)

rng = np.random.RandomState(5)
cc0 = rng.uniform(0.0, 4.0, (6, 3))
cc1 = cc0 + rng.uniform(-1.0, 1.0, (6, 3))
expected = ploxen.dist_cc(cc0, cc1, 0.5, 1.5)
for _ in range(20):
    armed = [1]
    d = {"cc0": cc0.copy(), "cc1": cc1.copy(), "rmin": 0.5, Name("rmax"): 1.5}
    got = ploxen.dist_cc(**d)
    assert got[0] == expected[0] and all(np.array_equal(a, b) for a, b in zip(got, expected)), got
print("done")
"""


@pytest.mark.parametrize("child", [CLEARED_KEYWORDS, COMPARING_KEYWORD],
                         ids=["conversion clears", "keyword name compares"])
def test_arguments_outlive_a_conversion_that_drops_the_callers_references(child):
    import json
    import subprocess
    proc = subprocess.Popen([sys.executable, "-c", child, json.dumps(sys.path)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    assert proc.returncode == 0 and out.decode().split() == ["done"], (
        proc.returncode, err.decode()[-2000:])


def readonly(a):
    a = np.array(a)
    a.setflags(write=False)
    return a


def outcome(call):
    try:
        got = call()
    except Exception as exc:  # the type and text are what is compared
        return type(exc), str(exc)
    return [np.asarray(x).tolist() for x in (got if isinstance(got, tuple) else (got,))]


@pytest.mark.parametrize("rows", [0, 1, 4])
def test_read_only_arrays_convert_as_writeable_ones(rows, capfd):
    # A read-only array is copied, under the same dimension rules: an empty
    # one as much as any (on NumPy 1.x an empty (0, 3) array is not
    # column-major, so writeable ones take this way there too).
    cc = small_coords(rows, 5) if rows else np.zeros((0, 3))
    for name, tail in [("chisq_cc", ()), ("dist_cc", (0.5, 3.0))]:
        f = getattr(ploxen, name)
        want = outcome(lambda: f(cc, cc + 1.0, *tail))
        assert outcome(lambda: f(readonly(cc), readonly(cc + 1.0), *tail)) == want
        assert outcome(lambda: f(readonly(cc), cc + 1.0, *tail)) == want
