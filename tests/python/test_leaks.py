"""No leaks: every routine, called many times on its success path and on each
of its failure paths, leaves the reference counts of the caller's objects as
they were, and the process's memory does not grow with the number of calls
(Python 3: the interpreter's count of allocated blocks and the C allocator's
bytes in use; Python 2.7: the C allocator's bytes in use)."""
from __future__ import absolute_import, division, print_function

import gc
import sys

import numpy as np
import pytest

import ploxen
from conftest import kinds, signature, valid_args
from contract import CHECKS, MESSAGES, ROUTINES
from sanitizer import SANITIZED

PY3 = sys.version_info[0] >= 3


def names_of(name):
    req, opt = signature(name)
    return req + opt


def keywords(name, **replace):
    kw = dict(zip(names_of(name), valid_args(name)))
    kw.update(replace)
    return kw


def message_of(name, arg):
    for text in MESSAGES[name]:
        if "(%s)" % arg in text or ("`%s'" % arg in text and "hidden" not in text):
            return text
    raise KeyError(arg)


def check_of(name, dim):
    for check, fmt in CHECKS[name]:
        if check.endswith(" keyword " + dim):
            return check, fmt
    raise KeyError(dim)


# Arrays refused by the dimension rules (those with a fixed bound), and the
# calls whose hidden outputs get a bound of 0.
BAD_SHAPES = {
    "find_contact_atoms": {"cc2": np.ones((5, 4))},
    "find_contact_atoms0": {"cc2": np.ones((5, 4))},
    "find_contact_atoms1": {"rad": np.ones(4)},
    "chisq_cc": {"cc0": np.ones((5, 4)), "cc1": np.ones((4, 3))},
    "dist_cc": {"cc0": np.ones((5, 4)), "cc1": np.ones((4, 3))},
    "get_atom_at_raspos": {"rasterx": np.ones(4), "rastery": np.ones((2, 3))},
    "flatten_func": {"jbnd": np.ones(3, np.int32), "rbnd": np.ones(1), "ccfix": np.ones((2, 4))},
    "hb_func": {"q": np.ones(4), "jbnd": np.ones(3, np.int32), "rbnd": np.ones(1),
                "ccfix": np.ones((2, 4))},
}
BAD_SHAPES["flatten_func_grad"] = BAD_SHAPES["flatten_func"]
BAD_SHAPES["hb_func_grad"] = BAD_SHAPES["hb_func"]

EMPTY = np.zeros((0, 3))
HIDDEN_BELOW_ONE = {
    "find_contact_atoms": {"cc2": EMPTY},
    "find_contact_atoms0": {"cc1": EMPTY},
    "find_contact_atoms1": {"cc": EMPTY, "rad": np.zeros(1)},
    "find_contact_atoms2": {"cc": EMPTY},
    "find_contact_atoms3": {"cc": EMPTY},
    "dist_cc": {"cc0": EMPTY, "cc1": EMPTY},
    "flatten_func_grad": {"cc": np.zeros((5, 0)), "ccfix": np.zeros((2, 1))},
    "hb_func_grad": {"cc": np.zeros((5, 0)), "ccfix": np.zeros((2, 1))},
}


def failure_paths(name, error):
    """(label, keyword arguments, exception type, message or None) per path."""
    paths = []
    for arg in signature(name)[0]:
        kind = kinds(name)[arg]
        if kind == "array":
            paths.append(("numpy refuses " + arg, keywords(name, **{arg: [[1.0, 2.0], [3.0]]}),
                          ValueError, None))
            if arg in BAD_SHAPES.get(name, {}):
                paths.append(("shape of " + arg, keywords(name, **{arg: BAD_SHAPES[name][arg]}),
                              error, message_of(name, arg)))
            continue
        for value, exc in (("x", ValueError), (None, TypeError), ([], IndexError),
                           (10 ** 400, OverflowError)):
            paths.append(("%s=%r" % (arg, value), keywords(name, **{arg: value}), exc,
                          message_of(name, arg)))
    for dim in signature(name)[1]:
        paths.append(("%s='x'" % dim, keywords(name, **{dim: "x"}), ValueError,
                      message_of(name, dim)))
        paths.append(("%s=2**31" % dim, keywords(name, **{dim: 2 ** 31}), OverflowError,
                      message_of(name, dim)))
        check, fmt = check_of(name, dim)
        paths.append(("check of " + dim, keywords(name, **{dim: 99}), error, fmt % (check, 99)))
    if name in HIDDEN_BELOW_ONE:
        paths.append(("hidden output below one", keywords(name, **HIDDEN_BELOW_ONE[name]),
                      ValueError, None))
    if name.startswith(("find_contact", "flatten", "hb")):
        coords = [a for a in signature(name)[0] if a.startswith("cc") and a != "ccfix"]
        two = dict((a, valid_args(name)[names_of(name).index(a)][:, :2]) for a in coords)
        if "ccfix" in names_of(name):
            two["ccfix"] = np.zeros((2, 2))
        paths.append(("two columns", keywords(name, **two), error, None))
    if name.startswith(("flatten", "hb")):
        paths.append(("atom number", keywords(name, ibnd=np.array([99, 1], np.int32)), error,
                      None))
    if name == "find_contact_atoms0":
        paths.append(("pair lists beyond 32 bits",
                      keywords(name, cc1=np.zeros((65536, 1)), cc2=np.zeros((32768, 1))), error,
                      "find_contact_atoms0: natm1*natm2 (65536*32768) exceeds 2147483647"))
    paths.append(("unknown keyword", keywords(name, no_such_argument=1), TypeError, None))
    return paths


def all_paths():
    error = type(ploxen_error())
    for name in ROUTINES:
        yield name, "success", keywords(name), None, None
        for label, kw, exc, text in failure_paths(name, error):
            yield name, label, kw, exc, text


def ploxen_error():
    try:
        ploxen.chisq_cc(np.zeros((2, 3)), np.zeros((2, 3)), 7)
    except Exception as exc:
        return exc


PATHS = list(all_paths())


def caller_objects(kw):
    """The caller's own objects in a call, nested lists included."""
    out = []
    stack = list(kw.values())
    while stack:
        obj = stack.pop()
        if isinstance(obj, (np.ndarray, list)):
            out.append(obj)
            if isinstance(obj, list):
                stack.extend(obj)
    return out


@pytest.mark.parametrize("name,label,kw,exc,text", PATHS,
                         ids=["%s-%s" % (p[0], p[1]) for p in PATHS])
def test_repeated_calls_leak_nothing(capfd, name, label, kw, exc, text):
    fn = getattr(ploxen, name)

    def call():
        try:
            fn(**kw)
        except Exception as err:
            assert exc is not None and type(err) is exc, (label, err)
            assert text is None or str(err) == text
            return
        assert exc is None, label

    objects = caller_objects(kw)
    for _ in range(50 if not SANITIZED else 5):
        call()
    # The calls make no reference cycles, so the collector stays off while
    # they run: a collection of the suite's other garbage would blur the
    # figures, and collecting on every test costs more than the calls.
    gc.disable()
    try:
        refs = [sys.getrefcount(o) for o in objects]
        if SANITIZED:
            # Memory is measured on the plain build; here every path runs
            # under the sanitizer's eyes, and the references still count.
            for _ in range(10):
                call()
        else:
            calls, limits, measure = memory_measure()
            growth = grows_with_calls(call, calls, limits, measure)
            assert growth is None, "%s more after each of %d windows of %d calls" % (
                growth, WINDOWS, calls)
        assert [sys.getrefcount(o) for o in objects] == refs
    finally:
        gc.enable()
    capfd.readouterr()


WINDOWS = 3


def malloc_in_use():
    """Bytes the C allocator has handed out and not got back (glibc's
    mallinfo): unlike the resident size, it grows with a leak even while the
    allocator still has freed memory to reuse."""
    import ctypes
    libc = ctypes.CDLL(None)
    field = ctypes.c_size_t
    info = getattr(libc, "mallinfo2", None)
    if info is None:
        info, field = libc.mallinfo, ctypes.c_int

    class Info(ctypes.Structure):
        _fields_ = [(name, field) for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
            "uordblks", "fordblks", "keepcost")]

    info.restype = Info

    def measure():
        got = info()
        return got.uordblks + got.hblkhd

    return measure


def memory_measure():
    """(calls per window, limits, measure): measure() gives the figures that a
    leak makes grow with the number of calls; a window whose growth stays at
    or below the limits (a small fraction per call) shows no leak."""
    in_use = malloc_in_use()
    if PY3:
        # Blocks the interpreter holds, and what the C allocator holds (the
        # compute layer's and NumPy's data).  A leaked object is at least one
        # block of 16 bytes per call; caches that fill as calls go grow by far
        # less.
        calls = 100
        return calls, (calls // 2, calls * 8), lambda: (sys.getallocatedblocks(), in_use())
    calls = 4000
    return calls, (calls * 8,), lambda: (in_use(),)


def grows_with_calls(call, calls, limits, measure):
    """None if some window of `calls` calls grows by no more than the limits;
    else the smallest growth seen.  A leak grows every window by about the same
    amount; a cache filling up or the allocator taking a new arena grows one
    window, and the next ones stay flat."""
    smallest = None
    before = measure()
    for _ in range(WINDOWS):
        for _ in range(calls):
            call()
        after = measure()
        growth = tuple(a - b for a, b in zip(after, before))
        if all(g <= limit for g, limit in zip(growth, limits)):
            return None
        if smallest is None or growth < smallest:
            smallest = growth
        before = after
    return smallest


def test_growth_measure_sees_a_leak_and_ignores_a_one_off():
    """The measure itself: a call that keeps one object per call is caught;
    one that grows once and then stays flat is not."""
    if SANITIZED:
        pytest.skip("memory is measured on the plain build")
    calls, limits, measure = memory_measure()
    kept = []
    assert grows_with_calls(lambda: kept.append(np.zeros(64)), calls, limits, measure) is not None
    del kept[:]
    once = []

    def one_off():
        if not once:
            once.extend(np.zeros(64) for _ in range(calls))

    assert grows_with_calls(one_off, calls, limits, measure) is None
