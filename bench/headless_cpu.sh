#!/usr/bin/env bash
# CPU and memory of headless doors that nobody attaches to: for each door binary given, twelve
# doors (DOORS=N for another number), each in a fresh copy of demo/ with standard input and output /dev/null (as a BBS starts
# them), all of them running at the same time, side by side, for SECONDS at the banner's pause;
# then SIGTERM. /usr/bin/time -v measures each door; the wake-ups are counted from the first
# second on.
#   bench/headless_cpu.sh SECONDS BINARY...   e.g. 20 build/scrawlix /tmp/main/build/scrawlix
#   DOORS=100 bench/headless_cpu.sh 60 build/scrawlix
set -euo pipefail

seconds="${1:?usage: headless_cpu.sh SECONDS BINARY...}"
shift
(( $# > 0 )) || { echo "headless_cpu.sh: no door binary given" >&2; exit 1; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[[ -x /usr/bin/time ]] || { echo "headless_cpu.sh: /usr/bin/time is missing (package time)" >&2; exit 1; }
nodes="${DOORS:-12}"

work="$(mktemp -d)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# One door: /usr/bin/time runs it in its directory; the door's own pid is time's child.
start_door() { # binary dir
    mkdir -p "$2"
    for f in DOOR.CNF DOOR.SYS SKRIBO.ASC; do cp "$root/demo/$f" "$2/"; done
    (cd "$2" && exec /usr/bin/time -v -o "$2/time.txt" "$1" </dev/null >/dev/null 2>&1) &
    pids+=("$!")
}

binaries=()
for b in "$@"; do binaries+=("$(realpath -m "$b")"); done
for i in "${!binaries[@]}"; do
    [[ -x "${binaries[$i]}" ]] || { echo "headless_cpu.sh: no door binary at ${binaries[$i]}" >&2; exit 1; }
    for n in $(seq 1 $nodes); do start_door "${binaries[$i]}" "$work/set$i/node$n"; done
done
# The times each door's main thread has been given a processor (/proc/PID/schedstat, third
# field), once start-up is over: the wake-ups of a waiting door.
(( seconds > 1 )) || { echo "headless_cpu.sh: SECONDS must be 2 or more" >&2; exit 1; }
sleep 1
declare -A slices0
for i in "${!binaries[@]}"; do
    for n in $(seq 1 $nodes); do
        p="${pids[$(( i * nodes + n - 1 ))]}"
        door="$(pgrep -P "$p" || true)"
        [[ -n "$door" ]] && slices0[$i]=$(( ${slices0[$i]:-0} + $(cut -d' ' -f3 "/proc/$door/schedstat") ))
    done
done
sleep $(( seconds - 1 ))
# The time each door has run on a processor, in nanoseconds (/proc/PID/schedstat: finer than
# the ticks of user and system time), then SIGTERM to each door itself (the child of its time),
# so that time reports on it.
declare -A ran slices
for i in "${!binaries[@]}"; do
    for n in $(seq 1 $nodes); do
        p="${pids[$(( i * nodes + n - 1 ))]}"
        door="$(pgrep -P "$p" || true)"
        [[ -n "$door" ]] || { echo "headless_cpu.sh: set $i node $n has ended early" >&2; exit 1; }
        ran[$i]=$(( ${ran[$i]:-0} + $(cut -d' ' -f1 "/proc/$door/schedstat") ))
        slices[$i]=$(( ${slices[$i]:-0} + $(cut -d' ' -f3 "/proc/$door/schedstat") ))
        kill -TERM "$door"
    done
done
wait || true

field() { sed -n "s/^[[:space:]]*$2: //p" "$1"; }
for i in "${!binaries[@]}"; do
    total=0 rss_max=0 rss_sum=0 sockets=0
    for n in $(seq 1 $nodes); do
        t="$work/set$i/node$n/time.txt"
        [[ -s "$t" ]] || { echo "headless_cpu.sh: no timing for set $i node $n" >&2; exit 1; }
        cpu="$(awk -v u="$(field "$t" 'User time (seconds)')" -v s="$(field "$t" 'System time (seconds)')" 'BEGIN { printf "%.2f", u + s }')"
        total="$(awk -v a="$total" -v b="$cpu" 'BEGIN { printf "%.2f", a + b }')"
        rss="$(field "$t" 'Maximum resident set size (kbytes)')"
        rss_sum=$(( rss_sum + rss ))
        (( rss > rss_max )) && rss_max=$rss
    done
    ms="$(awk -v ns="${ran[$i]}" -v n=$nodes 'BEGIN { printf "%.2f", ns / 1e6 / n }')"
    share="$(awk -v ns="${ran[$i]}" -v w="$seconds" -v n=$nodes 'BEGIN { printf "%.4f", 100 * ns / 1e9 / w / n }')"
    wakes="$(awk -v d="$(( ${slices[$i]} - ${slices0[$i]:-0} ))" -v w="$seconds" -v n=$nodes 'BEGIN { printf "%.2f", d / (w - 1) / n }')"
    echo "headless_cpu: ${binaries[$i]}: $nodes doors for ${seconds} s: ${ms} ms on a processor" \
         "per door (${share}% of a core), ${wakes} wake-ups a second per door while waiting," \
         "user + sys ${total} s in all;" \
         "max RSS $(( rss_sum / nodes )) kB average, ${rss_max} kB at most"
done
