#!/usr/bin/env bash
# Installs the module and the depiction tool into .venv/py3, as a user does
# (pip install . and pip install ./depict), so that .venv/py3/bin/ploxen-depict
# runs.  The venv must already hold what building needs (NumPy, setuptools,
# wheel: tools/requirements-demo.txt); nothing is fetched.
set -eu
cd "$(dirname "$0")/.."
. tools/env.sh

mkdir -p "$BUILD"
# pip builds the tool in its folder: what an earlier build left there (a
# module since removed) must not end up in the wheel
rm -rf depict/build
PLOXEN_WERROR=1 .venv/py3/bin/python -m pip install -q --no-deps --no-build-isolation . ./depict \
    >"$BUILD/install.py3.log" 2>&1 || { cat "$BUILD/install.py3.log"; exit 1; }
