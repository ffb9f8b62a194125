"""Generated calls of every routine (Hypothesis, Python 3 only).

Each call starts from a valid one of a random size and then breaks or
disguises some of its arguments: other element types and byte orders, other
layouts (strided, huge-stride, reversed, transposed, misaligned, read-only,
broadcast, subclass, masked), other ranks, empty arrays, lists, scalars of
every kind, None, values at the edges of the 32-bit range, and wrong
argument lists.  Whatever happens, the process lives on, a failure is one of
the exceptions callers are promised, the caller's objects are untouched, and
a call that succeeds gives what the same call gives with every argument
converted up front to what the routine computes on.

PLOXEN_FUZZ_EXAMPLES sets the generated calls per routine (a fixed,
derandomized run, so every run makes the same calls); PLOXEN_FUZZ_STATS names
a file that receives the outcome counts per routine.
"""
from __future__ import absolute_import, division, print_function

import collections
import gc
import json
import math
import os
import re
import struct
import sys
import warnings
from decimal import Decimal
from fractions import Fraction

import pytest

if sys.version_info[0] < 3:
    pytest.skip("Hypothesis runs on Python 3 only", allow_module_level=True)

import numpy as np  # noqa: E402
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import ploxen  # noqa: E402
from conftest import signature  # noqa: E402
from contract import DOC_LINES, ROUTINES  # noqa: E402

EXAMPLES = int(os.environ.get("PLOXEN_FUZZ_EXAMPLES", "150"))
FUZZ = settings(derandomize=True, max_examples=EXAMPLES, deadline=None, database=None,
                suppress_health_check=list(HealthCheck))

def ploxen_error_type():
    try:
        ploxen.chisq_cc(np.zeros((2, 3)), np.zeros((2, 3)), 7)
    except Exception as exc:
        return type(exc)


PLOXEN_ERROR = ploxen_error_type()
# What a caller may meet.  Warnings count only when the caller made them errors.
PROMISED = (TypeError, ValueError, IndexError, OverflowError, MemoryError, RecursionError,
            PLOXEN_ERROR)


# ---- the routines' arguments, read from their documentation -----------------

def arg_kinds(name):
    """name -> ('float',) | ('int',) | ('array', 'd'|'i', rank) | ('dim',)"""
    out = collections.OrderedDict()
    for line in DOC_LINES[name]:
        m = re.match(r"  (\w+) : input rank-(\d) array\('(\w)'\)", line)
        if m:
            out[m.group(1)] = ("array", m.group(3), int(m.group(2)))
            continue
        m = re.match(r"  (\w+) : input (float|int)$", line)
        if m:
            out[m.group(1)] = (m.group(2),)
            continue
        m = re.match(r"  (\w+) := ", line)
        if m:
            out[m.group(1)] = ("dim",)
    return out


KINDS = dict((name, arg_kinds(name)) for name in ROUTINES)
DTYPE = {"d": np.float64, "i": np.int32}


# ---- what the binding does with scalars, written out in Python ---------------

class NoValue(Exception):
    pass


def is_sequence(obj):
    return not isinstance(obj, dict) and hasattr(type(obj), "__getitem__")


def fallback(obj):
    if isinstance(obj, complex):
        return obj.real
    if isinstance(obj, (str, bytes)):
        raise NoValue()
    if is_sequence(obj):
        try:
            return obj[0]
        except Exception:
            raise NoValue()
    raise NoValue()


def as_float(obj, depth=0):
    if depth > 100:
        raise NoValue()
    if isinstance(obj, float):
        return float(obj)
    try:
        return float(obj)
    except Exception:
        return as_float(fallback(obj), depth + 1)


def as_int(obj, depth=0):
    if depth > 100:
        raise NoValue()
    if isinstance(obj, int):
        value = int(obj)
    else:
        try:
            value = int(obj)
        except Exception:
            return as_int(fallback(obj), depth + 1)
    if not -2 ** 31 <= value < 2 ** 31:
        raise NoValue()
    return value


def canonical_array(obj, elem):
    """What the routine computes on: a Fortran-ordered array of its type."""
    dtype = DTYPE[elem]
    if isinstance(obj, np.ndarray):
        return np.array(np.asarray(obj), copy=True).astype(dtype, order="F")
    return np.array(obj, dtype=dtype, order="F")


def canonical(name, kw):
    out = {}
    for arg, value in kw.items():
        kind = KINDS[name][arg]
        if kind[0] == "array":
            out[arg] = canonical_array(value, kind[1])
        elif kind[0] == "float":
            out[arg] = as_float(value)
        elif value is None:
            out[arg] = None
        else:
            out[arg] = as_int(value)
    return out


# ---- generated values ---------------------------------------------------------

class Coords(np.ndarray):
    """A subclass the caller might use for its coordinates."""


class FloatOnly(object):
    def __float__(self):
        return 1.25

    def __int__(self):
        return 3


class IndexOnly(object):
    def __index__(self):
        return 2


def self_containing():
    lst = [1.0]
    lst.append(lst)
    return lst


EDGE_INTS = [0, 1, -1, 2 ** 31 - 1, -2 ** 31, 2 ** 31, -2 ** 31 - 1, 2 ** 32 + 1, 2 ** 63,
             -2 ** 63 - 1, 10 ** 400, True, False]
SPECIAL_FLOATS = [float("nan"), float("inf"), float("-inf"), -0.0, 5e-324, 1e308, -1e308,
                  2147483647.5, 2147483648.0, -2147483649.0, 1e10]


def scalar_pool():
    """Scalars of every kind, made afresh (some are mutable)."""
    return [
        2.5, -2.5, 7, "2.5", "7", " 3 ", "abc", "", u"4", b"2.5", b"x", [3.0], (4.0, 9.0),
        [[6.0, 1.0]], [], [None], [[]], {}, None, object(), 2 + 7j, complex(float("nan"), 1.0),
        np.float16(1.5), np.float32(2.5), np.float64(3.5), np.longdouble(1.5), np.int8(-3),
        np.uint8(200), np.int32(7), np.int64(2 ** 40), np.uint64(2 ** 63), np.bool_(True),
        np.complex128(1 + 1j), np.array(2.0), np.array([5.0]), np.array([1.0, 2.0]),
        np.array([]), np.array([[4.0]]), np.array("6"), np.array(None, dtype=object),
        Decimal("1.5"), Fraction(3, 2), FloatOnly(), IndexOnly(), self_containing(),
        np.datetime64("2020-01-01"), range(3), bytearray(b"5"),
    ] + EDGE_INTS + SPECIAL_FLOATS


def place(a, layout, draw):
    """`a` (an ndarray of the routine's type) with the same values in another form."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if layout == "c":
            return np.ascontiguousarray(a)
        if layout == "f":
            return np.asfortranarray(a)
        if layout == "strided" and a.ndim:
            big = np.zeros(tuple(2 * s + 1 for s in a.shape), a.dtype)
            view = big[tuple(slice(1, None, 2) for _ in a.shape)]
            view[...] = a
            return view
        if layout == "huge_stride" and a.ndim:
            step = 1 << 15
            buf = np.zeros(max(a.size, 1) * step // a.itemsize + 8, a.dtype)
            strides = [step]
            for s in reversed(a.shape[1:]):
                strides.insert(0, strides[0] * max(s, 1))
            view = np.lib.stride_tricks.as_strided(buf, a.shape, tuple(strides))
            view[...] = a
            return view
        if layout == "reversed" and a.ndim:
            return np.ascontiguousarray(a[::-1])[::-1]
        if layout == "transposed" and a.ndim == 2:
            return np.ascontiguousarray(a.T).T
        if layout == "readonly":
            b = np.asfortranarray(a).copy(order=draw(st.sampled_from("CF")))
            b.setflags(write=False)
            return b
        if layout == "misaligned" and a.dtype != object:
            raw = np.zeros(a.nbytes + 1, np.uint8)[1:]
            b = raw.view(a.dtype).reshape(a.shape, order="F")
            b[...] = a
            return b
        if layout == "big_endian" and a.dtype.kind != "U":
            # (NumPy 1.11 prints byte-swapped text arrays as invalid code points.)
            return a.astype(a.dtype.newbyteorder(">"))
        if layout == "subclass":
            return np.asfortranarray(a).view(Coords)
        if layout == "masked":
            return np.ma.array(a, mask=np.zeros(a.shape, bool))
        if layout == "matrix" and a.ndim == 2:
            return np.asmatrix(a)
        if layout == "list":
            return a.tolist()
        if layout == "tuple":
            return tuple(map(tuple, a.tolist())) if a.ndim == 2 else tuple(a.tolist())
        if layout == "extra_axis":
            return a[..., None]
        if layout == "leading_axis":
            return a[None]
        if layout == "flat":
            return a.ravel()
        if layout == "broadcast" and a.ndim and a.shape[0]:
            return np.broadcast_to(a[:1], a.shape)
        if layout == "zero_d" and a.size:
            return np.array(a.flat[0])
        return a


LAYOUTS = ["c", "f", "strided", "huge_stride", "reversed", "transposed", "readonly",
           "misaligned", "big_endian", "subclass", "masked", "matrix", "list", "tuple"]
RESHAPES = ["extra_axis", "leading_axis", "flat", "broadcast", "zero_d"]
CASTS = [np.float16, np.float32, np.float64, np.longdouble, np.int8, np.int16, np.int32,
         np.int64, np.uint8, np.uint32, np.uint64, np.bool_, np.complex64, np.complex128,
         object, ">f8", ">i4", ">i8", "U8", "S8"]


def other_array(draw, elem, rank):
    """An array argument that is not what the routine takes."""
    choice = draw(st.integers(0, 9))
    if choice == 0:
        return draw(st.sampled_from(scalar_pool()))
    if choice == 1:
        shape = tuple(draw(st.lists(st.integers(0, 4), min_size=0, max_size=3)))
        return np.zeros(shape, DTYPE[elem])
    if choice == 2:
        return [[1.0, 2.0, 3.0], [4.0]]
    if choice == 3:
        return np.array([["1.5", "abc", "2"]])
    if choice == 4:
        return np.array([None, 1.0, "x"], dtype=object)
    if choice == 5:
        return np.zeros((0,) * rank)
    if choice == 6:
        return np.full((3, 3), draw(st.sampled_from(EDGE_INTS[:9])), dtype=object)
    if choice == 7:
        return np.zeros((2, 2, 3))
    if choice == 8:
        return self_containing()
    return None


@st.composite
def values_in(draw, shape, lo=0.0, hi=4.0):
    seed = draw(st.integers(0, 2 ** 32 - 1))
    a = np.random.RandomState(seed).uniform(lo, hi, size=shape)
    if a.size and draw(st.integers(0, 4)) == 0:
        a.flat[draw(st.integers(0, a.size - 1))] = draw(st.sampled_from(SPECIAL_FLOATS))
    return a


def window(draw):
    plain = st.sampled_from([0.0, 0.5, 1.0, 1.5, 2.0, 3.0, 10.0, -2.0])
    return draw(st.one_of(plain, plain, plain, st.floats(), st.sampled_from(SPECIAL_FLOATS)))


def an_int(draw):
    return draw(st.one_of(st.sampled_from([0, 1, -1, 2]), st.sampled_from(EDGE_INTS),
                          st.integers(-2 ** 33, 2 ** 33)))


def atom_numbers(draw, count, natm, base, allow_end=False):
    lo, hi = base, natm - 1 + base
    if hi < lo or draw(st.integers(0, 9)) == 0:
        nums = st.one_of(st.integers(-3, natm + 3), st.sampled_from([2 ** 31 - 1, -2 ** 31]))
    else:
        nums = st.integers(lo - (1 if allow_end else 0), hi)
    return np.array(draw(st.lists(nums, min_size=count, max_size=count)), np.int32)


@st.composite
def valid_call(draw, name):
    """Required arguments of a call that mostly succeeds, canonical types."""
    n = draw(st.one_of(st.integers(1, 8), st.integers(0, 24)))
    ncol = draw(st.sampled_from([3, 3, 3, 4, 5, 2]))
    kw = {}
    if name in ("find_contact_atoms", "find_contact_atoms0"):
        kw["cc1"] = draw(values_in((n, ncol)))
        kw["cc2"] = draw(values_in((draw(st.integers(0, 8)), ncol)))
        kw["rmin"], kw["rmax"] = window(draw), window(draw)
        if name.endswith("0"):
            kw["iopt"] = an_int(draw)
    elif name == "find_contact_atoms1":
        kw["cc"] = draw(values_in((n, ncol)))
        kw["rad"] = draw(values_in((n,), 0.0, 2.0))
        kw["margin"] = window(draw)
    elif name == "find_contact_atoms2":
        kw["cc"] = draw(values_in((n, ncol)))
        kw["rmin"], kw["rmax"], kw["iopt"] = window(draw), window(draw), an_int(draw)
    elif name == "find_contact_atoms3":
        kw["x"], kw["y"], kw["z"] = [draw(st.floats(-1.0, 5.0)) for _ in range(3)]
        kw["cc"] = draw(values_in((n, ncol)))
        kw["rmin"], kw["rmax"], kw["iopt"] = window(draw), window(draw), an_int(draw)
    elif name in ("chisq_cc", "dist_cc"):
        kw["cc0"] = draw(values_in((n, 3)))
        kw["cc1"] = draw(values_in((n, 3)))
        if name == "dist_cc":
            kw["rmin"], kw["rmax"] = window(draw), window(draw)
    elif name == "get_atom_at_raspos":
        kw["x"], kw["y"] = draw(st.floats(-10, 30)), draw(st.floats(-10, 30))
        kw["atmseq"] = np.array(draw(st.lists(st.integers(-2 ** 31, 2 ** 31 - 1), min_size=n,
                                              max_size=n)), np.int32)
        kw["rasterx"] = draw(values_in((n,), 0.0, 20.0))
        kw["rastery"] = draw(values_in((n,), 0.0, 20.0))
    else:
        base = 1 if name.startswith("flatten") else 0
        nbnd, nfix = draw(st.integers(0, 6)), draw(st.integers(0, 4))
        kw["cc"] = draw(values_in((n, ncol)))
        if base == 0:
            kw["q"] = draw(values_in((n,), -1.0, 1.0))
        kw["ibnd"] = atom_numbers(draw, nbnd, n, base)
        kw["jbnd"] = atom_numbers(draw, nbnd, n, base)
        kw["rbnd"] = draw(values_in((nbnd,), 0.5, 2.0))
        kw["ifix"] = atom_numbers(draw, nfix, n, base, allow_end=True)
        kw["ccfix"] = draw(values_in((nfix, ncol)))
        for coef in ("fb", "fnb1", "fnb2", "fz", "fix", "fx"):
            if coef in KINDS[name]:
                kw[coef] = draw(st.one_of(st.sampled_from([0.0, 0.5, 1.0, 2.0]), st.floats()))
    return kw


def default_of(name, dim, kw):
    """The value a dimension argument takes when left out, from the canonical call."""
    for line in DOC_LINES[name]:
        m = re.match(r"  %s := (shape|len)\((\w+)(?:,(\d))?\)" % dim, line)
        if m:
            arr = np.asarray(kw[m.group(2)])
            axis = int(m.group(3) or 0)
            return arr.shape[axis] if arr.ndim > axis else 1
    raise KeyError(dim)


@st.composite
def calls(draw, name):
    """(positional, keywords, warnings made errors, what was done)"""
    kw = draw(valid_call(name))
    done = []
    required, optional = signature(name)
    disguise_only = draw(st.integers(0, 2)) == 0
    for arg in required:
        kind = KINDS[name][arg]
        roll = draw(st.integers(0, 9))
        if kind[0] == "array":
            if roll < 4:
                layout = draw(st.sampled_from(LAYOUTS))
                kw[arg] = place(kw[arg], layout, draw)
                done.append((arg, layout))
            elif roll < 6 and not disguise_only:
                dtype = draw(st.sampled_from(CASTS))
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    cast = kw[arg].astype(dtype)
                kw[arg] = place(cast, draw(st.sampled_from(LAYOUTS)), draw)
                done.append((arg, "cast %s" % np.dtype(dtype)))
            elif roll < 7 and not disguise_only:
                reshape = draw(st.sampled_from(RESHAPES))
                kw[arg] = place(kw[arg], reshape, draw)
                done.append((arg, reshape))
            elif roll < 8 and not disguise_only:
                kw[arg] = other_array(draw, kind[1], kind[2])
                done.append((arg, "other"))
        elif roll < 3 and not disguise_only:
            kw[arg] = draw(st.sampled_from(scalar_pool()))
            done.append((arg, "scalar"))
        elif roll < 4:
            # the same number in another form
            v = kw[arg]
            forms = [[v], (v,), [[v]]]
            if kind[0] == "float":
                forms += [repr(v), np.float64(v), np.array(v), np.array([v])]
            elif -2 ** 63 <= v < 2 ** 63:
                forms += [str(v), np.int64(v), np.array(v), float(v) if abs(v) < 2 ** 52 else v]
            kw[arg] = draw(st.sampled_from(forms))
            done.append((arg, "form"))
    for dim in optional:
        roll = draw(st.integers(0, 9))
        if roll < 2:
            kw[dim] = None
        elif roll < 4:
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    d = default_of(name, dim, canonical(name, dict(
                        (k, v) for k, v in kw.items() if k not in optional)))
            except Exception:
                d = 1
            kw[dim] = draw(st.sampled_from([d, d - 1, d + 1, 0, -1, float(d), str(d), [d]]))
            done.append((dim, "dimension"))
        elif roll < 5 and not disguise_only:
            kw[dim] = draw(st.sampled_from(scalar_pool()))
            done.append((dim, "scalar"))
    names = [a for a in required + optional if a in kw]
    form = draw(st.sampled_from(["positional", "keywords", "mixed", "mixed", "mixed"] +
                                ([] if disguise_only else
                                 ["extra", "duplicate", "too_many", "missing"])))
    if form == "positional" and names != (required + optional)[:len(names)]:
        form = "keywords"
    split = draw(st.integers(0, len(names))) if form in ("mixed", "duplicate") else 0
    if form == "positional":
        split = len(names)
    pos = [kw[a] for a in names[:split]]
    keywords = dict((a, kw[a]) for a in names[split:])
    if form == "extra":
        keywords[draw(st.sampled_from(["natm3", "cc", "x", "n", "iatm", "npair", "CC"]))] = 1.0
    elif form == "duplicate" and pos:
        keywords[names[draw(st.integers(0, split - 1))]] = 1.0
    elif form == "too_many":
        pos = [kw[a] for a in names] + [None] * (len(required + optional) - len(names) + 1)
        keywords = {}
    elif form == "missing":
        keywords.pop(draw(st.sampled_from([a for a in required if a in keywords] or [None])), None)
        if len(keywords) == len(names) - split:
            pos = pos[:-1]
    if form not in ("positional", "keywords", "mixed"):
        done.append(("call", form))
    return pos, keywords, draw(st.integers(0, 4)) == 0, done


# ---- what must hold ---------------------------------------------------------------

def snapshot(obj, depth=0):
    """Everything about an argument that a call must leave alone."""
    if isinstance(obj, np.ndarray):
        data = np.array(obj, copy=True)
        return ("array", type(obj), obj.dtype.str, obj.shape, obj.strides, obj.flags.writeable,
                obj.__array_interface__["data"][0],
                data.tobytes() if data.dtype != object else repr(data.tolist()))
    if isinstance(obj, (list, tuple)) and depth < 5:
        return (type(obj), len(obj), tuple(snapshot(x, depth + 1) for x in obj))
    if isinstance(obj, float):
        return ("float", struct.pack("<d", obj))
    if isinstance(obj, bytearray):
        return ("bytearray", bytes(obj))
    return ("other", type(obj), id(obj))


def same_number(a, b):
    if isinstance(a, float) and isinstance(b, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)
    return type(a) is type(b) and a == b


def same_result(a, b):
    if isinstance(a, tuple):
        return isinstance(b, tuple) and len(a) == len(b) and all(
            same_result(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        if not (isinstance(b, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape):
            return False
        if a.dtype.kind != "f":
            return np.array_equal(a, b)
        # NaN matches NaN (array_equal's equal_nan needs NumPy 1.19).
        return bool(np.all((a == b) | (np.isnan(a) & np.isnan(b)))) and np.array_equal(
            np.signbit(a), np.signbit(b))
    return same_number(a, b)


def check_result_form(name, result):
    items = result if isinstance(result, tuple) else (result,)
    for item in items:
        if isinstance(item, np.ndarray):
            assert type(item) is np.ndarray and item.flags.f_contiguous and item.flags.writeable
            assert item.dtype in (np.dtype(np.int32), np.dtype(np.float64))
        else:
            assert type(item) in (int, float), (name, type(item))


STATS = collections.defaultdict(collections.Counter)


def call_once(name, pos, keywords, strict):
    fn = getattr(ploxen, name)
    with warnings.catch_warnings():
        warnings.simplefilter("error" if strict else "ignore")
        try:
            return fn(*pos, **keywords), None
        except Exception as exc:
            return None, exc


def check_call(name, pos, keywords, strict, done=()):
    args = list(pos) + list(keywords.values())
    before = [snapshot(a) for a in args]
    # Only objects of the caller's own: shared numbers and None are referred
    # to from everywhere, results included.
    owned = [a for a in args if isinstance(a, (np.ndarray, list, dict, bytearray))]
    # A collection during the call could drop references that garbage holds.
    gc.disable()
    try:
        refs = [sys.getrefcount(a) for a in owned]
        result, exc = call_once(name, pos, keywords, strict)
        after = [sys.getrefcount(a) for a in owned]
    finally:
        gc.enable()
    assert after == refs, done
    assert [snapshot(a) for a in args] == before, ("an argument was modified", done)
    if exc is not None:
        allowed = PROMISED + ((Warning,) if strict else ())
        assert isinstance(exc, allowed), (type(exc), str(exc), done)
        STATS[name]["failed: " + type(exc).__name__] += 1
        return None
    STATS[name]["succeeded"] += 1
    check_result_form(name, result)
    required, optional = signature(name)
    named = dict(zip(required + optional, pos))
    named.update(keywords)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            plain = canonical(name, named)
        except NoValue:
            raise AssertionError("the call succeeded on a scalar the rules refuse: %r" % (done,))
        expected = getattr(ploxen, name)(**plain)
    assert same_result(result, expected), (done, result, expected)
    return result


@pytest.mark.parametrize("name", ROUTINES)
@FUZZ
@given(data=st.data())
def test_generated_calls(name, data, capfd):
    pos, keywords, strict, done = data.draw(calls(name))
    check_call(name, pos, keywords, strict, done)
    capfd.readouterr()


@pytest.fixture(scope="module", autouse=True)
def write_stats():
    yield
    path = os.environ.get("PLOXEN_FUZZ_STATS")
    if path and STATS:
        with open(path, "w") as f:
            json.dump(dict((k, dict(v)) for k, v in sorted(STATS.items())), f, indent=1,
                      sort_keys=True)


# ---- calls that once went wrong --------------------------------------------------
# Each entry: routine, positional arguments, keywords, warnings made errors,
# and the expected result (a callable that checks it) or None for any promised
# failure.

def rij_is(value):
    return lambda result: result[0] == 1 and result[2][0] == value


CORPUS = [
    # NumPy's complex scalar refuses float() with a ComplexWarning when
    # warnings are errors; the fallback to its real part used to run with that
    # warning pending and failed with AttributeError.
    ("complex scalar for a float, warnings as errors", "find_contact_atoms3",
     [np.complex128(1 + 1j), 0.0, 0.0, [[0.0, 0.0, 0.0]], 0.0, 10.0, 0], {}, True, rij_is(1.0)),
    ("complex scalar for a dimension, warnings as errors", "chisq_cc",
     [np.zeros((2, 3)), np.ones((2, 3))], {"natm": np.complex128(2 + 1j)}, True,
     lambda result: result == 6.0),
    ("complex scalar for an int, warnings as errors", "find_contact_atoms2",
     [np.zeros((2, 3)), 0.0, 10.0, np.complex128(1 + 1j)], {}, True,
     lambda result: result[0] == 1),
    ("complex scalar, warnings ignored", "find_contact_atoms3",
     [np.complex128(1 + 1j), 0.0, 0.0, [[0.0, 0.0, 0.0]], 0.0, 10.0, 0], {}, False, rij_is(1.0)),
    ("complex array for coordinates, warnings as errors", "chisq_cc",
     [np.zeros((2, 3), complex), np.zeros((2, 3))], {}, True, None),
    ("NaN for an int list, warnings as errors", "hb_func",
     [np.zeros((2, 3)), [0.0, 0.0], [float("nan")], [1], [1.0], [-1], np.zeros((1, 3)), 1.0, 1.0],
     {}, True, None),
    ("a list in a list for a float", "dist_cc",
     [np.zeros((2, 3)), np.ones((2, 3)), [[np.array([0.5])]], (3.0, "x")], {}, True,
     lambda result: result[0] == 2),
    ("self-containing list for an array", "chisq_cc", [self_containing(), np.zeros((1, 3))], {},
     False, None),
    ("huge-stride, misaligned and read-only views", "flatten_func_grad",
     [place(np.arange(12.0).reshape(4, 3), "huge_stride", None), np.array([1, 2], ">i4"),
      place(np.array([2, 3], np.int32), "misaligned", None), place(np.ones(2), "readonly",
                                                                    lambda s: "C"),
      np.array([4, 0], np.uint32), np.zeros((2, 3)).T.copy().T, 1.0, 0.5, 0.25, 2.0, 3.0], {},
     False, lambda result: result[1].shape == (4, 3)),
]


@pytest.mark.parametrize("label,name,pos,keywords,strict,expect", CORPUS,
                         ids=[c[0] for c in CORPUS])
def test_corpus(label, name, pos, keywords, strict, expect, capfd):
    result = check_call(name, pos, keywords, strict, [label])
    capfd.readouterr()
    if expect is None:
        assert result is None, label
    else:
        assert result is not None and expect(result), (label, result)
