#!/usr/bin/env python3
"""The kit under load beside the mock server a vendor would pick instead.

Usage: bench/sim/versus_wiremock.py [--seconds S] [--rounds N] [--clients C]
                                    [--bin DIR] [--bench DIR] [--cache DIR]
                                    [--journal-read] [--million]

Four servers on 127.0.0.1, each a process of its own:

  kit       build/bin/quenlar-homolog as it ships: reading, rules, kept
            state, reply, journal
  wiremock  WireMock standalone (the npm package "wiremock" ships its jar, run
            on Debian's Java), answering the kit's reply from one stub and
            keeping its request journal, as it does by default
  floor     the kit's HTTP server answering the same reply, reading nothing
            (build/bench/floor_server bare)
  parse     the same, after libxml2 has read the request into a tree
            (build/bench/floor_server parse)

C clients (default 16) post the phase-1 request for S seconds (default 10) in
three modes: a new connection per call (ab, HTTP/1.0), HTTP/1.0 keep-alive
(ab -k) and HTTP/1.1 keep-alive (wrk). The servers and the modes are taken
in turn, N rounds (default 3), the order of the servers turned each round.
Each server is warmed up alike first (--warmup seconds of wrk). It prints
calls a second, p50 and p99 latency, the server's CPU time a call (which the
load of other work on the machine moves less than the calls a second), the
ratios of each round (kit/WireMock, kit/parse floor, kit/floor) and their
medians, the resident memory of each server at the end, and the time from
starting each server to its first answer (median of three starts).

--journal-read  the p99 of the kit's answers (wrk) while a client reads the
                whole journal of 10,000 calls over and over, beside without
--million       the kit's resident memory after 100,000 and after 1,000,000
                calls (ab -k)

What it needs and does not find it installs, as root: wrk, ab
(apache2-utils), Java (default-jre-headless) and npm through apt-get, and
WireMock through npm into --cache (default build/bench-wiremock). It is a
benchmark, not a test: it asserts nothing. Everything talks only to
127.0.0.1.
"""
import argparse
import glob
import http.client
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SERVICE_PATH = "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS"
CONTENT_TYPE = "text/xml; charset=utf-8"
WIREMOCK = "wiremock@3.13"
TOOLS = [("wrk", "wrk"), ("ab", "apache2-utils"), ("java", "default-jre-headless"),
         ("npm", "npm")]
MODES = [("new connection per call (ab)", "ab"), ("HTTP/1.0 keep-alive (ab -k)", "ab-k"),
         ("HTTP/1.1 keep-alive (wrk)", "wrk")]
SERVERS = ["kit", "wiremock", "floor", "parse"]


def fail(message):
    sys.exit("versus_wiremock: " + message)


def ensure_tools():
    missing = [package for tool, package in TOOLS if shutil.which(tool) is None]
    if not missing:
        return
    if os.geteuid() != 0:
        fail("needs " + " ".join(missing) + " (apt-get install them as root)")
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + missing, check=True)


def wiremock_jar(cache):
    jars = glob.glob(os.path.join(cache, "node_modules", "wiremock", "**", "*.jar"),
                     recursive=True)
    if not jars:
        os.makedirs(cache, exist_ok=True)
        subprocess.run(["npm", "install", "--prefix", cache, "--no-audit", "--no-fund", WIREMOCK],
                       check=True)
        jars = glob.glob(os.path.join(cache, "node_modules", "wiremock", "**", "*.jar"),
                         recursive=True)
    standalone = [j for j in jars if "standalone" in os.path.basename(j)] or jars
    if not standalone:
        fail("the npm package wiremock holds no jar under " + cache)
    return standalone[0]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """The user and system time a process has spent, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Server:
    def __init__(self, name, argv, port):
        self.name, self.argv, self.port = name, argv, port
        self.process = None

    def start(self, request):
        """Starts the server; returns the seconds to its first 200 answer."""
        start = time.monotonic()
        self.process = subprocess.Popen(self.argv, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        while time.monotonic() - start < 60:
            if self.process.poll() is not None:
                fail(f"{self.name} ended with status {self.process.returncode}")
            try:
                if post(self.port, request, timeout=5) == 200:
                    return time.monotonic() - start
            except OSError:
                pass
            time.sleep(0.001)
        fail(f"{self.name} did not answer within 60 s")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


def post(port, body, timeout=5):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("POST", SERVICE_PATH, body,
                           {"Content-Type": CONTENT_TYPE, "SOAPAction": '""'})
        reply = connection.getresponse()
        reply.read()
        return reply.status
    finally:
        connection.close()


def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def run_ab(port, files, clients, seconds, keep_alive):
    csv = os.path.join(files, "ab.csv")
    argv = ["ab", "-q", "-c", str(clients), "-t", str(seconds), "-n", "100000000", "-p",
            os.path.join(files, "request.xml"), "-T", CONTENT_TYPE, "-H", 'SOAPAction: ""',
            "-e", csv]
    if keep_alive:
        argv.append("-k")
    argv.append(f"http://127.0.0.1:{port}{SERVICE_PATH}")
    out = subprocess.run(argv, capture_output=True, text=True).stdout
    rate = re.search(r"Requests per second:\s+([0-9.]+)", out)
    complete = re.search(r"Complete requests:\s+([0-9]+)", out)
    failed = re.search(r"Failed requests:\s+([0-9]+)", out)
    non2xx = re.search(r"Non-2xx responses:\s+([0-9]+)", out)
    percentiles = {}
    if os.path.exists(csv):
        with open(csv) as f:
            for line in f.readlines()[1:]:
                at, ms = line.strip().split(",")
                percentiles[int(float(at))] = float(ms)
    return {"rate": float(rate.group(1)) if rate else 0.0,
            "calls": int(complete.group(1)) if complete else 0,
            "p50": percentiles.get(50, float("nan")), "p99": percentiles.get(99, float("nan")),
            "errors": (int(failed.group(1)) if failed else 0) +
                      (int(non2xx.group(1)) if non2xx else 0)}


def run_wrk(port, files, clients, seconds):
    out = subprocess.run(
        ["wrk", "-t", "2", "-c", str(clients), "-d", f"{seconds}s", "--latency", "-s",
         os.path.join(files, "post.lua"), f"http://127.0.0.1:{port}{SERVICE_PATH}"],
        capture_output=True, text=True).stdout
    rate = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    complete = re.search(r"([0-9]+) requests in", out)
    p = {int(m.group(1)): to_ms(m.group(2), m.group(3))
         for m in re.finditer(r"^\s+(50|99)%\s+([0-9.]+)(us|ms|s)\s*$", out, re.M)}
    non2xx = re.search(r"Non-2xx or 3xx responses:\s+([0-9]+)", out)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    return {"rate": float(rate.group(1)) if rate else 0.0,
            "calls": int(complete.group(1)) if complete else 0,
            "p50": p.get(50, float("nan")), "p99": p.get(99, float("nan")),
            "errors": (int(non2xx.group(1)) if non2xx else 0) +
                      (sum(int(x) for x in errors.groups()) if errors else 0)}


def run_mode(mode, server, files, clients, seconds):
    """One series; also the server's CPU time per call in it, which the load
    of other work on the machine moves much less than the calls a second."""
    before = cpu_seconds(server.process.pid)
    if mode == "wrk":
        result = run_wrk(server.port, files, clients, seconds)
    else:
        result = run_ab(server.port, files, clients, seconds, keep_alive=(mode == "ab-k"))
    spent = cpu_seconds(server.process.pid) - before
    result["cpu_us"] = spent * 1e6 / result["calls"] if result["calls"] else float("nan")
    return result


def write_files(bench_dir, files):
    subprocess.run([os.path.join(bench_dir, "floor_server"), "files", files], check=True)
    with open(os.path.join(files, "reply.xml")) as f:
        reply = f.read()
    with open(os.path.join(files, "post.lua"), "w") as f:
        f.write('local f = io.open("%s", "rb")\n' % os.path.join(files, "request.xml") +
                "wrk.method = \"POST\"\nwrk.body = f:read(\"*a\")\nf:close()\n"
                f"wrk.headers[\"Content-Type\"] = \"{CONTENT_TYPE}\"\n"
                "wrk.headers[\"SOAPAction\"] = '\"\"'\n")
    root = os.path.join(files, "wiremock")
    os.makedirs(os.path.join(root, "mappings"), exist_ok=True)
    os.makedirs(os.path.join(root, "__files"), exist_ok=True)
    with open(os.path.join(root, "mappings", "phase1.json"), "w") as f:
        json.dump({"request": {"method": "POST", "urlPath": SERVICE_PATH},
                   "response": {"status": 200, "headers": {"Content-Type": CONTENT_TYPE},
                                "body": reply}}, f)
    with open(os.path.join(files, "request.xml"), "rb") as f:
        return f.read()


def make_servers(args, files):
    jar = wiremock_jar(args.cache)
    ports = {name: free_port() for name in SERVERS}
    reply = os.path.join(files, "reply.xml")
    floor = os.path.join(args.bench, "floor_server")
    return {
        "kit": Server("kit", [os.path.join(args.bin, "quenlar-homolog"), "--port",
                              str(ports["kit"])], ports["kit"]),
        "wiremock": Server("wiremock", ["java", "-jar", jar, "--port", str(ports["wiremock"]),
                                        "--bind-address", "127.0.0.1", "--root-dir",
                                        os.path.join(files, "wiremock"), "--disable-banner"],
                           ports["wiremock"]),
        "floor": Server("floor", [floor, "bare", reply, str(ports["floor"])], ports["floor"]),
        "parse": Server("parse", [floor, "parse", reply, str(ports["parse"])], ports["parse"]),
    }


def median(values):
    values = [v for v in values if v == v]
    return statistics.median(values) if values else float("nan")


def journal_read(kit, files, clients, seconds):
    """The kit's p99 under wrk, without and then with a client reading the
    whole journal over and over."""
    while True:  # the journal full first
        connection = http.client.HTTPConnection("127.0.0.1", kit.port, timeout=60)
        connection.request("GET", "/__quenlar/health")
        health = json.loads(connection.getresponse().read() or b"{}")
        connection.close()
        if health.get("data", {}).get("calls", 0) >= 10000:
            break
        run_wrk(kit.port, files, clients, 2)
    quiet = run_wrk(kit.port, files, clients, seconds)
    stop = threading.Event()
    reads = []

    def reader():
        while not stop.is_set():
            start = time.monotonic()
            connection = http.client.HTTPConnection("127.0.0.1", kit.port, timeout=120)
            connection.request("GET", "/__quenlar/calls")
            size = len(connection.getresponse().read())
            connection.close()
            reads.append((time.monotonic() - start, size))

    thread = threading.Thread(target=reader)
    thread.start()
    busy = run_wrk(kit.port, files, clients, seconds)
    stop.set()
    thread.join()
    return quiet, busy, reads


def million(kit, request, files, clients):
    kit.stop()
    kit.start(request)
    sizes = {}
    done = 0
    for target in (100_000, 1_000_000):
        subprocess.run(["ab", "-q", "-k", "-c", str(clients), "-n", str(target - done), "-p",
                        os.path.join(files, "request.xml"), "-T", CONTENT_TYPE, "-H",
                        'SOAPAction: ""', f"http://127.0.0.1:{kit.port}{SERVICE_PATH}"],
                       capture_output=True, check=True)
        done = target
        sizes[target] = rss_kib(kit.process.pid)
        print(f"  kit after {target:,} calls: {sizes[target] / 1024:.1f} MiB resident", flush=True)
    return sizes


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=5, help="seconds of load before measuring")
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--bin", default=os.environ.get("QUENLAR_BIN_DIR",
                                                        os.path.join(root, "build", "bin")))
    parser.add_argument("--bench", default=os.path.join(root, "build", "bench"))
    parser.add_argument("--cache", default=os.path.join(root, "build", "bench-wiremock"))
    parser.add_argument("--journal-read", action="store_true")
    parser.add_argument("--million", action="store_true")
    args = parser.parse_args()
    ensure_tools()
    files = tempfile.mkdtemp(prefix="quenlar-versus-")
    servers = {}
    try:
        request = write_files(args.bench, files)
        servers = make_servers(args, files)
        print(f"{args.clients} clients, {args.seconds} s a series, {args.rounds} rounds, "
              f"load average {load_average()}", flush=True)
        starts = {name: [] for name in SERVERS}
        for _ in range(3):
            for name in SERVERS:
                starts[name].append(servers[name].start(request))
                servers[name].stop()
        for name in SERVERS:
            servers[name].start(request)
        # Each server warmed up alike (WireMock's JIT most of all).
        for name in SERVERS:
            run_mode("wrk", servers[name], files, args.clients, args.warmup)
        results = {(mode, name): [] for _, mode in MODES for name in SERVERS}
        for round_number in range(args.rounds):
            order = SERVERS[round_number % len(SERVERS):] + SERVERS[:round_number % len(SERVERS)]
            for title, mode in MODES:
                for name in order:
                    r = run_mode(mode, servers[name], files, args.clients, args.seconds)
                    results[(mode, name)].append(r)
                    print(f"  round {round_number + 1} {mode:5} {name:8} {r['rate']:9.0f}/s "
                          f"p50 {r['p50']:.2f} ms p99 {r['p99']:.2f} ms "
                          f"server CPU {r['cpu_us']:.0f} µs a call, errors {r['errors']} "
                          f"(load {load_average()})", flush=True)
        memory = {name: rss_kib(servers[name].process.pid) for name in SERVERS}

        print("\n| 16 clients | kit | WireMock | floor | parse floor | kit ÷ WireMock "
              "| kit ÷ parse floor | kit ÷ floor |")
        print("|---|---|---|---|---|---|---|---|")
        for title, mode in MODES:
            rates = {name: [r["rate"] for r in results[(mode, name)]] for name in SERVERS}
            ratio = lambda other: median(  # noqa: E731
                [k / o if o else float("nan") for k, o in zip(rates["kit"], rates[other])])
            print(f"| {title} | " + " | ".join(f"{median(rates[n]):,.0f}/s" for n in SERVERS) +
                  f" | {ratio('wiremock'):.2f}× | {ratio('parse'):.2f}× | {ratio('floor'):.2f}× |")
        print("\n| p50 / p99 (ms) | kit | WireMock | floor | parse floor |")
        print("|---|---|---|---|---|")
        for title, mode in MODES:
            cells = [f"{median([r['p50'] for r in results[(mode, n)]]):.2f} / "
                     f"{median([r['p99'] for r in results[(mode, n)]]):.2f}" for n in SERVERS]
            print(f"| {title} | " + " | ".join(cells) + " |")
        print("\n| server CPU time a call (µs) | kit | WireMock | floor | parse floor "
              "| kit ÷ WireMock | kit ÷ parse floor |")
        print("|---|---|---|---|---|---|---|")
        for title, mode in MODES:
            cpu = {n: median([r["cpu_us"] for r in results[(mode, n)]]) for n in SERVERS}
            print(f"| {title} | " + " | ".join(f"{cpu[n]:.0f}" for n in SERVERS) +
                  f" | {cpu['wiremock'] / cpu['kit']:.2f}× | {cpu['parse'] / cpu['kit']:.2f}× |")
        print("\n| | kit | WireMock | floor | parse floor |")
        print("|---|---|---|---|---|")
        print("| resident memory at the end | " +
              " | ".join(f"{memory[n] / 1024:.1f} MiB" for n in SERVERS) + " |")
        print("| start to first answer (median of 3) | " +
              " | ".join(f"{median(starts[n]) * 1000:.0f} ms" for n in SERVERS) + " |")
        errors = sum(r["errors"] for rs in results.values() for r in rs)
        print(f"\nerrors (failed or not 200) in all series: {errors}; "
              f"load average at the end {load_average()}")
        print("rounds: " + json.dumps({f"{m}/{n}": [round(r["rate"]) for r in rs]
                                       for (m, n), rs in results.items()}))

        for name in ("wiremock", "floor", "parse"):
            servers[name].stop()
        if args.journal_read:
            quiet, busy, reads = journal_read(servers["kit"], files, args.clients, args.seconds)
            print(f"\njournal read: kit p99 {quiet['p99']:.2f} ms without a reader "
                  f"({quiet['rate']:.0f}/s), {busy['p99']:.2f} ms while {len(reads)} reads of "
                  f"the whole journal ran ({busy['rate']:.0f}/s; a read took "
                  f"{median([t for t, _ in reads]) * 1000:.0f} ms, "
                  f"{median([s for _, s in reads]) / 1e6:.1f} MB): "
                  f"{busy['p99'] / quiet['p99']:.2f}×")
        if args.million:
            sizes = million(servers["kit"], request, files, args.clients)
            print(f"memory after 1,000,000 calls less after 100,000: "
                  f"{(sizes[1_000_000] - sizes[100_000]) / 1024:.1f} MiB")
    finally:
        for server in servers.values():
            server.stop()
        shutil.rmtree(files, ignore_errors=True)


if __name__ == "__main__":
    main()
