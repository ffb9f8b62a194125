"""The README's examples run as written."""
from __future__ import absolute_import, division, print_function

import __future__
import doctest
import io
import os
import re

import pytest

README = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "README.md")


def python_blocks():
    with io.open(README, encoding="utf-8") as f:
        text = f.read()
    return [b for b in re.findall(r"```python\n(.*?)```", text, re.S) if ">>>" in b]


def test_readme_has_examples_of_every_routine():
    import ploxen
    text = "".join(python_blocks())
    for name in [k for k in vars(ploxen) if not k.startswith("_")]:
        assert "ploxen.%s(" % name in text, name


def test_readme_examples_run():
    parser = doctest.DocTestParser()
    # doctest compiles every example with the __future__ features it finds here.
    globs = {"print_function": __future__.print_function}
    test = parser.get_doctest("\n".join(python_blocks()), globs, "README", README, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    out = []
    runner.run(test, out=out.append)
    if runner.failures:
        pytest.fail("".join(out))
