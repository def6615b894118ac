#!/usr/bin/env bash
# CPU of a headless door with the sysop's console attached and idle: the door runs from a fresh
# copy of demo/ with standard input and output /dev/null, scrawlix-console attaches to it from a
# pseudo-terminal of 80x25 (script), both stand at the banner's pause for SECONDS, then the
# console's F8 ends the session. /usr/bin/time -v measures the door and the console apart.
#   bench/console_cpu.sh [BUILD_DIR] [SECONDS]   defaults: build, 20 (at least 5)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
seconds="${2:-20}"
door="$build/scrawlix"
tool="$build/scrawlix-console"
for b in "$door" "$tool"; do
    [[ -x "$b" ]] || { echo "console_cpu.sh: no $b (build it first)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "console_cpu.sh: /usr/bin/time is missing (package time)" >&2; exit 1; }
command -v script >/dev/null || { echo "console_cpu.sh: script is missing (util-linux)" >&2; exit 1; }

work="$(mktemp -d)"
door_pid=""
# On a failure the door (the child of its time) is ended too.
trap '[[ -n "$door_pid" ]] && kill $(pgrep -P "$door_pid") 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/door"
for f in DOOR.CNF DOOR.SYS SKRIBO.ASC; do cp "$root/demo/$f" "$work/door/"; done

(cd "$work/door" && exec /usr/bin/time -v -o "$work/door.txt" "$door" </dev/null >/dev/null 2>&1) &
door_pid=$!
for _ in $(seq 100); do [[ -S "$work/door/scrawlix-console.sock" ]] && break; sleep 0.05; done
[[ -S "$work/door/scrawlix-console.sock" ]] || { echo "console_cpu.sh: the door made no socket" >&2; exit 1; }

# The door's time on a processor (/proc/PID/schedstat, nanoseconds: finer than the ticks of user
# and system time), from two seconds after the console came to one second before F8.
ran() { cut -d' ' -f1 "/proc/$(pgrep -P "$door_pid")/schedstat"; }
# The console's keys: nothing for SECONDS, then F8; the pipe stays open until the door has left.
{ sleep 2; ran >"$work/ran.start"; sleep "$(( seconds - 3 ))"; ran >"$work/ran.end"; sleep 1
  printf '\033[19~'; sleep 6; } |
    TERM=xterm-256color script -qfec \
        "stty rows 25 cols 80; exec /usr/bin/time -v -o '$work/console.txt' '$tool' '$work/door'" \
        /dev/null >"$work/screen.log" 2>&1 || true
wait "$door_pid" || true
door_pid=""

grep -q 'Any Key' "$work/screen.log" || {
    echo "console_cpu.sh: the console never showed the pause; its output:" >&2
    tr -c '[:print:]\n' '.' <"$work/screen.log" | tail -5 >&2
    exit 1
}
idle_ms="$(awk -v a="$(cat "$work/ran.start")" -v b="$(cat "$work/ran.end")" 'BEGIN { printf "%.2f", (b - a) / 1e6 }')"
idle_share="$(awk -v ms="$idle_ms" -v w="$(( seconds - 3 ))" 'BEGIN { printf "%.4f", ms / 10 / w }')"
echo "console_cpu: door with the console attached, idle $(( seconds - 3 )) s: ${idle_ms} ms on a" \
     "processor (${idle_share}% of a core)"
field() { sed -n "s/^[[:space:]]*$2: //p" "$1"; }
for who in door console; do
    t="$work/$who.txt"
    [[ -s "$t" ]] || { echo "console_cpu.sh: no timing for the $who" >&2; exit 1; }
    user="$(field "$t" 'User time (seconds)')"
    sys="$(field "$t" 'System time (seconds)')"
    total="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')"
    share="$(awk -v t="$total" -v w="$seconds" 'BEGIN { printf "%.2f", 100 * t / (w + 3) }')"
    echo "console_cpu: $who attached and idle ${seconds} s, then F8: user ${user} s + sys ${sys} s" \
         "= ${total} s CPU (${share}% of a core), max RSS $(field "$t" 'Maximum resident set size (kbytes)') kB"
done
