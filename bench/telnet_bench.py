#!/usr/bin/env python3
# The caller on a socket, measured from the caller's side: the real door on a loopback TCP
# connection handed down as telnet:N (headless, page length 0), and the real door behind the
# telnet node. Each measurement prints one ratio from one run, beside the plain figures.
#
#   telnet_bench.py BUILD display [MB]       the wall shown to a telnet caller reading as fast
#                                            as it can, against a plain copy of the file (cat)
#                                            through a loopback connection
#   telnet_bench.py BUILD echo    [KEYS]     key to echo through the telnet node, at the mark's
#                                            prompt, against cat echoing on a loopback connection
#   telnet_bench.py BUILD idle    [SECONDS]  processor time of twelve telnet callers' doors and
#                                            the node while every caller sits at the first pause
#   telnet_bench.py BUILD held    [MINUTES]  a telnet caller who stops reading during a wall of
#                                            8 MB: how long until the time limit ends the door,
#                                            and the door's processor time meanwhile
#   telnet_bench.py BUILD flood   [MB]       the door's peak memory before and after bad telnet
#                                            input at the mark's prompt
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAUSE = b"\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m "
QUESTION = b" Mark Scrawlix?! (Y/N)\r\n\x07\x1b[0;1;37m"
MARK_PROMPT = b"Enter your mark!? max. 70 characters\r\n\x1b[0;1;37m"
IAC = b"\xff"


def strip_telnet(data, state):
    """The data bytes of telnet input, commands taken out; `state` carries a command across
    reads (0 data, 1 after IAC, 2 after a verb, 3 in a subnegotiation, 4 after IAC in one)."""
    if state[0] == 0 and b"\xff" not in data:
        return data  # no command in this read: the caller's bytes as they are
    out = bytearray()
    s = state[0]
    for b in data:
        if s == 0:
            if b == 255:
                s = 1
            else:
                out.append(b)
        elif s == 1:
            if b == 255:
                out.append(b)
                s = 0
            else:
                s = 3 if b == 250 else 2 if 251 <= b <= 254 else 0
        elif s == 2:
            s = 0
        elif s == 3:
            s = 4 if b == 255 else 3
        else:
            s = 0 if b == 240 else 3
    state[0] = s
    return bytes(out)


class Caller:
    """The caller's end of a loopback TCP connection; with `telnet`, commands are taken out of
    what is read (the door's answers and the node's requests: none is answered)."""

    def __init__(self, sock, telnet=True):
        self.sock = sock
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.telnet = telnet
        self.state = [0]
        self.got = bytearray()

    def read(self, limit=1 << 20, timeout=0.05):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return 0
        try:
            data = self.sock.recv(limit)
        except OSError:
            return -1
        if not data:
            return -1
        self.got += strip_telnet(data, self.state) if self.telnet else data
        return len(data)

    def until(self, marker, start=0, deadline=120):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            found = self.got.find(marker, max(start, len(self.got) - len(marker) - (1 << 20)))
            if found >= 0:
                return found + len(marker)
            if self.read() < 0:
                break
        sys.exit("telnet_bench: %r never came" % marker[:40])

    def send(self, data):
        self.sock.sendall(data.replace(IAC, IAC + IAC) if self.telnet else data)


def door_dir(wall_bytes, page_length=b"0"):
    work = tempfile.mkdtemp(prefix="scrawlix-bench-")
    for name in ("DOOR.CNF", "DOOR.SYS"):
        shutil.copy(os.path.join(ROOT, "demo", name), work)
    path = os.path.join(work, "DOOR.SYS")
    lines = open(path, "rb").read().split(b"\r\n")
    lines[0] = b"COM1:"
    lines[20] = page_length
    open(path, "wb").write(b"\r\n".join(lines))
    if wall_bytes:
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_wall.py"),
                        str(wall_bytes), os.path.join(work, "SKRIBO.ASC")], check=True)
    else:
        shutil.copy(os.path.join(ROOT, "demo", "SKRIBO.ASC"), work)
    with open(os.path.join(work, "SCROLL"), "w") as scroll:
        scroll.write("#!/bin/sh\n")
    os.chmod(os.path.join(work, "SCROLL"), 0o755)
    return work


def connection():
    """A loopback TCP connection: the caller's end and the door's."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller = socket.create_connection(listener.getsockname())
    door, _ = listener.accept()
    listener.close()
    return caller, door


def start_door(binary, work, door_sock, wrapper=()):
    fd = door_sock.fileno()
    env = dict(os.environ, SCRAWLIX_COM1="telnet:%d" % fd, TERM="xterm-256color")
    null = open(os.devnull, "r+b")
    proc = subprocess.Popen(list(wrapper) + [binary], cwd=work, env=env, stdin=null,
                            stdout=null, stderr=null, pass_fds=(fd,))
    door_sock.close()
    return proc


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
    for text in open("/proc/%d/status" % pid):
        if text.startswith("VmHWM:"):
            return int(text.split()[1])
    return -1


def time_wall(binary, work, size):
    """Seconds from the caller's key at the banner's pause to the pause after the wall."""
    caller_sock, door_sock = connection()
    caller = Caller(caller_sock)
    door = start_door(binary, work, door_sock)
    at = caller.until(PAUSE)
    caller.send(b" ")
    began = time.monotonic()
    caller.until(PAUSE, at + size - 4096, deadline=600)
    seconds = time.monotonic() - began
    caller_sock.close()  # the caller hangs up at the pause: it ends at the idle guard's next
    door.kill()          # look, so it is not waited for
    door.wait()
    return seconds


def time_copy(path, size):
    """Seconds for cat to copy the file through a loopback connection to a reader."""
    caller_sock, door_sock = connection()
    caller = Caller(caller_sock, telnet=False)
    began = time.monotonic()
    cat = subprocess.Popen(["cat", path], stdout=door_sock.fileno())
    door_sock.close()
    while len(caller.got) < size:
        if caller.read() < 0:
            break
    seconds = time.monotonic() - began
    cat.wait()
    caller_sock.close()
    return seconds


def display(build, mb=10, runs=5):
    binary = os.path.join(build, "scrawlix")
    size = mb << 20
    work = door_dir(size)
    wall = os.path.join(work, "SKRIBO.ASC")
    copy_s, door_s = [], []
    for _ in range(runs):
        copy_s.append(time_copy(wall, size))
        door_s.append(time_wall(binary, work, size))
    shutil.rmtree(work, ignore_errors=True)
    best_copy, best_door = min(copy_s), min(door_s)
    print("telnet display: %d MB wall to a telnet caller on a loopback connection in %.3f s "
          "(%.0f MB/s, median of %d %.3f s); cat of the file through a loopback connection "
          "%.3f s (%.0f MB/s, median %.3f s); ratio %.2f"
          % (mb, best_door, mb / best_door, runs, statistics.median(door_s), best_copy,
             mb / best_copy, statistics.median(copy_s), best_copy / best_door))


class Node:
    """The telnet node on a free port with the real door and a copy of the demo."""

    def __init__(self, build, page_length=b"22"):
        self.work = door_dir(0, page_length)
        self.nodes = tempfile.mkdtemp(prefix="scrawlix-bench-nodes-")
        self.proc = subprocess.Popen(
            [os.path.join(build, "scrawlix-telnet-node"), "--port", "0", "--door",
             os.path.join(build, "scrawlix"), "--door-dir", self.work, "--nodes", self.nodes],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = 0
        while not self.port:
            line = self.proc.stdout.readline().decode()
            if not line:
                sys.exit("telnet_bench: the node did not start")
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                self.port = int(found.group(1))
        # The node's log is read away, so it never waits on a full pipe.
        self.log = []
        self.reader = subprocess.Popen(["cat"], stdin=self.proc.stdout,
                                       stdout=subprocess.DEVNULL)

    def call(self, name):
        caller = Caller(socket.create_connection(("127.0.0.1", self.port)))
        caller.until(b"Your name: ")
        caller.send(name.encode() + b"\r\n")
        return caller

    def doors(self):
        """The doors running: the node starts each from the thread of its call."""
        pids = []
        for task in os.listdir("/proc/%d/task" % self.proc.pid):
            with open("/proc/%d/task/%s/children" % (self.proc.pid, task)) as children:
                pids += [int(p) for p in children.read().split()]
        return pids

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
        self.reader.wait(timeout=5)
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(self.nodes, ignore_errors=True)


def key_latencies(caller, keys, echo_of, send):
    times = []
    for i in range(keys):
        key = b"a" if i % 2 == 0 else b"\x08"
        start = len(caller.got)
        began = time.monotonic()
        send(key)
        while len(caller.got) <= start:
            if caller.read(timeout=1) < 0:
                sys.exit("telnet_bench: the connection went away")
        times.append((time.monotonic() - began) * 1000)
        caller.until(echo_of(key), start)
    return times


def echo(build, keys=200):
    node = Node(build, page_length=b"0")
    caller = node.call("Bench Caller")
    at = caller.until(PAUSE)
    caller.send(b" ")
    at = caller.until(PAUSE, at)
    caller.send(b" ")
    at = caller.until(QUESTION, at)
    caller.send(b"y\r\n")
    caller.until(MARK_PROMPT, at)
    door_ms = key_latencies(caller, keys, lambda k: b"a" if k == b"a" else b"\x08 \x08",
                            caller.send)
    caller.sock.close()
    node.close()

    caller_sock, far = connection()
    plain = Caller(caller_sock, telnet=False)
    cat = subprocess.Popen(["cat"], stdin=far.fileno(), stdout=far.fileno(),
                           stderr=subprocess.DEVNULL)
    far.close()
    cat_ms = key_latencies(plain, keys, lambda k: k, plain.send)
    caller_sock.close()
    cat.wait()
    door_med, cat_med = statistics.median(door_ms), statistics.median(cat_ms)
    door_p99 = sorted(door_ms)[int(len(door_ms) * 0.99) - 1]
    print("telnet echo: %d keys through the telnet node, key to echo median %.3f ms (99th "
          "percentile %.3f ms); cat on a loopback connection %.3f ms; ratio %.1f"
          % (keys, door_med, door_p99, cat_med, door_med / cat_med))


def idle(build, seconds=20, callers=12):
    node = Node(build)
    sessions = [node.call("Idle Caller %d" % i) for i in range(callers)]
    for s in sessions:
        s.until(PAUSE)
    time.sleep(1)
    doors = node.doors()
    if len(doors) != callers:
        node.close()
        sys.exit("telnet_bench: %d doors for %d callers" % (len(doors), callers))
    start = {pid: cpu_ns(pid) for pid in doors + [node.proc.pid]}
    began = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - began
    used = {pid: cpu_ns(pid) - start[pid] for pid in start}
    rss = [peak_kb(pid) for pid in doors]
    door_ns = sum(used[pid] for pid in doors)
    for s in sessions:
        s.sock.close()
    node.close()
    print("telnet idle: %d telnet callers at the first pause for %d s: the doors %.1f ms on a "
          "processor together (%.1f ms each), the node %.1f ms; %.4f%% of one core in all; "
          "door max RSS %d to %d kB"
          % (callers, seconds, door_ns / 1e6, door_ns / 1e6 / callers,
             used[node.proc.pid] / 1e6,
             100 * (door_ns + used[node.proc.pid]) / 1e9 / elapsed, min(rss), max(rss)))


def held(build, minutes=1):
    binary = os.path.join(build, "scrawlix")
    work = door_dir(8 << 20)
    path = os.path.join(work, "DOOR.SYS")
    lines = open(path, "rb").read().split(b"\r\n")
    lines[18] = str(minutes).encode()  # the minutes the BBS granted
    open(path, "wb").write(b"\r\n".join(lines))
    caller_sock, door_sock = connection()
    caller = Caller(caller_sock)
    door = start_door(binary, work, door_sock)
    started = time.monotonic()
    caller.until(PAUSE)
    caller.send(b" ")  # then nothing more is read
    time.sleep(1)
    before = cpu_ns(door.pid)
    t0 = time.monotonic()
    while door.poll() is None and time.monotonic() - started < minutes * 60 + 60:
        last = cpu_ns(door.pid)
        t1 = time.monotonic()
        time.sleep(0.2)
    status = door.wait(timeout=60)
    lasted = time.monotonic() - started
    caller_sock.close()
    shutil.rmtree(work, ignore_errors=True)
    print("telnet held: a caller who stops reading in an 8 MB wall, %d minute granted: the door "
          "ended after %.1f s with exit code %d; %.1f ms on a processor over the %.1f s it "
          "waited, %.4f%% of one core"
          % (minutes, lasted, status, (last - before) / 1e6, t1 - t0,
             100 * (last - before) / 1e9 / max(t1 - t0, 1e-9)))


def flood(build, mb=16):
    binary = os.path.join(build, "scrawlix")
    work = door_dir(0)
    caller_sock, door_sock = connection()
    caller = Caller(caller_sock)
    door = start_door(binary, work, door_sock)
    at = caller.until(PAUSE)
    caller.send(b" ")
    at = caller.until(PAUSE, at)
    caller.send(b" ")
    at = caller.until(QUESTION, at)
    caller.send(b"y\r\n")
    at = caller.until(MARK_PROMPT, at)
    before = peak_kb(door.pid)
    commands = b"".join(IAC + bytes([verb, option]) for option in range(256)
                        for verb in (251, 252, 253, 254)) + IAC + b"\xf1" + IAC + b"\xf9"
    kinds = [
        ("commands", commands * ((mb << 19) // len(commands))),
        ("an endless subnegotiation", IAC + b"\xfa\x18" + (b"x" * 4095 + IAC + IAC) * (mb << 7)
         + IAC + b"\xf0"),
        ("255s", (IAC + IAC) * (mb << 19)),
    ]
    began = time.monotonic()
    sent = 0
    for _, data in kinds:
        view = memoryview(data)
        while view:
            _, writable, _ = select.select([], [caller.sock], [], 1)
            if writable:
                n = caller.sock.send(view[:65536])
                view = view[n:]
                sent += n
            caller.read(timeout=0)
    seconds = time.monotonic() - began
    caller.send(b"ok\r\n")
    caller.until(b"ok\r\n", at)
    after = peak_kb(door.pid)
    caller_sock.close()
    door.kill()
    door.wait()
    shutil.rmtree(work, ignore_errors=True)
    print("telnet flood: %.0f MB of bad telnet input (%s) at the mark's prompt in %.2f s; peak "
          "RSS %d kB before, %d kB after; ratio %.3f"
          % (sent / (1 << 20), ", ".join(k for k, _ in kinds), seconds, before, after,
             after / before))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: telnet_bench.py BUILD display|echo|idle|held|flood [ARG]")
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    build, what = os.path.abspath(sys.argv[1]), sys.argv[2]
    args = [int(a) for a in sys.argv[3:]]
    {"display": display, "echo": echo, "idle": idle, "held": held,
     "flood": flood}[what](build, *args)
