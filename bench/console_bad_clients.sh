#!/usr/bin/env bash
# Memory of a headless door while clients misbehave on its console socket for SECONDS: rounds
# of connections that say nothing, send garbage or close at once, and consoles that attach,
# flood keys (the status views' Home and End, so that every key changes the screen) and never
# read. The door's resident size (/proc/PID/status) before, after and at its peak; the session
# must still answer a query at the end.
#   bench/console_bad_clients.sh [BINARY] [SECONDS]   defaults: build/scrawlix, 20
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$(realpath -m "${1:-$root/build/scrawlix}")"
seconds="${2:-20}"
[[ -x "$binary" ]] || { echo "console_bad_clients.sh: no door binary at $binary" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
for f in DOOR.CNF DOOR.SYS SKRIBO.ASC; do cp "$root/demo/$f" "$work/"; done
(cd "$work" && exec "$binary" </dev/null >/dev/null 2>&1) &
pid=$!
for _ in $(seq 100); do [[ -S "$work/scrawlix-console.sock" ]] && break; sleep 0.05; done
[[ -S "$work/scrawlix-console.sock" ]] || { echo "console_bad_clients.sh: no socket" >&2; exit 1; }

rss() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$pid/status"; }
before="$(rss VmRSS)"
python3 - "$work/scrawlix-console.sock" "$seconds" <<'PY'
import os, random, socket, sys, time
path, seconds = sys.argv[1], float(sys.argv[2])
def connect():
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    s.setblocking(False)
    return s
end = time.time() + seconds
rnd = random.Random(7)
keys = b"\x1b[F\x1b[H" * 4096
rounds = 0
while time.time() < end:
    silent = [connect() for _ in range(8)]
    for _ in range(20):
        g = connect()
        try: g.send(bytes(rnd.getrandbits(8) for _ in range(rnd.choice([40, 4096]))) + b"\n")
        except OSError: pass
        g.close()
    for _ in range(50): connect().close()
    for s in silent: s.close()
    flood = connect()
    flood.send(b"ATTACH\n")
    stop = min(end, time.time() + 2)
    while time.time() < stop:
        try: flood.send(keys)
        except BlockingIOError: time.sleep(0.001)
        except OSError: break   # detached
    flood.close()
    rounds += 1
print(f"console_bad_clients: {rounds} rounds of bad clients in {seconds:.0f} s")
PY
sleep 0.5
after="$(rss VmRSS)"
peak="$(rss VmHWM)"
answer="$(python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX); s.settimeout(3); s.connect(sys.argv[1]); s.send(b"QUERY\n")
print(s.recv(200).decode().strip())' "$work/scrawlix-console.sock")"
kill -TERM "$pid"; wait "$pid" || true; pid=""
echo "console_bad_clients: RSS ${before} kB before, ${after} kB after, peak ${peak} kB; the door then answered: ${answer}"
