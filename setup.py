"""Build of the ploxen extension module for Python 2.7 and Python 3.

One extension, compiled from the binding (the module frame) and the compute
layer.  IEEE double arithmetic in the written order: no fast-math, and no
contraction of multiply and add into FMA.
"""
from __future__ import absolute_import, division, print_function

import glob
import os
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext


class BuildExt(build_ext):
    """Adds the NumPy headers late, so that the NumPy of the interpreter that
    runs the build (or of pip's build environment) is the one used."""

    def build_extensions(self):
        # Python 2's own C flags include one that C++ compilers warn about.
        compiler_so = getattr(self.compiler, "compiler_so", None)
        if compiler_so and "-Wstrict-prototypes" in compiler_so:
            compiler_so.remove("-Wstrict-prototypes")
        build_ext.build_extensions(self)

    def finalize_options(self):
        build_ext.finalize_options(self)
        import numpy

        for ext in self.extensions:
            # -isystem keeps the warnings of Python's and NumPy's own headers
            # out of our -Werror builds.
            ext.extra_compile_args = [
                "-isystem", numpy.get_include(),
                "-isystem", sysconfig.get_paths()["include"],
            ] + ext.extra_compile_args


here = os.path.dirname(os.path.abspath(__file__))
# compute/ has subsystem folders; glob's recursive form is not in Python 2.7.
sources = sorted(glob.glob(os.path.join("binding", "*.cpp"))) + sorted(
    os.path.join(d, f) for d, _, fs in os.walk("compute") for f in fs if f.endswith(".cpp")
)
cflags = ["-std=c++17", "-O2", "-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra",
          "-pthread", "-fvisibility=hidden"]
if os.environ.get("PLOXEN_WERROR") == "1":
    cflags.append("-Werror")
sanitize = os.environ.get("PLOXEN_SANITIZE")
ldflags = ["-pthread"]
if sanitize:
    cflags += ["-fsanitize=" + sanitize, "-fno-omit-frame-pointer", "-fno-sanitize-recover=all"]
    ldflags += ["-fsanitize=" + sanitize]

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
            sources=sources,
            include_dirs=["binding", "compute"],
            language="c++",
            extra_compile_args=cflags,
            extra_link_args=ldflags,
        )
    ],
    cmdclass={"build_ext": BuildExt},
    install_requires=["numpy"],
    python_requires=">=2.7",
    zip_safe=False,
)
