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

import caller_bench
from caller_bench import (MARK_PROMPT, PAUSE, TO_QUESTION, Reader, best_of, cat_echo_ms,
                          cat_seconds, cpu_ns, door_dir, door_echo, median_and_p99, peak_kb)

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


class Caller(Reader):
    """The caller's end of a loopback TCP connection; with `telnet`, commands are taken out of
    what is read (the door's answers and the node's requests: none is answered)."""

    chunk = 1 << 20
    what = "the connection"

    def __init__(self, sock, telnet=True):
        super().__init__()
        self.sock = sock
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.telnet = telnet
        self.state = [0]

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

    def send(self, data):
        self.sock.sendall(data.replace(IAC, IAC + IAC) if self.telnet else data)

    def close(self):
        self.sock.close()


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
    proc = caller_bench.start_door(binary, work, "telnet:%d" % fd, wrapper, pass_fds=(fd,))
    door_sock.close()
    return proc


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
    return cat_seconds(Caller(caller_sock, telnet=False), door_sock.detach(), path, size)


def display(build, mb=10, runs=5):
    binary = os.path.join(build, "scrawlix")
    size = mb << 20
    work = door_dir(size, scroll=True)
    wall = os.path.join(work, "SKRIBO.ASC")
    copy_s, door_s = best_of(runs, lambda: time_copy(wall, size),
                             lambda: time_wall(binary, work, size))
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
        self.work = door_dir(0, {20: page_length}, scroll=True)
        self.nodes = tempfile.mkdtemp(prefix="scrawlix-bench-nodes-")
        self.proc = subprocess.Popen(
            [os.path.join(build, "scrawlix-telnet-node"), "--port", "0", "--door",
             os.path.join(build, "scrawlix"), "--door-dir", self.work, "--nodes", self.nodes,
             "--max-per-address", "32"],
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


def echo(build, keys=200):
    node = Node(build, page_length=b"0")
    caller = node.call("Bench Caller")
    caller.answer(TO_QUESTION + ((b"y\r\n", MARK_PROMPT),), caller.until(PAUSE))
    door_ms = caller.key_latencies(keys, door_echo)
    caller.close()
    node.close()

    caller_sock, far = connection()
    cat_ms = cat_echo_ms(Caller(caller_sock, telnet=False), far.detach(), keys)
    door_med, door_p99 = median_and_p99(door_ms)
    cat_med = statistics.median(cat_ms)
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
    # Line 19 of DOOR.SYS: the minutes the BBS granted.
    work = door_dir(8 << 20, {18: str(minutes).encode()}, scroll=True)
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
    work = door_dir(0, scroll=True)
    caller_sock, door_sock = connection()
    caller = Caller(caller_sock)
    door = start_door(binary, work, door_sock)
    at = caller.answer(TO_QUESTION + ((b"y\r\n", MARK_PROMPT),), caller.until(PAUSE))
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
