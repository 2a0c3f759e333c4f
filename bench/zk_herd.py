#!/usr/bin/env python3
"""Counts a fleet's ZooKeeper connection attempts per second.

Three loopback ports stand for a three-server ensemble: while "up" each
relays to one real ZooKeeper server, while "down" each accepts, counts and
closes at once (a refused connection counts the same way, but a listener can
count it). N zk_session_driver processes, all started in the same second, use
the three ports as their server list. Timeline: start (all at once), wait until
every driver holds a session, outage of -o seconds (every relayed connection
cut), recovery. Prints attempts per second at the peak for start-up, the
outage and the first 10 s after it, and the time until every driver is back.
Loopback only; every process it starts is stopped by PID at the end.
"""
import argparse
import asyncio
import collections
import os
import signal
import sys
import time


class Ensemble:
    def __init__(self, upstream):
        self.upstream = upstream
        self.up = True
        self.accepts = collections.Counter()  # by whole second since t0
        self.live = set()
        self.t0 = time.monotonic()

    def second(self):
        return int(time.monotonic() - self.t0)

    async def handle(self, reader, writer):
        self.accepts[self.second()] += 1
        if not self.up:
            writer.transport.abort()
            return
        try:
            ur, uw = await asyncio.open_connection(*self.upstream)
        except OSError:
            writer.transport.abort()
            return
        pair = (writer, uw)
        self.live.add(pair)

        async def pipe(r, w):
            try:
                while data := await r.read(65536):
                    w.write(data)
                    await w.drain()
            except (OSError, asyncio.CancelledError):
                pass
            finally:
                w.transport.abort()

        await asyncio.gather(pipe(reader, uw), pipe(ur, writer))
        self.live.discard(pair)

    def cut(self):
        self.up = False
        for a, b in list(self.live):
            a.transport.abort()
            b.transport.abort()


async def wait_for(cond, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if cond():
            return True
        await asyncio.sleep(0.1)
    return cond()


def peak(counter, lo, hi):
    vals = [counter.get(s, 0) for s in range(lo, hi)]
    return (max(vals) if vals else 0), (sum(vals) / len(vals) if vals else 0.0)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=100)
    ap.add_argument("-o", type=int, default=120, help="outage seconds")
    ap.add_argument("--zk", default="127.0.0.1:2181")
    ap.add_argument("--driver", required=True)
    ap.add_argument("--ports", default="0,0,0")
    ap.add_argument("--series", help="write per-second attempts here")
    ap.add_argument("--logdir", help="each driver writes a DEBUG log here")
    args = ap.parse_args()
    host, port = args.zk.rsplit(":", 1)
    ens = Ensemble((host, int(port)))
    servers = []
    for p in args.ports.split(","):
        servers.append(await asyncio.start_server(ens.handle, "127.0.0.1", int(p)))
    addrs = ",".join("127.0.0.1:%d" % s.sockets[0].getsockname()[1] for s in servers)
    procs = []
    t_start = ens.second()
    for i in range(args.n):
        log = [args.logdir] if args.logdir else []
        procs.append(await asyncio.create_subprocess_exec(
            args.driver, addrs, *log, stdout=asyncio.subprocess.DEVNULL, stderr=asyncio.subprocess.DEVNULL))
    try:
        ok = await wait_for(lambda: len(ens.live) >= args.n, 120)
        t_ready = ens.second()
        print("start-up: %d of %d sessions in %d s; attempts/s peak %d" %
              (len(ens.live), args.n, t_ready - t_start, peak(ens.accepts, t_start, t_ready + 1)[0]))
        if not ok:
            return 1
        await asyncio.sleep(5)
        t_cut = ens.second()
        ens.cut()
        await asyncio.sleep(args.o)
        ens.up = True
        t_back = ens.second()
        back = await wait_for(lambda: len(ens.live) >= args.n, 300)
        t_all = time.monotonic() - ens.t0
        await asyncio.sleep(max(0, t_back + 11 - ens.second()))
        p_out, m_out = peak(ens.accepts, t_cut, t_back)
        p_rec, m_rec = peak(ens.accepts, t_back, t_back + 10)
        print("outage %d s: attempts/s peak %d (%.2f N), mean %.1f" % (args.o, p_out, p_out / args.n, m_out))
        print("first 10 s after: attempts/s peak %d (%.2f N), mean %.1f" % (p_rec, p_rec / args.n, m_rec))
        print("every session back: %s, %.1f s after the ensemble came back" %
              ("yes" if back else "NO (%d of %d)" % (len(ens.live), args.n), t_all - t_back))
        if args.series:
            with open(args.series, "w") as f:
                f.write("# second attempts (cut at %d, back at %d)\n" % (t_cut, t_back))
                for s in range(0, ens.second() + 1):
                    f.write("%d %d\n" % (s, ens.accepts.get(s, 0)))
        return 0
    finally:
        for p in procs:
            if p.returncode is None:
                p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                await asyncio.wait_for(p.wait(), 10)
            except asyncio.TimeoutError:
                p.kill()


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
