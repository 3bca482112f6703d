#!/usr/bin/env python3
"""Asks GET /v1/me every 100 ms over one kept-alive TLS connection until STOP_FILE appears, then prints
"PROBES P99_MS ERRORS". A failed request counts as an error and the next one opens a new connection.

Usage: probe.py PORT TOKEN STOP_FILE
Bounded: at most an hour of probes.
"""
import http.client
import os
import ssl
import sys
import time

PORT, TOKEN, STOP = int(sys.argv[1]), sys.argv[2], sys.argv[3]
INTERVAL = 0.1
MOST = 36000

context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE

latencies, errors, connection = [], 0, None
for _ in range(MOST):
    if os.path.exists(STOP):
        break
    began = time.perf_counter()
    try:
        if connection is None:
            connection = http.client.HTTPSConnection("127.0.0.1", PORT, context=context, timeout=10)
        connection.request("GET", "/v1/me", headers={"Authorization": "Bearer " + TOKEN})
        answer = connection.getresponse()
        answer.read()
        if answer.status != 200:
            errors += 1
        else:
            latencies.append((time.perf_counter() - began) * 1000)
    except (OSError, http.client.HTTPException):
        errors += 1
        if connection is not None:
            connection.close()
        connection = None
    time.sleep(max(0.0, INTERVAL - (time.perf_counter() - began)))

latencies.sort()
p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] if latencies else float("nan")
print(f"{len(latencies) + errors} {p99:.1f} {errors}")
