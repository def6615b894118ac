#!/usr/bin/env python3
"""A FidoNet-technology network of BBSes on loopback, for the wall's exchange over an echo.

Each system has a directory of its own: its door directory (the wall, DOOR.CNF, the drop files,
SKRIBO.FTN), Debian's crashmail with the echo as a JAM area, and Debian's binkd listening on a
port of its own, with one inbound directory per link. `Network.round(name)` runs, on one
system, what the README's cron lines run: scrawlix-wall ftn export, the tosser's toss of the
local packets and of the inbound, binkd's call of each link (and, on the called system, its
toss), then scrawlix-wall ftn import.

    ftn_network.py demo DIR SOURCE_DIR BUILD_DIR
        two systems in DIR, each with the demo's wall and a telnet node (ports 2323 and 2324),
        their rounds run every few seconds until Ctrl-C
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

TAG = "SCRAWLIX"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class System:
    def __init__(self, root, name, number, bbs_name, wall_text):
        self.name = name
        self.address = "1:1/%d" % number
        self.bbs_name = bbs_name
        self.dir = os.path.join(root, name)
        self.port = free_port()
        self.links = []
        self.server = None
        d = self.path
        for sub in ("door", "in", "out", "tmp", "pkt", "msg", "local", "binkd-tmp"):
            os.makedirs(d(sub), exist_ok=True)
        with open(d("door/SKRIBO.ASC"), "wb") as f:
            f.write(wall_text)
        with open(d("door/SKRIBO.FTN"), "w") as f:
            f.write("# the wall's echo\n"
                    "address = %s\n"
                    "tag = %s\n"
                    "packets = %s\n"
                    "jam = %s\n"
                    "origin = %s\n"
                    "show-bbs = yes\n" % (self.address, TAG, d("local"), d("msg/" + TAG), bbs_name))

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def make_door(self, source, scroll=None):
        """The door directory as a BBS of this name would have it: demo/'s DOOR.SYS and a
        DOOR.CNF naming the BBS, and SCROLL a copy of `scroll`, or one that trims nothing."""
        door = self.path("door")
        shutil.copy(os.path.join(source, "demo", "DOOR.SYS"), door)
        with open(os.path.join(door, "DOOR.CNF"), "wb") as f:
            f.write(b".\r\n" + self.bbs_name.encode() + b"\r\n0\r\n")
        program = os.path.join(door, "SCROLL")
        if scroll and os.path.exists(scroll):
            shutil.copy(scroll, program)
        else:
            with open(program, "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(program, 0o755)
        return door

    def link(self, other, password):
        self.links.append((other, password))

    def write_configs(self):
        d = self.path
        exports = " ".join(o.address for o, _ in self.links)
        nodes = "".join('NODE %s "" "%s"\n' % (o.address, pw) for o, pw in self.links)
        with open(d("crashmail.prefs"), "w") as f:
            f.write('SYSOP "Sysop of %s"\n'
                    'LOGFILE "%s"\nLOGLEVEL 6\n'
                    'DUPEFILE "%s" 200\nDUPEMODE BAD\nLOOPMODE LOG+BAD\n'
                    'DEFAULTZONE 1\n'
                    'INBOUND "%s"\nOUTBOUND "%s"\nTEMPDIR "%s"\nCREATEPKTDIR "%s"\n'
                    'PACKETDIR "%s"\nSTATSFILE "%s"\n'
                    'CHECKSEENBY\nPATH3D\n'
                    'AKA %s\nDOMAIN "fidonet"\n'
                    '%s'
                    'AREA "BAD" %s JAM "%s"\n'
                    'AREA "%s" %s JAM "%s"\nEXPORT %s\n'
                    % (self.name, d("crashmail.log"), d("dupes"), d("in"), d("out"), d("tmp"),
                       d("pkt"), d("pkt"), d("stats"), self.address, nodes, self.address, d("msg/BAD"), TAG,
                       self.address, d("msg/" + TAG), exports))
        with open(d("binkd.cfg"), "w") as f:
            f.write("domain fidonet %s 1\n"
                    "address %s@fidonet\n"
                    'sysname "%s"\nsysop "Sysop"\nlocation "loopback"\n'
                    "nodeinfo 115200,TCP,BINKP\n"
                    "inbound %s\ninbound-nonsecure %s\ntemp-inbound %s\n"
                    "iport %d\nbindaddr 127.0.0.1\n"
                    "log %s\nloglevel 4\nconlog 0\npercents\nprintq\n"
                    "pid-file %s\n"
                    "try 1\nhold 0\nrescan-delay 1\n"
                    % (d("out"), self.address, self.bbs_name, d("in"), d("in"), d("binkd-tmp"),
                       self.port, d("binkd.log"), d("binkd.pid")))
            for o, pw in self.links:
                # One inbound a link: binkd passes over a file of the name and size of one it
                # had from another link.
                ibox = d("in", o.name)
                os.makedirs(ibox, exist_ok=True)
                f.write("node %s@fidonet -nr 127.0.0.1:%d %s - - %s\n" % (o.address, o.port, pw, ibox))

    def start(self):
        self.server = subprocess.Popen(["binkd", "-s", self.path("binkd.cfg")],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 60
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                if self.server.poll() is not None:
                    raise RuntimeError("binkd of %s ended: see %s" % (self.name, self.path("binkd.log")))
                if time.monotonic() > deadline:
                    raise RuntimeError("binkd of %s does not listen" % self.name)
                time.sleep(0.05)

    def stop(self):
        if self.server and self.server.poll() is None:
            os.killpg(self.server.pid, signal.SIGTERM)
            try:
                self.server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.server.pid, signal.SIGKILL)
                self.server.wait()

    def run(self, *argv, check=True):
        r = subprocess.run(list(argv), cwd=self.path("door"), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if check and r.returncode != 0:
            raise RuntimeError("%s on %s: exit %d\n%s%s" % (" ".join(argv), self.name, r.returncode,
                                                           r.stdout.decode(errors="replace"),
                                                           r.stderr.decode(errors="replace")))
        return r

    def crashmail(self, *args):
        # crashmail names the packets it makes by the second: two runs within one second would
        # leave one packet for a link, so each run begins in a second of its own.
        while int(time.time()) == getattr(self, "_last_crashmail", -1):
            time.sleep(0.05)
        self._last_crashmail = int(time.time())
        return self.run("crashmail", "SETTINGS", self.path("crashmail.prefs"), *args)

    def wall(self):
        with open(self.path("door/SKRIBO.ASC"), "rb") as f:
            return f.read()


class Network:
    def __init__(self, root, wall_tool, systems, wall_text=b"The wall\r\n"):
        self.root = root
        self.wall_tool = wall_tool
        self.systems = {}
        for i, (name, bbs) in enumerate(systems, start=1):
            self.systems[name] = System(root, name, i, bbs, wall_text)

    def connect(self, a, b):
        pw = "pw%s%s" % (a, b)
        self.systems[a].link(self.systems[b], pw)
        self.systems[b].link(self.systems[a], pw)

    def start(self):
        # A SIGTERM (ctest's time-out, make's end) stops the binkd servers too.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        for s in self.systems.values():
            s.write_configs()
        for s in self.systems.values():
            s.start()

    def stop(self):
        for s in self.systems.values():
            s.stop()

    def toss_inbound(self, s):
        for o, _ in s.links:
            box = s.path("in", o.name)
            if any(n.lower().endswith(".pkt") for n in os.listdir(box)):
                s.crashmail("TOSSDIR", box)

    def round(self, name):
        """What the sysop's cron runs on one system, in its order."""
        s = self.systems[name]
        self.toss_inbound(s)
        s.run(self.wall_tool, "ftn", "sync")
        s.crashmail("TOSSDIR", s.path("local"), "NOSECURITY")
        for o, _ in s.links:
            # binkd's exit code says nothing of the call: what arrived is looked at instead.
            s.run("binkd", "-p", "-P", o.address + "@fidonet", s.path("binkd.cfg"))
        for o, _ in s.links:
            self.toss_inbound(o)
            o.run(self.wall_tool, "ftn", "import")


def main():
    if len(sys.argv) != 5 or sys.argv[1] != "demo":
        print(__doc__, file=sys.stderr)
        return 2
    root, source, build = sys.argv[2:]
    wall_tool = os.path.join(build, "scrawlix-wall")
    os.environ["PATH"] += ":/usr/sbin"
    for program in ("binkd", "crashmail"):
        if shutil.which(program) is None:
            print("demo-interbbs: no %s (sudo tools/install-deps.sh --ftn)" % program, file=sys.stderr)
            return 1
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    wall = open(os.path.join(source, "demo", "SKRIBO.ASC"), "rb").read()
    net = Network(root, wall_tool, [("a", "Alpha BBS"), ("b", "Beta BBS")], wall)
    net.connect("a", "b")
    nodes = []
    for (name, s), port in zip(net.systems.items(), (2323, 2324)):
        door = s.make_door(source, os.path.join(build, "scroll"))
        nodes.append(subprocess.Popen(
            [os.path.join(build, "scrawlix-telnet-node"), "--door", os.path.join(build, "scrawlix"),
             "--door-dir", door, "--port", str(port)],
            stdin=subprocess.DEVNULL, stdout=open(s.path("node.log"), "w"), stderr=subprocess.STDOUT))
        print("%s, %s: telnet localhost %d; its wall is %s" % (s.bbs_name, s.address, port,
                                                               os.path.join(door, "SKRIBO.ASC")))
    net.start()
    print("Every 5 s each system runs its cron lines (scrawlix-wall ftn sync, crashmail, binkd)."
          " Ctrl-C ends the demo.")
    try:
        while True:
            for name in net.systems:
                try:
                    net.round(name)
                except RuntimeError as e:
                    print(e, file=sys.stderr)
            time.sleep(5)
    except KeyboardInterrupt:
        pass
    finally:
        for n in nodes:
            n.terminate()
            n.wait()
        net.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
