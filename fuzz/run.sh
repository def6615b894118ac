#!/usr/bin/env bash
# Runs fuzz targets for a while each, some at a time, and fails when one of them finds a fault.
#   fuzz/run.sh BUILD_DIR SECONDS JOBS TARGET...
# Each target fuzz_<name> in BUILD_DIR works on BUILD_DIR/fuzz-corpus/<name> (what it finds is
# kept there, between runs too) and reads the seeds of fuzz/corpus/<name>, which it never
# changes. Its output goes to BUILD_DIR/fuzz-logs/<name>.log; an input that makes it fail is
# kept as BUILD_DIR/fuzz-artifacts/<name>-crash-... (or -timeout-, -leak-, -oom-).
# FUZZ_FLAGS in the environment: more libFuzzer options for every run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if (( $# < 4 )); then
    echo "usage: $0 BUILD_DIR SECONDS JOBS TARGET..." >&2
    exit 2
fi
build=$1 seconds=$2 jobs=$3
shift 3
# A single input that takes this long is a fault of its own (a door run that never ends).
timeout_s=${FUZZ_TIMEOUT:-10}
read -r -a extra <<< "${FUZZ_FLAGS:-}"

mkdir -p "$build/fuzz-logs" "$build/fuzz-artifacts"

run_one() {
    local name=$1
    local corpus="$build/fuzz-corpus/$name" seeds="fuzz/corpus/$name"
    mkdir -p "$corpus"
    if [[ ! -d "$seeds" || ! -x "$build/fuzz_$name" ]]; then
        echo "fuzz: no seed corpus $seeds or no program $build/fuzz_$name" > "$build/fuzz-logs/$name.log"
        return 1
    fi
    "$build/fuzz_$name" -max_total_time="$seconds" -timeout="$timeout_s" \
        -artifact_prefix="$build/fuzz-artifacts/$name-" -print_final_stats=1 \
        "${extra[@]}" "$corpus" "$seeds" > "$build/fuzz-logs/$name.log" 2>&1
}

report() {
    local name=$1 status=$2 log="$build/fuzz-logs/$1.log"
    local done_line
    done_line=$(grep -sE '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
    if (( status == 0 )); then
        echo "fuzz $name: ok ${done_line:+(${done_line#*DONE   })}"
    else
        echo "fuzz $name: FAILED (exit $status); the end of $log:"
        tail -40 "$log" 2>/dev/null || true
    fi
}

declare -A pid_of=()
failed=0
finish_one() {
    local done_pid status=0 name
    wait -n -p done_pid || status=$?
    for name in "${!pid_of[@]}"; do
        if [[ "${pid_of[$name]}" == "$done_pid" ]]; then
            report "$name" "$status"
            unset "pid_of[$name]"
        fi
    done
    (( status == 0 )) || failed=1
}

for name in "$@"; do
    (( ${#pid_of[@]} < jobs )) || finish_one
    run_one "$name" &
    pid_of[$name]=$!
done
while (( ${#pid_of[@]} > 0 )); do finish_one; done
exit "$failed"
