"""What a caller sees of the module itself and of its routine objects."""
from __future__ import absolute_import, division, print_function

import os
import re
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


def _import_with_fake_numpy(tmpdir, module_source, layout):
    """Imports ploxen in a child whose numpy is a stand-in: its C-API module
    where NumPy 2 keeps it (numpy._core) or where NumPy 1.x does (numpy.core)."""
    pkg = tmpdir.mkdir("numpy")
    pkg.join("__init__.py").write("__version__ = '9.9.9'\n")
    if layout == 2:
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


# NumPy 2 keeps its C API in numpy._core, NumPy 1.x (and Python 2's) in numpy.core.
LAYOUTS = [1, 2] if PY3 else [1]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("source,printed", [
    ("raise ImportError('no numpy here')\n", "ImportError: numpy.core.multiarray failed to import"),
    ("x = 1\n", "AttributeError: _ARRAY_API not found"),
    ("_ARRAY_API = 1\n",
     "RuntimeError: _ARRAY_API is not %s object" % ("PyCapsule" if PY3 else "PyCObject")),
])
def test_numpy_c_api_import_failures(tmpdir, source, printed, layout):
    out, err = _import_with_fake_numpy(tmpdir, source, layout)
    assert printed in err
    # The program's exception names the cause too (once, when it is the same).
    cause = printed.split(": ", 1)[1]
    caught = "numpy.core.multiarray failed to import"
    if cause != caught:
        caught += ": " + cause
    assert "IMPORTERROR:%s\n" % caught in out


# A C-API table whose version and byte-order functions report what a test
# wants; the module must stop at those checks, before it calls anything else.
FAKE_TABLE = """
import ctypes
ABI, FEATURE, ENDIAN = %r, %r, %r
version = ctypes.CFUNCTYPE(ctypes.c_uint)
_keep = [version(lambda: ABI), ctypes.CFUNCTYPE(ctypes.c_int)(lambda: ENDIAN),
         version(lambda: FEATURE)]
_table = (ctypes.c_void_p * 212)()
for _i, _f in zip((0, 210, 211), _keep):
    _table[_i] = ctypes.cast(_f, ctypes.c_void_p)
try:
    _new = ctypes.pythonapi.PyCapsule_New
    _args = (ctypes.addressof(_table), None, None)
except AttributeError:
    _new = ctypes.pythonapi.PyCObject_FromVoidPtr
    _args = (ctypes.addressof(_table), None)
_new.restype = ctypes.py_object
_new.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * (len(_args) - 1)
_ARRAY_API = _new(*_args)
"""


def _built_numpy():
    """The NumPy version the module under test was compiled against, as its
    refusal message names it."""
    with open(ploxen.__file__, "rb") as f:
        found = re.search(br"ploxen was built for NumPy ([0-9][^ ]*) and", f.read())
    assert found, ploxen.__file__
    return found.group(1).decode()


REBUILD = ("pip install --no-build-isolation --force-reinstall --no-deps --no-cache-dir ploxen, "
           "or . for ploxen in its source folder")


def _refused(what, built, running):
    return ("RuntimeError: module compiled against %s version %x but this version of numpy is "
            "%x (ploxen was built for NumPy %s and must be rebuilt for NumPy 9.9.9: %s)"
            % (what, built, running, _built_numpy(), REBUILD))


@pytest.mark.parametrize("abi,feature,endian,expect", [
    # A later NumPy's ABI, and an ABI older than any NumPy 1.x: refused by every build.
    (0x03000000, 0x20, 1, lambda b2, f: _refused("ABI", 0x02000000 if b2 else 0x01000009,
                                                 0x03000000)),
    (0x01000008, 0x20, 1, lambda b2, f: _refused("ABI", 0x02000000 if b2 else 0x01000009,
                                                 0x01000008)),
    # NumPy 1.x's ABI with a C API older than the build's target.
    (0x01000009, 5, 1, lambda b2, f: _refused("API", f, 5)),
    # NumPy 2's ABI: a build against NumPy 2 goes on (to the byte order, here),
    # one against NumPy 1.x must be rebuilt.
    (0x02000000, 0x20, 0, lambda b2, f: "RuntimeError: FATAL: module compiled as unknown endian"
     if b2 else _refused("ABI", 0x01000009, 0x02000000)),
    (0x01000009, 0x20, 0, lambda b2, f: "RuntimeError: FATAL: module compiled as unknown endian"),
    (0x01000009, 0x20, 2, lambda b2, f: "RuntimeError: FATAL: module compiled as little endian, "
     "but detected different endianness at runtime"),
])
def test_numpy_c_api_version_rules(tmpdir, abi, feature, endian, expect):
    on_numpy2 = int(_built_numpy().split(".")[0]) >= 2
    out, err = _import_with_fake_numpy(tmpdir, FAKE_TABLE % (abi, feature, endian),
                                       2 if PY3 else 1)
    # The build's own C-API feature version depends on its NumPy's headers.
    pattern = re.escape(expect(on_numpy2, 0x7777)).replace("7777", "[0-9a-f]+")
    assert re.search(pattern, err), err
    # The exception a program catches says it all too: which NumPy, and what to run.
    imported = re.escape("IMPORTERROR:numpy.core.multiarray failed to import: ") + \
        pattern.split(":", 1)[1].lstrip("\\ ")
    assert re.search(imported, out), out

