#!/usr/bin/env bash
# The C/C++ compiler of the wheels (tools/wheels.sh sets CC, CXX and LDSHARED
# to this script): Zig's clang for x86_64 Linux with glibc 2.17, the oldest
# glibc of the manylinux2014 tag, and its libc++ linked in statically.
# PLOXEN_ZIG is the zig binary of the pinned ziglang package; it is called by
# path, since pip's isolated build environment has no `python -m ziglang`.
set -u
args=()
link=()
for a in "$@"; do
    case $a in
    # Zig names the x86-64 baseline of compile-flags.txt x86_64.
    -march=x86-64) args+=(-mcpu=x86_64) ;;
    # Zig's own runtime is always static and hidden; these are for GCC's.
    -static-libstdc++ | -static-libgcc | -Wl,--exclude-libs,ALL) ;;
    # Zig builds the libc++ it links in the mode of the link line's -O flag
    # (none: a debug build); every Python's link takes the same one.
    -shared) args+=("$a") link=(-O2) ;;
    *) args+=("$a") ;;
    esac
done
# Python 2.7's Python.h includes <crypt.h>, which Zig's glibc lacks (libcrypt
# is a library of its own); the module declares nothing of it, so an empty
# header, searched last, does.
shim=${TMPDIR:-/tmp}/ploxen-zig-shim
[ -f "$shim/crypt.h" ] || { mkdir -p "$shim" && : >"$shim/crypt.h"; }
exec "${PLOXEN_ZIG:?PLOXEN_ZIG names the zig binary}" c++ -target x86_64-linux-gnu.2.17 \
    -idirafter "$shim" "${args[@]}" "${link[@]}"
