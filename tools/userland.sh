#!/usr/bin/env bash
# An older Linux userland, to test the wheels where they will run: Debian 11
# (glibc 2.31, Python 3.9 with pip 20.3, and Python 2.7), made by debootstrap
# from the Debian mirror that apt uses, with the suite's needs for 3.9 from
# Debian's own packages (NumPy 1.19, pytest 6, Hypothesis 5, Pillow); for 2.7,
# which Debian 11 ships without NumPy, the tree's .deps/py27 serves.  It is made once and kept
# outside the tree, in ~/.cache/ploxen/ (PLOXEN_CACHE moves it).  Debian 10
# (glibc 2.28) would be closer to the oldest systems the wheels are for, but
# its release is no longer on that mirror.
#
#   tools/userland.sh              makes it (when missing); prints its folder
#   tools/userland.sh run CMD...   runs CMD inside it, as root, with this
#                                  tree at /ploxen (read-only) and /proc, /dev
#                                  and a fresh /tmp; entered with chroot in a
#                                  mount namespace of its own (unshare)
set -eu
cd "$(dirname "$0")/.."

suite=bullseye
mirror=${PLOXEN_DEBIAN_MIRROR:-http://deb.debian.org/debian}
packages=python3,python3-pip,python3-numpy,python3-pytest,python3-hypothesis,python3-pil,python2.7
cache=${PLOXEN_CACHE:-$HOME/.cache/ploxen}
root="$cache/userland-$suite"

make_userland() {
    # Made again when the list of packages changes.
    [ "$(cat "$root/.ploxen-complete" 2>/dev/null)" = "$packages" ] && return 0
    if ! command -v debootstrap >/dev/null; then
        echo "userland: installing debootstrap" >&2
        SUDO=""
        [ "$(id -u)" -ne 0 ] && SUDO=sudo
        $SUDO apt-get install -y -q debootstrap >/dev/null 2>&1 || {
            $SUDO apt-get update -q >/dev/null
            $SUDO apt-get install -y -q debootstrap >/dev/null
        }
    fi
    echo "userland: making Debian $suite in $root (once; a few minutes)" >&2
    rm -rf "$root.partial"
    mkdir -p "$cache"
    debootstrap --variant=minbase --include="$packages" "$suite" "$root.partial" "$mirror" \
        >"$cache/userland-$suite.log" 2>&1 || {
        tail -20 "$cache/userland-$suite.log" >&2
        echo "userland: debootstrap failed (log: $cache/userland-$suite.log)" >&2
        return 1
    }
    mkdir -p "$root.partial/ploxen"
    echo "$packages" >"$root.partial/.ploxen-complete"
    rm -rf "$root"
    mv "$root.partial" "$root"
}

# One maker at a time: matrix cells that need it may start together.
mkdir -p "$cache"
exec 9>"$cache/userland-$suite.lock"
flock 9
make_userland
flock -u 9
exec 9>&-

if [ "${1:-}" != run ]; then
    echo "$root"
    exit 0
fi
shift
# The mounts live in a namespace of their own and go when the command ends.
exec unshare --mount --propagation private -- bash -c '
    set -e
    root=$1 tree=$2
    shift 2
    mount --bind "$tree" "$root/ploxen"
    mount -o remount,bind,ro "$root/ploxen"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root \
        LANG=C.UTF-8 "$@"
' userland "$root" "$PWD" "$@"
