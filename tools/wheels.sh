#!/usr/bin/env bash
# Wheels (make wheels): one per Python found (2.7 and 3.6 to 3.13, the pyenv
# interpreters or those on PATH), each built by pip from the sdist against the
# build requirements of pyproject.toml, with Zig's clang for glibc 2.17 and
# libc++ linked in (tools/zig-cxx.sh; zig from the pinned ziglang package of
# the development requirements), then repaired by auditwheel to the
# manylinux2014 tag (manylinux_2_17_x86_64).  A wheel whose module needs a
# newer symbol fails here, with that symbol named.  The wheels go to
# build/wheelhouse/; one line per wheel as it is done.
#
#   tools/wheels.sh            every Python found
#   tools/wheels.sh 3.13 2.7   those Pythons only
#
# PLOXEN_WHEEL_JOBS: wheels built at once (default: a quarter of the cores,
# at least 1).
set -u
cd "$(dirname "$0")/.."
. tools/env.sh

versions=("$@")
[ ${#versions[@]} -gt 0 ] || versions=(2.7 3.6 3.7 3.8 3.9 3.10 3.11 3.12 3.13)

PLAT=manylinux2014_x86_64
raw="$BUILD/wheels-raw"
house="$BUILD/wheelhouse"
rm -rf "$raw" "$BUILD/dist"
mkdir -p "$raw" "$house"
if ! .venv/py3/bin/python setup.py -q sdist -d "$BUILD/dist" >"$BUILD/sdist.log" 2>&1; then
    cat "$BUILD/sdist.log"
    exit 1
fi
SDIST=$(ls "$BUILD"/dist/ploxen-*.tar.gz)
PLOXEN_ZIG=$(.venv/py3/bin/python -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))' 2>/dev/null) || {
    echo "wheels: no ziglang in .venv/py3 (make deps installs it)"
    exit 1
}
export PLOXEN_ZIG SDIST PLAT raw house root=$PWD

# The SIMD dispatch compiled by the wheels' compiler picks the path that the
# system reports for this CPU (the compiler's own CPU table is not relied on).
probe="$raw/simd-probe"
printf '%s\n' '#include <cstdio>' '#include "common/context.h"' '#include "common/dispatch.h"' \
    'int main() { std::puts(ploxen::simd_path_name(ploxen::widest_simd_path())); }' >"$probe.cpp"
flags=$(sed -n 's/^\(exact\|baseline\): *//p' compile-flags.txt)
# shellcheck disable=SC2086
if ! tools/zig-cxx.sh -std=c++17 -O2 $flags -Icompute "$probe.cpp" compute/common/dispatch.cpp \
    -o "$probe" >"$raw/simd-probe.log" 2>&1; then
    echo "wheels: FAILED to build the SIMD probe"
    cat "$raw/simd-probe.log"
    exit 1
fi
want=scalar
grep -qw sse2 /proc/cpuinfo && want=sse2
grep -qw avx2 /proc/cpuinfo && grep -qw popcnt /proc/cpuinfo && want=avx2
[ $want = avx2 ] && grep -qw avx512f /proc/cpuinfo && want=avx512
got=$("$probe")
if [ "$got" != "$want" ]; then
    echo "wheels: FAILED: the dispatch built by the wheels' compiler picks $got, the CPU runs $want"
    exit 1
fi
echo "wheels: the dispatch built by the wheels' compiler picks $got, as the CPU reports"

# The wheels' compiler inlines the SIMD pair loops' vector operations into
# their kernels: a call left per operation makes a path slower than scalar.
# shellcheck disable=SC2086
if ! tools/zig-cxx.sh -std=c++17 -O2 $flags -Icompute -S compute/energy/pairs.cpp \
    -o "$raw/pairs.s" >"$raw/pairs.log" 2>&1; then
    echo "wheels: FAILED to compile the energy pair loops"
    cat "$raw/pairs.log"
    exit 1
fi
if grep -aE 'call.*pairs[0-9]+Vec' "$raw/pairs.s" >/dev/null; then
    echo "wheels: FAILED: the wheels' compiler leaves the pair loops' vector operations as calls"
    exit 1
fi

# build_wheel VERSION: one line "wheel for Python V: ..." and its status.
build_wheel() {
    local v=$1 py
    if ! py=$(find_python "$v"); then
        echo "wheel for Python $v: skipped (no Python $v on this machine)"
        return 0
    fi
    local log="$BUILD/wheel-$v.log" cxx="$root/tools/zig-cxx.sh" tag="cp${v/./}"
    rm -f "$house"/ploxen-*-"$tag"-*.whl
    # Python 3.6's own pip (18) does not skip releases that need a later
    # Python; the wheel's build requirements say which to take.
    if ! CC="$cxx" CXX="$cxx" LDSHARED="$cxx -shared" \
        "$py" -m pip wheel -q --disable-pip-version-check --no-deps -w "$raw/$v" "$SDIST" \
        >"$log" 2>&1; then
        echo "wheel for Python $v: FAILED to build (see $log)"
        tail -5 "$log" | sed 's/^/    /'
        return 1
    fi
    local built
    built=$(ls "$raw/$v"/ploxen-*.whl)
    if ! PATH="$root/.venv/py3/bin:$PATH" .venv/py3/bin/auditwheel repair --plat "$PLAT" \
        -w "$house" "$built" >>"$log" 2>&1; then
        # auditwheel show names what stands in the way (a symbol version or
        # a library outside the tag's list).
        echo "wheel for Python $v: FAILED: not $PLAT; auditwheel says:"
        .venv/py3/bin/auditwheel show "$built" 2>&1 | grep -iE 'symbol|GLIBC|librar|too-recent' |
            head -6 | sed 's/^/    /'
        return 1
    fi
    local whl module
    whl=$(ls "$house"/ploxen-*-"$tag"-*.whl)
    # The exactness flags hold for this compiler too: no FMA instruction in
    # the module, and no C++ runtime loaded beside it.
    module=$(mktemp -d)
    .venv/py3/bin/python -m zipfile -e "$whl" "$module" >/dev/null
    if objdump -d "$module"/ploxen*.so | grep -qE 'vfn?m(add|sub)[0-9]{3}'; then
        echo "wheel for Python $v: FAILED: the module holds FMA instructions"
        rm -rf "$module"
        return 1
    fi
    if readelf -d "$module"/ploxen*.so | grep -qE 'NEEDED.*lib(std)?c\+\+'; then
        echo "wheel for Python $v: FAILED: the module loads a C++ runtime"
        rm -rf "$module"
        return 1
    fi
    rm -rf "$module"
    echo "wheel for Python $v: $(basename "$whl") ($(du -k "$whl" | cut -f1) KB)"
}

jobs=${PLOXEN_WHEEL_JOBS:-$(($(nproc) / 4))}
[ "$jobs" -ge 1 ] || jobs=1
export -f build_wheel find_python
export BUILD
# Lines appear as each wheel is done; the status of each is kept apart.
status="$raw/status"
mkdir -p "$status"
printf '%s\n' "${versions[@]}" |
    xargs -P "$jobs" -I{} bash -c 'cd "$root"; build_wheel {}; echo $? >"'"$status"'/{}"'
failed=0
for v in "${versions[@]}"; do
    [ "$(cat "$status/$v" 2>/dev/null)" = 0 ] || failed=1
done
exit $failed
