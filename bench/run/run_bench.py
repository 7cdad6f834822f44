#!/usr/bin/env python3
"""Times whole runs of quenlar-check against quenlar-homolog on loopback,
beside the floor: the same four request bodies posted by curl.

Usage: bench/run/run_bench.py [--runs N] [--bin DIR]

It starts quenlar-homolog once over HTTPS (certificates from --make-certs in a
temporary folder), runs quenlar-check once with --trace to capture the four
request bodies it sends, then alternates, N times each:

  check   quenlar-check --intervalo 0 (one process, which also spawns the
          station tool once, and makes four HTTPS calls)
  curl    four curl processes posting the captured bodies, phases 2 to 4 with
          the authorisation number that phase 1 just got
  curl+st the same, plus one run of the station tool, as quenlar-check does
  curl2   two curl processes: phase 1, then phases 2 to 4 in one process
          (--next), which may keep its connection: fewer process starts and
          TLS handshakes than the check makes, a stricter floor

and prints the mean, median and fastest wall time of each series and the
ratio of the medians. Everything talks only to 127.0.0.1.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

DEMO = {
    "cnpj": "11222333000181",
    "login-farmacia": "farmacia.demo",
    "senha-farmacia": "demo-farmacia",
    "cpf-vendedor": "12345678909",
    "senha-vendedor": "demo-vendedor",
}
STATION_ARGS = ["--solicitacao", "55555555393", "11222333000181", "12349", "MG",
                time.strftime("%d/%m/%Y")]
REQUEST = re.compile(rb"<\?xml[^>]*\?>\s*<SOAP-ENV:Envelope.*?</SOAP-ENV:Envelope>", re.S)
ACTION = re.compile(rb"^SOAPAction: ?(.*?)\r?$", re.M)
# The status each phase must get, so that the floor does the same work as the check.
PASSED = [b">00S<", b">00A<", b">00R<", b">00E<"]
AUTH = re.compile(rb"<nuAutorizacao[^>]*>([0-9]+)</nuAutorizacao>")


def fail(message):
    sys.exit("run_bench: " + message)


def start_homolog(bin_dir, work):
    homolog = os.path.join(bin_dir, "quenlar-homolog")
    certs = os.path.join(work, "certs")
    subprocess.run([homolog, "--make-certs", certs], check=True, stdout=subprocess.DEVNULL)
    server = subprocess.Popen(
        [homolog, "--port", "0", "--cert", os.path.join(certs, "server.pem"),
         "--key", os.path.join(certs, "server.key")],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = server.stdout.readline().decode()
    match = re.match(r"quenlar-homolog: listening on (\S+)", line)
    if not match:
        server.kill()
        fail("quenlar-homolog did not start: " + line)
    return server, match.group(1), os.path.join(certs, "ca.pem")


def check_command(bin_dir, url, ca, trace=None):
    command = [os.path.join(bin_dir, "quenlar-check"), "--endpoint", url, "--cacert", ca,
               "--intervalo", "0"]
    for name, value in DEMO.items():
        command += ["--" + name, value]
    if trace:
        command += ["--trace", trace]
    return command


def captured_requests(trace_path):
    """The four request bodies and SOAPAction values of a traced run."""
    with open(trace_path, "rb") as f:
        trace = f.read()
    bodies, actions = [], []
    for match in REQUEST.finditer(trace):
        head = trace[:match.start()]
        found = ACTION.findall(head)
        actions.append(found[-1].decode() if found else '""')
        body = match.group(0)
        # The trace masks the passwords; the floor sends them as the check does.
        for field in ("senhaFarmacia", "senhaVendedor"):
            value = DEMO["senha-farmacia" if field == "senhaFarmacia" else "senha-vendedor"]
            body = re.sub(rb"(<%s[^>]*>)[^<]*(</%s>)" % (field.encode(), field.encode()),
                          rb"\g<1>" + value.encode() + rb"\g<2>", body)
        bodies.append(body)
    if len(bodies) != 4:
        fail("expected four requests in the trace, found %d" % len(bodies))
    number = AUTH.search(bodies[1])
    if not number:
        fail("no authorisation number in the second request")
    return bodies, actions, number.group(1)


def curl_args(url, ca, action, body_file):
    return ["-sS", "--fail-with-body", "--cacert", ca,
            "-H", "Content-Type: text/xml; charset=utf-8", "-H", "SOAPAction: " + action,
            "-H", "Accept: */*", "-H", "Expect:", "--data-binary", "@" + body_file, url]


def curl(url, ca, action, body_file):
    result = subprocess.run(["curl"] + curl_args(url, ca, action, body_file),
                            stdout=subprocess.PIPE, check=True)
    return result.stdout


def floor_run(url, ca, work, requests, with_station, station, one_process=False):
    bodies, actions, old_number = requests
    if with_station:
        subprocess.run([station] + STATION_ARGS, stdout=subprocess.PIPE, check=True)
    first = os.path.join(work, "req1.xml")
    reply = curl(url, ca, actions[0], first)
    number = AUTH.search(reply)
    if not number or PASSED[0] not in reply:
        fail("phase 1 over curl was not granted")
    later = []
    for phase in range(1, 4):
        path = os.path.join(work, "req%d.xml" % (phase + 1))
        with open(path, "wb") as f:
            f.write(bodies[phase].replace(old_number, number.group(1)))
        if not one_process and PASSED[phase] not in curl(url, ca, actions[phase], path):
            fail("phase %d over curl did not pass" % (phase + 1))
        later += (["--next"] if later else []) + curl_args(url, ca, actions[phase], path)
    if one_process:
        replies = subprocess.run(["curl"] + later, stdout=subprocess.PIPE, check=True).stdout
        if not all(code in replies for code in PASSED[1:]):
            fail("phases 2 to 4 over one curl did not all pass")


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--bin", default=os.environ.get("QUENLAR_BIN_DIR", "build/bin"))
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="quenlar-run-bench-")
    server = None
    try:
        # quenlar-check writes the saved fields beside itself and keeps a
        # password key in the config folder: both go to the temporary folder.
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        for program in ("quenlar-check", "gbasmsb"):
            shutil.copy2(os.path.join(args.bin, program), bin_dir)
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        server, url, ca = start_homolog(args.bin, work)

        trace = os.path.join(work, "trace.txt")
        subprocess.run(check_command(bin_dir, url, ca, trace), check=True,
                       stdout=subprocess.DEVNULL)
        requests = captured_requests(trace)
        with open(os.path.join(work, "req1.xml"), "wb") as f:
            f.write(requests[0][0])

        command = check_command(bin_dir, url, ca)
        station = os.path.join(bin_dir, "gbasmsb")
        series = {
            "check": lambda: subprocess.run(command, check=True, stdout=subprocess.DEVNULL),
            "curl": lambda: floor_run(url, ca, work, requests, False, station),
            "curl+st": lambda: floor_run(url, ca, work, requests, True, station),
            "curl2": lambda: floor_run(url, ca, work, requests, False, station, True),
        }
        for run in series.values():  # warm-up
            run()
        times = {name: [] for name in series}
        for _ in range(args.runs):
            for name, run in series.items():
                times[name].append(timed(run))

        print("%d runs each, load average %s" % (args.runs, os.getloadavg()))
        print("%-8s %10s %10s %10s" % ("series", "mean ms", "median ms", "min ms"))
        for name, values in times.items():
            print("%-8s %10.2f %10.2f %10.2f" % (name, 1000 * statistics.mean(values),
                                                  1000 * statistics.median(values),
                                                  1000 * min(values)))
        check = statistics.median(times["check"])
        print("check / curl    (median): %.2f" % (check / statistics.median(times["curl"])))
        print("check / curl+st (median): %.2f" % (check / statistics.median(times["curl+st"])))
        print("check / curl2   (median): %.2f" % (check / statistics.median(times["curl2"])))
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
