#!/usr/bin/env python3
# The caller's line of the real door, measured from the caller's side of a pseudo-terminal wired
# as COM1 (SCRAWLIX_COM1 names its other side; the door itself runs headless). Each measurement
# prints one ratio from one run, beside the plain figures.
#
#   line_bench.py BINARY display  [MB]       the wall shown to a caller reading as fast as it can,
#                                            against cat of the same file into a pseudo-terminal
#   line_bench.py BINARY paced    [KB] [BPS] the same read at a modem's rate, against the line's
#                                            limit (ten bits a byte)
#   line_bench.py BINARY echo     [KEYS]     the time from a caller's key to its echo, against
#                                            the same key echoed by cat on a pseudo-terminal
#   line_bench.py BINARY wait     [SECONDS]  the door's CPU while it waits at a pause with its
#                                            receiver thread running (/usr/bin/time -v)
#   line_bench.py BINARY flood    [MB]       the door's peak memory before and after a flood
#                                            of line noise at full speed
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAUSE = b"\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m "
QUESTION = b" Mark Scrawlix?! (Y/N)\r\n\x07\x1b[0;1;37m"
MARK_PROMPT = b"Enter your mark!? max. 70 characters\r\n\x1b[0;1;37m"


class Line:
    """The caller's end: the master of a new pseudo-terminal, and the path of its other side."""

    def __init__(self):
        self.master, slave = pty.openpty()
        self.path = os.ttyname(slave)
        tty.setraw(slave)
        self.keep = slave  # held until the door has its side open
        self.got = bytearray()

    def read(self, limit=65536, timeout=0.05):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return 0
        try:
            data = os.read(self.master, limit)
        except OSError:
            return -1
        if self.keep is not None:
            os.close(self.keep)
            self.keep = None
        self.got += data
        return len(data)

    def until(self, marker, start=0, deadline=120, pace=0):
        """Reads until `marker` has come after `start`; with `pace` (bytes a second) never
        faster than that. Gives the position just after the marker."""
        end = time.monotonic() + deadline
        began, taken = time.monotonic(), 0
        # Only the bytes that came since the last look are searched (and the marker's length
        # before them, where it may begin), so the reader does no more work per byte than the
        # one that times cat.
        searched = start
        while time.monotonic() < end:
            found = self.got.find(marker, max(start, searched - len(marker) + 1))
            if found >= 0:
                return found + len(marker)
            searched = len(self.got)
            limit = 65536
            if pace:
                allowed = int((time.monotonic() - began) * pace) - taken
                if allowed <= 0:
                    time.sleep(0.002)
                    continue
                limit = min(limit, allowed)
            n = self.read(limit)
            if n < 0:
                break
            taken += max(n, 0)
        sys.exit("line_bench: %r never came" % marker[:40])

    def send(self, data):
        os.write(self.master, data)

    def close(self):
        os.close(self.master)
        if self.keep is not None:
            os.close(self.keep)


def door_dir(wall_bytes):
    work = tempfile.mkdtemp(prefix="scrawlix-bench-")
    for name in ("DOOR.CNF", "DOOR.SYS"):
        shutil.copy(os.path.join(ROOT, "demo", name), work)
    path = os.path.join(work, "DOOR.SYS")
    lines = open(path, "rb").read().split(b"\r\n")
    lines[0] = b"COM1:"
    lines[20] = b"0"  # no page prompts: the wall streams
    open(path, "wb").write(b"\r\n".join(lines))
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_wall.py"),
                    str(wall_bytes), os.path.join(work, "SKRIBO.ASC")], check=True)
    return work


def start_door(binary, work, line, wrapper=()):
    env = dict(os.environ, SCRAWLIX_COM1=line.path, TERM="xterm-256color")
    null = open(os.devnull, "r+b")
    return subprocess.Popen(list(wrapper) + [binary], cwd=work, env=env, stdin=null,
                            stdout=null, stderr=null)


def end_door(door, line, work):
    line.close()  # the caller hangs up while the door writes: it ends through lost carrier
    try:
        door.wait(timeout=10)
    except subprocess.TimeoutExpired:
        door.kill()
        door.wait()
    if work:
        shutil.rmtree(work, ignore_errors=True)


def time_wall(binary, wall_bytes, pace=0, work=None):
    """Seconds from the caller's key at the banner's pause to the pause after the wall."""
    own = work is None
    if own:
        work = door_dir(wall_bytes)
    line = Line()
    door = start_door(binary, work, line)
    at = line.until(PAUSE)
    line.send(b" ")
    began = time.monotonic()
    line.until(PAUSE, at, deadline=600, pace=pace)
    seconds = time.monotonic() - began
    end_door(door, line, work if own else None)
    return seconds


def time_cat(path, size):
    line = Line()
    began = time.monotonic()
    cat = subprocess.Popen(["cat", path], stdout=line.keep)
    os.close(line.keep)
    line.keep = None
    while len(line.got) < size:
        if line.read() < 0:
            break
    seconds = time.monotonic() - began
    cat.wait()
    line.close()
    return seconds


def display(binary, mb=10, runs=5):
    size = mb << 20
    work = door_dir(size)
    wall = os.path.join(work, "SKRIBO.ASC")
    # The best of a few runs of each, alternating: other work on the machine only slows down.
    cat_s, door_s = [], []
    for _ in range(runs):
        cat_s.append(time_cat(wall, size))
        door_s.append(time_wall(binary, size, work=work))
    shutil.rmtree(work, ignore_errors=True)
    best_cat, best_door = min(cat_s), min(door_s)
    print("line display: %d MB wall to a caller on a pseudo-terminal in %.3f s (%.0f MB/s, "
          "median of %d %.3f s); cat of the file %.3f s (%.0f MB/s, median %.3f s); ratio %.2f"
          % (mb, best_door, mb / best_door, runs, statistics.median(door_s), best_cat,
             mb / best_cat, statistics.median(cat_s), best_cat / best_door))


def paced(binary, kb=64, bps=38400):
    size = kb << 10
    rate = bps / 10
    door_s = time_wall(binary, size, pace=rate)
    limit_s = size / rate
    print("line paced: %d KB wall at %d bits per second in %.2f s; the line's limit %.2f s; "
          "ratio %.3f" % (kb, bps, door_s, limit_s, limit_s / door_s))


def key_latencies(line, keys, echo_of):
    """Milliseconds from each key sent to the first byte of its echo."""
    times = []
    for i in range(keys):
        key = b"a" if i % 2 == 0 else b"\x08"
        start = len(line.got)
        began = time.monotonic()
        line.send(key)
        while len(line.got) <= start:
            if line.read(timeout=1) < 0:
                sys.exit("line_bench: the line went away")
        times.append((time.monotonic() - began) * 1000)
        line.until(echo_of(key), start)
    return times


def echo(binary, keys=200):
    work = door_dir(1024)
    line = Line()
    door = start_door(binary, work, line)
    at = line.until(PAUSE)
    line.send(b" ")
    at = line.until(PAUSE, at)
    line.send(b" ")
    at = line.until(QUESTION, at)
    line.send(b"y\r")
    line.until(MARK_PROMPT, at)
    # A typed letter comes back as itself, Backspace as BS, blank, BS.
    door_ms = key_latencies(line, keys, lambda k: b"a" if k == b"a" else b"\x08 \x08")
    end_door(door, line, work)

    line = Line()
    cat = subprocess.Popen(["cat"], stdin=line.keep, stdout=line.keep, stderr=subprocess.DEVNULL)
    os.close(line.keep)
    line.keep = None
    cat_ms = key_latencies(line, keys, lambda k: k)
    line.close()
    cat.wait()
    door_med, cat_med = statistics.median(door_ms), statistics.median(cat_ms)
    door_p99 = sorted(door_ms)[int(len(door_ms) * 0.99) - 1]
    print("line echo: %d keys, key to echo median %.3f ms (99th percentile %.3f ms); cat on a "
          "pseudo-terminal %.3f ms; ratio %.1f" % (keys, door_med, door_p99, cat_med,
                                                   door_med / cat_med))


def wait(binary, seconds=10):
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("line_bench: /usr/bin/time is missing (package time)")
    work = door_dir(1024)
    report = os.path.join(work, "time.txt")
    line = Line()
    door = start_door(binary, work, line, ["/usr/bin/time", "-v", "-o", report])
    at = line.until(PAUSE)
    # The door is /usr/bin/time's child; its threads' time on a processor, in nanoseconds.
    with open("/proc/%d/task/%d/children" % (door.pid, door.pid)) as children:
        pid = int(children.read().split()[0])

    def cpu_ns():
        total = 0
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                total += int(stat.read().split()[0])
        return total

    threads = len(os.listdir("/proc/%d/task" % pid))
    start = cpu_ns()
    time.sleep(seconds)
    waited_ns = cpu_ns() - start
    # Then the rest of a session that leaves no mark, so the door ends as it does for a caller.
    for key, prompt in ((b" ", PAUSE), (b" ", QUESTION), (b"N\r", PAUSE), (b" ", b"BBS.\r\n")):
        line.send(key)
        at = line.until(prompt, at)
    door.wait(timeout=30)
    line.close()
    fields = {}
    for text in open(report):
        key, _, value = text.strip().partition(": ")
        fields[key] = value
    shutil.rmtree(work, ignore_errors=True)
    cpu = float(fields["User time (seconds)"]) + float(fields["System time (seconds)"])
    print("line wait: %d s at the pause, %d threads (receiver and sender running): %.3f ms on a "
          "processor meanwhile, %.4f%% of one core; the whole run (elapsed %s) %.2f s CPU by "
          "/usr/bin/time -v, max RSS %s kB"
          % (seconds, threads, waited_ns / 1e6, 100 * waited_ns / 1e9 / seconds,
             fields["Elapsed (wall clock) time (h:mm:ss or m:ss)"], cpu,
             fields["Maximum resident set size (kbytes)"]))


def flood(binary, mb=16):
    """The door's peak memory before and after a flood of line noise at full speed."""
    work = door_dir(1024)
    line = Line()
    door = start_door(binary, work, line)
    at = line.until(PAUSE)
    line.send(b" ")
    at = line.until(PAUSE, at)
    line.send(b" ")
    at = line.until(QUESTION, at)

    def peak_kb():
        for text in open("/proc/%d/status" % door.pid):
            if text.startswith("VmHWM:"):
                return int(text.split()[1])
        return -1

    before = peak_kb()
    # Noise without CR, so the question's line editor takes and drops it all; the door's
    # echo of what it keeps is read as it comes.
    chunk = bytes((i * 37 + 11) % 256 for i in range(65536)).replace(b"\r", b"x")
    began = time.monotonic()
    for _ in range(mb * 16):
        view = memoryview(chunk)
        while view:
            _, writable, _ = select.select([line.master], [line.master], [], 1)
            if line.master in writable:
                view = view[os.write(line.master, view[:4096]):]
            line.read(timeout=0)
    seconds = time.monotonic() - began
    time.sleep(0.2)
    after = peak_kb()
    line.send(b"\r")
    line.until(PAUSE, at)
    end_door(door, line, work)
    print("line flood: %d MB of noise in %.2f s at the question; peak RSS %d kB before, %d kB "
          "after; ratio %.3f" % (mb, seconds, before, after, after / before))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__ or "usage: line_bench.py BINARY display|paced|echo|wait [ARGS]")
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    binary, what = os.path.abspath(sys.argv[1]), sys.argv[2]
    args = [int(a) for a in sys.argv[3:]]
    {"display": display, "paced": paced, "echo": echo, "wait": wait,
     "flood": flood}[what](binary, *args)
