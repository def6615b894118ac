#!/usr/bin/env bash
# CPU the whole door process uses while it waits for a key. The door runs in a pseudo-terminal
# (script) from a fresh copy of demo/, stands at the banner's pause for SECONDS, is thrown back
# to the BBS with F8; /usr/bin/time -v, run inside the pseudo-terminal so that it
# measures the door alone, reports its user and system time.
#   bench/wait_cpu.sh [BINARY] [SECONDS]   defaults: build/scrawlix, 10
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$(realpath -m "${1:-$root/build/scrawlix}")"
seconds="${2:-10}"

[[ -x "$binary" ]] || { echo "wait_cpu.sh: no door binary at $binary" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "wait_cpu.sh: /usr/bin/time is missing (package time)" >&2; exit 1; }
command -v script >/dev/null || { echo "wait_cpu.sh: script is missing (util-linux)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for f in DOOR.CNF DOOR.SYS SKRIBO.ASC; do cp "$root/demo/$f" "$work/"; done
cd "$work"

# After the wait the sysop's F8 sends the caller back (a two-second pause, then the one-second
# goodbye); the pipe stays open until the door has had time to leave, so script sees the door
# end rather than its input.
status=0
{ sleep "$seconds"; printf '\033[19~'; sleep 6; } |
    TERM=xterm-256color script -qfec \
        "stty rows 25 cols 80; exec /usr/bin/time -v -o '$work/time.txt' '$binary'" \
        /dev/null >"$work/screen.log" 2>&1 || status=$?

if ! grep -q 'Any Key' "$work/screen.log"; then
    echo "wait_cpu.sh: the door never showed the pause prompt; its output:" >&2
    tr -c '[:print:]\n' '.' <"$work/screen.log" | tail -20 >&2
    exit 1
fi
if [[ ! -s "$work/time.txt" ]]; then
    echo "wait_cpu.sh: no timing from /usr/bin/time (exit status $status)" >&2
    exit 1
fi

field() { sed -n "s/^[[:space:]]*$1: //p" "$work/time.txt"; }
user="$(field 'User time (seconds)')"
sys="$(field 'System time (seconds)')"
wall="$(field 'Elapsed (wall clock) time (h:mm:ss or m:ss)')"
rss="$(field 'Maximum resident set size (kbytes)')"
exit_code="$(sed -n 's/^[[:space:]]*Exit status: //p' "$work/time.txt")"
total="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')"
share="$(awk -v t="$total" -v w="$seconds" 'BEGIN { printf "%.1f", 100 * t / (w + 3) }')"

echo "wait_cpu: door at the pause for ${seconds} s, then leaving (wall ${wall}, exit ${exit_code:-?})"
echo "wait_cpu: user ${user} s + sys ${sys} s = ${total} s CPU (${share}% of one core)," \
     "max RSS ${rss} kB"
