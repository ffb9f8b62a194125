#!/usr/bin/env bash
# The benchmarks: ploxen against the plain loops and against what a user would
# otherwise use (NumPy, SciPy's cKDTree), printed as ratios; then the C++
# kernels alone.  Extra arguments go to the Python benchmark scripts.
set -eu
cd "$(dirname "$0")/.."
. tools/env.sh

export PYTHONPATH="$BUILD/lib.py3${PYTHONPATH:+:$PYTHONPATH}"
# OpenBLAS spinning threads would distort the NumPy figures.
export OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-1}
for script in bench/contacts.py bench/energy.py bench/interrupt.py; do
    [ -f "$script" ] || continue
    echo "== $script"
    .venv/py3/bin/python "$script" "$@"
done
# Per-call cost against an f2py-wrapped peer, on every interpreter, one core.
while read -r tag py; do
    echo "== bench/overhead.py ($tag)"
    bench/peer/build.sh "$tag" "$py" "$BUILD/peer.$tag"
    PYTHONPATH="$BUILD/lib.$tag${PYTHONPATH:+:$PYTHONPATH}" \
        taskset -c "${PLOXEN_BENCH_CPU:-0}" bash -c '. tools/env.sh; run_python "$@"' _ \
        "$tag" "$py" bench/overhead.py "$BUILD/peer.$tag" "$@"
done < <(tools/pythons.sh 2>/dev/null)
# When releasing the interpreter lock pays: builds that always and never
# release it, compared on two cores (Python 3).
echo "== bench/lock_release.py (py3)"
for mode in always:0 never:4611686018427387904LL; do
    CPPFLAGS="-DPLOXEN_RELEASE_THRESHOLD=${mode#*:}" .venv/py3/bin/python setup.py -q build_ext -f \
        --build-lib "$BUILD/lib.py3-release-${mode%%:*}" \
        --build-temp "$BUILD/temp.py3-release-${mode%%:*}" -j "$(nproc)" \
        >"$BUILD/build.py3-release-${mode%%:*}.log" 2>&1
done
taskset -c "${PLOXEN_BENCH_CPUS:-0,1}" .venv/py3/bin/python bench/lock_release.py \
    "$BUILD/lib.py3-release-always" "$BUILD/lib.py3-release-never"
if [ -x "$BUILD/cmake/compute_bench" ]; then
    echo "== C++ kernels (Google Benchmark)"
    "$BUILD/cmake/compute_bench" --benchmark_min_time=0.2
fi
