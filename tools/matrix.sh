#!/usr/bin/env bash
# The compatibility matrix: for each Python (2.7, 3.6 to 3.13, the pyenv
# interpreters or those on PATH) with the oldest NumPy that has a wheel for it
# and with the newest, ploxen installed from its sdist the two ways pip
# builds it (isolated: against the build requirements of pyproject.toml;
# no-isolation: against the NumPy installed) and from the wheel that
# tools/wheels.sh made, then the whole suite run against the installed module.  Each cell is a fresh environment, made the way a user
# makes one (venv; virtualenv for 2.7).
#
#   tools/matrix.sh            the whole matrix (make test-matrix, which first
#                              makes the wheels)
#   tools/matrix.sh CELL...    the cells named, each PYTHON:NUMPY:MODE, where
#                              NUMPY is a version, "oldest" or "newest" and
#                              MODE "isolated", "no-isolation", "wheel" (the
#                              wheel that tools/wheels.sh made for that Python)
#                              or "rebuild" (a source tree built against the
#                              newest NumPy elsewhere, installed against NUMPY)
#                              or "userland" (the wheel installed by the own
#                              pip of an older Linux, tools/userland.sh, and
#                              run on that system's Python: the cells
#                              3.9:system:userland and 2.7:system:userland)
#
# PLOXEN_MATRIX_JOBS: cells run at once (default: half the cores, at least 1).
# Prints one line per cell as it finishes, then how many passed; exits
# non-zero if any cell fails.  A Python that
# the machine lacks is reported as skipped.
set -u
cd "$(dirname "$0")/.."
. tools/env.sh
root=$PWD
out="$BUILD/matrix"

# The oldest NumPy per Python, as setup.py states it for install_requires.
oldest_numpy() {
    sed -n "s/^ *(${1%%.*}, ${1#*.}): \"\([0-9.]*\)\",/\1/p" setup.py
}

# make_env PYTHON-VERSION INTERPRETER DIR: a fresh environment in DIR.
make_env() {
    local v=$1 py=$2 dir=$3
    if [ "$v" = 2.7 ]; then
        # Python 2.7 has no venv: virtualenv (the last line that makes 2.7
        # environments), installed for 2.7 itself.
        local venvtool="$BUILD/tools.py27"
        if ! PYTHONPATH="$venvtool" "$py" -c 'import virtualenv' 2>/dev/null; then
            "$py" -m pip install -q --disable-pip-version-check --target "$venvtool" \
                'virtualenv<20.22' || return 1
        fi
        PYTHONPATH="$venvtool" "$py" -m virtualenv -q "$dir" || return 1
    else
        "$py" -m venv "$dir" || return 1
    fi
}

# userland_cell PYTHON-VERSION: the wheel for that Python installed in the
# older system and the suite run there on that system's Python: 3.9 with its
# own pip and NumPy; 2.7 (which that system ships without pip or NumPy) with
# the wheel unpacked as pip would and the tree's .deps/py27.
userland_cell() {
    local v=$1 name="python $v, userland"
    local cell="$out/$v-system-userland" whl python install path
    rm -rf "$cell"
    mkdir -p "$cell"
    local log="$cell/log"
    case $v in
    3.9) python=python3 path=/tmp/site
        install='python3 -m pip install -q --no-deps --no-index --target /tmp/site "$1"' ;;
    2.7) python=python2.7 path=/tmp/site:/ploxen/.deps/py27
        install='python2.7 -m zipfile -e "$1" /tmp/site' ;;
    *) echo "cell $name: FAILED (the userland has no Python $v)"; return 1 ;;
    esac
    whl=$(ls "$BUILD"/wheelhouse/ploxen-*-cp"${v/./}"-*.whl 2>/dev/null | head -1)
    if [ -z "$whl" ]; then
        echo "cell $name: FAILED (no wheel for Python $v in $BUILD/wheelhouse)"
        return 1
    fi
    local system
    if ! tools/userland.sh >"$log" 2>&1 ||
        ! system=$(tools/userland.sh run env PYTHONPATH="$path" sh -c \
            'ldd --version | sed -n "1s/.* //p"; '"$python"' -c "import sys, numpy; print(\"%s %s\" % (sys.version.split()[0], numpy.__version__))"' 2>>"$log"); then
        echo "cell $name: FAILED to make the userland (see $log)"
        tail -5 "$log" | sed 's/^/    /'
        return 1
    fi
    # Inside, the tree is /ploxen: the wheel and the tests are read from there.
    local inside="/ploxen/${whl#"$root"/}"
    if tools/userland.sh run env PYTHONDONTWRITEBYTECODE=1 bash -c '
            cd /tmp && '"$install"' &&
            PYTHONPATH='"$path"' '"$python"' -c "import ploxen, sys; sys.exit(not ploxen.__file__.startswith(\"/tmp/site/\"))" &&
            PYTHONPATH='"$path"' '"$python"' -m pytest /ploxen/tests/python -q -p no:cacheprovider
        ' _ "$inside" >>"$log" 2>&1; then
        set -- $system
        echo "cell $name (Debian glibc $1, Python $2, NumPy $3, the wheel $(basename "$whl")): passed," \
            "$(grep -E '[0-9]+ passed' "$log" | tail -1 | sed 's/^=* *//; s/ *=*$//')"
    else
        echo "cell $name: FAILED (see $log)"
        grep -E '^(FAILED|ERROR)|[0-9]+ (passed|failed)' "$log" | tail -8 | sed 's/^/    /'
        return 1
    fi
}

# run_cell PYTHON-VERSION NUMPY MODE: one line "cell ...: passed|FAILED ...".
run_cell() {
    local v=$1 numpy=$2 mode=$3 py
    [ "$mode" != userland ] || { userland_cell "$v"; return; }
    local name="python $v, numpy $numpy, $mode"
    if ! py=$(find_python "$v"); then
        echo "cell $name: skipped (no Python $v on this machine)"
        return 0
    fi
    local cell="$out/$v-$numpy-$mode" want
    rm -rf "$cell"
    mkdir -p "$cell"
    local log="$cell/log" env="$cell/env"
    case $numpy in
    oldest) want="numpy==$(oldest_numpy "$v")" ;;
    newest) want="numpy" ;;
    *) want="numpy==$numpy" ;;
    esac
    # What the suite needs, and what --no-build-isolation builds with.
    local tests
    case $v in
    2.7) tests="pytest<5 setuptools<45 wheel" ;;
    3.6) tests="pytest hypothesis setuptools<59.7 wheel<0.38" ;;
    *) tests="pytest hypothesis setuptools wheel" ;;
    esac
    {
        make_env "$v" "$py" "$env" &&
            # Python 3.6's own pip (18) does not skip the releases that need a
            # later Python; the last pip for 3.6 does.
            { [ "$v" != 3.6 ] || "$env/bin/python" -m pip install -q --upgrade 'pip<22'; } &&
            "$env/bin/python" -m pip install -q --disable-pip-version-check --only-binary numpy \
                "$want" $tests &&
            case $mode in
            isolated) "$env/bin/python" -m pip install -q --disable-pip-version-check "$SDIST" ;;
            no-isolation)
                "$env/bin/python" -m pip install -q --disable-pip-version-check \
                    --no-build-isolation "$SDIST" ;;
            rebuild)
                # A source tree built in another environment (the newest
                # NumPy), then installed here without isolation: the module
                # must be rebuilt for this NumPy, although its headers are
                # older than the tree's build/.
                make_env "$v" "$py" "$cell/other" &&
                    "$cell/other/bin/python" -m pip install -q --disable-pip-version-check \
                        --only-binary numpy numpy $tests &&
                    tar -xzf "$SDIST" -C "$cell" &&
                    (cd "$cell"/ploxen-* && "$cell/other/bin/python" setup.py -q build) &&
                    "$env/bin/python" -m pip install -q --disable-pip-version-check \
                        --no-build-isolation "$cell"/ploxen-*/ ;;
            wheel)
                local whl
                whl=$(ls "$BUILD"/wheelhouse/ploxen-*-cp"${v/./}"-*.whl 2>/dev/null | head -1)
                [ -n "$whl" ] || { echo "no wheel for Python $v in $BUILD/wheelhouse"; false; } &&
                    "$env/bin/python" -m pip install -q --disable-pip-version-check "$whl" ;;
            esac
    } >"$log" 2>&1 || {
        echo "cell $name: FAILED to install (see $log)"
        tail -5 "$log" | sed 's/^/    /'
        return 1
    }
    local running built
    running=$("$env/bin/python" -c 'import numpy; print(numpy.__version__)' 2>>"$log")
    # The NumPy the module was compiled against, as the module itself names it.
    built=$("$env/bin/python" -c 'import re, ploxen
found = re.search(br"built for NumPy ([0-9][^ ]*) and", open(ploxen.__file__, "rb").read())
print(found.group(1).decode() if found else "?")' 2>>"$log")
    # Installed modules carry no debug information.
    local module
    module=$("$env/bin/python" -c 'import ploxen; print(ploxen.__file__)' 2>>"$log")
    if [ -n "$module" ] && readelf -S "$module" | grep -q '\.debug_'; then
        echo "cell $name: FAILED: $module carries debug information"
        return 1
    fi
    if [ "$mode" = rebuild ] && [ "$built" != "$running" ]; then
        echo "cell $name: FAILED: the module was built for NumPy $built, not for $running"
        return 1
    fi
    # From the cell's own folder, so that nothing but the installed module is found.
    if (cd "$cell" && "$env/bin/python" -m pytest "$root/tests/python" -q -p no:cacheprovider \
            >>"$log" 2>&1); then
        echo "cell $name (runs on NumPy $running, built on $built): passed," \
            "$(grep -E '[0-9]+ passed' "$log" | tail -1 | sed 's/^=* *//; s/ *=*$//')"
    else
        echo "cell $name (runs on NumPy $running, built on ${built:-?}): FAILED (see $log)"
        grep -E '^(FAILED|ERROR)|[0-9]+ (passed|failed)' "$log" | tail -8 | sed 's/^/    /'
        return 1
    fi
}

all_cells() {
    local v mode numpy
    for v in 2.7 3.6 3.7 3.8 3.9 3.10 3.11 3.12 3.13; do
        for numpy in oldest newest; do
            for mode in isolated no-isolation wheel; do
                echo "$v:$numpy:$mode"
            done
        done
    done
    echo "3.9:oldest:rebuild"
    echo "3.9:system:userland"
    echo "2.7:system:userland"
}

cells=("$@")
[ ${#cells[@]} -gt 0 ] || mapfile -t cells < <(all_cells)

# One sdist for every cell, as a user would download it.
mkdir -p "$out"
rm -rf "$BUILD/dist"
if ! .venv/py3/bin/python setup.py -q sdist -d "$BUILD/dist" >"$out/sdist.log" 2>&1; then
    cat "$out/sdist.log"
    exit 1
fi
SDIST=$(ls "$BUILD"/dist/ploxen-*.tar.gz)
export SDIST

# Cells share compiled objects through ccache where the machine has it: the
# compute layer is the same for every Python and NumPy.
if [ -d /usr/lib/ccache ]; then
    export PATH="/usr/lib/ccache:$PATH" CCACHE_DIR="$BUILD/ccache" CCACHE_NOHASHDIR=1
fi

jobs=${PLOXEN_MATRIX_JOBS:-$(($(nproc) / 2))}
[ "$jobs" -ge 1 ] || jobs=1
export -f run_cell userland_cell make_env find_python oldest_numpy
export BUILD out root
# Each cell's line as soon as it finishes; then the count.
printf '%s\n' "${cells[@]}" |
    xargs -P "$jobs" -I{} bash -c 'IFS=: read -r v n m <<<"{}"; cd "$root"; run_cell "$v" "$n" "$m" >"$out/{}.result"; echo $? >>"$out/{}.result"; sed "\$d" "$out/{}.result"'
failed=0 passed=0
for c in "${cells[@]}"; do
    if [ "$(tail -1 "$out/$c.result")" = 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "matrix: $passed of ${#cells[@]} cells passed (lines per cell in $out/)"
[ "$failed" = 0 ]
