"""When releasing the interpreter lock around a compute call pays.

Two builds of ploxen are compared: one that always releases the lock and one
that never does (tools/bench.sh makes both).  For calls of growing work, each
is timed alone and then while another Python thread runs pure-Python work:
the caller's time per call and the other thread's progress (as a share of
its progress when alone).  Releasing costs the caller the time to get the
lock back, up to a switch interval when the other thread holds it; it gains
the other thread the compute time.

Usage: lock_release.py ALWAYS_DIR NEVER_DIR   (one core each: taskset -c 0,1)
"""
from __future__ import absolute_import, division, print_function

import json
import subprocess
import sys

CHILD = r"""
import json, sys, threading, time
sys.path.insert(0, sys.argv[1])
import numpy as np
import ploxen
name, n = json.loads(sys.argv[2])
rng = np.random.RandomState(0)
cc = np.asfortranarray(rng.uniform(0.0, 30.0, (n, 3)))
if name == "chisq_cc":
    args = (cc, cc + 0.1)
else:
    i = np.arange(1, n, dtype=np.int32)
    args = (cc, i, i + 1, np.full(n - 1, 1.5), np.array([1, 0], np.int32), np.zeros((2, 3)),
            1.0, 0.5, 0.25, 2.0, 3.0)
fn = getattr(ploxen, name)

def per_call(seconds):
    calls, t0 = 0, time.time()
    while time.time() - t0 < seconds:
        for _ in range(10):
            fn(*args)
        calls += 10
    return (time.time() - t0) / calls * 1e6

count = [0]
stop = []
def other():
    while not stop:
        count[0] += 1

alone = per_call(0.2)
t = threading.Thread(target=other)
t.start()
time.sleep(0.05)
c0, t0 = count[0], time.time()
time.sleep(0.2)
rate_alone = (count[0] - c0) / (time.time() - t0)
c0, t0 = count[0], time.time()
contended = per_call(0.3)
share = (count[0] - c0) / (time.time() - t0) / rate_alone
stop.append(1)
t.join()
print(json.dumps([alone, contended, share]))
"""

CASES = [("chisq_cc", 1), ("chisq_cc", 4096), ("chisq_cc", 32768), ("chisq_cc", 262144),
         ("flatten_func_grad", 36), ("flatten_func_grad", 91), ("flatten_func_grad", 182),
         ("flatten_func_grad", 512)]


def measure(path, case):
    out = subprocess.check_output([sys.executable, "-c", CHILD, path, json.dumps(case)])
    return json.loads(out.decode().split("\n")[-2])


def main():
    always, never = sys.argv[1], sys.argv[2]
    print("%-24s %8s | %9s %9s | %11s %11s | %7s %7s" % (
        "call", "work", "alone us", "", "with a busy", "thread us", "its", "share"))
    print("%-24s %8s | %9s %9s | %11s %11s | %7s %7s" % (
        "", "", "keep", "release", "keep", "release", "keep", "release"))
    for name, n in CASES:
        work = n * n if name.startswith("flatten") else n
        k = measure(never, (name, n))
        r = measure(always, (name, n))
        print("%-24s %8d | %9.2f %9.2f | %11.1f %11.1f | %7.2f %7.2f" % (
            "%s natm %d" % (name, n), work, k[0], r[0], k[1], r[1], k[2], r[2]))


if __name__ == "__main__":
    main()
