#!/usr/bin/env bash
# Runs the whole test suite of a build tree RUNS times, each run `ctest -j$(nproc)` while as
# many busy processes as there are processors run beside it, and stops at the first run in
# which a test fails, naming the run and the tests. A test that waits for a guessed time instead
# of its event shows here, where on an idle machine it passes.
#   test-under-load.sh [BUILD_DIR] [RUNS]   defaults: build, 20
#
# The load ends with the script however it ends (a failing test, Ctrl-C, a kill): each busy
# process looks every moment whether the script is still there, and gives up after an hour
# in any case.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
runs="${2:-20}"
ctest="${CTEST:-ctest}"
cpus="$(nproc)"

if [[ ! -f "$build/CTestTestfile.cmake" ]]; then
    echo "test-under-load.sh: no tests built in $build (make build-all first)" >&2
    exit 1
fi
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
    echo "test-under-load.sh: RUNS must be a whole number from 1 up, not '$runs'" >&2
    exit 1
fi

log="$build/test-under-load.log"
load=()

start_load() {
    local script=$$ i
    for ((i = 0; i < cpus; ++i)); do
        # A busy loop that ends once the script is gone, and after an hour at the most.
        timeout 3600 bash -c 'while kill -0 '"$script"' 2>/dev/null; do
            for ((n = 0; n < 200000; ++n)); do :; done; done' &
        load+=("$!")
    done
}

stop_load() {
    local pid
    for pid in "${load[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${load[@]}"; do wait "$pid" 2>/dev/null || true; done
    load=()
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "test-under-load: $runs runs of ctest -j$cpus beside $cpus busy processes; output of the last in $log"
start_load
for ((run = 1; run <= runs; ++run)); do
    began=$SECONDS
    if "$ctest" --test-dir "$build" -j"$cpus" --output-on-failure >"$log" 2>&1; then
        echo "run $run of $runs: every test passed ($((SECONDS - began)) s)"
        continue
    fi
    echo "run $run of $runs: tests failed ($((SECONDS - began)) s):" >&2
    # ctest's own list of the tests that failed, one "number:name" a line.
    failed="$build/Testing/Temporary/LastTestsFailed.log"
    if [[ -s "$failed" ]]; then
        sed 's/^[0-9]*:/    /' "$failed" >&2
    else
        tail -n 20 "$log" >&2
    fi
    echo "their output is in $log" >&2
    exit 1
done
echo "test-under-load: $runs of $runs runs passed"
