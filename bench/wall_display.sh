#!/usr/bin/env bash
# How fast the wall is shown, for a wall of 10 MB (MB = 2^20 bytes here), two ways:
#  1. bench_showfile: SHOWFILE in-process on the scripted machine, a headless local session
#     with page length 0, so only the reading, the cutting into pieces and the local console
#     are timed.
#  2. hyperfine (skipped when missing; installed when run as root): the real door in a
#     pseudo-terminal drawing its local console, a session on the 10 MB wall against one on a
#     tiny wall. A driver answers each prompt once the door has gone quiet at it: the banner's
#     pause, the wall's pause, "n" to the question (the wall is shown again), the last pause;
#     it ends the door at the goodbye, so the door's farewell wait (up to a second, as the
#     clock's second falls) is timed for at most the driver's 0.1 s of quiet. The difference of the two sessions is
#     the time to show 2 x 10 MB.
#   bench/wall_display.sh [BUILD_DIR]   default: build (bench_showfile is built there)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
binary="$build/scrawlix"
size_mb=10

[[ -x "$binary" ]] || { echo "wall_display.sh: no door binary at $binary" >&2; exit 1; }
command -v python3 >/dev/null || { echo "wall_display.sh: python3 is missing" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# --- 1. in-process -------------------------------------------------------------------------
cmake --build "$build" --target bench_showfile >/dev/null
"$build/bench_showfile" --benchmark_format=json --benchmark_out="$work/showfile.json" \
    --benchmark_out_format=json --benchmark_repetitions=5 >/dev/null
python3 - "$work/showfile.json" <<'EOF'
import json, sys

runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
rates = sorted(b["bytes_per_second"] / 2**20 for b in runs)
time_ms = sorted(b["real_time"] for b in runs)
print("wall_display: bench_showfile, 10 MB headless, %d runs: median %.1f ms, %.0f MB/s "
      "(%.0f to %.0f)" % (len(runs), time_ms[len(time_ms) // 2], rates[len(rates) // 2],
                          rates[0], rates[-1]))
EOF

# --- 2. the real door ----------------------------------------------------------------------
if ! command -v hyperfine >/dev/null; then
    if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
        apt-get install -y hyperfine >/dev/null 2>&1 || true
    fi
fi
if ! command -v hyperfine >/dev/null; then
    echo "wall_display: hyperfine is not installed; the real door is not timed"
    exit 0
fi

cat >"$work/drive.py" <<'EOF'
import fcntl, os, pty, select, signal, struct, sys, termios, time

# drive.py QUIET COMMAND...: runs COMMAND on a new 80x25 pseudo-terminal; each time it has
# written something and then nothing for QUIET seconds it waits at a prompt and gets the next
# answer; the quiet after the last answer is the goodbye, where the door is ended if it has
# not ended by itself.
quiet, command = float(sys.argv[1]), sys.argv[2:]
answers = [b" ", b" ", b"n\r", b" "]
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.environ["TERM"] = "xterm-256color"
    os.execvp(command[0], command)

given, wrote, last_output = 0, False, time.monotonic()
deadline = last_output + 300
while time.monotonic() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.01)
    now = time.monotonic()
    if ready:
        try:
            data = os.read(fd, 65536)
        except OSError:
            data = b""
        if not data:
            # Its farewell wait can be short enough to end before the quiet is seen.
            os.waitpid(pid, 0)
            sys.exit(0 if given == len(answers) else "drive.py: the door ended too early")
        wrote, last_output = True, now
    elif wrote and now - last_output >= quiet:
        if given == len(answers):
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.exit(0)
        os.write(fd, answers[given])
        given, wrote = given + 1, False
os.kill(pid, signal.SIGKILL)
sys.exit("drive.py: no goodbye within the time limit")
EOF

for name in tiny big; do
    mkdir -p "$work/$name"
    for f in DOOR.CNF DOOR.SYS; do cp "$root/demo/$f" "$work/$name/"; done
    sed -i '21s/.*/0\r/' "$work/$name/DOOR.SYS"
done
python3 "$root/bench/make_wall.py" 2048 "$work/tiny/SKRIBO.ASC"
python3 "$root/bench/make_wall.py" $((size_mb << 20)) "$work/big/SKRIBO.ASC"

hyperfine --style basic --warmup 1 --runs 10 --export-json "$work/door.json" \
    -n "tiny wall" "cd '$work/tiny' && python3 '$work/drive.py' 0.1 '$binary'" \
    -n "${size_mb} MB wall" "cd '$work/big' && python3 '$work/drive.py' 0.1 '$binary'"
python3 - "$work/door.json" "$size_mb" <<'EOF'
import json, math, sys

tiny, big = json.load(open(sys.argv[1]))["results"]
shown = 2 * int(sys.argv[2])
display = big["mean"] - tiny["mean"]
spread = math.hypot(big["stddev"], tiny["stddev"])
print("wall_display: real door in a pty: session %.3f s (tiny wall) vs %.3f s (%s MB wall): "
      "%.3f +- %.3f s to show %d MB, %.0f MB/s"
      % (tiny["mean"], big["mean"], sys.argv[2], display, spread, shown, shown / display))
EOF
