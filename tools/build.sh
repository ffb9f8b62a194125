#!/usr/bin/env bash
# Builds the extension for every available interpreter (build/lib.<tag>/) and
# the compute layer with its C++ tests and benchmarks (build/cmake/).
# PLOXEN_SANITIZE=address,undefined builds instrumented copies instead
# (build/lib.<tag>-san/, build/cmake-san/).
set -eu
cd "$(dirname "$0")/.."
. tools/env.sh

suffix=""
cmake_extra=""
if [ -n "${PLOXEN_SANITIZE:-}" ]; then
    suffix="-san"
    cmake_extra="-DPLOXEN_SANITIZE=${PLOXEN_SANITIZE}"
fi

mkdir -p "$BUILD"
cmake -S . -B "$BUILD/cmake$suffix" -DPLOXEN_WERROR=ON $cmake_extra >/dev/null
cmake --build "$BUILD/cmake$suffix" -j "$(nproc)" >/dev/null

while read -r tag py; do
    echo "build: extension for $tag ($py)"
    jobs=()
    [ "$tag" = py27 ] || jobs=(-j "$(nproc)")  # Python 2's build_ext builds one file at a time
    PLOXEN_WERROR=1 run_python "$tag" "$py" setup.py -q build_ext \
        --build-lib "$BUILD/lib.$tag$suffix" --build-temp "$BUILD/temp.$tag$suffix" "${jobs[@]}" \
        >"$BUILD/build.$tag$suffix.log" 2>&1 || { cat "$BUILD/build.$tag$suffix.log"; exit 1; }
done < <(tools/pythons.sh 2>/dev/null)

# The module and the depiction tool installed into .venv/py3, so that
# .venv/py3/bin/ploxen-depict runs after a build.
if [ -z "$suffix" ] && [ -x .venv/py3/bin/python ]; then
    echo "build: module and ploxen-depict installed into .venv/py3"
    tools/install_tool.sh
fi
