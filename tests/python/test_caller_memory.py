"""The caller's memory: no call reads or writes outside the caller's arrays,
whatever another thread does to them meanwhile, and integer arrays that are
cast to 32 bits refuse values that would wrap, as int arguments do."""
from __future__ import absolute_import, division, print_function

import array
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import ploxen
from contract import MESSAGES
from sanitizer import SANITIZED

# A child process, so that a crash fails one test and not the whole run.  One
# thread flips an entry of an array that the call reads from the caller's
# memory between a valid and an invalid value, while the main thread calls
# the routine again and again; every outcome must be the result for the valid
# value or a clear ploxen.error.  Coordinates flipped to NaN may give any
# result, never a crash.  The list reaches the call as the ndarray itself or
# as another object whose memory NumPy would use without a copy.
CHILD = r"""
import array, json, sys, threading
sys.path[:0] = json.loads(sys.argv[1])
import numpy as np
import ploxen
name, cases, calls = json.loads(sys.argv[2])
if hasattr(sys, "setswitchinterval"):
    sys.setswitchinterval(1e-5)
n = 300
rng = np.random.RandomState(11)
cc = np.asfortranarray(rng.uniform(0.0, 12.0, (n, 3)))
base = 1 if name.startswith("flatten") else 0
arrays = {
    "cc": cc,
    "ibnd": np.arange(base, base + n - 1, dtype=np.int32),
    "jbnd": np.arange(base + 1, base + n, dtype=np.int32),
    "ifix": np.array([base + 3, base + 4, base + 5], np.int32),
}
ccfix = np.asfortranarray(rng.uniform(0.0, 12.0, (3, 3)))
rbnd = np.full(n - 1, 1.5)
q = rng.uniform(-0.5, 0.5, n)

class Interface(object):
    def __init__(self, a):
        self.a = a
        self.__array_interface__ = a.__array_interface__

class ArrayMethod(object):
    def __init__(self, a):
        self.a = a
    def __array__(self, dtype=None, copy=None):
        return self.a

def wrapped(kind, a):
    # (what the call is given, what the other thread writes into)
    if kind == "array.array":
        store = array.array("i", a.tolist())
        return store, store
    return {"ndarray": a, "memoryview": memoryview(a), "interface": Interface(a),
            "__array__": ArrayMethod(a)}[kind], a

def call_args(given):
    if name.startswith("flatten"):
        return [given["cc"], given["ibnd"], given["jbnd"], rbnd, given["ifix"], ccfix,
                1.0, 0.5, 0.25, 2.0, 3.0]
    return [given["cc"], q, given["ibnd"], given["jbnd"], rbnd, given["ifix"], ccfix, 1.0, 2.0]

fn = getattr(ploxen, name)
error = None
try:
    ploxen.chisq_cc(np.zeros((2, 3)), np.zeros((2, 3)), 7)
except Exception as exc:
    error = type(exc)
expected = fn(*call_args(arrays))
report = []
for kind, array_name, bad in cases:
    given = dict(arrays)
    given[array_name], target = wrapped(kind, arrays[array_name])
    args = call_args(given)
    where = (0, 0) if array_name == "cc" else 1
    good = target[where]
    stop = []
    def flip():
        while not stop:
            target[where] = bad
            target[where] = good
    t = threading.Thread(target=flip)
    t.start()
    counts = {"valid": 0, "refused": 0, "other": 0, "wrong": 0}
    try:
        for _ in range(calls):
            try:
                got = fn(*args)
            except error as exc:
                ok = "is not an atom number" in str(exc)
                counts["refused" if ok else "wrong"] += 1
                continue
            if array_name == "cc":
                counts["other"] += 1
                continue
            same = all(np.array_equal(a, b) for a, b in zip(got, expected)) \
                if isinstance(got, tuple) else got == expected
            counts["valid" if same else "wrong"] += 1
    finally:
        stop.append(1)
        t.join()
    target[where] = good
    report.append([kind, array_name, counts])
print(json.dumps(report))
"""

ENERGY = ["flatten_func", "flatten_func_grad", "hb_func", "hb_func_grad"]
# Far beyond any array, and just past the end of the coordinates (300 atoms):
# the second used to read past cc and write past de without a crash.
FLIPS = [("ndarray", "ibnd", 10 ** 9), ("ndarray", "jbnd", 306),
         ("ndarray", "ifix", 10 ** 9), ("ndarray", "ifix", 306),
         ("ndarray", "cc", float("nan"))]
# Objects whose memory NumPy wraps without a copy: the call must copy the
# atom numbers into its own memory all the same.
FLIPS += [(kind, "ibnd", 10 ** 9) for kind in
          ["array.array", "memoryview", "interface", "__array__"]]


@pytest.mark.parametrize("name", ENERGY)
def test_lists_flipped_by_another_thread_give_a_valid_result_or_an_error(name):
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.Popen(
        [sys.executable, "-c", CHILD, json.dumps(sys.path + [here]),
         json.dumps([name, FLIPS, 300])], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    assert proc.returncode == 0, "the calling process died (%d): %s" % (
        proc.returncode, err.decode()[-2000:])
    report = json.loads(out.decode().splitlines()[-1])
    for (kind, source, counts), flipped in zip(report, FLIPS):
        assert [kind, source] == list(flipped[:2])
        assert counts["wrong"] == 0, (name, kind, source, counts)
        assert sum(counts.values()) == 300


# Coordinates of half the atoms flipped between NaN and a number by slice
# assignments (NumPy releases the lock while it copies), during contact
# searches that build a cell grid: any result, never a write outside the
# grid's own memory.
COORDS_CHILD = r"""
import json, sys, threading
sys.path[:0] = json.loads(sys.argv[1])
import numpy as np
import ploxen
if hasattr(sys, "setswitchinterval"):
    sys.setswitchinterval(1e-5)
n, rounds = 20000, 20
cc = np.asfortranarray(np.random.RandomState(0).uniform(0.0, 60.0, (n, 3)))
cc[: n // 2, 0] = np.nan
stop = []
def flip():
    column = cc[: n // 2, 0]
    while not stop:
        column[:] = 1.0
        column[:] = np.nan
t = threading.Thread(target=flip)
t.start()
try:
    for _ in range(rounds):
        assert ploxen.find_contact_atoms2(cc, 0.0, 1.0, 0)[0] >= 0
        assert ploxen.find_contact_atoms1(cc, np.full(n, 0.3), 0.1)[0] >= 0
        assert ploxen.find_contact_atoms(cc[: n // 2], cc[n // 2:], 0.0, 1.0)[0] >= 0
finally:
    stop.append(1)
    t.join()
print("done")
"""


def test_coordinates_flipped_during_contact_searches_never_crash():
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.Popen([sys.executable, "-c", COORDS_CHILD, json.dumps(sys.path + [here])],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    assert proc.returncode == 0, "the calling process died (%d): %s" % (
        proc.returncode, err.decode()[-2000:])
    assert out.decode().splitlines()[-1] == "done"


# Lists that fill (some 16 partners per atom in the window, 10 kept per atom)
# while one thread writes NaN over the x of 3000 atoms and puts the values
# back: the rows whose hits did not fit are scanned twice, and a second scan
# of the caller's array used to find other hits than the first had counted
# (a heap overflow, pairs that fit neither coordinates).  Each call must list
# only true pairs of the unchanged coordinates, in scan order, with their
# exact distances.
FILLED_CHILD = r"""
import json, sys, threading
sys.path[:0] = json.loads(sys.argv[1])
import numpy as np
import ploxen
if hasattr(sys, "setswitchinterval"):
    sys.setswitchinterval(1e-5)
n, calls = 20000, 40
cc = np.asfortranarray(np.random.RandomState(0).uniform(0.0, n ** (1 / 3.0), (n, 3)))
rad = np.random.RandomState(1).uniform(0.8, 1.2, n)
good = cc.copy()
column, kept = cc[:3000, 0], cc[:3000, 0].copy()
stop = []
def flip():
    while not stop:
        # ufunc loops store whole values; a copy (memmove) may move bytes
        # in pieces that straddle values, which no reader can undo.
        np.multiply(kept, np.nan, out=column)
        np.multiply(kept, 1.0, out=column)
def d2(i, j):
    d = [good[i, k] - good[j, k] for k in range(3)]
    return (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]
def scan_order(rows, partners):
    key = rows.astype(np.int64) * n + partners
    return bool(np.all(key[1:] > key[:-1]))
faults = []
t = threading.Thread(target=flip)
t.start()
try:
    for _ in range(calls):
        npair, i, j, r = ploxen.find_contact_atoms2(cc, 0.0, 2.0, 0)
        m = min(npair, 10 * n)
        i, j, r = i[:m], j[:m], r[:m]
        if not (npair > m and scan_order(i, j) and np.all(i < j) and
                np.array_equal(r, np.sqrt(d2(i, j))) and np.all(r < 2.0)):
            faults.append("find_contact_atoms2")
        n1, k, j = ploxen.find_contact_atoms1(cc, rad, 1.0)
        m = min(n1, 10 * n)
        k, j = k[:m], j[:m]
        s = rad[j] + rad[k]
        if not (n1 > m and scan_order(j, k) and np.all(k < j) and
                np.all((s * s) * 1.0 > d2(j, k))):
            faults.append("find_contact_atoms1")
finally:
    stop.append(1)
    t.join()
print(json.dumps(faults))
"""


def test_filled_lists_while_another_thread_writes_coordinates_hold_true_pairs():
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.Popen([sys.executable, "-c", FILLED_CHILD, json.dumps(sys.path + [here])],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    assert proc.returncode == 0, "the calling process died (%d): %s" % (
        proc.returncode, err.decode()[-2000:])
    assert json.loads(out.decode().splitlines()[-1]) == []


# A contact search that cannot get the memory it needs raises MemoryError
# (the compute layer's bad_alloc, on any of its threads, turned into it with
# the lock taken back), and the next call with memory to spare is whole.
# The address space is capped a few megabytes above what the process holds:
# the call's own copies of the sets alone need 48 MB.
NO_MEMORY_CHILD = r"""
import json, resource, sys
sys.path[:0] = json.loads(sys.argv[1])
import numpy as np
import ploxen
n = 10 ** 6
rng = np.random.RandomState(3)
cc1, cc2 = (np.asfortranarray(rng.uniform(0.0, 100.0, (n, 3))) for _ in range(2))
want = ploxen.find_contact_atoms(cc1, cc2, 0.0, 1.0)
with open("/proc/self/status") as f:
    vm = [int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:")][0]
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (vm + (8 << 20), hard))
try:
    ploxen.find_contact_atoms(cc1, cc2, 0.0, 1.0)
    outcome = "no error"
except MemoryError:
    outcome = "MemoryError"
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
got = ploxen.find_contact_atoms(cc1, cc2, 0.0, 1.0)
same = got[0] == want[0] and np.array_equal(got[1], want[1])
print(json.dumps([outcome, bool(same)]))
"""


def _child_report(script):
    """The last line of what ``script`` printed, read as JSON, from a child
    interpreter that must not die (it limits its own memory)."""
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.Popen([sys.executable, "-c", script, json.dumps(sys.path + [here])],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    assert proc.returncode == 0, "the calling process died (%d): %s" % (
        proc.returncode, err.decode()[-2000:])
    return json.loads(out.decode().splitlines()[-1])


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator reserves its address space up front")
def test_contact_search_out_of_memory_raises_memory_error():
    assert _child_report(NO_MEMORY_CHILD) == ["MemoryError", True]



# Memory that runs out on a compute thread: its bad_alloc is the thread's
# first exception, and the C++ runtime's per-thread state that a throw needs
# must not be allocated then (the process used to end with "cannot allocate
# memory for thread-local data", status 127).  Headroom grows in steps of a
# quarter megabyte from none, so the first failures fall on either thread.
THREAD_MEMORY_CHILD = r"""
import json, resource, sys
sys.path[:0] = json.loads(sys.argv[1])
import numpy as np
import ploxen
n = 200000
cc = np.asfortranarray(np.random.RandomState(1).uniform(0.0, 70.0, (n, 3)))
rad = np.full(n, 0.6)
calls = [("find_contact_atoms2", lambda: ploxen.find_contact_atoms2(cc, 0.0, 1.5, 0)),
         ("find_contact_atoms1", lambda: ploxen.find_contact_atoms1(cc, rad, 1.0))]
def vm():
    with open("/proc/self/status") as f:
        return [int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:")][0]
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
report = {}
for name, call in calls:
    want = call()
    outcomes = {"MemoryError": 0, "same": 0, "other": 0}
    for step in range(40):
        resource.setrlimit(resource.RLIMIT_AS, (vm() + step * (1 << 18), hard))
        try:
            got = call()
            same = all(np.array_equal(a, b) for a, b in zip(got, want))
            outcomes["same" if same else "other"] += 1
        except MemoryError:
            outcomes["MemoryError"] += 1
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    # each step gave the result or MemoryError; then memory to spare again
    report[name] = [outcomes["other"], all(np.array_equal(a, b) for a, b in zip(call(), want))]
print(json.dumps(report))
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator reserves its address space up front")
def test_memory_running_out_on_compute_threads_raises_memory_error():
    assert _child_report(THREAD_MEMORY_CHILD) == {
        "find_contact_atoms2": [0, True], "find_contact_atoms1": [0, True]}


# The call's own copies of atom lists taken from the caller's memory (8 MB
# each here) when the memory has run out: MemoryError, not an uncaught
# bad_alloc that aborts the process.  Then a call with memory to spare.
LIST_COPY_CHILD = r"""
import json, resource, sys
sys.path[:0] = json.loads(sys.argv[1])
import numpy as np
import ploxen
m = 2 * 1000 * 1000
cc = np.asfortranarray(np.random.RandomState(4).uniform(0.0, 4.0, (4, 3)))
ib, jb, rb = np.zeros(m, np.int32), np.ones(m, np.int32), np.full(m, 1.5)
def call():
    return ploxen.hb_func(cc, np.zeros(4), ib, jb, rb, np.array([-1], np.int32),
                          np.zeros((1, 3)), 1.0, 0.0)
want = call()
with open("/proc/self/status") as f:
    vm = [int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:")][0]
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (vm + (1 << 20), hard))
try:
    call()
    outcome = "no error"
except MemoryError:
    outcome = "MemoryError"
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(json.dumps([outcome, call() == want]))
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator reserves its address space up front")
def test_atom_list_copies_without_memory_raise_memory_error():
    assert _child_report(LIST_COPY_CHILD) == ["MemoryError", True]


def flatten_args(**changes):
    cc = np.random.RandomState(2).uniform(0.0, 4.0, (5, 3))
    args = dict(cc=cc, ibnd=np.array([1, 2], np.int32), jbnd=np.array([2, 3], np.int32),
                rbnd=np.array([1.5, 1.5]), ifix=np.array([1, 0], np.int32),
                ccfix=np.zeros((2, 3)), fb=1.0, fnb1=0.5, fnb2=0.25, fz=2.0, fix=3.0)
    args.update(changes)
    return args


BIG = 2 ** 32 + 1
WIDE = [
    # (routine, argument, value): each would wrap to a small valid number.
    ("flatten_func", "ibnd", np.array([BIG, 2], np.int64)),
    ("flatten_func", "jbnd", np.array([2, -BIG], np.int64)),
    ("flatten_func", "ifix", np.array([BIG, 0], np.uint64)),
    ("flatten_func", "ibnd", np.array([[BIG], [2]], np.int64)),   # 2-D, squeezed to rank 1
    ("flatten_func", "ibnd", np.array([BIG, 2, 9], np.int64)[::2]),  # strided
    ("flatten_func", "ibnd", np.array([BIG, 2], ">i8")),          # big-endian
    ("flatten_func", "ibnd", np.array([2 ** 63 + 1, 2], np.uint64)),
    ("flatten_func", "ibnd", [BIG, 2]),
    ("flatten_func", "ibnd", (2, np.int64(BIG))),
    ("flatten_func_grad", "ifix", [[BIG], [0]]),
    ("get_atom_at_raspos", "atmseq", np.array([2 ** 32 + 11, 8, 9], np.int64)),
    ("get_atom_at_raspos", "atmseq", [2 ** 32 + 11, 8, 9]),
    # However the values arrive: a buffer, an array inside a sequence, a
    # 0-d array as an item, Python integers as objects, floats.
    ("flatten_func", "ibnd", memoryview(np.array([BIG, 2], np.int64))),
    ("flatten_func", "ibnd", (np.array([BIG, 2], np.int64),)),
    ("get_atom_at_raspos", "atmseq", [np.array(BIG), 8, 9]),
    ("flatten_func", "ibnd", np.array([BIG, 2], object)),
    ("flatten_func", "ibnd", np.array([2 ** 70, 2], object)),
    ("flatten_func", "jbnd", [2, 2 ** 70]),
    ("flatten_func", "ibnd", np.array([2.0 ** 32 + 1, 2.0])),
    ("flatten_func", "ibnd", np.array([-2.0 ** 32, 2.0], np.float32)),
    ("flatten_func", "ibnd", np.array([np.nan, 2.0])),
    ("flatten_func", "ibnd", [float("inf"), 2.0]),
    ("hb_func", "ifix", np.array([2.0 ** 40, 1.0])),
]
if sys.version_info >= (3, 3):  # array typecode 'q'
    WIDE.append(("flatten_func", "ibnd", array.array("q", [BIG, 2])))


def hb_args(**changes):
    cc = np.random.RandomState(2).uniform(0.0, 4.0, (5, 3))
    args = dict(cc=cc, q=np.linspace(-0.5, 0.5, 5), ibnd=np.array([0, 1], np.int32),
                jbnd=np.array([1, 2], np.int32), rbnd=np.array([1.5, 1.5]),
                ifix=np.array([0, 1], np.int32), ccfix=np.zeros((2, 3)), fb=1.0, fx=2.0)
    args.update(changes)
    return args


def wide_call(name, arg, value):
    if name.startswith("flatten"):
        return getattr(ploxen, name)(**flatten_args(**{arg: value}))
    if name.startswith("hb"):
        return getattr(ploxen, name)(**hb_args(**{arg: value}))
    return ploxen.get_atom_at_raspos(1.0, 1.0, value, np.array([1.0, 90.0, 90.0]),
                                     np.array([1.0, 90.0, 90.0]))


@pytest.mark.parametrize("name,arg,value", WIDE)
def test_integers_that_would_wrap_raise_overflow_naming_the_argument(name, arg, value):
    with pytest.raises(OverflowError) as info:
        wide_call(name, arg, value)
    text = [m for m in MESSAGES[name] if ("`%s' of" % arg) in m]
    assert text and str(info.value) == text[0]


@pytest.mark.parametrize("name,arg,value", [
    ("flatten_func", "ibnd", np.array([1, 2], np.int64)),
    ("flatten_func", "ibnd", np.array([1, 2], np.uint64)),
    ("flatten_func", "ibnd", [1, 2]),
    ("flatten_func", "ibnd", np.array([1.9, 2.2])),        # floats are truncated
    ("flatten_func", "ibnd", np.array([1.9, 2.2], np.float32)),
    ("flatten_func", "ibnd", memoryview(np.array([1, 2], np.int64))),
    ("flatten_func", "ibnd", (np.array([1, 2], np.int64),)),
    ("flatten_func", "ibnd", np.array([1, 2], object)),
    ("flatten_func", "ibnd", [np.int64(1), np.array(2)]),
    ("get_atom_at_raspos", "atmseq", [np.array(2 ** 31 - 1), 8, 9]),
    ("get_atom_at_raspos", "atmseq", np.array([-2 ** 31, 8, 9], object)),
    ("get_atom_at_raspos", "atmseq", np.array([-2.0 ** 31 - 0.5, 8, 9])),
    ("get_atom_at_raspos", "atmseq", np.array([2 ** 31 - 1, 8, 9], np.int64)),
    ("get_atom_at_raspos", "atmseq", [-2 ** 31, 8, 9]),
])
def test_wide_integers_that_fit_convert(name, arg, value):
    expected = {"ibnd": None, "atmseq": int(np.asarray(value).ravel()[0])}[arg]
    got = wide_call(name, arg, value)
    if expected is None:
        assert got == ploxen.flatten_func(**flatten_args())
    else:
        assert got == expected


UNSIGNED = np.array([2 ** 32 - 5, 8, 9], np.uint32)


# (NumPy on Python 2.7 reads an array.array as a sequence of Python integers,
# whose values do not fit: there it raises OverflowError like a list.)
@pytest.mark.parametrize("atmseq", [
    UNSIGNED, UNSIGNED[::-1][::-1], memoryview(UNSIGNED),
    pytest.param(array.array("I", UNSIGNED.tolist()), marks=pytest.mark.skipif(
        sys.version_info[0] < 3, reason="no buffer of array.array for NumPy on 2.7")),
    UNSIGNED.astype(">u4")], ids=["ndarray", "view", "memoryview", "array.array", "big-endian"])
def test_unsigned_32_bit_values_are_read_as_signed(atmseq):
    assert ploxen.get_atom_at_raspos(1.0, 1.0, atmseq, np.array([1.0, 90.0, 90.0]),
                                     np.array([1.0, 90.0, 90.0])) == -5
