"""The type stubs say what the module does: every routine, its argument names
in order with the optional ones defaulted, and what a call returns."""
from __future__ import absolute_import, division, print_function

import os
import sys

import numpy as np
import pytest

if sys.version_info[0] < 3:
    pytest.skip("stubs are read by Python 3 tools", allow_module_level=True)

import ast  # noqa: E402

import ploxen  # noqa: E402
from conftest import kinds, signature, valid_args  # noqa: E402
from contract import ROUTINES  # noqa: E402

STUBS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "stubs",
                     "ploxen-stubs", "__init__.pyi")


def stub_functions():
    with open(STUBS) as f:
        tree = ast.parse(f.read())
    return dict((node.name, node) for node in tree.body if isinstance(node, ast.FunctionDef))


FUNCTIONS = stub_functions()
ARGUMENT_TYPES = {"array": "ArrayLike", "float": "SupportsFloat", "int": "SupportsInt"}
RESULT_TYPES = {
    float: "float", int: "int",
    np.dtype(np.float64): "NDArray[np.float64]", np.dtype(np.int32): "NDArray[np.int32]",
}


def text(node):
    """Source text of an annotation (ast.unparse needs Python 3.9)."""
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Attribute):
        return text(node.value) + "." + node.attr
    if isinstance(node, ast.Subscript):
        inner = node.slice.value if isinstance(node.slice, ast.Index) else node.slice
        items = inner.elts if isinstance(inner, ast.Tuple) else [inner]
        return "%s[%s]" % (text(node.value), ", ".join(text(i) for i in items))
    raise AssertionError(ast.dump(node))


def test_stubs_name_exactly_the_routines():
    assert sorted(FUNCTIONS) == sorted(ROUTINES)
    assert not hasattr(ploxen, "error")


@pytest.mark.parametrize("name", ROUTINES)
def test_stub_arguments_and_result_match_a_call(name):
    node = FUNCTIONS[name]
    required, optional = signature(name)
    args = node.args.args
    assert [a.arg for a in args] == required + optional
    # Defaults exactly on the optional (dimension) arguments.
    assert len(node.args.defaults) == len(optional)
    kind = kinds(name)
    for a in args:
        want = ARGUMENT_TYPES[kind[a.arg]] if a.arg in kind else "SupportsInt"
        assert text(a.annotation) == want, a.arg
    result = getattr(ploxen, name)(*valid_args(name))
    items = result if isinstance(result, tuple) else (result,)
    seen = [RESULT_TYPES[i.dtype if isinstance(i, np.ndarray) else type(i)] for i in items]
    declared = text(node.returns)
    assert declared == (seen[0] if len(seen) == 1 else "Tuple[%s]" % ", ".join(seen))
