"""Ctrl-C: a SIGINT that reaches the process while a long routine computes on
the main thread ends the call promptly with KeyboardInterrupt; a call on
another thread runs on undisturbed.  Each case runs in a child process, which
the test interrupts with a real SIGINT."""
from __future__ import absolute_import, division, print_function

import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from sanitizer import SANITIZED

HERE = os.path.dirname(os.path.abspath(__file__))


# From the signal to the KeyboardInterrupt in the caller: a call still
# computing 0.1 s after the signal stops within 0.1 s more.  Under
# AddressSanitizer releasing find_contact_atoms0's pair lists alone (the
# sanitizer marks their 2 GB in its shadow) takes about 0.15 s, and 0.5 s
# on two busy cores; the plain build's bound is the one that names a call
# deaf to the signal.
BOUND = 0.2 if not SANITIZED else 1.0
# The signal comes once the call has computed this long.
DELAY = 0.15

CONTACTS = ["find_contact_atoms", "find_contact_atoms0", "find_contact_atoms1",
            "find_contact_atoms2"]
ENERGY = ["flatten_func", "flatten_func_grad", "hb_func", "hb_func_grad"]
# (find_contact_atoms3 is one pass over its atoms: no array that fits in
# memory keeps it busy for a tenth of a second.)
LONG = CONTACTS + ENERGY


def long_call(name):
    """Arguments of a call of `name` that computes for a second or more (the
    find_contact_atoms0 call for about half of one, 0.6 s under the
    sanitizer: its pair lists, of natm1*natm2 entries, are as large as its
    work; untouched, they take no memory).  The signal comes long before the
    end."""
    if name in CONTACTS:
        # Atoms on one point: every pair is a candidate; the windows hold
        # few pairs or none.
        n = 40000
        if name == "find_contact_atoms0":
            n = 18000 if not SANITIZED else 12000
        point = np.zeros((n, 3), order="F")
        if name == "find_contact_atoms":
            # Probes 1.5 from a point of 60000 atoms, window [1, 2): no
            # partner is too near, so each probe must see every atom.
            probe = np.zeros((60000, 3), order="F")
            probe[:, 0] = 1.5
            return [np.zeros((60000, 3), order="F"), probe, 1.0, 2.0]
        if name == "find_contact_atoms0":
            return [point, point, 1.0, 2.0, 0]
        if name == "find_contact_atoms1":
            rad = np.zeros(n)
            rad[0] = 1.0
            return [point, rad, 1.0]
        return [point, 1.0, 2.0, 0]
    if name.endswith(" at scale"):
        # Four million atoms, few pairs: on one thread the copies, the
        # cell grid and its sort take a second before any pair is tested.
        cc = np.asfortranarray(np.random.RandomState(4).uniform(0.0, 400.0, (4 * 10 ** 6, 3)))
        if name.startswith("find_contact_atoms1"):
            return [cc, np.full(len(cc), 0.1), 1.0]
        if name.startswith("find_contact_atoms2"):
            return [cc, 0.0, 0.5, 0]
        return [cc[: len(cc) // 4], cc, 0.0, 0.5]
    rng = np.random.RandomState(3)
    n = 200000
    cc = np.asfortranarray(rng.uniform(0.0, 130.0, size=(n, 3)))
    if name.startswith("flatten_func"):
        return [cc, np.array([1, 2], np.int32), np.array([2, 3], np.int32), np.array([1.5, 1.5]),
                np.array([1, 0], np.int32), np.zeros((2, 3)), 1.0, 0.5, 0.25, 2.0, 3.0]
    return [cc, rng.uniform(-0.5, 0.5, n), np.array([0, 1], np.int32),
            np.array([1, 2], np.int32), np.array([1.5, 1.5]), np.array([0, 4], np.int32),
            np.zeros((2, 3)), 1.0, 2.0]


CHILD = r"""
import json, signal, sys, time
sys.path[:0] = json.loads(sys.argv[1])
import numpy as np
import ploxen
import test_interrupt as t

# The interpreter's own handler, even when the child was started with
# SIGINT ignored (as a shell's background jobs are).
signal.signal(signal.SIGINT, signal.default_int_handler)
handled = []
if sys.argv[3] == "handler":
    # A caller's own handler that raises nothing: it runs, and the call
    # still ends with KeyboardInterrupt (its outputs are gone).
    signal.signal(signal.SIGINT, lambda sig, frame: handled.append(sig))
for name in json.loads(sys.argv[2]):
    args = t.long_call(name)
    before = [a.copy() for a in args if isinstance(a, np.ndarray)]
    sys.stdout.write("go %s\n" % name)
    sys.stdout.flush()
    try:
        getattr(ploxen, name.split()[0])(*args)
        outcome = "finished"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    now = time.time()
    after = [a for a in args if isinstance(a, np.ndarray)]
    same = all(np.array_equal(a, b) for a, b in zip(before, after))
    sys.stdout.write(json.dumps([name, outcome, now, same, len(handled)]) + "\n")
    sys.stdout.flush()
"""


def interrupt_each(names, threads, mode="default"):
    """Runs the calls one after the other in a child on `threads` threads
    (None: the default, every CPU), sending SIGINT DELAY seconds into each.
    Returns [(name, outcome, response time, arrays unchanged, handler runs)]
    per call, what else the child printed, its standard error and its exit
    status."""
    env = dict(os.environ)
    env.pop("PLOXEN_KERNEL", None)
    env.pop("PLOXEN_NUM_THREADS", None)
    if threads is not None:
        env["PLOXEN_NUM_THREADS"] = str(threads)
    proc = subprocess.Popen([sys.executable, "-c", CHILD, json.dumps(sys.path + [HERE]),
                             json.dumps(names), mode],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    results = []
    stray = []
    try:
        for _ in names:
            line = proc.stdout.readline().decode("ascii")
            if not line.startswith("go "):
                stray.append(line)
                break
            time.sleep(DELAY)
            sent = time.time()
            proc.send_signal(signal.SIGINT)
            line = proc.stdout.readline().decode("ascii")
            try:
                name, outcome, caught, same, handled = json.loads(line)
            except ValueError:
                stray.append(line)
                break
            results.append((name, outcome, caught - sent, same, handled))
        out, err = proc.communicate()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    stray.append(out.decode("ascii", "replace"))
    return results, "".join(stray), err.decode("ascii", "replace"), proc.returncode


@pytest.fixture(scope="module", params=[1, None], ids=["1 thread", "T threads"])
def interrupted(request):
    results, stray, err, code = interrupt_each(LONG, request.param)
    return dict((r[0], r[1:]) for r in results), stray, err, code


@pytest.mark.parametrize("name", LONG)
def test_sigint_ends_a_long_call_with_keyboard_interrupt(interrupted, name):
    results, stray, err, code = interrupted
    assert err == "" and stray == "" and code == 0, (err, stray, code)
    outcome, response, same, _ = results[name]
    assert outcome == "KeyboardInterrupt"
    assert response < BOUND, response
    assert same, "the caller's arrays changed"


# Before the first pair is tested: copying the sets, building and sorting
# the cell grid answer the signal as promptly as the pair scan does.
AT_SCALE = ["find_contact_atoms at scale", "find_contact_atoms1 at scale",
            "find_contact_atoms2 at scale"]


def test_sigint_ends_a_contact_search_before_its_pairs():
    results, stray, err, code = interrupt_each(AT_SCALE, 1)
    assert err == "" and stray == "" and code == 0, (err, stray, code)
    for name, outcome, response, same, _ in results:
        assert (name, outcome) == (name, "KeyboardInterrupt")
        assert response < BOUND, (name, response)
        assert same, name


def test_a_callers_handler_runs_and_the_call_still_ends():
    results, stray, err, code = interrupt_each(["hb_func"], 2, "handler")
    assert err == "" and stray == "" and code == 0, (err, stray, code)
    _, outcome, response, _, handled = results[0]
    assert (outcome, handled) == ("KeyboardInterrupt", 1)
    assert response < BOUND, response


THREAD_CHILD = r"""
import json, signal, sys, threading, time
sys.path[:0] = json.loads(sys.argv[1])
import ploxen
import test_interrupt as t

signal.signal(signal.SIGINT, signal.default_int_handler)

args = t.moderate_call()
got = []
done = threading.Event()
def work():
    got.append(ploxen.hb_func_grad(*args))
    done.set()
worker = threading.Thread(target=work)
worker.start()
sys.stdout.write("go\n")
sys.stdout.flush()
try:
    while not done.is_set():
        time.sleep(0.01)
    sys.stdout.write("not interrupted\n")
except KeyboardInterrupt:
    sys.stdout.write("main thread interrupted, worker %s\n"
                     % ("done" if done.is_set() else "running"))
worker.join()
e, de = ploxen.hb_func_grad(*args)
sys.stdout.write("same result: %s\n" % (got[0][0] == e and (got[0][1] == de).all()))
"""


def moderate_call():
    """An hb gradient of a second or so on one thread (the sanitizer's build
    is some 15 times slower)."""
    rng = np.random.RandomState(8)
    n = 30000 if not SANITIZED else 8000
    return [rng.uniform(0.0, 70.0, size=(n, 3)), rng.uniform(-0.5, 0.5, n),
            np.array([0], np.int32), np.array([1], np.int32), np.array([1.0]),
            np.array([-1], np.int32), np.zeros((1, 3)), 1.0, 2.0]


def test_a_call_on_another_thread_is_not_disturbed():
    env = dict(os.environ, PLOXEN_NUM_THREADS="1")
    env.pop("PLOXEN_KERNEL", None)
    proc = subprocess.Popen([sys.executable, "-c", THREAD_CHILD, json.dumps(sys.path + [HERE])],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    assert proc.stdout.readline() == b"go\n"
    time.sleep(0.1)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate()
    assert (out.decode("ascii"), err) == (
        "main thread interrupted, worker running\nsame result: True\n", b"")


LEAK_CHILD = r"""
import gc, json, os, signal, sys, threading
sys.path[:0] = json.loads(sys.argv[1])
import numpy as np
import ploxen
import test_interrupt as t

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096

signal.signal(signal.SIGINT, signal.default_int_handler)
args = t.moderate_call()
gc.disable()
def interrupted_calls(count):
    stopped = 0
    for _ in range(count):
        threading.Timer(0.02, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            ploxen.hb_func_grad(*args)
        except KeyboardInterrupt:
            stopped += 1
    return stopped
interrupted_calls(3)
def counts():
    return [sys.getrefcount(a) for a in args]
refs = counts()
before = resident()
stopped = interrupted_calls(20)
grown = resident() - before
print(json.dumps([stopped, [c - r for c, r in zip(counts(), refs)], grown]))
"""


def test_interrupted_calls_leak_nothing():
    # Each call's gradient alone is 0.7 MB, its working copies twice that.
    env = dict(os.environ, PLOXEN_NUM_THREADS="2")
    env.pop("PLOXEN_KERNEL", None)
    proc = subprocess.Popen([sys.executable, "-c", LEAK_CHILD, json.dumps(sys.path + [HERE])],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out, err = proc.communicate()
    assert err == b"", err
    stopped, refs, grown = json.loads(out.decode("ascii"))
    assert stopped == 20 and refs == [0] * len(refs)
    if not SANITIZED:  # the sanitizer's quarantine of freed blocks grows
        assert grown < 4 * 1024 * 1024, grown
