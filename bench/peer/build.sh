#!/usr/bin/env bash
# Builds the f2py peer of bench/overhead.py for one interpreter: the plain
# Fortran loops of bench/peer/peer.f90, wrapped by that interpreter's NumPy
# f2py (the meson backend on NumPy 2, numpy.distutils on 1.x), gfortran -O3.
# Usage: bench/peer/build.sh TAG PYTHON OUTDIR   (from the project's root)
# Installs gfortran (apt) and, for the meson backend, meson and ninja (pip)
# when they are missing: benchmark dependencies only.
set -eu
. tools/env.sh
tag=$1 py=$2 out=$3
root=$PWD
src="$root/bench/peer/peer.f90"
if [ -f "$out/.built" ] && [ "$out/.built" -nt "$src" ]; then exit 0; fi

if ! command -v gfortran >/dev/null; then
    echo "bench: installing gfortran"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get install -y -q gfortran >/dev/null 2>&1 || {
        $SUDO apt-get update -q >/dev/null
        $SUDO apt-get install -y -q gfortran >/dev/null
    }
fi
numpy_major=$(run_python "$tag" "$py" -c 'import numpy; print(numpy.__version__.split(".")[0])')
backend=()
if [ "$numpy_major" -ge 2 ]; then
    backend=(--backend meson)
    if [ "$tag" = py3 ] && ! .venv/py3/bin/python -c 'import mesonbuild' 2>/dev/null; then
        echo "bench: installing meson and ninja for NumPy's f2py"
        .venv/py3/bin/python -m pip install -q meson ninja
    fi
fi
rm -rf "$out"
mkdir -p "$out"
cp "$src" "$out/"
echo "bench: building the f2py peer for $tag"
case $tag in
py3) f2py_python=("$root/.venv/py3/bin/python") ;;
py27) f2py_python=(env PYTHONPATH="$root/.deps/py27" "$py") ;;
*) f2py_python=("$py") ;;
esac
(cd "$out" && PATH="$root/.venv/py3/bin:$PATH" FFLAGS=-O3 "${f2py_python[@]}" -c \
    'import sys; from numpy.f2py import main; sys.argv = ["f2py"] + sys.argv[1:]; main()' \
    -c -m ploxen_peer peer.f90 --opt=-O3 "${backend[@]}" >build.log 2>&1) ||
    { tail -20 "$out/build.log"; exit 1; }
touch "$out/.built"
