#!/usr/bin/env bash
# Installs what the build, the tests, the benchmarks and the demo need and the
# machine lacks: Debian packages for the C++ side, and per interpreter the
# Python packages (a venv for Python 3, a target folder for Python 2.7, which
# has no venv module).  Safe to run again: it installs only what is missing.
set -eu
cd "$(dirname "$0")/.."

need_deb=""
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake g++ make libgtest-dev libbenchmark-dev clang-format ccache; do
    if [ "$pkg" = cmake ] && command -v cmake >/dev/null; then continue; fi
    if [ "$pkg" = g++ ] && command -v g++ >/dev/null; then continue; fi
    if [ "$pkg" = make ] && command -v make >/dev/null; then continue; fi
    have "$pkg" || need_deb="$need_deb $pkg"
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ -n "$need_deb" ]; then
    echo "deps: installing Debian packages:$need_deb"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get install -y -q $need_deb >/dev/null 2>&1 || {
        $SUDO apt-get update -q >/dev/null
        $SUDO apt-get install -y -q $need_deb >/dev/null
    }
fi

tools/pythons.sh 2>/dev/null | while read -r tag py; do
    case $tag in
    py3)
        if [ ! -x .venv/py3/bin/python ]; then
            echo "deps: creating .venv/py3 from $py"
            if ! "$py" -m venv .venv/py3; then
                # Debian's own python3 keeps venv in a package of its own.
                rm -rf .venv/py3
                ${SUDO:-} apt-get install -y -q python3-venv >/dev/null
                "$py" -m venv .venv/py3
            fi
        fi
        # Installed again whenever the requirements or their pins change.
        stamp=.venv/py3/.ploxen-requirements
        want=$(cat tools/requirements-py3.txt tools/requirements-demo.txt tools/constraints.txt | cksum)
        if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
            echo "deps: installing Python 3 packages (pinned in tools/constraints.txt)"
            .venv/py3/bin/python -m pip install -q -c tools/constraints.txt pip setuptools wheel >/dev/null
            .venv/py3/bin/python -m pip install -q -c tools/constraints.txt -r tools/requirements-py3.txt
            echo "$want" >"$stamp"
        fi
        ;;
    py27)
        stamp=.deps/py27/.ploxen-requirements
        want=$(cat tools/requirements-py27.txt tools/constraints.txt | cksum)
        if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
            echo "deps: installing Python 2.7 packages into .deps/py27 (pinned in tools/constraints.txt)"
            # From another folder: pip 20 on 2.7 would check the tree's own
            # build metadata (ploxen.egg-info) against what it installs.
            (cd / && "$py" -m pip install -q --disable-pip-version-check --upgrade \
                --target "$OLDPWD/.deps/py27" -c "$OLDPWD/tools/constraints.txt" \
                -r "$OLDPWD/tools/requirements-py27.txt")
            echo "$want" >"$stamp"
        fi
        ;;
    esac
done
