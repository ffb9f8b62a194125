#!/usr/bin/env bash
# The deep checks (make check-deep): the C++ suite and the whole Python suite
# against a build with AddressSanitizer and UndefinedBehaviorSanitizer, the
# interpreters started with the sanitizer runtime preloaded, and a longer run
# of the generated calls.  Any sanitizer report fails the run: both stop the
# process that meets an error, and AddressSanitizer's reports go to files
# (a child process's too), which are shown at the end.
#
# PLOXEN_FUZZ_EXAMPLES: generated calls per routine (default 400).
# PLOXEN_BUILD: where the builds go (default build/).
set -u
cd "$(dirname "$0")/.."
. tools/env.sh

tools/deps.sh || exit 1
echo "== sanitizer build (address,undefined)"
PLOXEN_SANITIZE=address,undefined tools/build.sh || exit 1

runtime=$(g++ -print-file-name=libasan.so)
if [ ! -e "$runtime" ]; then
    echo "check-deep: no AddressSanitizer runtime ($runtime)" >&2
    exit 1
fi

reports="$BUILD/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
stats="$BUILD/fuzz-stats.json"
rm -f "$stats"
common="halt_on_error=1:abort_on_error=0:allocator_may_return_null=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"

failed=0
summary=()

echo "== C++ compute-layer tests under the sanitizers (ctest)"
if ASAN_OPTIONS="$common:detect_leaks=1" \
    ctest --test-dir "$BUILD/cmake-san" --output-on-failure -j "$(nproc)"; then
    summary+=("ctest (address,undefined): passed")
else
    summary+=("ctest (address,undefined): FAILED")
    failed=1
fi

while read -r tag py; do
    echo "== pytest under $tag ($py) with the sanitizer runtime preloaded"
    # The interpreter keeps its objects until exit by design, so leak
    # detection is left to the leak tests.
    if LD_PRELOAD="$runtime" ASAN_OPTIONS="$common:detect_leaks=0" \
        PLOXEN_FUZZ_EXAMPLES="${PLOXEN_FUZZ_EXAMPLES:-400}" PLOXEN_FUZZ_STATS="$stats" \
        PYTHONPATH="$BUILD/lib.$tag-san${PYTHONPATH:+:$PYTHONPATH}" \
        run_python "$tag" "$py" -m pytest tests/python -q -p no:cacheprovider; then
        summary+=("pytest $tag (address,undefined): passed")
    else
        summary+=("pytest $tag (address,undefined): FAILED")
        failed=1
        # UndefinedBehaviorSanitizer writes to standard error, which pytest
        # may hold for the test that died: name the way to see it.
        [ -n "$(ls -A "$reports")" ] ||
            summary+=("  (no report file: run the failing file with -x -s under LD_PRELOAD=$runtime)")
    fi
done < <(tools/pythons.sh 2>/dev/null)

if [ -n "$(ls -A "$reports")" ]; then
    echo "== sanitizer reports"
    for f in "$reports"/*; do
        echo "-- $f"
        cat "$f"
    done
    summary+=("sanitizer reports: $(ls "$reports" | wc -l) (see above)")
    failed=1
else
    summary+=("sanitizer reports: none")
fi

if [ -e "$stats" ]; then
    while read -r line; do summary+=("$line"); done < <(.venv/py3/bin/python - "$stats" <<'EOF'
import json, sys
stats = json.load(open(sys.argv[1]))
total = 0
for name, counts in sorted(stats.items()):
    calls = sum(counts.values())
    total += calls
    print("fuzz %-20s %5d calls, %5d succeeded" % (name, calls, counts.get("succeeded", 0)))
print("fuzz: %d generated calls in all" % total)
EOF
)
fi

echo
echo "== summary (check-deep)"
for line in "${summary[@]}"; do echo "  $line"; done
exit $failed
