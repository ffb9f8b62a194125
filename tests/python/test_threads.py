"""Threads: concurrent calls from many Python threads give exactly the
results of sequential calls; the interpreter lock is released while a call
computes, so other Python threads run meanwhile; and a process forked after
threaded calls can call the routines, threaded ones included."""
from __future__ import absolute_import, division, print_function

import os
import random
import sys
import threading
import time

import numpy as np
import pytest

import ploxen
from conftest import valid_args
from contract import ROUTINES


def same(a, b):
    if isinstance(a, tuple):
        return isinstance(b, tuple) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()
    return type(a) is type(b) and (a == b or (a != a and b != b))


def larger_calls():
    """Calls big enough to run on several compute threads and to take a while."""
    rng = np.random.RandomState(7)
    n = 1500
    cc = rng.uniform(0.0, 30.0, (n, 3))
    ibnd = np.arange(n - 1, dtype=np.int32)
    jbnd = ibnd + 1
    rbnd = np.full(n - 1, 1.5)
    ifix = np.array([0, 5, -1], np.int32)
    ccfix = rng.uniform(0.0, 30.0, (3, 3))
    q = rng.uniform(-0.5, 0.5, n)
    return [
        ("hb_func_grad", [cc, q, ibnd, jbnd, rbnd, ifix, ccfix, 1.0, 2.0]),
        ("hb_func", [cc, q, ibnd, jbnd, rbnd, ifix, ccfix, 1.0, 2.0]),
        ("flatten_func_grad", [cc, ibnd + 1, jbnd + 1, rbnd, ifix + 1, ccfix, 1.0, 0.5, 0.25, 2.0,
                               3.0]),
        ("find_contact_atoms2", [cc, 0.0, 3.0, 0]),
        ("find_contact_atoms1", [cc, np.full(n, 0.8), 1.0]),
        ("find_contact_atoms0", [cc[:700], cc[700:], 0.5, 2.5, 1]),
        ("find_contact_atoms", [cc[:700], cc[700:], 0.5, 2.5]),
        ("find_contact_atoms3", [15.0, 15.0, 15.0, cc, 1.0, 9.0, 0]),
    ]


CALLS = [(name, valid_args(name)) for name in ROUTINES] + larger_calls()


def run_in_threads(threads, rounds, expected):
    """Every thread makes every call `rounds` times in its own order."""
    problems = []
    start = threading.Event()

    def worker(seed):
        order = list(range(len(CALLS))) * rounds
        random.Random(seed).shuffle(order)
        start.wait()
        try:
            for k in order:
                name, args = CALLS[k]
                if not same(getattr(ploxen, name)(*args), expected[k]):
                    problems.append((seed, name))
        except Exception as exc:  # reported below, with the thread's seed
            problems.append((seed, repr(exc)))

    pool = [threading.Thread(target=worker, args=(seed,)) for seed in range(threads)]
    for t in pool:
        t.start()
    start.set()
    for t in pool:
        t.join()
    return problems


@pytest.fixture(scope="module")
def expected():
    return [getattr(ploxen, name)(*args) for name, args in CALLS]


def test_concurrent_calls_give_the_sequential_results(expected, capfd):
    assert run_in_threads(8, 3, expected) == []
    capfd.readouterr()


def test_concurrent_calls_with_many_compute_threads(monkeypatch, expected, capfd):
    # Each call also starts its own compute threads: 6 x 4 at once.
    monkeypatch.setenv("PLOXEN_NUM_THREADS", "4")
    assert run_in_threads(6, 2, expected) == []
    capfd.readouterr()


def count_while(work):
    """Runs work() while another Python thread counts; returns (counts during
    the work, seconds it took, counts per second of the thread alone)."""
    count = [0]
    stop = [False]

    def counter():
        while not stop[0]:
            count[0] += 1

    t = threading.Thread(target=counter)
    t.start()
    try:
        time.sleep(0.05)
        c0, t0 = count[0], time.time()
        time.sleep(0.2)
        rate = (count[0] - c0) / (time.time() - t0)
        c0, t0 = count[0], time.time()
        work()
        took = time.time() - t0
        during = count[0] - c0
    finally:
        stop[0] = True
        t.join()
    return during, took, rate


def test_another_thread_runs_while_a_call_computes(monkeypatch):
    # The plain loop over 2.25e8 pairs of two sets far apart: a long call
    # that finds nothing and needs no memory for its (untouched) lists.
    monkeypatch.setenv("PLOXEN_KERNEL", "reference")
    monkeypatch.setenv("PLOXEN_NUM_THREADS", "1")
    rng = np.random.RandomState(3)
    a = np.asfortranarray(rng.uniform(0.0, 50.0, (15000, 3)))
    b = np.asfortranarray(rng.uniform(0.0, 50.0, (15000, 3)) + 1000.0)
    result = []
    during, took, rate = count_while(
        lambda: result.append(ploxen.find_contact_atoms0(a, b, 0.0, 4.0, 0)[0]))
    assert result == [0]
    assert took > 0.1, "the call was too short to tell (%.3f s)" % took
    # Holding the lock, the counter would stand still but for a switch
    # interval or two around the call.
    assert during > 0.3 * rate * took, (during, took, rate)


def test_fork_after_threaded_calls(expected, monkeypatch, capfd):
    assert run_in_threads(4, 1, expected) == []
    monkeypatch.setenv("PLOXEN_NUM_THREADS", "4")
    k = [name for name, _ in CALLS].index("hb_func_grad", len(ROUTINES))
    name, args = CALLS[k]
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            # A threaded compute call in the child, then one from a Python
            # thread of the child.
            ok = same(getattr(ploxen, name)(*args), expected[k])
            box = []
            t = threading.Thread(target=lambda: box.append(getattr(ploxen, name)(*args)))
            t.start()
            t.join()
            ok = ok and len(box) == 1 and same(box[0], expected[k])
            status = 0 if ok else 3
        finally:
            os._exit(status)
    deadline = time.time() + 120
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.time() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            pytest.fail("the forked child hung")
        time.sleep(0.05)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
    capfd.readouterr()


def test_overflow_lines_from_many_threads_stay_whole(capfd):
    # 40 atoms within one unit: 780 pairs for lists of 400, so every call
    # writes lines on standard output, from eight threads at once.
    cc = np.random.RandomState(5).uniform(0.0, 0.5, (40, 3))
    rad = np.full(40, 1.0)
    capfd.readouterr()
    n1 = ploxen.find_contact_atoms1(cc, rad, 1.0)[0]
    n2 = ploxen.find_contact_atoms2(cc, 0.0, 2.0, 1)[0]
    lines1, lines2 = n1 - 400, n2 - 400
    assert lines1 > 0 and lines2 > 0
    capfd.readouterr()
    counts = []

    def worker():
        for _ in range(10):
            counts.append((ploxen.find_contact_atoms1(cc, rad, 1.0)[0],
                           ploxen.find_contact_atoms2(cc, 0.0, 2.0, 1)[0]))

    pool = [threading.Thread(target=worker) for _ in range(8)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    assert counts == [(n1, n2)] * 80
    out = capfd.readouterr().out.splitlines()
    text1 = " Program error(find_contact_atoms):    insufficient dimension"
    text2 = " napir exceeded maxpair!"
    assert sorted(set(out)) == sorted([text1, text2])
    assert out.count(text1) == 80 * lines1 and out.count(text2) == 80 * lines2


def threads_during(call, samples=30):
    """The most threads the process had while `call` ran (again until the
    sampler, which runs while the calls release the lock, looked often)."""
    seen = [0, 0]  # samples, most threads
    stop = [False]

    def sample():
        while not stop[0]:
            seen[0] += 1
            seen[1] = max(seen[1], len(os.listdir("/proc/self/task")))
            time.sleep(0.0002)

    t = threading.Thread(target=sample)
    t.start()
    try:
        for _ in range(50):
            before = seen[0]
            call()
            if seen[0] - before >= samples:
                break
    finally:
        stop[0] = True
        t.join()
    return seen[1]


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc/self/task")
def test_thread_setting_follows_every_change_of_the_environment(monkeypatch):
    # Changed in place, removed, added back: each call reads what is set now.
    monkeypatch.delenv("PLOXEN_KERNEL", raising=False)
    cc = np.random.RandomState(4).uniform(0.0, 60.0, (60000, 3))

    def call():
        ploxen.find_contact_atoms2(cc, 0.0, 1.0, 0)

    counts = []
    for value in ["1", "4", "1", None, "1", "3"]:
        if value is None:
            monkeypatch.delenv("PLOXEN_NUM_THREADS")
            call()
            continue
        monkeypatch.setenv("PLOXEN_NUM_THREADS", value)
        # counted afresh each time, and the sampler with them: a thread
        # that an earlier test left winding down may end meanwhile
        base = len(os.listdir("/proc/self/task")) + 1
        counts.append(threads_during(call) - base)
    assert counts[0] <= 0 and counts[2] <= 0 and counts[3] <= 0, counts
    assert counts[1] >= 1 and counts[4] >= 1, counts
