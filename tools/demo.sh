#!/usr/bin/env bash
# Starts a local session of the door in a fresh copy of demo/, with this terminal as the
# sysop's console. The copy is made anew on every run, so marks left on the wall of one run
# never reach the next one or the files in demo/.
#   demo.sh [BINARY] [RUN_DIR]   defaults: build/scrawlix, build/demo-run
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$(realpath -m "${1:-$root/build/scrawlix}")"
run_dir="$(realpath -m "${2:-$root/build/demo-run}")"

if [[ ! -x "$binary" ]]; then
    echo "demo.sh: no door binary at $binary (build it first: make demo)" >&2
    exit 1
fi
if [[ ! -t 0 || ! -t 1 ]]; then
    echo "demo.sh: the local console needs a terminal on stdin and stdout" >&2
    exit 1
fi

read -r rows cols < <(stty size)
if (( rows < 25 || cols < 80 )); then
    echo "demo.sh: this terminal is ${cols}x${rows}; the local console needs 80x25" >&2
fi

rm -rf "$run_dir"
mkdir -p "$run_dir"
for f in DOOR.CNF DOOR.SYS SKRIBO.ASC; do cp "$root/demo/$f" "$run_dir/"; done
# The sample SCROLL, built beside the door, keeps the demo wall to its newest marks.
scroll="$(dirname "$binary")/scroll"
if [[ -x "$scroll" ]]; then
    cp "$scroll" "$run_dir/SCROLL"
else
    echo "demo.sh: no sample SCROLL at $scroll; the wall keeps every mark" >&2
fi
cd "$run_dir"
"$binary"
echo "session over; the wall of this run is in $run_dir/SKRIBO.ASC"
