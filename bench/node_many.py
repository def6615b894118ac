#!/usr/bin/env python3
# Many telnet callers through the telnet node at once, each leaving a mark on the one wall:
# the real door behind the node, on loopback, every caller a thread of this driver.
#
#   node_many.py BUILD [N] [--nofile SOFT[:HARD]]
#
# Every caller connects at the same moment (after a barrier), gives its name, goes through the
# door's session (page length 0, so the wall streams) and leaves the mark "Mark K of N from the
# many-callers bench", then waits for the node's goodbye. Reported: how many callers completed,
# the time from the first connect to the last goodbye, the node's peak RSS and its peak number
# of threads and of descriptors, the most doors running at once, and whether the wall holds the
# N marks exactly once each after the wall it began with. With --nofile the node is started
# with that soft descriptor limit (the hard one unchanged unless given), as on a machine whose
# default soft limit is 1024. Each call is bounded (120 s a prompt), so the run ends by itself.
import os
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller_bench import MARK_PROMPT, PAUSE, QUESTION, door_dir  # noqa: E402
from telnet_bench import Caller, strip_telnet  # noqa: E402

GOODBYE = b"Back at the Scrawlix telnet node. Goodbye!"


def mark_of(k, n):
    return "Mark %d of %d from the many-callers bench" % (k, n)


def name_of(k):
    return "Many Caller %d" % k


class Watch(threading.Thread):
    """Samples the node's threads, descriptors and doors every 20 ms until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.threads = self.fds = self.doors = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                tasks = os.listdir("/proc/%d/task" % self.pid)
                self.threads = max(self.threads, len(tasks))
                self.fds = max(self.fds, len(os.listdir("/proc/%d/fd" % self.pid)))
                doors = 0
                for task in tasks:
                    with open("/proc/%d/task/%s/children" % (self.pid, task)) as children:
                        doors += len(children.read().split())
                self.doors = max(self.doors, doors)
            except OSError:
                pass
            self.stop.wait(0.02)


def status_kb(pid, field):
    """A line of the process's /proc status in kB (VmHWM the peak RSS, VmPeak the peak of its
    address space); -1 when it cannot be read."""
    for text in open("/proc/%d/status" % pid):
        if text.startswith(field + ":"):
            return int(text.split()[1])
    return -1


class ManyCaller(Caller):
    """telnet_bench's caller, waiting with poll: select takes no descriptor past 1023."""

    def read(self, limit=1 << 20, timeout=0.05):
        waiting = select.poll()
        waiting.register(self.sock, select.POLLIN)
        if not waiting.poll(timeout * 1000):
            return 0
        try:
            data = self.sock.recv(limit)
        except OSError:
            return -1
        if not data:
            return -1
        self.got += strip_telnet(data, self.state)
        return len(data)


def call(port, k, n, start, failures):
    """One caller's whole call; a failure is kept with what the caller saw last."""
    caller = None
    try:
        start.wait()
        caller = ManyCaller(socket.create_connection(("127.0.0.1", port), timeout=120))
        at = caller.until(b"Your name: ", deadline=120)
        caller.send(name_of(k).encode() + b"\r\n")
        at = caller.until(PAUSE, at, deadline=120)  # the banner's
        caller.send(b" ")
        at = caller.until(PAUSE, at, deadline=120)  # after the wall
        caller.send(b" ")
        at = caller.until(QUESTION, at, deadline=120)
        caller.send(b"Y\r\n")
        at = caller.until(MARK_PROMPT, at, deadline=120)
        caller.send(mark_of(k, n).encode() + b"\r\n")
        at = caller.until(PAUSE, at, deadline=120)  # the wall again, with the mark
        caller.send(b" ")
        caller.until(GOODBYE, at, deadline=120)
    except BaseException as e:  # SystemExit from until(), OSError from the socket
        tail = bytes(caller.got[-120:]) if caller else b""
        failures[k] = "%s: %r" % (e, tail)
    finally:
        if caller:
            caller.close()


def marks_after(wall, before):
    """The marks appended after `before`, each a mark line and a signature line, counted."""
    if not wall.startswith(before):
        return None, "the wall's head changed"
    counts, tail = {}, wall[len(before):]
    while tail:
        mark_end = tail.find(b"\r\n")
        sign_end = tail.find(b"\r\n", mark_end + 2)
        if mark_end < 0 or sign_end < 0:
            return counts, "a broken mark: %r" % tail[:80]
        entry = tail[:sign_end + 2]
        counts[entry] = counts.get(entry, 0) + 1
        tail = tail[sign_end + 2:]
    return counts, ""


def main():
    args = sys.argv[1:]
    nofile = None
    if "--nofile" in args:
        i = args.index("--nofile")
        nofile = args[i + 1]
        del args[i:i + 2]
    if not args:
        sys.exit("usage: node_many.py BUILD [N] [--nofile SOFT[:HARD]]")
    build = os.path.abspath(args[0])
    n = int(args[1]) if len(args) > 1 else 100
    # The driver holds a socket per caller and Python's own files.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < n + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, n + 256), hard))

    work = door_dir(0, scroll=True)  # demo's wall; a SCROLL that trims nothing
    nodes = tempfile.mkdtemp(prefix="scrawlix-bench-nodes-")
    wall_path = os.path.join(work, "SKRIBO.ASC")
    before = open(wall_path, "rb").read()
    command = [os.path.join(build, "scrawlix-telnet-node"), "--port", "0", "--door",
               os.path.join(build, "scrawlix"), "--door-dir", work, "--nodes", nodes,
               "--max-callers", str(n), "--max-per-address", str(n), "--max-unnamed", str(n)]
    if nofile:
        limits = nofile if ":" in nofile else "%s:%d" % (nofile, hard)
        command = ["prlimit", "--nofile=" + limits] + command
    node = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    port, log = 0, []
    while not port:
        line = node.stdout.readline().decode(errors="replace")
        if not line:
            sys.exit("node_many: the node did not start")
        log.append(line)
        found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if found:
            port = int(found.group(1))
    reader = threading.Thread(target=lambda: log.extend(
        line.decode(errors="replace") for line in node.stdout), daemon=True)
    reader.start()
    watch = Watch(node.pid)
    watch.start()

    failures = {}
    start = threading.Barrier(n + 1)
    callers = [threading.Thread(target=call, args=(port, k, n, start, failures), daemon=True)
               for k in range(1, n + 1)]
    for c in callers:
        c.start()
    start.wait()
    began = time.monotonic()
    for c in callers:
        c.join(timeout=max(1, 600 - (time.monotonic() - began)))
    seconds = time.monotonic() - began
    time.sleep(0.2)
    watch.stop.set()
    watch.join()
    rss, space = status_kb(node.pid, "VmHWM"), status_kb(node.pid, "VmPeak")
    node.send_signal(signal.SIGTERM)
    try:
        node.wait(timeout=60)
    except subprocess.TimeoutExpired:
        node.kill()
        node.wait()
    reader.join(timeout=5)

    counts, fault = marks_after(open(wall_path, "rb").read(), before)
    wanted = {(mark_of(k, n) + "\r\n-" + name_of(k) + "\r\n").encode() for k in range(1, n + 1)}
    once = sum(1 for w in wanted if counts and counts.get(w) == 1)
    extra = sum(v for m, v in (counts or {}).items() if m not in wanted)
    refusals = [line.strip() for line in log if "refused" in line or "cannot" in line]
    left = os.listdir(nodes)
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(nodes, ignore_errors=True)

    print("node many: %d of %d callers completed in %.2f s (%s); node peak RSS %d kB "
          "(address space %d MB), peak %d threads, %d descriptors, %d doors at once; the wall holds %d of the %d "
          "marks exactly once, %d others%s; %d node directories left"
          % (n - len(failures), n, seconds,
             "descriptor limit " + nofile if nofile else "descriptor limit as inherited",
             rss, space >> 10, watch.threads, watch.fds, watch.doors, once, n, extra,
             " (" + fault + ")" if fault else "", len(left)))
    for k in sorted(failures)[:5]:
        print("  caller %d: %s" % (k, failures[k]))
    for line in refusals[:5]:
        print("  node: " + line)
    sys.exit(0 if not failures and once == n and not extra and not fault else 1)


if __name__ == "__main__":
    main()
