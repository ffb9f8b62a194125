"""What a user meets around the module: the distribution's version, and a
build from source without NumPy."""
from __future__ import absolute_import, division, print_function

import glob
import re
import os
import subprocess
import sys

import pytest

import ploxen

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))


def test_the_installed_distribution_says_its_version():
    folder = os.path.dirname(os.path.abspath(ploxen.__file__))
    infos = glob.glob(os.path.join(folder, "ploxen-*.dist-info"))
    if not infos:
        pytest.skip("ploxen runs from a build folder here, not from an installed distribution")
    version = os.path.basename(infos[0])[len("ploxen-"):-len(".dist-info")]
    try:
        from importlib.metadata import version as distribution_version
    except ImportError:  # Python before 3.8
        import pkg_resources

        def distribution_version(name):
            return pkg_resources.get_distribution(name).version
    assert distribution_version("ploxen") == version
    # The module's own version string stays the historical one.
    assert ploxen.__version__ == "$Revision: $"


def test_a_build_without_numpy_says_what_to_do_in_one_line(tmpdir):
    # What pip 9 runs first, in a Python whose NumPy cannot be imported.
    pytest.importorskip("setuptools")
    fake = tmpdir.mkdir("no-numpy")
    fake.join("numpy.py").write("raise ImportError('No module named numpy')\n")
    # Ahead of the folders where the caller's own packages (setuptools) are.
    path = os.pathsep.join([str(fake)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    env = dict(os.environ, PYTHONPATH=path, PYTHONDONTWRITEBYTECODE="1")
    proc = subprocess.Popen(
        [sys.executable, "setup.py", "-q", "egg_info", "--egg-base", str(tmpdir)], cwd=ROOT, env=env,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.communicate()[0].decode("utf-8", "replace")
    assert proc.returncode == 1, out
    assert "Traceback" not in out
    last = [line for line in out.splitlines() if line.strip()][-1]
    assert last.startswith("ploxen: building needs NumPy"), out
    assert "pip install numpy" in last and "--upgrade pip" in last


LOADED_BY_IMPORT = r"""
def libraries():
    with open("/proc/self/maps") as f:
        return set(line.split()[-1] for line in f if ".so" in line)
import numpy
before = libraries()
import ploxen
print("\n".join(sorted(libraries() - before)))
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/maps"), reason="reads the process's mappings")
def test_import_loads_no_cxx_runtime():
    # The C++ runtime is linked into the module: an interpreter whose NumPy
    # is not C++ (2.7 with NumPy 1.x) need not load one to import it.  The
    # sanitizer build links it dynamically, as the sanitizers want.
    from sanitizer import SANITIZED
    if SANITIZED:
        pytest.skip("the instrumented build loads the C++ runtime of its sanitizers")
    out = subprocess.check_output([sys.executable, "-c", LOADED_BY_IMPORT]).decode()
    loaded = [os.path.basename(p) for p in out.split()]
    assert any(name.startswith("ploxen") for name in loaded), loaded
    assert not [name for name in loaded if re.match(r"lib(std)?c\+\+", name)], loaded
