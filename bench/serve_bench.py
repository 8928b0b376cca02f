#!/usr/bin/python3
"""Serving figures, side by side in one run: kestrel-demo --serve ssh:// against the system's sshd
with ForceCommand kestrel-demo, on the same machine, with the same client (asyncssh).

For each server and each number of sessions N it opens N sessions (each from a loopback address
of its own, 127.0.2.2 and on, so that per-address limits see callers, not one host), at most
--logins (32) of them logging in at once, as both servers want it (kestrel closes connections
past 64 logging in at once, sshd past MaxStartups), and measures:
  - first frame: from the start of the connection to the first 1 KiB of the screen's bytes
    (median and 95th percentile over the sessions);
  - memory: the proportional set size (PSS) of every process of the server (sshd, its
    children and their demos; or the one serving process) with N sessions at the menu, less
    what it was before the first session, divided by N;
  - CPU while the tour plays: the server's processes' CPU time from the first connection to the
    end of the last session's tour, divided by N and by the tour's length (a fraction of one
    core per session while its tour plays, its login included);
  - CPU while idle in the menu: the same over --idle seconds once every tour has ended.
Then, with --hold SECONDS, it keeps the last N sessions open that long, checking every 10 s that
no session has ended, and reports the memory (PSS) at the first and the last look and its
most, and the CPU over the whole hold.

  bench/serve_bench.py --demo build/default/demo/kestrel-demo --sessions 1,100,1000 --hold 600

Its file descriptor limit, which the servers it starts inherit, is raised to the hard limit: a
session takes a few at each end (sshd's several processes, kestrel's socket and wake pipe). 1,000 sessions of sshd are some 3 GB, of
kestrel some 450 MB.

Needs openssh-server and python3-asyncssh (Debian's); run as root (sshd needs it). The demo runs
with --speed (10 by default) so that the tour ends in about 13 s; the idle figures are taken in
its main menu. Nothing here is a pass or a failure: it prints the figures.
"""

import argparse
import asyncio
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

warnings.filterwarnings("ignore")
import asyncssh  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def descendants(root):
    """root and every process below it."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(name))
        except OSError:
            continue
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / CLK_TCK


def tree_cpu(root):
    # Children that ended are counted by their parent's cutime/cstime; the live ones directly.
    return cpu_seconds(descendants(root))


class Server:
    def __init__(self, name, argv, workdir, port):
        self.name, self.argv, self.workdir, self.port = name, argv, workdir, port
        self.proc = None

    def start(self):
        log = open(os.path.join(self.workdir, f"{self.name}.log"), "w")
        self.proc = subprocess.Popen(self.argv, stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError(f"{self.name} did not listen on port {self.port}")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def sshd_server(demo, speed, workdir, key, pub):
    port = free_port()
    host_key = os.path.join(workdir, "sshd_host_ed25519")
    if not os.path.exists(host_key):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key],
                       check=True)
    auth = os.path.join(workdir, "authorized_keys")
    shutil.copy(pub, auth)
    os.makedirs("/run/sshd", exist_ok=True)
    config = os.path.join(workdir, "sshd_config")
    with open(config, "w") as f:
        f.write(f"""Port {port}
ListenAddress 127.0.0.1
HostKey {host_key}
AuthorizedKeysFile {auth}
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
MaxStartups 4000
MaxSessions 10
PidFile {workdir}/sshd.pid
ForceCommand {demo} --speed {speed}
AcceptEnv LANG LC_*
""")
    return Server("sshd", ["/usr/sbin/sshd", "-D", "-e", "-f", config], workdir, port)


def kestrel_server(demo, speed, workdir):
    port = free_port()
    return Server("kestrel", [demo, "--serve", f"ssh://127.0.0.1:{port}", "--speed", str(speed),
                              "--host-key", os.path.join(workdir, "kestrel_host_ed25519"),
                              "--max-sessions", "5000", "--max-per-address", "50",
                              "--log", os.path.join(workdir, "kestrel-sessions.log")],
                  workdir, port)


class Caller:
    logins = None  # an asyncio.Semaphore: how many log in at once

    def __init__(self, index):
        self.index = index
        self.first_frame = None
        self.received = 0
        self.ended = False
        self.conn = None
        self.proc = None
        self.opened = None
        self.drainer = None

    async def open(self, port, key):
        local = f"127.0.{2 + self.index // 250}.{2 + self.index % 250}"
        async with Caller.logins:
            start = time.monotonic()
            self.conn = await asyncssh.connect("127.0.0.1", port, username="root",
                                               client_keys=[key], known_hosts=None,
                                               local_addr=(local, 0), agent_path=None)
            self.proc = await self.conn.create_process(term_type="xterm-256color",
                                                       term_size=(80, 25), encoding=None)
            while self.received < 1024:
                chunk = await self.proc.stdout.read(65536)
                if not chunk:
                    self.ended = True
                    return
                self.received += len(chunk)
            self.first_frame = time.monotonic() - start
        self.opened = time.monotonic()
        self.drainer = asyncio.ensure_future(self.drain())

    async def drain(self):
        try:
            while True:
                chunk = await self.proc.stdout.read(65536)
                if not chunk:
                    break
                self.received += len(chunk)
        except Exception:
            pass
        self.ended = True

    def close(self):
        if self.conn:
            self.conn.close()


async def measure(server, n, key, tour_seconds, idle_seconds, hold, logins):
    Caller.logins = asyncio.Semaphore(logins)
    server.start()
    root = server.proc.pid
    await asyncio.sleep(1)
    base_pss = pss_kib(descendants(root))
    callers = [Caller(i) for i in range(n)]
    cpu0 = tree_cpu(root)
    t0 = time.monotonic()
    results = await asyncio.gather(*(c.open(server.port, key) for c in callers),
                                   return_exceptions=True)
    errors = [r for r in results if isinstance(r, Exception)]
    # Every tour plays to its end: the last one started when its session opened.
    last_open = max([c.opened for c in callers if c.opened is not None], default=t0)
    await asyncio.sleep(max(0.0, last_open + tour_seconds - time.monotonic()))
    cpu1 = tree_cpu(root)
    opening = last_open - t0
    await asyncio.sleep(3)  # into the menu
    cpu2, t2 = tree_cpu(root), time.monotonic()
    await asyncio.sleep(idle_seconds)
    cpu3, t3 = tree_cpu(root), time.monotonic()
    pss = pss_kib(descendants(root))
    frames = sorted(c.first_frame for c in callers if c.first_frame is not None)
    row = {
        "server": server.name, "sessions": n, "errors": len(errors) +
        sum(1 for c in callers if c.ended),
        "first_frame_ms_median": 1000 * statistics.median(frames) if frames else None,
        "first_frame_ms_p95": 1000 * frames[int(0.95 * (len(frames) - 1))] if frames else None,
        "pss_kib_per_session": (pss - base_pss) / n,
        "opening_s": opening,
        "cpu_tour_per_session": (cpu1 - cpu0) / tour_seconds / n,
        "cpu_idle_per_session": (cpu3 - cpu2) / (t3 - t2) / n,
    }
    if errors:
        row["first_error"] = repr(errors[0])
    if hold > 0:
        samples = [pss]
        cpu_h0, t_h0 = tree_cpu(root), time.monotonic()
        end = t_h0 + hold
        while time.monotonic() < end:
            await asyncio.sleep(min(10, max(0, end - time.monotonic())))
            samples.append(pss_kib(descendants(root)))
            ended = sum(1 for c in callers if c.ended)
            print(f"{server.name} hold {time.monotonic() - t_h0:.0f} s: PSS {samples[-1]} KiB, "
                  f"{ended} ended", file=sys.stderr, flush=True)
        row["hold_seconds"] = hold
        row["hold_ended"] = sum(1 for c in callers if c.ended)
        row["hold_pss_kib_first_last_max"] = (samples[0], samples[-1], max(samples))
        row["hold_cpu_per_session"] = (tree_cpu(root) - cpu_h0) / (time.monotonic() - t_h0) / n
    for c in callers:
        c.close()
    await asyncio.sleep(1)
    server.stop()
    return row


def show(rows):
    cols = ["server", "sessions", "errors", "first_frame_ms_median", "first_frame_ms_p95",
            "pss_kib_per_session", "cpu_tour_per_session", "cpu_idle_per_session"]
    print("\t".join(cols))
    for r in rows:
        print("\t".join(f"{r[c]:.4g}" if isinstance(r[c], float) else str(r[c]) for c in cols))
    for r in rows:
        extra = {k: v for k, v in r.items() if k not in cols}
        if extra:
            print(r["server"], r["sessions"], extra)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--demo", required=True, help="kestrel-demo to serve")
    ap.add_argument("--sessions", default="1,100", help="numbers of sessions, comma separated")
    ap.add_argument("--speed", type=float, default=10.0)
    ap.add_argument("--idle", type=float, default=10.0, help="seconds of the idle stretch")
    ap.add_argument("--hold", type=float, default=0.0, help="seconds to hold the last N open")
    ap.add_argument("--only", choices=["sshd", "kestrel"], help="one server alone")
    ap.add_argument("--logins", type=int, default=32, help="sessions logging in at once")
    args = ap.parse_args()
    demo = os.path.abspath(args.demo)
    # A descriptor or more a session, for the client and the servers it starts.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    tour_seconds = 127.0 / args.speed
    rows = []
    with tempfile.TemporaryDirectory(prefix="kestrel-serve-bench.") as workdir:
        key = os.path.join(workdir, "client_ed25519")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        counts = [int(x) for x in args.sessions.split(",")]
        for n in counts:
            hold = args.hold if n == counts[-1] else 0
            servers = []
            if args.only != "kestrel":
                servers.append(sshd_server(demo, args.speed, workdir, key, key + ".pub"))
            if args.only != "sshd":
                servers.append(kestrel_server(demo, args.speed, workdir))
            for server in servers:
                try:
                    rows.append(asyncio.run(
                        measure(server, n, key, tour_seconds, args.idle, hold, args.logins)))
                finally:
                    server.stop()
                print(rows[-1], file=sys.stderr, flush=True)
    show(rows)


if __name__ == "__main__":
    main()
