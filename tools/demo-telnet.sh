#!/usr/bin/env bash
# Starts the telnet node on a fresh copy of demo/: each caller (telnet localhost 2323) gets a
# node directory of its own made from it, with the demo door on the caller's socket, and all of
# them share the copy's wall. The copy is made anew on every run; Ctrl-C ends the node.
#   demo-telnet.sh [BUILD_DIR] [NODE_OPTIONS...]   default build directory: build
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
shift $(( $# > 0 ? 1 : 0 ))
node="$build/scrawlix-telnet-node"
door_dir="$build/demo-telnet"

for program in "$node" "$build/scrawlix"; do
    if [[ ! -x "$program" ]]; then
        echo "demo-telnet.sh: no $program (build it first: make demo-telnet)" >&2
        exit 1
    fi
done

rm -rf "$door_dir"
mkdir -p "$door_dir"
for f in DOOR.CNF DOOR.SYS SKRIBO.ASC; do cp "$root/demo/$f" "$door_dir/"; done
if [[ -x "$build/scroll" ]]; then
    cp "$build/scroll" "$door_dir/SCROLL"
fi
echo "The wall of this run is $door_dir/SKRIBO.ASC; Ctrl-C here ends the node."
exec "$node" --door "$build/scrawlix" --door-dir "$door_dir" "$@"
