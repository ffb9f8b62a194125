#!/usr/bin/env bash
# Wheels (make wheels): one per Python found (2.7 and 3.6 to 3.13, the pyenv
# interpreters or those on PATH), each built by pip from the sdist against the
# build requirements of pyproject.toml, then repaired by auditwheel to the
# oldest manylinux tag that the module's symbols allow.  The wheels go to
# build/wheelhouse/.
#
#   tools/wheels.sh            every Python found
#   tools/wheels.sh 3.13 2.7   those Pythons only
set -u
cd "$(dirname "$0")/.."
. tools/env.sh

versions=("$@")
[ ${#versions[@]} -gt 0 ] || versions=(2.7 3.6 3.7 3.8 3.9 3.10 3.11 3.12 3.13)

raw="$BUILD/wheels-raw"
house="$BUILD/wheelhouse"
rm -rf "$raw" "$BUILD/dist"
mkdir -p "$raw" "$house"
if ! .venv/py3/bin/python setup.py -q sdist -d "$BUILD/dist" >"$BUILD/sdist.log" 2>&1; then
    cat "$BUILD/sdist.log"
    exit 1
fi
sdist=$(ls "$BUILD"/dist/ploxen-*.tar.gz)
[ -d /usr/lib/ccache ] && export PATH="/usr/lib/ccache:$PATH" CCACHE_DIR="$BUILD/ccache" CCACHE_NOHASHDIR=1

failed=0
for v in "${versions[@]}"; do
    if ! py=$(find_python "$v"); then
        echo "wheel for Python $v: skipped (no Python $v on this machine)"
        continue
    fi
    log="$BUILD/wheel-$v.log"
    rm -f "$house"/ploxen-*-cp"${v/./}"-*.whl
    # Python 3.6's own pip (18) does not skip releases that need a later
    # Python; the wheel's build requirements say which to take.
    if "$py" -m pip wheel -q --disable-pip-version-check --no-deps -w "$raw/$v" "$sdist" \
            >"$log" 2>&1 &&
        PATH="$PWD/.venv/py3/bin:$PATH" .venv/py3/bin/auditwheel repair -w "$house" \
            "$raw/$v"/ploxen-*.whl >>"$log" 2>&1; then
        whl=$(ls "$house"/ploxen-*-cp"${v/./}"-*.whl)
        echo "wheel for Python $v: $(basename "$whl") ($(du -k "$whl" | cut -f1) KB)"
    else
        echo "wheel for Python $v: FAILED (see $log)"
        tail -5 "$log" | sed 's/^/    /'
        failed=1
    fi
done
exit $failed
