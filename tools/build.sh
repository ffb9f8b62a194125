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

cmake -S . -B "build/cmake$suffix" -DPLOXEN_WERROR=ON $cmake_extra >/dev/null
cmake --build "build/cmake$suffix" -j "$(nproc)" >/dev/null

while read -r tag py; do
    echo "build: extension for $tag ($py)"
    with_python_env "$tag" "$py" python_cmd
    PLOXEN_WERROR=1 "${python_cmd[@]}" setup.py -q build_ext \
        --build-lib "build/lib.$tag$suffix" --build-temp "build/temp.$tag$suffix" -j "$(nproc)" \
        >"build/build.$tag$suffix.log" 2>&1 || { cat "build/build.$tag$suffix.log"; exit 1; }
done < <(tools/pythons.sh 2>/dev/null)
