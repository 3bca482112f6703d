#!/usr/bin/env python3
"""Load on a running lumisafe-hub over loopback TLS: idle and slow-header connections held open while one
client asks GET /v1/me, the hub's memory per idle connection, and one client's upload rate.

Usage: hub_load.py PORT TOKEN HUB_PID [IDLE SLOW PROBES UPLOAD_MIB]
Every loop is bounded in count and time; the script stops by itself.
"""
import asyncio
import hashlib
import http.client
import os
import resource
import ssl
import sys
import threading
import time

PORT, TOKEN, HUB_PID = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
IDLE = int(sys.argv[4]) if len(sys.argv) > 4 else 5000
SLOW = int(sys.argv[5]) if len(sys.argv) > 5 else 200
PROBES = int(sys.argv[6]) if len(sys.argv) > 6 else 500
UPLOAD_MIB = int(sys.argv[7]) if len(sys.argv) > 7 else 128
PER_ADDRESS = 8  # the hub's default share of one address: the crowd comes from many loopback addresses
SETUP_SECONDS = 120  # the whole crowd must be connected by then
BATCH = 100

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def context():
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    c.check_hostname = False
    c.verify_mode = ssl.CERT_NONE
    return c


def source(n):
    # 127.1.x.y: n // PER_ADDRESS-th address of the loopback range, away from 127.0.0.1.
    a = n // PER_ADDRESS
    return f"127.1.{a // 250}.{a % 250 + 1}"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def open_tls(n, ctx):
    reader, writer = await asyncio.open_connection("127.0.0.1", PORT, ssl=ctx, local_addr=(source(n), 0))
    return reader, writer


async def crowd(ctx, first, count, deadline):
    held = []
    for start in range(first, first + count, BATCH):
        if time.monotonic() > deadline:
            raise SystemExit(f"connecting took longer than {SETUP_SECONDS} s")
        got = await asyncio.gather(*(open_tls(n, ctx) for n in range(start, min(start + BATCH, first + count))),
                                   return_exceptions=True)
        for g in got:
            if isinstance(g, BaseException):
                raise SystemExit(f"a connection failed: {g!r}")
            held.append(g)
    return held


async def drip(slow, stop):
    # Each slow client has begun a request and adds one header line a second, never ending it.
    for _, w in slow:
        w.write(b"GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    for i in range(600):
        if stop.is_set():
            return
        for _, w in slow:
            w.write(b"X-Drip: %d\r\n" % i)
        await asyncio.sleep(1)


def probe(results):
    c = http.client.HTTPSConnection("127.0.0.1", PORT, context=context(), timeout=10)
    for _ in range(PROBES):
        start = time.perf_counter()
        c.request("GET", "/v1/me", headers={"Authorization": "Bearer " + TOKEN})
        answer = c.getresponse()
        answer.read()
        results.append((time.perf_counter() - start) * 1000)
        if answer.status != 200:
            raise SystemExit(f"GET /v1/me answered {answer.status}")
        time.sleep(0.01)
    c.close()


def upload(mib, seed):
    chunk = 4 << 20
    data = hashlib.sha256(seed).digest() * (mib * (1 << 20) // 32)
    sha = hashlib.sha256(data).hexdigest()
    c = http.client.HTTPSConnection("127.0.0.1", PORT, context=context(), timeout=60)
    start = time.perf_counter()
    for offset in range(0, len(data), chunk):
        body = data[offset:offset + chunk]
        c.request("PUT", f"/v1/photos/{sha}", body=body, headers={
            "Authorization": "Bearer " + TOKEN, "X-Total": str(len(data)), "X-Offset": str(offset),
            "X-Name": "bench.bin", "X-Mime": "application/octet-stream", "X-Taken": "1700000000000",
            "X-Device": "bench", "Content-Length": str(len(body))})
        answer = c.getresponse()
        answer.read()
        if answer.status not in (200, 201):
            raise SystemExit(f"PUT answered {answer.status}")
    seconds = time.perf_counter() - start
    c.close()
    return mib / seconds


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


async def main():
    ctx = context()
    deadline = time.monotonic() + SETUP_SECONDS
    # A warm hub: the probe's first answers, the pool and the allocator are set up before the baseline.
    warm = []
    probe_thread = threading.Thread(target=probe, args=(warm,))
    probe_thread.start()
    while probe_thread.is_alive():
        await asyncio.sleep(0.1)
    before = rss_kib(HUB_PID)
    t0 = time.monotonic()
    idle = await crowd(ctx, 0, IDLE, deadline)
    await asyncio.sleep(1)
    after = rss_kib(HUB_PID)
    if IDLE > 0:
            print(f"{IDLE} idle TLS connections opened in {time.monotonic() - t0:.1f} s; hub RSS {before} KiB ->"
              f" {after} KiB: {(after - before) / IDLE:.1f} KiB per connection (target <= 32: "
              f"{'ok' if (after - before) / IDLE <= 32 else 'OVER'})")
    slow = await crowd(ctx, IDLE + 8 * PER_ADDRESS, SLOW, deadline)
    stop = asyncio.Event()
    dripping = asyncio.create_task(drip(slow, stop))
    times = []
    probe_thread = threading.Thread(target=probe, args=(times,))
    probe_thread.start()
    while probe_thread.is_alive():
        await asyncio.sleep(0.1)
    stop.set()
    await dripping
    gone = sum(1 for r, _ in idle + slow if r.at_eof())
    print(f"GET /v1/me beside {IDLE} idle and {SLOW} slow-header connections ({gone} of them closed meanwhile):"
          f" {len(times)} requests, p50 {percentile(times, 50):.1f} ms, p99 {percentile(times, 99):.1f} ms,"
          f" max {max(times):.1f} ms (target p99 <= 100: {'ok' if percentile(times, 99) <= 100 else 'OVER'})")
    for _, w in idle + slow:
        w.close()
    await asyncio.sleep(0.5)
    if UPLOAD_MIB > 0:
        rates = [upload(UPLOAD_MIB, b"run %d" % run) for run in range(3)]
        print(f"one client's upload: {UPLOAD_MIB} MiB as 4 MiB PUTs over one kept-alive connection, best of 3:"
              f" {max(rates):.0f} MiB/s")


asyncio.run(main())
