#!/usr/bin/env python3
# The caller's line of the real door, measured from the caller's side of a pseudo-terminal wired
# as COM1 (SCRAWLIX_COM1 names its other side; the door itself runs headless). Each measurement
# prints one ratio from one run, beside the plain figures.
#
#   line_bench.py BINARY display  [MB] [ROUNDS]  the wall shown to a caller reading as fast as
#                                            it can, against cat of the same file into a
#                                            pseudo-terminal
#   line_bench.py BINARY paced    [KB] [BPS] the same read at a modem's rate, against the line's
#                                            limit (ten bits a byte)
#   line_bench.py BINARY echo     [KEYS]     the time from a caller's key to its echo, against
#                                            the same key echoed by cat on a pseudo-terminal
#   line_bench.py BINARY wait     [SECONDS]  the door's CPU while it waits at a pause with its
#                                            receiver thread running (/usr/bin/time -v)
#   line_bench.py BINARY flood    [MB]       the door's peak memory before and after a flood
#                                            of line noise at full speed
#   line_bench.py BINARY abort REFERENCE [BPS] [ROUNDS]  Ctrl-K during the wall: how long
#                                            until the display ends and how many bytes come
#                                            after the key, for a caller reading at BPS and
#                                            one who stopped reading, against another build
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import time
import tty

from caller_bench import (MARK_PROMPT, PAUSE, TO_QUESTION, Reader, abort_against, cat_echo_ms,
                          cat_seconds, cpu_ns, door_dir, door_echo, median_and_p99, peak_kb,
                          ratios, spread, start_door)


class Line(Reader):
    """The caller's end: the master of a new pseudo-terminal, and the path of its other side."""

    def __init__(self):
        super().__init__()
        self.master, slave = pty.openpty()
        self.path = os.ttyname(slave)
        tty.setraw(slave)
        self.keep = slave  # held until the door has its side open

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

    def send(self, data):
        os.write(self.master, data)

    def hand_over(self):
        """The other side, for a program that takes it instead of the door: no longer held."""
        slave, self.keep = self.keep, None
        return slave

    def close(self):
        os.close(self.master)
        if self.keep is not None:
            os.close(self.keep)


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
    door = start_door(binary, work, line.path)
    at = line.until(PAUSE)
    line.send(b" ")
    began = time.monotonic()
    line.until(PAUSE, at, deadline=600, pace=pace)
    seconds = time.monotonic() - began
    end_door(door, line, work if own else None)
    return seconds


def time_cat(path, size):
    line = Line()
    return cat_seconds(line, line.hand_over(), path, size)


def display(binary, mb=10, rounds=7):
    size = mb << 20
    work = door_dir(size)
    wall = os.path.join(work, "SKRIBO.ASC")
    door_s, cat_s, ratio = ratios(rounds, lambda: time_wall(binary, size, work=work),
                                  lambda: time_cat(wall, size), lambda d, c: d / c)
    shutil.rmtree(work, ignore_errors=True)
    print("line display: %d MB wall to a caller on a pseudo-terminal in %s s; cat of the file "
          "into a pseudo-terminal %s s; ratio (the door's time / cat's) %s, goal <= 1.0 "
          "(medians of %d rounds, range)"
          % (mb, spread(door_s, "%.3f"), spread(cat_s, "%.3f"), spread(ratio), rounds))


def paced(binary, kb=64, bps=38400):
    size = kb << 10
    rate = bps / 10
    door_s = time_wall(binary, size, pace=rate)
    limit_s = size / rate
    print("line paced: %d KB wall at %d bits per second in %.2f s; the line's limit %.2f s; "
          "ratio %.3f" % (kb, bps, door_s, limit_s, limit_s / door_s))


def echo(binary, keys=200):
    work = door_dir(1024)
    line = Line()
    door = start_door(binary, work, line.path)
    line.answer(TO_QUESTION + ((b"y\r", MARK_PROMPT),), line.until(PAUSE))
    door_ms = line.key_latencies(keys, door_echo)
    end_door(door, line, work)

    line = Line()
    cat_ms = cat_echo_ms(line, line.hand_over(), keys)
    door_med, door_p99 = median_and_p99(door_ms)
    cat_med = statistics.median(cat_ms)
    print("line echo: %d keys, key to echo median %.3f ms (99th percentile %.3f ms); cat on a "
          "pseudo-terminal %.3f ms; ratio %.1f" % (keys, door_med, door_p99, cat_med,
                                                   door_med / cat_med))


def wait(binary, seconds=10):
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("line_bench: /usr/bin/time is missing (package time)")
    work = door_dir(1024)
    report = os.path.join(work, "time.txt")
    line = Line()
    door = start_door(binary, work, line.path, ["/usr/bin/time", "-v", "-o", report])
    at = line.until(PAUSE)
    # The door is /usr/bin/time's child; its threads' time on a processor, in nanoseconds.
    with open("/proc/%d/task/%d/children" % (door.pid, door.pid)) as children:
        pid = int(children.read().split()[0])
    threads = len(os.listdir("/proc/%d/task" % pid))
    start = cpu_ns(pid)
    time.sleep(seconds)
    waited_ns = cpu_ns(pid) - start
    # Then the rest of a session that leaves no mark, so the door ends as it does for a caller.
    line.answer(TO_QUESTION + ((b"N\r", PAUSE), (b" ", b"BBS.\r\n")), at)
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
    door = start_door(binary, work, line.path)
    at = line.answer(TO_QUESTION, line.until(PAUSE))
    before = peak_kb(door.pid)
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
    after = peak_kb(door.pid)
    line.send(b"\r")
    line.until(PAUSE, at)
    end_door(door, line, work)
    print("line flood: %d MB of noise in %.2f s at the question; peak RSS %d kB before, %d kB "
          "after; ratio %.3f" % (mb, seconds, before, after, after / before))


def abort_once(binary, work, bps, stop_s):
    line = Line()
    door = start_door(binary, work, line.path)
    line.until(PAUSE)
    took = line.abort_wall(bps, stop_s, 256 << 10)
    end_door(door, line, None)
    return took


def abort(binary, reference, bps=38400, rounds=3):
    """Ctrl-K during the wall, against the build `reference` in the same run, alternating."""
    work = door_dir(4 << 20)
    abort_against("line", (binary, reference), lambda b, r, s: abort_once(b, work, r, s),
                  rounds, bps)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__ or "usage: line_bench.py BINARY display|paced|echo|wait [ARGS]")
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    binary, what = os.path.abspath(sys.argv[1]), sys.argv[2]
    if what == "abort":
        if len(sys.argv) < 4:
            sys.exit("usage: line_bench.py BINARY abort REFERENCE_BINARY [BPS] [ROUNDS]")
        abort(binary, os.path.abspath(sys.argv[3]), *[int(a) for a in sys.argv[4:]])
        sys.exit(0)
    args = [int(a) for a in sys.argv[3:]]
    {"display": display, "paced": paced, "echo": echo, "wait": wait,
     "flood": flood}[what](binary, *args)
