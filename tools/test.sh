#!/usr/bin/env bash
# The whole test run: installs what is missing, builds for every available
# interpreter, runs the C++ tests and the Python suite under each interpreter,
# then once more against a pip-installed copy.  Exits non-zero if anything fails.
set -u
cd "$(dirname "$0")/.."
. tools/env.sh

tools/deps.sh || exit 1
tools/build.sh || exit 1

failed=0
summary=()

echo "== formatting of our C++ sources (clang-format)"
if clang-format --dry-run -Werror $(find binding compute tests/cpp bench -name '*.cpp' -o -name '*.h' | sort); then
    summary+=("clang-format: clean")
else
    summary+=("clang-format: FAILED (run make format)")
    failed=1
fi

echo "== Python lint (ruff; configuration in pyproject.toml)"
if .venv/py3/bin/ruff check --no-cache --quiet .; then
    summary+=("ruff: clean")
else
    summary+=("ruff: FAILED (run .venv/py3/bin/ruff check .)")
    failed=1
fi

echo "== C++ compute-layer tests (ctest)"
if ctest --test-dir "$BUILD/cmake" --output-on-failure -j "$(nproc)"; then
    summary+=("ctest: passed")
else
    summary+=("ctest: FAILED")
    failed=1
fi

while read -r line; do
    summary+=("$line")
done < <(tools/pythons.sh 2>&1 >/dev/null)

while read -r tag py; do
    echo "== pytest under $tag ($py)"
    if PYTHONPATH="$BUILD/lib.$tag${PYTHONPATH:+:$PYTHONPATH}" run_python "$tag" "$py" -m pytest tests/python -q -p no:cacheprovider; then
        summary+=("pytest $tag ($(run_python "$tag" "$py" -c 'import sys; print(sys.version.split()[0])')): passed")
    else
        summary+=("pytest $tag: FAILED")
        failed=1
    fi
done < <(tools/pythons.sh 2>/dev/null)

# Once more against a pip-installed copy, so that a packaging fault shows.
echo "== pytest under py3 against the pip-installed module"
rm -rf "$BUILD/site.py3"
if .venv/py3/bin/python -m pip install -q --no-deps --no-build-isolation --target "$BUILD/site.py3" . \
        >"$BUILD/pip-install.log" 2>&1 &&
    PYTHONPATH="$BUILD/site.py3" .venv/py3/bin/python -c \
        "import ploxen, sys; sys.exit(not ploxen.__file__.startswith('$BUILD/site.py3'))" &&
    PYTHONPATH="$BUILD/site.py3" .venv/py3/bin/python -m pytest tests/python -q -p no:cacheprovider; then
    summary+=("pytest py3 against the installed module: passed")
else
    cat "$BUILD/pip-install.log"
    summary+=("pytest py3 against the installed module: FAILED")
    failed=1
fi

# The depiction tool (Python 3 only) against what tools/build.sh installed
# into .venv/py3: the package and its ploxen-depict command, no PYTHONPATH.
echo "== pytest of the depiction tool against the installed ploxen-depict"
if env -u PYTHONPATH .venv/py3/bin/python -m pytest depict/tests -q -p no:cacheprovider; then
    summary+=("pytest of the depiction tool (installed): passed")
else
    summary+=("pytest of the depiction tool (installed): FAILED")
    failed=1
fi

# A part of the compatibility matrix (make test-matrix runs all of it): the
# oldest NumPy of 2.7 and of 3.6, 3.9 built on NumPy 2 and run on its oldest
# NumPy 1.x, 3.13 with the newest NumPy from the wheel that make wheels
# builds, a source tree built elsewhere that must be rebuilt for the NumPy it
# is installed against, and the 3.9 wheel installed and run in an older Linux
# userland; then mypy checks the examples of the README and docs/ against the
# copy installed from the wheel.  Each line shows as its wheel or cell is done.
echo "== wheels for Python 3.13 and 3.9, and a part of the compatibility matrix"
cells=(2.7:oldest:isolated 3.6:oldest:no-isolation 3.9:oldest:isolated 3.13:newest:wheel
    3.9:oldest:rebuild 3.9:system:userland)
while read -r line; do
    echo "$line"
    case $line in
    "wheel for"* | "cell "* | "wheels:"* | "matrix:"*) summary+=("$line") ;;
    esac
done < <(
    tools/wheels.sh 3.13 3.9 || echo "wheels: FAILED"
    tools/matrix.sh "${cells[@]}" || echo "matrix: FAILED"
)
grep -q "FAILED" < <(printf '%s\n' "${summary[@]}") && failed=1
wheel_env="$BUILD/matrix/3.13-newest-wheel/env/bin/python"
if [ -x "$wheel_env" ]; then
    echo "== stubs: mypy on the examples of the README and docs/ against the installed wheel"
    if .venv/py3/bin/python tools/typecheck_readme.py "$wheel_env"; then
        summary+=("mypy (examples against the installed stubs): passed")
    else
        summary+=("mypy (examples against the installed stubs): FAILED")
        failed=1
    fi
fi

echo
echo "== summary"
for line in "${summary[@]}"; do echo "  $line"; done
exit $failed
