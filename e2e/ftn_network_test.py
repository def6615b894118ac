#!/usr/bin/env python3
"""One wall across two BBSes over an FTN echo, with Debian's binkd and crashmail on loopback.

    ftn_network_test.py DOOR WALL_TOOL SOURCE_DIR

A caller leaves a mark through the door on each system; one round of the sysop's cron lines on
each system carries it to the other; more rounds move nothing and double nothing; a mark
removed on one wall stays removed; hostile messages written into the JAM base by hand leave the
wall whole. Exits 77 (skipped) without binkd or crashmail.
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_network  # noqa: E402

PAUSE = b"\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m "
QUESTION = b" Mark Scrawlix?! (Y/N)"
MARK_PROMPT = b"Enter your mark!? max. 70 characters"
FAILURES = []


def check(ok, what):
    print("%s: %s" % ("ok" if ok else "FAILED", what))
    if not ok:
        FAILURES.append(what)


class Caller:
    """The caller's end of the door's socket."""

    def __init__(self, door, work):
        self.sock, far = socket.socketpair()
        env = dict(os.environ, SCRAWLIX_COM1="socket:%d" % far.fileno(), TERM="xterm")
        env["SCRAWLIX_LOG"] = "off"
        self.proc = subprocess.Popen([door], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     pass_fds=(far.fileno(),))
        far.close()
        self.got = bytearray()
        self.sock.settimeout(60)

    def until(self, marker, start):
        return self.until_any((marker,), start)

    def until_any(self, markers, start):
        marker = markers[0]
        while True:
            hits = [(self.got.find(m, start), m) for m in markers]
            hits = [(f, m) for f, m in hits if f >= 0]
            if hits:
                found, m = min(hits)
                return found + len(m)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                data = b""
            if not data:
                raise RuntimeError("no %r from the door: %r" % (marker, bytes(self.got[-300:])))
            self.got += data

    def leave_mark(self, text):
        at = 0
        # Any key at each pause (the banner's, the wall's) until the question comes.
        while True:
            at = self.until_any((PAUSE, QUESTION), at)
            if self.got[:at].endswith(QUESTION):
                break
            self.sock.sendall(b" ")
        self.sock.sendall(b"Y\r")
        at = self.until(MARK_PROMPT, at)
        self.sock.sendall(text + b"\r")
        # The wall again, its pause, and the door's goodbye: any key at every pause until the
        # door hangs up.
        while True:
            data = self.sock.recv(65536)
            if not data:
                break
            self.got += data
            if self.got.find(PAUSE, at) >= 0:
                at = self.got.find(PAUSE, at) + len(PAUSE)
                self.sock.sendall(b" ")
        self.proc.wait(timeout=120)
        self.sock.close()


def door_dir(source, system, caller_name):
    """The system's door directory with the caller on COM1 under `caller_name`, page length 0
    (the wall streams), and door.sys beside DOOR.SYS."""
    d = system.make_door(source)
    path = os.path.join(d, "DOOR.SYS")
    lines = open(path, "rb").read().split(b"\r\n")
    lines[0] = b"COM1:"
    lines[9] = caller_name
    lines[20] = b"0"
    open(path, "wb").write(b"\r\n".join(lines))
    shutil.copy(path, os.path.join(d, "door.sys"))


def jam_append(base, sender, msgid, text, txt_offset=None, txt_len=None, sublen=None):
    """A message written into a JAM base by hand, as a hostile system's tosser might."""
    subs = b""
    for sid, data in ((0, b"1:1/9"), (2, sender), (4, msgid)):
        subs += struct.pack("<HHI", sid, 0, len(data)) + data
    with open(base + ".jdt", "ab") as f:
        offset = f.tell()
        f.write(text)
    header = struct.pack("<4sHHIIIIIIIIIIIIIIIII", b"JAM\0", 1, 0,
                         len(subs) if sublen is None else sublen, 0, 0, 0, 0, 0, 0,
                         int(time.time()), int(time.time()), 0, 0, 0, 0,
                         offset if txt_offset is None else txt_offset,
                         len(text) if txt_len is None else txt_len, 0xffffffff, 0)
    with open(base + ".jhr", "ab") as f:
        f.write(header + subs)


def crashmail_errors(system):
    try:
        log = open(system.path("crashmail.log"), "rb").read().decode(errors="replace")
    except FileNotFoundError:
        return []
    return [line for line in log.splitlines() if line.startswith("%") or line.startswith("!")]


def bad_messages(system):
    path = system.path("msg", "BAD.jhr")
    return os.path.exists(path) and os.path.getsize(path) > 1024


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    door, wall_tool, source = sys.argv[1:]
    for program in ("binkd", "crashmail"):
        if shutil.which(program) is None and not os.path.exists("/usr/sbin/" + program):
            print("skipped: %s is not installed (tools/install-deps.sh --ftn)" % program)
            return 77
    os.environ["PATH"] += ":/usr/sbin"
    root = tempfile.mkdtemp(prefix="scrawlix-ftn-")
    net = ftn_network.Network(root, wall_tool, [("a", "Alpha BBS"), ("b", "Beta BBS")],
                              open(os.path.join(source, "demo", "SKRIBO.ASC"), "rb").read())
    net.connect("a", "b")
    a, b = net.systems["a"], net.systems["b"]
    door_dir(source, a, b"Alice Smith")
    door_dir(source, b, b"Bob Jones")
    os.environ["SCRAWLIX_LOG"] = os.path.join(root, "ftn.log")
    open(os.environ["SCRAWLIX_LOG"], "w").close()
    net.start()
    try:
        Caller(door, a.path("door")).leave_mark(b"Greetings from Alpha")
        Caller(door, b.path("door")).leave_mark(b"Beta says hello")
        from_a = b"Greetings from Alpha\r\n-Alice Smith (Alpha BBS)\r\n"
        from_b = b"Beta says hello\r\n-Bob Jones (Beta BBS)\r\n"
        check(a.wall().count(b"Greetings from Alpha\r\n-Alice Smith\r\n") == 1,
              "the caller's mark is on A's wall")

        net.round("a")
        check(b.wall().count(from_a) == 1, "A's mark is on B's wall after one round of A's")
        net.round("b")
        check(a.wall().count(from_b) == 1, "B's mark is on A's wall after one round of B's")

        walls = (a.wall(), b.wall())
        for _ in range(2):
            net.round("a")
            net.round("b")
        check((a.wall(), b.wall()) == walls, "more rounds move nothing and double nothing")
        for s in (a, b):
            check(s.wall().count(b"Greetings from Alpha") == 1 and
                  s.wall().count(b"Beta says hello") == 1,
                  "each mark once on %s's wall" % s.name)

        # B's sysop takes A's mark off B's wall: it stays off.
        listing = b.run(wall_tool, "list").stdout.decode()
        number = [line.split()[0] for line in listing.splitlines() if "Greetings from Alpha" in line]
        b.run(wall_tool, "remove", "--yes", number[0])
        check(b.wall().count(from_a) == 0, "the mark is removed from B's wall")
        for _ in range(2):
            net.round("a")
            net.round("b")
        check(b.wall().count(from_a) == 0, "a removed mark stays removed after more rounds")
        check(a.wall().count(from_a) == 0 and
              a.wall().count(b"Greetings from Alpha\r\n-Alice Smith\r\n") == 1,
              "A's own mark is still there once")

        # Hostile messages written into B's base by hand.
        base = b.path("msg", "SCRAWLIX")
        before = b.wall()
        jam_append(base, b"X" * 2048, b"1:1/9 00000001",
                   b"\x1b[2J\x1b[31m" + b"A" * 500 + b"\x07\x01\r * Origin: \x1b[5mEvil (1:1/9)\r")
        jam_append(base, b"Mallory", b"1:1/9 00000002", b"past the end", txt_offset=1 << 30)
        jam_append(base, b"Mallory", b"1:1/9 00000003", b"long", txt_len=1 << 31)
        jam_append(base, b"Mallory", b"1:1/9 00000004", b"subfields", sublen=1 << 30)
        r = b.run(wall_tool, "ftn", "import")
        after = b.wall()
        added = after[len(before):]
        check(after.startswith(before), "B's wall is whole after the hostile messages")
        check(b"\x1b" not in added and b"\x07" not in added and b"\x01" not in added,
              "no escape or control byte reached the wall")
        lines = added.split(b"\r\n")
        check(len(lines) == 3 and len(lines[0]) <= 70 and len(lines[1]) <= 79,
              "one mark of at most 70 characters, a signature line of at most 79: %r" % lines[:2])
        check(b"broken" in r.stdout, "the broken messages are said: %r" % r.stdout)
        log = open(os.environ["SCRAWLIX_LOG"], "rb").read()
        check(b"broken message" in log, "and logged")

        for s in (a, b):
            check(crashmail_errors(s) == [], "no error in %s's crashmail log: %r"
                  % (s.name, crashmail_errors(s)[:3]))
            check(not bad_messages(s), "nothing in %s's bad area" % s.name)
    finally:
        net.stop()
    if FAILURES:
        print("%d failed; the network is in %s" % (len(FAILURES), root))
        return 1
    shutil.rmtree(root, ignore_errors=True)
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
