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
if [ -x "$BUILD/cmake/compute_bench" ]; then
    echo "== C++ kernels (Google Benchmark)"
    "$BUILD/cmake/compute_bench" --benchmark_min_time=0.2
fi
