"""Build of the ploxen extension module for Python 2.7 and Python 3.

One extension, compiled from the binding (the module frame) and the compute
layer.  IEEE double arithmetic in the written order: the flags it depends on
(no fast-math, no contraction into FMA, the baseline instruction set) come from
compile-flags.txt, which CMakeLists.txt reads too.

The module is compiled against the NumPy of the interpreter that runs the
build (pip's build environment, or with --no-build-isolation your own).  A
build against NumPy 2 targets the oldest NumPy 1.x C API that Python 3.9 has
wheels for, so it also runs on NumPy 1.x; a build against NumPy 1.x runs on
that NumPy 1.x and later 1.x only.  install_requires says which.
"""
from __future__ import absolute_import, division, print_function

import glob
import os
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

# The oldest NumPy with a Linux x86_64 wheel for each Python; the build
# requirements in pyproject.toml name the same versions up to 3.8.
OLDEST_NUMPY = {
    (2, 7): "1.9.3",
    (3, 6): "1.11.3",
    (3, 7): "1.14.5",
    (3, 8): "1.17.3",
    (3, 9): "1.19.3",
    (3, 10): "1.21.2",
    (3, 11): "1.23.2",
    (3, 12): "1.26.0",
    (3, 13): "2.1.0",
}
# The C API that a build against NumPy 2 targets: NumPy 1.19's, the oldest of
# the Pythons that NumPy 2 supports (3.9).
TARGET_API = "NPY_1_19_API_VERSION"
TARGET_NUMPY = "1.19.3"


# What a build without NumPy says, in one line, instead of a traceback.
MISSING_NUMPY = (
    "ploxen: building needs NumPy, which this Python lacks: install NumPy first "
    "(python -m pip install numpy), or upgrade pip (python -m pip install --upgrade pip) "
    "so that it installs the build requirements itself")


def version_tuple(text):
    out = []
    for part in text.split(".")[:3]:
        digits = "".join(c for c in part if c.isdigit()) or "0"
        out.append(int(digits))
    return tuple(out)


def build_numpy():
    """The NumPy this build compiles against, or None where none is
    importable (e.g. while pip only asks for the build requirements)."""
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def numpy_requirement(numpy):
    """The NumPy versions the built module runs on."""
    oldest = OLDEST_NUMPY.get(sys.version_info[:2], "1.9.3")
    if numpy is None:
        return "numpy>=" + oldest
    built = version_tuple(numpy.__version__)
    if built[0] >= 2:
        floor = max(version_tuple(oldest), version_tuple(TARGET_NUMPY))
        return "numpy>=" + ".".join(str(p) for p in floor)
    # NumPy 1.x headers target their own C API, and NumPy 2 refuses the 1.x ABI.
    return "numpy>=%s,<2" % ".".join(str(p) for p in built)


def compile_flags(path):
    """The settings of compile-flags.txt, as a dict of name to value."""
    out = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, _, value = line.partition(":")
                out[name.strip()] = value.strip()
    return out


def headers(*folders):
    """Our own headers, so that a change to one rebuilds the module."""
    out = []
    for folder in folders:
        for root, _, files in os.walk(folder):
            out += [os.path.join(root, f) for f in files if f.endswith(".h")]
    return sorted(out)


def sources(folder):
    """Every .cpp under the folder, subfolders included, in a fixed order."""
    out = []
    for root, _, files in os.walk(folder):
        out += [os.path.join(root, f) for f in files if f.endswith(".cpp")]
    return sorted(out)


class BuildExt(build_ext):
    """Adds the NumPy headers late, so that the NumPy of the interpreter that
    runs the build (or of pip's build environment) is the one used, and
    rebuilds whenever that NumPy differs from the one of the last build."""

    def build_extensions(self):
        # Python 2's own C flags include one that C++ compilers warn about.
        compiler_so = getattr(self.compiler, "compiler_so", None)
        if compiler_so and "-Wstrict-prototypes" in compiler_so:
            compiler_so.remove("-Wstrict-prototypes")
        stamp = os.path.join(self.build_temp, "numpy-headers.txt")
        previous = open(stamp).read() if os.path.exists(stamp) else None
        if previous != self.numpy_identity:
            # The headers' times say nothing when another NumPy is installed
            # (wheels keep their files' old times): compare what NumPy it is.
            self.force = True
        build_ext.build_extensions(self)
        if not os.path.isdir(self.build_temp):
            os.makedirs(self.build_temp)
        with open(stamp, "w") as f:
            f.write(self.numpy_identity)

    def finalize_options(self):
        build_ext.finalize_options(self)
        numpy = build_numpy()
        if numpy is None:
            # An old pip (pip 9 on Python 3.6) or --no-build-isolation runs
            # this without the build requirements of pyproject.toml.
            sys.exit(MISSING_NUMPY)

        include = numpy.get_include()
        self.numpy_identity = "%s %s\n" % (numpy.__version__, include)
        numpy_headers = sorted(glob.glob(os.path.join(include, "numpy", "*.h")))
        macros = [("PLOXEN_NUMPY_BUILD_VERSION", '"%s"' % numpy.__version__)]
        if version_tuple(numpy.__version__)[0] >= 2:
            macros.append(("NPY_TARGET_VERSION", TARGET_API))
        for ext in self.extensions:
            # -isystem keeps the warnings of Python's and NumPy's own headers
            # out of our -Werror builds.
            ext.extra_compile_args = [
                "-isystem", include,
                "-isystem", sysconfig.get_paths()["include"],
            ] + ext.extra_compile_args
            ext.define_macros = list(ext.define_macros or []) + macros
            ext.depends = list(ext.depends or []) + numpy_headers


def check_wheel_command():
    """A wheel built with --no-build-isolation by a setuptools without its own
    bdist_wheel needs the wheel package: say so, not "invalid command"."""
    if "bdist_wheel" not in sys.argv:
        return
    for module in ("setuptools.command.bdist_wheel", "wheel.bdist_wheel"):
        try:
            __import__(module)
            return
        except ImportError:
            pass
    sys.exit("ploxen: building a wheel with this setuptools needs the wheel package: "
             "python -m pip install wheel (or leave out --no-build-isolation)")


here = os.path.dirname(os.path.abspath(__file__))
os.chdir(here)
check_wheel_command()
flags = compile_flags(os.path.join(here, "compile-flags.txt"))
cflags = (["-std=c++17", "-O2"] + flags["exact"].split() + flags["baseline"].split()
          + ["-Wall", "-Wextra", "-pthread", "-fvisibility=hidden"])
if os.environ.get("PLOXEN_WERROR") == "1":
    cflags.append("-Werror")
sanitize = os.environ.get("PLOXEN_SANITIZE")
# References to what the module defines itself (C++ template code, type
# information) bind inside it, without a lookup by name when it is loaded.
ldflags = ["-pthread", "-Wl,-Bsymbolic"]
if sanitize:
    cflags += ["-fsanitize=" + sanitize, "-fno-omit-frame-pointer", "-fno-sanitize-recover=all",
               "-g"]
    ldflags = ["-pthread", "-fsanitize=" + sanitize]
else:
    # Installed modules carry no debug information, whatever the
    # interpreter's own flags say (they come first, so -g0 wins).
    cflags.append("-g0")
    ldflags.append("-Wl,--strip-debug")
    # The C++ runtime linked in, and kept out of the module's exports: the
    # import loads no libstdc++ (which an interpreter that is not C++ itself,
    # Python 2.7 with NumPy 1.x, would otherwise load first), and the module
    # needs no libstdc++ newer than the system's.
    ldflags += ["-static-libstdc++", "-static-libgcc", "-Wl,--exclude-libs,ALL"]
    # Only what the module uses, of its own code and of the runtime: the
    # runtime's archives are built a section per function, and what no kept
    # code refers to leaves with the symbols it alone would have bound at
    # import (the runtime's random device, transactional memory hooks, thread
    # keys).
    cflags += ["-ffunction-sections", "-fdata-sections"]
    ldflags.append("-Wl,--gc-sections")

setup(
    name="ploxen",
    version="1.0.0",
    description="Numerical routines on atomic coordinates: contacts, comparison, picking, "
    "flattening and hb energies with gradients",
    long_description=open(os.path.join(here, "README.md")).read()
    if os.path.exists(os.path.join(here, "README.md"))
    else "",
    long_description_content_type="text/markdown",
    license="MIT",
    ext_modules=[
        Extension(
            "ploxen",
            sources=sources("binding") + sources("compute"),
            include_dirs=["binding", "compute"],
            depends=headers("binding", "compute") + ["compile-flags.txt"],
            language="c++",
            extra_compile_args=cflags,
            extra_link_args=ldflags,
        )
    ],
    packages=["ploxen-stubs"],
    package_dir={"ploxen-stubs": "stubs/ploxen-stubs"},
    package_data={"ploxen-stubs": ["__init__.pyi"]},
    cmdclass={"build_ext": BuildExt},
    install_requires=[numpy_requirement(build_numpy())],
    python_requires=">=2.7,!=3.0.*,!=3.1.*,!=3.2.*,!=3.3.*,!=3.4.*,!=3.5.*",
    zip_safe=False,
)
