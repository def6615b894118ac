#!/usr/bin/env bash
# A remote demo session: the door in a fresh copy of demo/ with a caller on COM1, wired to a
# pseudo-terminal; this terminal is the sysop's console. The session starts once a caller has
# come in from a second terminal (make demo-caller, which runs scrawlix-caller call).
#   demo_remote.sh [BUILD_DIR] [RUN_DIR] [CHARSET]   defaults: build, build/demo-line, cp437
# CHARSET is the caller's terminal, the door's SCRAWLIX_CHARSET: cp437 or utf-8 (then the
# caller comes with make demo-caller CHARSET=utf-8).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
run_dir="$(realpath -m "${2:-$root/build/demo-line}")"
charset="${3:-cp437}"
if [[ "$charset" != cp437 && "$charset" != utf-8 ]]; then
    echo "demo_remote.sh: CHARSET is cp437 or utf-8, not $charset" >&2
    exit 1
fi

for program in scrawlix scrawlix-caller; do
    if [[ ! -x "$build/$program" ]]; then
        echo "demo_remote.sh: no $program in $build (build it first: make demo-remote)" >&2
        exit 1
    fi
done
if [[ ! -t 0 || ! -t 1 ]]; then
    echo "demo_remote.sh: the sysop's console needs a terminal on stdin and stdout" >&2
    exit 1
fi

rm -rf "$run_dir"
mkdir -p "$run_dir"
for f in DOOR.CNF DOOR.SYS SKRIBO.ASC; do cp "$root/demo/$f" "$run_dir/"; done
[[ -x "$build/scroll" ]] && cp "$build/scroll" "$run_dir/SCROLL"
# Line 1 of the drop file names the caller's port, as a BBS writes it for a remote caller.
sed -i '1s/.*/COM1:\r/' "$run_dir/DOOR.SYS"
SCRAWLIX_CHARSET="$charset" "$build/scrawlix-caller" serve "$run_dir" "$build/scrawlix"
echo "session over; the wall of this run is in $run_dir/SKRIBO.ASC"
