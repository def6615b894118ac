# What line_bench.py and telnet_bench.py share: the door's directory and its wall, the start of
# a door, the caller's reader with its timing loops, and a process's figures from /proc.
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import make_wall

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MORE = b"\x1b[1;31;40mMORE - "
PAUSE = b"\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m "
QUESTION = b" Mark Scrawlix?! (Y/N)\r\n\x07\x1b[0;1;37m"
MARK_PROMPT = b"Enter your mark!? max. 70 characters\r\n\x1b[0;1;37m"
# The keys from the banner's pause to the question: the banner's pause, then the wall's.
TO_QUESTION = ((b" ", PAUSE), (b" ", QUESTION))
# The driver's name, for its messages.
NAME = os.path.splitext(os.path.basename(sys.argv[0]))[0]


def door_dir(wall_bytes, drop=None, scroll=False):
    """A new door directory of demo/'s DOOR.CNF and DOOR.SYS, the caller on COM1 with page
    length 0 (the wall streams); `drop` maps line indexes of DOOR.SYS (from 0) to other texts.
    The wall is one of `wall_bytes` from make_wall.py, or demo/'s own for 0; with `scroll` an
    empty SCROLL program, for a mark to be stored."""
    work = tempfile.mkdtemp(prefix="scrawlix-bench-")
    for name in ("DOOR.CNF", "DOOR.SYS"):
        shutil.copy(os.path.join(ROOT, "demo", name), work)
    path = os.path.join(work, "DOOR.SYS")
    lines = open(path, "rb").read().split(b"\r\n")
    changes = {0: b"COM1:", 20: b"0"}
    changes.update(drop or {})
    for index, text in changes.items():
        lines[index] = text
    open(path, "wb").write(b"\r\n".join(lines))
    if wall_bytes:
        make_wall.write(wall_bytes, os.path.join(work, "SKRIBO.ASC"))
    else:
        shutil.copy(os.path.join(ROOT, "demo", "SKRIBO.ASC"), work)
    if scroll:
        with open(os.path.join(work, "SCROLL"), "w") as program:
            program.write("#!/bin/sh\n")
        os.chmod(os.path.join(work, "SCROLL"), 0o755)
    return work


def start_door(binary, work, com1, wrapper=(), pass_fds=()):
    """The door in `work`, its COM1 wired as `com1`, headless (no terminal of its own)."""
    env = dict(os.environ, SCRAWLIX_COM1=com1, TERM="xterm-256color")
    null = open(os.devnull, "r+b")
    return subprocess.Popen(list(wrapper) + [binary], cwd=work, env=env, stdin=null,
                            stdout=null, stderr=null, pass_fds=pass_fds)


class Reader:
    """The caller's end of a line: what came is in `got`. A subclass reads at most `chunk`
    bytes at a time with read(limit, timeout), which gives the bytes taken, 0 when none came
    and -1 when the line went away; it sends with send(data) and hangs up with close()."""

    chunk = 65536
    what = "the line"

    def __init__(self):
        self.got = bytearray()

    def until(self, marker, start=0, deadline=120, pace=0):
        """Reads until `marker` (or the first of a tuple of them) has come after `start`; with
        `pace` (bytes a second) never faster than that. Gives the position just after it."""
        markers = marker if isinstance(marker, tuple) else (marker,)
        end = time.monotonic() + deadline
        began, taken = time.monotonic(), 0
        # Only the bytes that came since the last look are searched (and the marker's length
        # before them, where it may begin), so the reader does no more work per byte than the
        # one that times cat.
        searched = start
        while time.monotonic() < end:
            for m in markers:
                found = self.got.find(m, max(start, searched - len(m) + 1))
                if found >= 0:
                    return found + len(m)
            searched = len(self.got)
            n = self.read_paced(began, taken, pace)
            if n < 0:
                break
            taken += n
        sys.exit("%s: %r never came" % (NAME, markers[0][:40]))

    def read_paced(self, began, taken, pace):
        """One read of what has come, never past `pace` bytes a second since `began` with
        `taken` read since (no limit without `pace`); gives the bytes read, 0 after a short
        sleep where the pace allows none yet, -1 when the line went away."""
        limit = self.chunk
        if pace:
            allowed = int((time.monotonic() - began) * pace) - taken
            if allowed <= 0:
                time.sleep(0.002)
                return 0
            limit = min(limit, allowed)
        return self.read(limit)

    def read_for(self, seconds, pace=0, most=None):
        """Reads for `seconds` (or until `most` bytes have come), never faster than `pace`
        bytes a second where it is given."""
        began = time.monotonic()
        taken = 0
        while time.monotonic() - began < seconds and (most is None or len(self.got) < most):
            n = self.read_paced(began, taken, pace)
            if n < 0:
                sys.exit("%s: %s went away" % (NAME, self.what))
            taken += n

    def abort_wall(self, bps, stop_s, fast_bytes):
        """At the banner's pause: the wall begins and is read, at `bps` bits a second for two
        seconds, or without `bps` as fast as the reader can for its first `fast_bytes`; then
        with `stop_s` not read for that long; then Ctrl-K, and the rest is read as before until
        the display stops: the pause after the wall, or the MORE prompt where the key met the
        page's end first (at page length 0 it ends the non-stop display there). Gives the
        seconds from the key to that prompt and the bytes that came after the key."""
        pace = bps / 10
        self.send(b" ")
        if bps:
            self.read_for(2.0, pace)
        else:
            self.read_for(10, most=fast_bytes)
        if stop_s:
            time.sleep(stop_s)
        mark = len(self.got)
        began = time.monotonic()
        self.send(b"\x0b")
        end = self.until((PAUSE, MORE), mark, deadline=600, pace=pace)
        return time.monotonic() - began, end - mark

    def answer(self, steps, at=0):
        """Sends each key of `steps`, (key, prompt) pairs, and reads until its prompt has come
        after `at`; gives the position after the last prompt."""
        for key, prompt in steps:
            self.send(key)
            at = self.until(prompt, at)
        return at

    def key_latencies(self, keys, echo_of):
        """Milliseconds from each key sent to the first byte of its echo."""
        times = []
        for i in range(keys):
            key = b"a" if i % 2 == 0 else b"\x08"
            start = len(self.got)
            began = time.monotonic()
            self.send(key)
            while len(self.got) <= start:
                if self.read(timeout=1) < 0:
                    sys.exit("%s: %s went away" % (NAME, self.what))
            times.append((time.monotonic() - began) * 1000)
            self.until(echo_of(key), start)
        return times


# A typed letter comes back from the door as itself, Backspace as BS, blank, BS.
def door_echo(key):
    return b"a" if key == b"a" else b"\x08 \x08"


def abort_against(kind, binaries, once, rounds, bps=38400):
    """Ctrl-K during the wall for a caller reading at `bps` and for one who stopped reading
    for a second: `once(binary, bps, stop_s)` gives the seconds and the bytes that came after
    the key (Reader.abort_wall), for the door's binary and the reference's in turn, `rounds`
    times; one line a case."""
    for name, case_bps, stop_s in (("at %d bits per second" % bps, bps, 0),
                                   ("after a second unread", 0, 1.0)):
        door, reference = [], []
        for _ in range(rounds):
            door.append(once(binaries[0], case_bps, stop_s))
            reference.append(once(binaries[1], case_bps, stop_s))
        print("%s abort, %s: Ctrl-K to the prompt that stops the display %s s, %s bytes after "
              "the key; the reference %s s, %s bytes (medians of %d rounds, range)"
              % (kind, name, spread([d[0] for d in door], "%.3f"),
                 spread([d[1] for d in door], "%d"), spread([r[0] for r in reference], "%.3f"),
                 spread([r[1] for r in reference], "%d"), rounds))


def cat_seconds(reader, far, path, size):
    """Seconds for cat to copy the file at `path` into `far`, a descriptor of the line's other
    end (closed here once cat has it), until `reader` has `size` bytes; then `reader` hangs up."""
    began = time.monotonic()
    cat = subprocess.Popen(["cat", path], stdout=far)
    os.close(far)
    while len(reader.got) < size:
        if reader.read() < 0:
            break
    seconds = time.monotonic() - began
    cat.wait()
    reader.close()
    return seconds


def cat_echo_ms(reader, far, keys):
    """Key to echo in milliseconds of cat echoing on `far`, a descriptor of the line's other
    end (closed here once cat has it); then `reader` hangs up."""
    cat = subprocess.Popen(["cat"], stdin=far, stdout=far, stderr=subprocess.DEVNULL)
    os.close(far)
    times = reader.key_latencies(keys, lambda k: k)
    reader.close()
    cat.wait()
    return times


def ratios(rounds, door, reference, per_round):
    """`rounds` rounds, each timing `door` and then `reference` (alternating); per round the
    ratio per_round(door's figure, the reference's). Gives the door's figures, the reference's
    and the ratios."""
    door_figures, reference_figures, ratio = [], [], []
    for _ in range(rounds):
        d = door()
        r = reference()
        door_figures.append(d)
        reference_figures.append(r)
        ratio.append(per_round(d, r))
    return door_figures, reference_figures, ratio


def spread(values, form="%.2f"):
    """The median and the range of `values`, as text."""
    return (form + " (" + form + " to " + form + ")") % (statistics.median(values), min(values),
                                                        max(values))


def wait_cpu_s(proc):
    """Waits for the process to end; the seconds of processor time it used, user and system
    (the kernel adds them up from its exact run time)."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime


def median_and_p99(times):
    return statistics.median(times), sorted(times)[int(len(times) * 0.99) - 1]


def cpu_ns(pid):
    """Nanoseconds the process's threads have spent on a processor."""
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                total += int(stat.read().split()[0])
    except OSError:
        pass
    return total


def peak_kb(pid):
    """The process's peak resident set size (VmHWM) in kB, -1 when it cannot be read."""
    for text in open("/proc/%d/status" % pid):
        if text.startswith("VmHWM:"):
            return int(text.split()[1])
    return -1
