#!/usr/bin/env python3
"""The serve role under waiting work and bridge load, measured against a real connector.

1. Ping round trips (one at a time, each waiting for its answer) with no long poll waiting,
   then with POLLS long polls waiting on the one running job: median and 99th percentile.
2. GET throughput of the bridge's job route with wrk (4 keep-alive connections, the job's
   token), then of nginx serving a file with the same bytes on loopback, in the same run.
3. The connector's peak resident memory (VmHWM) over both.

Usage: bridge_load.py CONNECTOR WORK_DIR [POLLS] [PINGS] [WRK_SECONDS]
Prints one JSON object with the figures on standard output.
"""
import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import time
import urllib.parse


def main():
    connector, work = sys.argv[1], sys.argv[2]
    polls = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    pings = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
    wrk_seconds = int(sys.argv[5]) if len(sys.argv) > 5 else 10

    home = os.path.join(work, "bridge-home")
    os.makedirs(home, exist_ok=True)
    url_file = os.path.join(work, "page-url")
    browser = os.path.join(work, "standin-browser")
    with open(browser, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" > '{url_file}'\n")
    os.chmod(browser, 0o755)

    env = dict(os.environ, HOME=home, VDX_BROWSER_PATH=browser)
    env.pop("VDX_EXTENSION_ID", None)
    serve = Serve(connector, env)
    try:
        figures = run(serve, url_file, polls, pings, wrk_seconds, work)
    finally:
        serve.close()
    print(json.dumps(figures))


class Serve:
    """The connector's serve role over its pipes: one JSON-RPC message a line."""

    def __init__(self, connector, env):
        self.proc = subprocess.Popen([connector, "serve"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.next_id = 1

    def send(self, message):
        self.proc.stdin.write((json.dumps(message) + "\n").encode())
        self.proc.stdin.flush()

    def read(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the connector closed its output")
        return json.loads(line)

    def request(self, method, params=None):
        """Sends a request and returns its reply; other messages that come first are dropped."""
        rid = self.next_id
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": rid, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        while True:
            reply = self.read()
            if reply.get("id") == rid:
                return reply

    def call(self, name, arguments):
        reply = self.request("tools/call", {"name": name, "arguments": arguments})
        return reply["result"]

    def status(self, field):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return -1

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Bridge:
    """One keep-alive connection to the bridge, speaking for the extension."""

    def __init__(self, port, job, token):
        self.port, self.job, self.token = port, job, token
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

    def headers(self):
        return {"Host": f"127.0.0.1:{self.port}", "X-VDX-MCP-Token": self.token}

    def get(self):
        self.conn.request("GET", f"/v1/jobs/{self.job}", headers=self.headers())
        answer = self.conn.getresponse()
        return answer.status, answer.read()

    def post(self, changes):
        headers = dict(self.headers(), **{"Content-Type": "application/json"})
        self.conn.request("POST", f"/v1/jobs/{self.job}", body=json.dumps(changes), headers=headers)
        answer = self.conn.getresponse()
        body = answer.read()
        if answer.status != 200:
            raise RuntimeError(f"POST answered {answer.status}: {body!r}")
        return json.loads(body)


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * p))]


def ping_round_trips(serve, count):
    times = []
    for _ in range(count):
        start = time.perf_counter_ns()
        reply = serve.request("ping")
        times.append((time.perf_counter_ns() - start) / 1000)
        if "result" not in reply:
            raise RuntimeError(f"ping failed: {reply}")
    times.sort()
    return {"median_us": round(statistics.median(times), 1),
            "p99_us": round(percentile(times, 0.99), 1)}


def run(serve, url_file, polls, pings, wrk_seconds, work):
    serve.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                 "clientInfo": {"name": "bench", "version": "1"}})
    serve.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    started = serve.call("start_keyword_rank_check",
                         {"asin": "B0ABCDEFGH", "keywords": ["red shoes"]})
    if started.get("isError"):
        raise RuntimeError(f"the start failed: {started}")
    deadline = time.monotonic() + 10
    while not os.path.exists(url_file) or not open(url_file).read().endswith("\n"):
        if time.monotonic() > deadline:
            raise RuntimeError("the stand-in browser was never started")
        time.sleep(0.01)
    fragment = urllib.parse.parse_qs(open(url_file).read().strip().split("#", 1)[1])
    bridge = Bridge(int(fragment["vdx_mcp_port"][0]), fragment["vdx_mcp_job"][0],
                    fragment["vdx_mcp_token"][0])
    # The extension takes the job over, so the launch watch leaves it alone.
    updated_at = bridge.post({"status": "running"})["job"]["updated_at"]

    figures = {"polls": polls, "pings": pings}
    ping_round_trips(serve, 200)  # warm-up
    figures["ping_idle"] = ping_round_trips(serve, pings)

    # Every poll waits for the next change of the job (or its 25-second limit).
    burst = "".join(json.dumps({
        "jsonrpc": "2.0", "id": 1_000_000 + i, "method": "tools/call",
        "params": {"name": "get_keyword_rank_check",
                   "arguments": {"job_id": bridge.job, "after_updated_at": updated_at,
                                 "wait_ms": 25000}}}) + "\n" for i in range(polls))
    serve.proc.stdin.write(burst.encode())
    serve.proc.stdin.flush()
    # Measured once the polls are all waiting: each holds a thread of the connector's pool.
    deadline = time.monotonic() + 5
    while serve.status("Threads") < polls and time.monotonic() < deadline:
        time.sleep(0.05)
    figures["threads_with_polls"] = serve.status("Threads")
    figures["ping_with_polls"] = ping_round_trips(serve, pings)
    figures["threads_after_pings"] = serve.status("Threads")

    # One change ends them all, each with the change.
    bridge.post({"progress": {"step": 1}})
    ended = 0
    while ended < polls:
        reply = serve.read()
        if reply.get("id", 0) >= 1_000_000:
            ended += 1

    status, body = bridge.get()
    if status != 200:
        raise RuntimeError(f"GET answered {status}")
    figures["get_body_bytes"] = len(body)
    figures["connector_get"] = wrk(f"http://127.0.0.1:{bridge.port}/v1/jobs/{bridge.job}",
                                   bridge.headers(), wrk_seconds)
    figures["nginx_get"] = nginx_get(body, bridge.job, work, wrk_seconds)
    figures["connector_peak_rss_kib"] = serve.status("VmHWM")
    return figures


def wrk(url, headers, seconds):
    args = ["wrk", "-t", "2", "-c", "4", "-d", f"{seconds}s", "--latency"]
    for name, value in headers.items():
        args += ["-H", f"{name}: {value}"]
    out = subprocess.run(args + [url], check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in out.splitlines():
        words = line.split()
        if line.startswith("Requests/sec:"):
            figures["requests_per_sec"] = float(words[1])
        elif line.strip().startswith("50%"):
            figures["latency_p50"] = words[1]
        elif line.strip().startswith("99%"):
            figures["latency_p99"] = words[1]
        elif "Non-2xx" in line or "Socket errors" in line:
            figures["errors"] = line.strip()
    if "requests_per_sec" not in figures:
        raise RuntimeError(f"wrk printed no rate:\n{out}")
    return figures


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_get(body, job, work, seconds):
    """nginx from the system, serving `body` as a static JSON file at the same path."""
    prefix = os.path.join(work, "nginx")
    root = os.path.join(prefix, "www")
    os.makedirs(os.path.join(root, "v1", "jobs"), exist_ok=True)
    with open(os.path.join(root, "v1", "jobs", job), "wb") as f:
        f.write(body)
    port = free_port()
    user = "user root;\n" if os.geteuid() == 0 else ""
    with open(os.path.join(prefix, "nginx.conf"), "w") as f:
        f.write(f"""{user}daemon off;
worker_processes auto;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  types {{ }}
  default_type "application/json; charset=utf-8";
  server {{
    listen 127.0.0.1:{port};
    root {root};
  }}
}}
""")
    nginx = subprocess.Popen(["nginx", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf"),
                              "-e", os.path.join(prefix, "error.log")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        url = f"http://127.0.0.1:{port}/v1/jobs/{job}"
        deadline = time.monotonic() + 10
        while True:
            try:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                conn.request("GET", f"/v1/jobs/{job}")
                answer = conn.getresponse()
                if answer.status != 200 or answer.read() != body:
                    raise RuntimeError(f"nginx answered {answer.status} or another body")
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline or nginx.poll() is not None:
                    raise RuntimeError("nginx did not start")
                time.sleep(0.05)
        return wrk(url, {}, seconds)
    finally:
        nginx.terminate()
        nginx.wait()


if __name__ == "__main__":
    main()
