"""Response to Ctrl-C: for each long routine, on one thread and on all, the
time from a SIGINT sent by another process to the KeyboardInterrupt in the
caller, median and worst of `--repeat` calls (default 20).  The calls and the
child that makes them are those of tests/python/test_interrupt.py: a call of a
second or more, interrupted 0.15 s in.

    PYTHONPATH=build/lib.py3 .venv/py3/bin/python bench/interrupt.py [--repeat N]
"""
from __future__ import absolute_import, division, print_function

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "python"))
import test_interrupt as t  # noqa: E402


def main():
    repeat = 20
    if "--repeat" in sys.argv:
        repeat = int(sys.argv[sys.argv.index("--repeat") + 1])
    print("| routine | threads | median ms | worst ms |")
    print("|---|---|---:|---:|")
    for threads, label in ((1, "1"), (None, "T")):
        results, stray, err, code = t.interrupt_each(
            [name for name in t.LONG for _ in range(repeat)], threads)
        if stray or err or code != 0:
            sys.exit("the child failed: %r %r %r" % (stray, err, code))
        for name in t.LONG:
            times = [r[2] for r in results if r[0] == name]
            if any(r[1] != "KeyboardInterrupt" for r in results if r[0] == name):
                sys.exit("%s finished before the signal" % name)
            print("| `%s` | %s | %.2f | %.2f |" % (name, label, 1e3 * np.median(times),
                                                 1e3 * max(times)))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
