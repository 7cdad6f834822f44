"""How long the kit's page takes to show a full journal (10,000 calls) in
headless Chromium: from the start of the navigation to the end of the first
drawing of the rows, and to the next frame after it.

    /usr/bin/python3 bench/page/first_render.py [--calls N] [--runs N] [--kit]

The journal's documents are those of a real run: quenlar-check against
quenlar-homolog with --trace, its four requests and replies repeated with new
authorisation numbers, served by the test suite's stand-in journal server; or,
with --kit, the same requests sent again to quenlar-homolog until its own
journal holds N calls, and the page served and fed by the kit itself."""

import argparse
import datetime
import http.client
import json
import pathlib
import re
import statistics
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "page"))
import page_support as support  # noqa: E402


def traced_documents(workdir):
    """The four requests and replies of one passing run, as the trace holds them."""
    kit = support.Kit(workdir)
    try:
        status, output = support.run_check(kit, workdir, "--trace", str(pathlib.Path(workdir) / "trace.txt"))
        if status != 0:
            raise RuntimeError("the run did not pass: " + output)
    finally:
        kit.stop()
    trace = (pathlib.Path(workdir) / "trace.txt").read_text()
    bodies = re.findall(r"\r?\n\r?\n(<\?xml.*?</[A-Za-z0-9_-]+:Envelope>)", trace, re.S)
    if len(bodies) != 8:
        raise RuntimeError(f"expected 8 documents in the trace, found {len(bodies)}")
    return bodies


def journal(documents, count):
    calls = []
    start = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=3)
    number = 1766000000000
    while len(calls) < count:
        for phase, (operation, code) in enumerate(zip(support.PHASE_OPERATIONS, support.PASSING_CODES)):
            entry = support.call(start + datetime.timedelta(seconds=len(calls)), operation, code,
                                 autorizacao=str(number))
            entry["request"] = documents[2 * phase].replace("1766", str(number)[:4])
            entry["reply"] = documents[2 * phase + 1]
            calls.append(entry)
        number += 1
    return calls[:count]


PASSWORDS = {"senhaFarmacia": "demo-farmacia", "senhaVendedor": "demo-vendedor"}


def fill_kit(kit, documents, count):
    """Sends the kit the traced run's four requests again and again (the
    passwords put back, each dispensation with the authorisation its first
    reply gave) until its journal holds count calls."""
    for name, password in PASSWORDS.items():
        documents = [re.sub(f"(<{name}[^>]*>)[^<]*", lambda m: m.group(1) + password, d) for d in documents]
    traced = re.search(r"<nuAutorizacao[^>]*>([0-9]+)<", documents[1]).group(1)
    address = urllib.parse.urlsplit(kit.service_url)
    connection = http.client.HTTPConnection(address.hostname, address.port, timeout=30)
    sent = 0
    try:
        while sent < count:
            autorizacao = traced
            for phase in range(min(4, count - sent)):
                body = documents[2 * phase].replace(traced, autorizacao).encode()
                connection.request("POST", address.path, body, {"Content-Type": "text/xml; charset=utf-8",
                                                                "SOAPAction": '""'})
                reply = connection.getresponse().read().decode()
                sent += 1
                if phase == 0:
                    found = re.search(r"<nuAutorizacao[^>]*>([0-9]+)<", reply)
                    if not found:
                        break
                    autorizacao = found.group(1)
    finally:
        connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--kit", action="store_true",
                        help="measure against quenlar-homolog itself, its journal filled by replaying the run")
    args = parser.parse_args()
    workdir = tempfile.TemporaryDirectory(prefix="quenlar-page-bench-")
    documents = traced_documents(workdir.name)
    if args.kit:
        server = support.Kit(workdir.name, "--journal-limit", str(max(args.calls, 1)))
        fill_kit(server, documents, args.calls)
        calls = json.loads(support.get(server.base + "/__quenlar/calls")[2])["calls"]
    else:
        calls = journal(documents, args.calls)
        server = support.JournalServer(calls)
    browser = support.Browser()
    try:
        drawn, framed = [], []
        for _ in range(args.runs):
            browser.open(server.base + "/__quenlar/")
            times = browser.driver.execute_async_script(
                "const done = arguments[0];"
                "requestAnimationFrame(() => requestAnimationFrame(() => done(["
                "  performance.getEntriesByName('primeira-exibicao')[0].startTime,"
                "  performance.getEntriesByName('primeira-exibicao-quadro')[0].startTime])));")
            loading = browser.js("const n = performance.getEntriesByType('navigation')[0];"
                                 "return [n.responseEnd, n.domContentLoadedEventEnd];")
            print("page loaded, its script run (ms): " + ", ".join(f"{t:.0f}" for t in loading))
            drawn.append(times[0])
            framed.append(times[1])
            rows = len(browser.find_all("#linhas tr"))
            browser.driver.get("about:blank")
            # The page left behind had asked for the whole journal; the next
            # run starts once the server has written it.
            time.sleep(1)
            support.get(server.base + "/__quenlar/health")
        size = len(json.dumps({"calls": calls}))
        print(f"{len(calls)} calls, {size / 1e6:.1f} MB of JSON, {rows} rows drawn at first")
        print("navigation start to rows drawn (ms): " + ", ".join(f"{t:.0f}" for t in drawn) +
              f"; median {statistics.median(drawn):.0f}")
        print("navigation start to the next frame (ms): " + ", ".join(f"{t:.0f}" for t in framed) +
              f"; median {statistics.median(framed):.0f}")
    finally:
        browser.quit()
        server.stop()
        workdir.cleanup()


if __name__ == "__main__":
    main()
