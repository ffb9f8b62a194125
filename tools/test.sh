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
if clang-format --dry-run -Werror binding/*.cpp binding/*.h \
        $(find compute -name '*.cpp' -o -name '*.h') \
        tests/cpp/*.cpp tests/cpp/*.h bench/*.cpp bench/*.h; then
    summary+=("clang-format: clean")
else
    summary+=("clang-format: FAILED (run make format)")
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

echo
echo "== summary"
for line in "${summary[@]}"; do echo "  $line"; done
exit $failed
