"""mypy checks the examples of the README and of docs/ against the stubs of an installed ploxen,
and refuses calls that the stubs rule out (so the stubs are the ones read,
not an untyped module).

    python tools/typecheck_readme.py PYTHON

PYTHON is the interpreter of the environment where ploxen is installed; mypy
reads that environment's packages (ploxen-stubs, NumPy's own types).
"""
from __future__ import absolute_import, division, print_function

import doctest
import glob
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, os.pardir)
PAGES = [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))

# Each line is a mistake that mypy must report, with a word of its message.
WRONG = [
    ("ploxen.chisq_cc(cc, cc, natm='2')", "natm"),
    ("ploxen.dist_cc(cc, cc, 0.1)", "rmax"),
    ("ploxen.error", "error"),
    ("s: str = ploxen.chisq_cc(cc, cc)", "float"),
    ("e, de = ploxen.hb_func_grad(cc, q, i, i, r, i, cc, 1.0, 1.0); de.no_such", "no_such"),
    ("n: str = ploxen.find_contact_atoms1(cc, q, 1.0)[0]", "int"),
]


def page_source(path):
    with io.open(path, encoding="utf-8") as f:
        text = f.read()
    blocks = [b for b in re.findall(r"```python\n(.*?)```", text, re.S) if ">>>" in b]
    parser = doctest.DocTestParser()
    return "".join(ex.source for block in blocks for ex in parser.get_examples(block))


def mypy(python, source, folder, name):
    path = os.path.join(folder, name + ".py")
    with io.open(path, "w", encoding="utf-8") as f:
        f.write(source)
    proc = subprocess.Popen(
        [sys.executable, "-m", "mypy", "--python-executable", python, "--no-error-summary",
         "--cache-dir", os.path.join(folder, "cache"), "--strict-optional", path],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.communicate()[0].decode()
    return proc.returncode, out


def main():
    folder = tempfile.mkdtemp(prefix="ploxen-mypy-")
    try:
        return check(sys.argv[1], folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def check(python, folder):
    for n, path in enumerate(PAGES):
        source = page_source(path)
        if not source:
            continue
        code, out = mypy(python, source, folder, "page_%d" % n)
        if code != 0:
            print("mypy finds fault with the examples of %s:\n%s" % (os.path.basename(path), out))
            return 1
    failed = 0
    header = ("import numpy as np\nimport ploxen\ncc = np.zeros((2, 3))\nq = np.zeros(2)\n"
              "i = np.zeros(1, np.int32)\nr = np.zeros(1)\n")
    for n, (line, word) in enumerate(WRONG):
        code, out = mypy(python, header + line + "\n", folder, "wrong_%d" % n)
        if code == 0 or word not in out:
            print("mypy let through: %s\n%s" % (line, out))
            failed = 1
    if not failed:
        print("mypy: the examples of the README and docs/ check against the installed stubs; "
              "%d wrong calls refused" % len(WRONG))
    return failed


if __name__ == "__main__":
    sys.exit(main())
