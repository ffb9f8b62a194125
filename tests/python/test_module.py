"""What a caller sees of the module itself and of its routine objects."""
from __future__ import absolute_import, division, print_function

import os
import subprocess
import sys
import textwrap

import pytest

import ploxen
from contract import DOC_LINES, MODULE_DOC_LINES, ROUTINES

PY3 = sys.version_info[0] >= 3


def test_version_and_module_doc():
    assert ploxen.__version__ == "$Revision: $"
    assert ploxen.__doc__ == "\n".join(MODULE_DOC_LINES)
    assert ploxen.__doc__.endswith(")\n.")


def test_dictionary_holds_exactly_the_routines():
    own = set(k for k in vars(ploxen) if not k.startswith("__"))
    assert own == set(ROUTINES)
    assert "__version__" in vars(ploxen) and "__doc__" in vars(ploxen)


def test_error_class_is_not_exported(error_class):
    with pytest.raises(AttributeError):
        ploxen.error
    assert error_class.__name__ == "error"
    assert error_class.__module__ == "ploxen"
    assert error_class.__bases__ == (Exception,)


@pytest.mark.parametrize("name", ROUTINES)
def test_routine_doc_is_built_once_from_its_text(name):
    obj = getattr(ploxen, name)
    doc = obj.__doc__
    assert doc == name + " - " + "\n".join(DOC_LINES[name]) + "\n"
    assert obj.__doc__ is doc
    assert obj.__dict__["__doc__"] is doc


def test_routine_object_type_and_repr():
    obj = ploxen.dist_cc
    assert type(obj).__name__ == "fortran"
    assert repr(obj) == "<fortran object>" and str(obj) == "<fortran object>"
    obj.__name__ = "dist_cc"
    try:
        assert repr(obj) == "<fortran dist_cc>"
    finally:
        del obj.__name__
    assert repr(obj) == "<fortran object>"


def test_cpointer_wraps_the_compute_routine():
    ptr = ploxen.chisq_cc._cpointer
    assert type(ptr).__name__ == ("PyCapsule" if PY3 else "PyCObject")
    assert ploxen.chisq_cc._cpointer is ptr
    assert ploxen.hb_func._cpointer is not ptr


def test_attribute_dictionary_behaviour():
    obj = ploxen.find_contact_atoms3
    with pytest.raises(AttributeError):
        obj.no_such_attribute
    obj.note = 42
    try:
        assert obj.note == 42 and obj.__dict__["note"] == 42
    finally:
        del obj.note
    with pytest.raises(AttributeError) as err:
        del obj.note
    assert str(err.value) == "delete non-existing fortran attribute"
    with pytest.raises(AttributeError) as err:
        obj.find_contact_atoms3 = 1
    assert str(err.value) == "over-writing fortran routine"
    with pytest.raises(AttributeError) as err:
        del obj.find_contact_atoms3
    assert str(err.value) == "over-writing fortran routine"


def test_stored_doc_replaces_the_built_one():
    obj = ploxen.chisq_cc
    saved = obj.__doc__
    obj.__doc__ = "mine"
    try:
        assert obj.__doc__ == "mine"
    finally:
        obj.__dict__["__doc__"] = saved


def _import_with_fake_numpy(tmpdir, module_source):
    """Imports ploxen in a child whose numpy is a stand-in."""
    pkg = tmpdir.mkdir("numpy")
    pkg.join("__init__.py").write("")
    if PY3:
        core = pkg.mkdir("_core")
        core.join("__init__.py").write("")
        core.join("_multiarray_umath.py").write(module_source)
    else:
        core = pkg.mkdir("core")
        core.join("__init__.py").write("")
        core.join("multiarray.py").write(module_source)
    code = textwrap.dedent("""
        import sys
        sys.path.insert(0, %r)
        try:
            import ploxen
        except ImportError as exc:
            print("IMPORTERROR:" + str(exc))
    """ % str(tmpdir))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    out, err = proc.communicate()
    return out.decode(), err.decode()


@pytest.mark.parametrize("source,printed", [
    ("raise ImportError('no numpy here')\n", "ImportError"),
    ("x = 1\n", "AttributeError: _ARRAY_API not found"),
    ("_ARRAY_API = 1\n", "RuntimeError: _ARRAY_API is not " + ("PyCapsule" if PY3 else "PyCObject")),
])
def test_numpy_c_api_import_failures(tmpdir, source, printed):
    out, err = _import_with_fake_numpy(tmpdir, source)
    assert "IMPORTERROR:numpy.core.multiarray failed to import" in out
    assert printed in err
