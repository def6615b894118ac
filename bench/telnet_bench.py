#!/usr/bin/env python3
# The caller on a socket, measured from the caller's side: the real door on a loopback TCP
# connection handed down as telnet:N (headless, page length 0), and the real door behind the
# telnet node. Each measurement prints one ratio from one run, beside the plain figures.
#
#   telnet_bench.py BUILD display [MB] [ROUNDS]  the wall shown to a telnet caller reading as
#                                            fast as it can, against libvterm parsing the same
#                                            bytes into an 80x25 screen and against a plain copy
#                                            of the file (cat) through a loopback connection
#   telnet_bench.py BUILD cpu     [MB] [ROUNDS]  the door's processor time for a whole session
#                                            with that wall, against cat's for sending the file
#                                            through a loopback connection
#   telnet_bench.py BUILD echo    [KEYS] [ROUNDS]  key to echo on telnet:N at the mark's
#                                            prompt, against cat echoing on a loopback
#                                            connection
#   telnet_bench.py BUILD echo-busy [CALLERS] [KEYS] [ROUNDS]  the same while CALLERS other
#                                            callers type at their doors' prompts as fast as
#                                            their echoes come
#   telnet_bench.py BUILD idle    [SECONDS]  processor time of twelve telnet callers' doors and
#                                            the node while every caller sits at the first pause
#   telnet_bench.py BUILD held    [MINUTES]  a telnet caller who stops reading during a wall of
#                                            8 MB: how long until the time limit ends the door,
#                                            and the door's processor time meanwhile
#   telnet_bench.py BUILD flood   [MB]       the door's peak memory before and after bad telnet
#                                            input at the mark's prompt
#   telnet_bench.py BUILD abort REFERENCE_BUILD [ROUNDS]  Ctrl-K during the wall: how long
#                                            until the display ends and how many bytes come
#                                            after the key, for a caller reading at 38400 bits
#                                            a second and one who stopped reading, against
#                                            another build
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

import ctypes

import caller_bench
from caller_bench import (MARK_PROMPT, PAUSE, TO_QUESTION, Reader, abort_against, cat_echo_ms,
                          cat_seconds, cpu_ns, door_dir, door_echo, median_and_p99, peak_kb,
                          ratios, spread, wait_cpu_s)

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


def connection(receive_buffer=0):
    """A loopback TCP connection: the caller's end and the door's; with `receive_buffer`, the
    caller's socket takes at most about that much ahead of its reader (SO_RCVBUF)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller = socket.socket()
    if receive_buffer:
        caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    caller.connect(listener.getsockname())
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


def vterm_seconds(path):
    """Seconds libvterm takes to parse the file's bytes into an 80x25 screen, as a caller's
    terminal would (8-bit input, the screen layer on)."""
    lib = ctypes.CDLL("libvterm.so.0")
    lib.vterm_new.restype = ctypes.c_void_p
    lib.vterm_new.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.vterm_set_utf8.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.vterm_obtain_screen.restype = ctypes.c_void_p
    lib.vterm_obtain_screen.argtypes = [ctypes.c_void_p]
    lib.vterm_screen_reset.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.vterm_input_write.restype = ctypes.c_size_t
    lib.vterm_input_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
    lib.vterm_free.argtypes = [ctypes.c_void_p]
    data = open(path, "rb").read()
    chunks = [data[i:i + 65536] for i in range(0, len(data), 65536)]
    vt = lib.vterm_new(25, 80)
    lib.vterm_set_utf8(vt, 0)
    lib.vterm_screen_reset(lib.vterm_obtain_screen(vt), 1)
    began = time.monotonic()
    for chunk in chunks:
        lib.vterm_input_write(vt, chunk, len(chunk))
    seconds = time.monotonic() - began
    lib.vterm_free(vt)
    return seconds


def display(build, mb=10, rounds=7):
    binary = os.path.join(build, "scrawlix")
    size = mb << 20
    work = door_dir(size, scroll=True)
    wall = os.path.join(work, "SKRIBO.ASC")
    door_s, vterm_s, copy_s = [], [], []
    for _ in range(rounds):  # alternating
        door_s.append(time_wall(binary, work, size))
        vterm_s.append(vterm_seconds(wall))
        copy_s.append(time_copy(wall, size))
    shutil.rmtree(work, ignore_errors=True)
    print("telnet display: %d MB wall to a telnet caller on a loopback connection in %s s; "
          "libvterm's 80x25 parse of the same bytes %s s; cat through a loopback connection "
          "%s s (medians of %d rounds, range)"
          % (mb, spread(door_s, "%.3f"), spread(vterm_s, "%.3f"), spread(copy_s, "%.4f"),
             rounds))
    print("telnet display: ratio against libvterm (its time / the door's) %s, goal >= 3; "
          "against the copy (its time / the door's) %s, goal >= 0.15"
          % (spread([v / d for v, d in zip(vterm_s, door_s)]),
             spread([c / d for c, d in zip(copy_s, door_s)], "%.3f")))


def session_cpu(binary, work):
    """The door's processor time, in seconds, for a whole session of a telnet caller reading
    as fast as it can who declines at the question (the wall is shown again after the
    decline), and the bytes the caller received."""
    caller_sock, door_sock = connection()
    caller = Caller(caller_sock)
    door = start_door(binary, work, door_sock)
    at = caller.answer(TO_QUESTION + ((b"N\r", PAUSE),), caller.until(PAUSE))
    caller.send(b" ")
    caller.until(b"Returning to", at)
    seconds = wait_cpu_s(door)
    received = len(caller.got)
    caller_sock.close()
    return seconds, received


def copy_cpu(path, size, times):
    """cat's processor time, in seconds, for sending the file `times` times through a loopback
    connection."""
    caller_sock, far_sock = connection()
    reader = Caller(caller_sock, telnet=False)
    far = far_sock.detach()
    size *= times
    cat = subprocess.Popen(["cat"] + [path] * times, stdout=far)
    os.close(far)
    while len(reader.got) < size:
        if reader.read() < 0:
            break
    seconds = wait_cpu_s(cat)
    reader.close()
    return seconds


def cpu(build, mb=10, rounds=5):
    binary = os.path.join(build, "scrawlix")
    size = mb << 20
    work = door_dir(size, scroll=True)
    wall = os.path.join(work, "SKRIBO.ASC")
    door_s, cat_s, ratio, shown = [], [], [], 0
    for _ in range(rounds):  # alternating
        seconds, received = session_cpu(binary, work)
        # cat sends as many copies of the wall as the session showed.
        shown = max(1, round(received / size))
        door_s.append(seconds)
        cat_s.append(copy_cpu(wall, size, shown))
        ratio.append(door_s[-1] / cat_s[-1])
    shutil.rmtree(work, ignore_errors=True)
    print("telnet cpu: a whole session with a %d MB wall (shown %d times), the door %s s on a "
          "processor; cat sending the file as often through a loopback connection %s s; ratio "
          "%s, goal <= 8 (medians of %d rounds, range)"
          % (mb, shown, spread(door_s, "%.3f"), spread(cat_s, "%.4f"), spread(ratio, "%.1f"),
             rounds))


class Node:
    """The telnet node on a free port with the real door and a copy of the demo."""

    def __init__(self, build, page_length=b"22"):
        self.work = door_dir(0, {20: page_length}, scroll=True)
        self.nodes = tempfile.mkdtemp(prefix="scrawlix-bench-nodes-")
        self.proc = subprocess.Popen(
            [os.path.join(build, "scrawlix-telnet-node"), "--port", "0", "--door",
             os.path.join(build, "scrawlix"), "--door-dir", self.work, "--nodes", self.nodes,
             "--max-per-address", "32", "--max-unnamed", "32"],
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


def door_echo_ms(binary, work, keys):
    """Key to echo on telnet:N at the mark's prompt, in milliseconds."""
    caller_sock, door_sock = connection()
    caller = Caller(caller_sock)
    door = start_door(binary, work, door_sock)
    caller.answer(TO_QUESTION + ((b"y\r", MARK_PROMPT),), caller.until(PAUSE))
    times = caller.key_latencies(keys, door_echo)
    caller_sock.close()
    door.kill()
    door.wait()
    return times


def plain_echo_ms(keys):
    caller_sock, far = connection()
    return cat_echo_ms(Caller(caller_sock, telnet=False), far.detach(), keys)


def echo(build, keys=200, rounds=5):
    binary = os.path.join(build, "scrawlix")
    work = door_dir(0, scroll=True)
    door_ms, cat_ms, ratio = ratios(
        rounds, lambda: door_echo_ms(binary, work, keys), lambda: plain_echo_ms(keys),
        lambda d, c: statistics.median(d) / statistics.median(c))
    shutil.rmtree(work, ignore_errors=True)
    door_p99 = [median_and_p99(d)[1] for d in door_ms]
    print("telnet echo: %d keys a round on telnet:N, key to echo median %s ms (99th percentile "
          "%s ms); cat echoing on a loopback connection %s ms; ratio of the medians %s, goal "
          "<= 1.3 (%d rounds, range)"
          % (keys, spread([statistics.median(d) for d in door_ms], "%.3f"),
             spread(door_p99, "%.3f"), spread([statistics.median(c) for c in cat_ms], "%.3f"),
             spread(ratio), rounds))


def busy_callers(binary, work, callers, ready, stop, typed):
    """In a process of its own: `callers` telnet callers each at the mark's prompt of its own
    door, typing a key as soon as the echo of the one before has come (a letter, then
    Backspace, so the line never fills) until `stop` is set; `typed` counts their keys."""
    sessions = []
    for _ in range(callers):
        caller_sock, door_sock = connection()
        caller = Caller(caller_sock)
        door = start_door(binary, work, door_sock)
        caller.answer(TO_QUESTION + ((b"y\r", MARK_PROMPT),), caller.until(PAUSE))
        caller_sock.setblocking(False)
        sessions.append([caller_sock, door, 0, 0])  # socket, door, keys, echo bytes owed
    ready.set()
    by_fd = {s[0].fileno(): s for s in sessions}
    poller = select.poll()
    for s in sessions:
        poller.register(s[0], select.POLLIN)
        s[0].send(b"a")
        s[3] = 1
    count = 0
    while not stop.is_set():
        for fd, _ in poller.poll(100):
            s = by_fd[fd]
            try:
                got = s[0].recv(4096)
            except BlockingIOError:
                continue
            if not got:
                poller.unregister(fd)
                continue
            s[3] -= len(got)
            if s[3] <= 0:
                s[2] += 1
                count += 1
                key = b"a" if s[2] % 2 == 0 else b"\x08"
                s[3] = len(door_echo(key))
                s[0].send(key)
    typed.value = count
    for s in sessions:
        s[0].close()
        s[1].kill()
        s[1].wait()


def echo_busy(build, callers=100, keys=200, rounds=5):
    """Key to echo on telnet:N while `callers` other callers type at their doors' prompts as
    fast as their echoes come."""
    import multiprocessing
    binary = os.path.join(build, "scrawlix")
    work = door_dir(0, scroll=True)
    ready, stop = multiprocessing.Event(), multiprocessing.Event()
    typed = multiprocessing.Value("l", 0)
    busy = multiprocessing.Process(target=busy_callers,
                                   args=(binary, work, callers, ready, stop, typed))
    busy.start()
    if not ready.wait(600):
        busy.kill()
        sys.exit("telnet_bench: the busy callers never got to their prompts")
    began = time.monotonic()
    door_ms = [door_echo_ms(binary, work, keys) for _ in range(rounds)]
    seconds = time.monotonic() - began
    stop.set()
    busy.join(60)
    shutil.rmtree(work, ignore_errors=True)
    medians = [statistics.median(d) for d in door_ms]
    p99 = [median_and_p99(d)[1] for d in door_ms]
    print("telnet echo, %d callers busy: %d keys a round on telnet:N, key to echo median %s ms, "
          "99th percentile %s ms, goal < 5 ms (%d rounds, range); the busy callers typed %.0f "
          "keys a second meanwhile"
          % (callers, keys, spread(medians, "%.3f"), spread(p99, "%.3f"), rounds,
             typed.value / seconds))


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


def abort_once(binary, work, bps, stop_s):
    # A caller's side that holds 32 KB ahead of its reader, as a terminal's connection across a
    # network would: loopback's own grows to megabytes, which a reader at 38400 bits a second
    # takes minutes to read.
    caller_sock, door_sock = connection(32 << 10)
    caller = Caller(caller_sock)
    door = start_door(binary, work, door_sock)
    caller.until(PAUSE)
    took = caller.abort_wall(bps, stop_s, 1 << 20)
    caller_sock.close()
    door.kill()
    door.wait()
    return took


def abort(build, reference, rounds=3):
    """Ctrl-K during the wall on telnet:N, against the build `reference` in the same run,
    alternating."""
    binaries = (os.path.join(build, "scrawlix"), os.path.join(reference, "scrawlix"))
    work = door_dir(32 << 20, scroll=True)
    abort_against("telnet", binaries, lambda b, r, s: abort_once(b, work, r, s), rounds)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: telnet_bench.py BUILD display|cpu|echo|echo-busy|idle|held|flood|abort "
                 "[ARG]...")
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    build, what = os.path.abspath(sys.argv[1]), sys.argv[2]
    if what == "abort":
        if len(sys.argv) < 4:
            sys.exit("usage: telnet_bench.py BUILD abort REFERENCE_BUILD [ROUNDS]")
        abort(build, os.path.abspath(sys.argv[3]), *[int(a) for a in sys.argv[4:]])
        sys.exit(0)
    args = [int(a) for a in sys.argv[3:]]
    {"display": display, "cpu": cpu, "echo": echo, "echo-busy": echo_busy, "idle": idle,
     "held": held, "flood": flood}[what](build, *args)
