"""The examples of the README and of the pages in docs/ run as written."""
from __future__ import absolute_import, division, print_function

import __future__
import doctest
import glob
import io
import os
import re

import pytest

ROOT = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir)
README = os.path.join(ROOT, "README.md")
PAGES = [README] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))


def python_blocks(path):
    with io.open(path, encoding="utf-8") as f:
        text = f.read()
    return [b for b in re.findall(r"```python\n(.*?)```", text, re.S) if ">>>" in b]


def test_readme_has_examples_of_every_routine():
    import ploxen
    text = "".join(python_blocks(README))
    for name in [k for k in vars(ploxen) if not k.startswith("_")]:
        assert "ploxen.%s(" % name in text, name


@pytest.mark.parametrize("path", PAGES, ids=[os.path.basename(p) for p in PAGES])
def test_examples_run(path):
    parser = doctest.DocTestParser()
    # doctest compiles every example with the __future__ features it finds here.
    globs = {"print_function": __future__.print_function}
    name = os.path.basename(path)
    test = parser.get_doctest("\n".join(python_blocks(path)), globs, name, path, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    out = []
    runner.run(test, out=out.append)
    if runner.failures:
        pytest.fail("".join(out))


def test_pages_link_to_pages_that_exist():
    for path in PAGES:
        with io.open(path, encoding="utf-8") as f:
            text = f.read()
        for target in re.findall(r"\]\(([^)#]+\.md)(?:#[^)]*)?\)", text):
            assert os.path.exists(os.path.join(os.path.dirname(path), target)), (path, target)
