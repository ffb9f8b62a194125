"""Both ways into a routine give the same outcome: a plain call (on Python 3.8
and later the interpreter's argument array) and a call through the type's
__call__ with an argument tuple and a keyword dictionary, which takes the
interpreter's own argument parser.  Results, exception types and texts agree
for positional, keyword and mixed calls and for every kind of parser error."""
from __future__ import absolute_import, division, print_function

import sys

import numpy as np
import pytest

import ploxen
from conftest import signature, valid_args
from contract import ROUTINES

intern = getattr(sys, "intern", None) or getattr(__import__("__builtin__"), "intern", None)


def outcome(call):
    try:
        return "ok", call()
    except Exception as exc:  # compared below, type and text
        return type(exc), str(exc)


def same(a, b):
    if isinstance(a, tuple):
        return isinstance(b, tuple) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and np.array_equal(a, b)
    return type(a) is type(b) and (a == b or (a != a and b != b))


def forms(name):
    """(label, positional, keywords) calls of the routine, valid and not."""
    args = valid_args(name)
    # Interned names, as names written in a call are.
    required, optional = [[intern(str(n)) for n in names] for names in signature(name)]
    by_name = dict(zip(required, args))
    # A name equal to the argument's but made at run time, not interned.
    built = dict(by_name)
    built["".join(list(required[0]))] = built.pop(required[0])
    out = [
        ("positional", args, {}),
        ("keywords", [], by_name),
        ("keywords in reverse", [], dict(reversed(list(zip(required, args))))),
        ("mixed", args[:1], dict(zip(required[1:], args[1:]))),
        ("optional as None", args, {optional[0]: None}),
        ("optional by position", args + [None], {}),
        ("a name built at run time", [], built),
        ("nothing", [], {}),
        ("one short", args[:-1], {}),
        ("too many", args + [None] * (len(optional) + 1), {}),
        ("unknown keyword", args, {"no_such_keyword": 1}),
        ("given twice", args, {required[0]: args[0]}),
        ("optional given twice", args + [None], {optional[0]: None}),
        ("keyword for a missing positional", args[2:], {required[1]: args[1]}),
    ]
    return out


@pytest.mark.parametrize("name", ROUTINES)
def test_both_ways_in_agree(name, capfd):
    fn = getattr(ploxen, name)
    through_tuple = type(fn).__call__
    for label, args, kwargs in forms(name):
        a = outcome(lambda: fn(*args, **kwargs))
        b = outcome(lambda: through_tuple(fn, *args, **kwargs))
        assert a[0] == b[0] and same(a[1], b[1]), (name, label, a, b)
        if label in ("positional", "keywords", "keywords in reverse", "mixed", "optional as None",
                     "optional by position", "a name built at run time"):
            assert a[0] == "ok", (name, label, a)
        else:
            assert a[0] is TypeError, (name, label, a)
    capfd.readouterr()


def readonly(a):
    b = a.copy()
    b.flags.writeable = False
    return b


def strided(a):
    """The same values as a view with gaps between rows."""
    wide = np.zeros((2 * a.shape[0],) + a.shape[1:], a.dtype)
    wide[::2] = a
    return wide[::2]


def reversed_view(a):
    """The same values as a view with negative strides."""
    return np.flipud(np.flipud(a).copy())


def as_tuples(a):
    return tuple(tuple(r) if isinstance(r, list) else r for r in a.tolist())


# Each input form takes its own way through the conversion: used in place,
# copied directly, copied by NumPy's casting, or converted from a sequence.
FLOAT_FORMS = [np.ascontiguousarray, np.asfortranarray, lambda a: a.astype(np.float32),
               lambda a: a.astype(">f8"), strided, reversed_view, readonly,
               lambda a: a.tolist(), as_tuples,
               lambda a: [np.float64(v) for v in a] if a.ndim == 1 else a.tolist()]
INT_FORMS = [lambda a: a.astype(np.int64), lambda a: a.astype(np.uint32),
             lambda a: a.astype(np.int16), lambda a: a.astype(np.uint64),
             lambda a: a.astype(">i4"), strided, reversed_view, readonly,
             lambda a: a.tolist(), as_tuples, lambda a: a.astype(np.float64)]


@pytest.mark.parametrize("name", ROUTINES)
def test_every_input_form_gives_the_same_result(name):
    # Values that float32 holds exactly, so that every form carries the same.
    args = [a.astype(np.float32).astype(np.float64) if isinstance(a, np.ndarray)
            and a.dtype.kind == "f" else a for a in valid_args(name)]
    fn = getattr(ploxen, name)
    expected = fn(*[np.asfortranarray(a) if isinstance(a, np.ndarray) else a for a in args])
    for k, form in enumerate(FLOAT_FORMS + INT_FORMS):
        kind = "f" if k < len(FLOAT_FORMS) else "i"
        changed = [form(a) if isinstance(a, np.ndarray) and a.dtype.kind == kind else a
                   for a in args]
        assert same(fn(*changed), expected), (name, k)
