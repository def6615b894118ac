#!/usr/bin/env bash
# Peak memory of the whole door process showing a wall of 1 MB and one of 100 MB. SHOWFILE
# holds one record of 1024 bytes and one piece whatever the file's size, so both peaks should
# be the same within 1 MB. Each run is a local session in a pseudo-terminal (the door wants a
# terminal and keys): page length 0, so the wall runs through without MORE, and a small driver
# that types "n" or Enter every 0.3 s passes the pauses and declines the question (the wall is
# then shown a second time). /usr/bin/time -v, started inside the pseudo-terminal, reports the
# door's maximum resident set size.
#   bench/wall_memory.sh [BINARY]   default: build/scrawlix
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$(realpath -m "${1:-$root/build/scrawlix}")"

[[ -x "$binary" ]] || { echo "wall_memory.sh: no door binary at $binary" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "wall_memory.sh: /usr/bin/time is missing (package time)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "wall_memory.sh: python3 is missing" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The driver: runs its command on a new pseudo-terminal of 80x25 and types a key every PERIOD
# seconds until the command ends; its exit status is the command's.
cat >"$work/drive.py" <<'EOF'
import fcntl, os, pty, select, struct, sys, termios, time

period, command = float(sys.argv[1]), sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.environ["TERM"] = "xterm-256color"
    os.execvp(command[0], command)

keys, sent = [b"n", b"\r"], 0
last_key = time.monotonic()
deadline = last_key + 600
while time.monotonic() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.02)
    if ready:
        try:
            if not os.read(fd, 65536):
                break
        except OSError:  # EIO: the door and everything it started have closed the terminal
            break
    if time.monotonic() - last_key >= period:
        os.write(fd, keys[sent % 2])
        sent += 1
        last_key = time.monotonic()
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
EOF

# One session on a wall of SIZE bytes: prints its figures, leaves the peak RSS in kB in rss.
peak_rss() {
    local size="$1" dir="$work/wall-$1"
    mkdir -p "$dir"
    for f in DOOR.CNF DOOR.SYS; do cp "$root/demo/$f" "$dir/"; done
    sed -i '21s/.*/0\r/' "$dir/DOOR.SYS"
    python3 "$root/bench/make_wall.py" "$size" "$dir/SKRIBO.ASC"
    local status=0
    (cd "$dir" && python3 "$work/drive.py" 0.3 /usr/bin/time -v -o "$dir/time.txt" "$binary") \
        >/dev/null 2>&1 || status=$?
    if [[ ! -s "$dir/time.txt" ]]; then
        echo "wall_memory.sh: no figures from /usr/bin/time for $size bytes (status $status)" >&2
        exit 1
    fi
    local code
    code="$(sed -n 's/^[[:space:]]*Exit status: //p' "$dir/time.txt")"
    [[ "$code" == 0 ]] || { echo "wall_memory.sh: the door ended with $code" >&2; exit 1; }
    local elapsed
    rss="$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$dir/time.txt")"
    elapsed="$(sed -n 's/^[[:space:]]*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' \
        "$dir/time.txt")"
    echo "wall_memory: a wall of $((size >> 20)) MB: max RSS ${rss} kB (session ${elapsed})"
}

rss=0
peak_rss $((1 << 20))
small="$rss"
peak_rss $((100 << 20))
large="$rss"
difference=$((large - small))
echo "wall_memory: 100 MB minus 1 MB: ${difference} kB"
if ((difference < 1024 && difference > -1024)); then
    echo "wall_memory: within 1 MB"
else
    echo "wall_memory: NOT within 1 MB"
fi
