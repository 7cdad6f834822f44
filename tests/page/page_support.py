"""What the browser tests of the kit's page start and stop: the kit, a stand-in
journal server, and headless Chromium driven by Selenium.

Every process and server started here is stopped by the caller's cleanup, also
when a test fails."""

import datetime
import http.server
import json
import os
import pathlib
import re
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
PAGE_DIR = SOURCE_DIR / "sim" / "page"
BIN_DIR = pathlib.Path(os.environ.get("QUENLAR_BIN_DIR", SOURCE_DIR / "build" / "bin"))
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

CNPJ = "11222333000181"
MASK = "********"


# ---- journal entries as the kit writes them


def rfc3339(when):
    return when.astimezone(datetime.timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


def soap(operation, fields):
    body = "".join(f"<{name} xsi:type=\"xsd:string\">{value}</{name}>" for name, value in fields)
    return ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
            'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>'
            f'<ns1:{operation} xmlns:ns1="http://service.farmaciapopular.saude.gov.br">'
            f'<multiRef id="id0">{body}</multiRef></ns1:{operation}></soapenv:Body></soapenv:Envelope>')


def call(when, operation, code, *, cnpj=CNPJ, autorizacao=None, request_fields=(), message="",
         http_status=200, client="127.0.0.1", scenario=None, notes=(), login="farmacia.demo"):
    status_field = {"confirmarRecebimento": "codigoRetorno"}.get(operation, "inAutorizacaoSolicitacao")
    message_field = {"confirmarRecebimento": "mensagemRetorno"}.get(operation, "descMensagemErro")
    request = soap(operation, [("usuarioFarmacia", login), ("senhaFarmacia", MASK),
                               ("nuCnpj", cnpj)] + list(request_fields))
    reply_fields = [(status_field, code or ""), (message_field, message)]
    if autorizacao:
        reply_fields.append(("nuAutorizacao", autorizacao))
    return {"time": rfc3339(when), "client": client, "operation": operation, "cnpj": cnpj,
            "autorizacao": autorizacao, "code": code, "http_status": http_status,
            "duration_ms": 3, "scenario": scenario, "notes": list(notes),
            "request": request, "reply": soap(operation + "Response", reply_fields)}


PHASE_OPERATIONS = ["executarSolicitacao", "confirmarAutorizacao", "confirmarRecebimento",
                    "executarEstorno"]
PASSING_CODES = ["00S", "00A", "00R", "00E"]


def dispensation(start, autorizacao, *, cnpj=CNPJ, cpf="55555555393", barcode="7899095201484",
                 codes=PASSING_CODES, message=""):
    """The calls of one dispensation, oldest first: one per code given."""
    calls = []
    for phase, code in enumerate(codes):
        fields = [("nuCpf", cpf), ("coCodigoBarra", barcode)] if phase == 0 else [("coCodigoBarra", barcode)]
        calls.append(call(start + datetime.timedelta(seconds=phase), PHASE_OPERATIONS[phase], code,
                          cnpj=cnpj, autorizacao=autorizacao, request_fields=fields,
                          message=message if code not in PASSING_CODES else ""))
    return calls


def many_calls(count, start=None):
    """count calls, oldest first: whole dispensations, with one in ten
    refused at its first phase."""
    start = start or datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=3)
    calls = []
    number = 1766000000000
    while len(calls) < count:
        when = start + datetime.timedelta(seconds=len(calls))
        if number % 10 == 0:
            calls.append(call(when, "executarSolicitacao", "04S", request_fields=[("nuCpf", "1")],
                              message="CPF do paciente não consta da base de homologação"))
        else:
            calls.extend(dispensation(when, str(number)))
        number += 1
    return calls[:count]


# ---- a stand-in for the kit's admin API


class JournalServer:
    """Serves the page's files from the source folder with the kit's header
    fields, and a journal held in memory at the admin API's paths, answered
    as sim/admin_api.cpp answers them. `asked` keeps the method and target of
    every request to the admin paths."""

    def __init__(self, calls=(), scenarios=None, admin_status=200):
        self.calls = []  # oldest first
        self.encoded = {}
        self.next_id = 1
        self.scenarios = scenarios or {"rules": []}
        self.admin_status = admin_status
        self.asked = []
        self.lock = threading.Lock()
        self.add(*calls)
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, status, content_type, body, extra=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def send_json(self, value, status=200, extra=()):
                self.send(status, "application/json; charset=utf-8",
                          json.dumps(value, ensure_ascii=False).encode(), extra)

            def admin(self):
                """The admin path asked for and its query, or None once refused."""
                path, _, query = self.path.partition("?")
                with owner.lock:
                    owner.asked.append((self.command, self.path))
                if owner.admin_status != 200:
                    self.send_json({"error": "forbidden"}, owner.admin_status)
                    return None
                # Only the kit's own names, from no other origin.
                host = self.headers.get("Host", "")
                origin = self.headers.get("Origin")
                if urllib.parse.urlsplit("http://" + host).hostname not in KIT_NAMES or \
                        (origin is not None and origin != "http://" + host):
                    self.send_json({"error": f"Host {host!r}, Origin {origin!r}"}, 403)
                    return None
                methods = ADMIN_ROUTES.get(path)
                if methods is None:
                    self.send_json({"error": "Caminho de administração desconhecido: " + path}, 404)
                    return None
                if self.command not in methods:
                    self.send_json({"error": f"Método {self.command} não aceito em {path}"}, 405,
                                   [("Allow", ", ".join(methods))])
                    return None
                # State changes only by a request no form can send.
                content_type = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
                if self.command in ("POST", "DELETE") and ADMIN_MARK not in self.headers and \
                        content_type != "application/json":
                    self.send_json({"error": "sem " + ADMIN_MARK}, 403)
                    return None
                return path, urllib.parse.parse_qsl(query, keep_blank_values=True)

            def do_GET(self):
                path = self.path.partition("?")[0]
                if path == "/__quenlar/":
                    path = "/__quenlar/index.html"
                name = path[len("/__quenlar/"):]
                if path.startswith("/__quenlar/") and (PAGE_DIR / name).is_file() and "/" not in name:
                    types = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
                             ".js": "text/javascript; charset=utf-8", ".svg": "image/svg+xml"}
                    self.send(200, types[pathlib.Path(name).suffix], (PAGE_DIR / name).read_bytes(),
                              PAGE_FIELDS)
                    return
                asked = self.admin()
                if asked is None:
                    return
                path, params = asked
                if path == "/__quenlar/calls":
                    self.answer_calls(params)
                elif path == "/__quenlar/health":
                    with owner.lock:
                        count = len(owner.calls)
                    self.send_json({"status": "ok", "version": "stand-in",
                                    "data": {"file": None, "authorizations": 0, "calls": count,
                                             "journal_limit": 10000, "authorization_limit": 100000},
                                    "scenarios": {"file": None, "rules": len(owner.scenarios["rules"]),
                                                  "seed": 0}})
                else:
                    self.send_json(dict({"file": None, "seed": 0}, **owner.scenarios))

            def answer_calls(self, params):
                with owner.lock:
                    calls = list(reversed(owner.calls))
                limit = None
                for name, value in params:
                    if name in ("limit", "since"):
                        if not value.isdigit() or (name == "limit" and int(value) < 1):
                            self.send_json({"error": f"O parâmetro {name} precisa de um número inteiro"}, 400)
                            return
                        if name == "limit":
                            limit = int(value)
                        else:
                            calls = [c for c in calls if c["id"] > int(value)]
                    elif name in ("cnpj", "operation", "autorizacao"):
                        calls = [c for c in calls if c[name] == value]
                    else:
                        self.send_json({"error": "Parâmetro desconhecido: " + name}, 400)
                        return
                calls = calls[:limit]
                with owner.lock:
                    encoded = [owner.encoded[c["id"]] for c in calls]
                self.send(200, "application/json; charset=utf-8", b'{"calls":[' + b",".join(encoded) + b"]}")

            def do_POST(self):
                asked = self.admin()
                if asked is None:
                    return
                with owner.lock:
                    owner.calls.clear()
                    owner.encoded.clear()
                self.send_json({"calls": 0, "authorizations": 0})

            def do_DELETE(self):
                asked = self.admin()
                if asked is None:
                    return
                with owner.lock:
                    owner.calls.clear()
                    owner.encoded.clear()
                self.send_json({"calls": 0})

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a page left while its journal was on the way

        self.server = Server(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"

    def add(self, *calls):
        with self.lock:
            for entry in calls:
                entry = dict(entry, id=self.next_id)
                # Each call is written once, so that a long journal is served quickly.
                self.encoded[entry["id"]] = json.dumps(entry, ensure_ascii=False).encode("utf-8", "surrogateescape")
                self.calls.append(entry)
                self.next_id += 1

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


# The names by which the admin API answers a loopback client, and the field
# that a POST or DELETE must carry unless it sends JSON (sim/admin_api.cpp).
KIT_NAMES = {"127.0.0.1", "localhost", "::1"}
ADMIN_MARK = "X-Quenlar-Admin"

# The admin API's paths and the methods each takes (sim/admin_api.cpp). The
# scenarios' POST (a reload) is not the page's, so the stand-in has none.
ADMIN_ROUTES = {
    "/__quenlar/calls": ("GET", "DELETE"),
    "/__quenlar/reset": ("POST",),
    "/__quenlar/health": ("GET",),
    "/__quenlar/scenarios": ("GET",),
}


# The header fields the kit gives the page's files (sim/kit_page.cpp).
PAGE_FIELDS = [
    ("Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"),
    ("X-Content-Type-Options", "nosniff"),
]


# ---- the kit itself


class Kit:
    """quenlar-homolog on a free loopback port."""

    def __init__(self, workdir, *args):
        self.out = open(pathlib.Path(workdir) / "homolog.out", "w+")
        self.err = open(pathlib.Path(workdir) / "homolog.err", "w+")
        self.process = subprocess.Popen([str(BIN_DIR / "quenlar-homolog"), "--port", "0", *args],
                                        stdout=self.out, stderr=self.err)
        deadline = time.monotonic() + 20
        line = ""
        while time.monotonic() < deadline and "listening on" not in line:
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
            self.out.seek(0)
            line = self.out.readline()
        if "listening on" not in line:
            self.stop()
            self.err.seek(0)
            raise RuntimeError("quenlar-homolog did not start: " + self.err.read())
        self.service_url = line.strip().split("listening on ", 1)[1]
        self.base = self.service_url.split("/farmaciapopular-autorizador", 1)[0]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()
        self.err.close()


def run_check(kit, workdir, *args):
    """One quenlar-check run against the kit; returns (status, output)."""
    done = subprocess.run([str(BIN_DIR / "quenlar-check"), "--endpoint", kit.service_url,
                           "--cnpj", CNPJ, "--login-farmacia", "farmacia.demo",
                           "--senha-farmacia", "demo-farmacia", "--cpf-vendedor", "12345678909",
                           "--senha-vendedor", "demo-vendedor", "--intervalo", "0", *args],
                          cwd=workdir, capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout + done.stderr


def get(url):
    with urllib.request.urlopen(url, timeout=10) as reply:
        return reply.status, dict(reply.headers), reply.read()


# ---- the browser


class Browser:
    """Headless Chromium with its network log."""

    def __init__(self, width=1400, height=900):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         f"--window-size={width},{height}", "--lang=pt-BR",
                         "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-default-apps", "--disable-sync",
                         "--disable-domain-reliability", "--metrics-recording-only"]:
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.profile = tempfile.TemporaryDirectory(prefix="quenlar-page-browser-")
        options.add_argument("--user-data-dir=" + self.profile.name)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.requests = []
        self.console = []

    def open(self, url):
        self.driver.get(url)
        self.wait(lambda d: d.execute_script("return document.body.dataset.pronta === '1'"))

    def wait(self, condition, timeout=15):
        # The page redraws rows as calls arrive: an element found a moment ago
        # may have been replaced, which only means "not yet" (a missing one
        # already does).
        return WebDriverWait(
            self.driver,
            timeout,
            poll_frequency=0.05,
            ignored_exceptions=(StaleElementReferenceException,),
        ).until(condition)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def find_all(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def collect_logs(self):
        """The URLs the page asked for and its console messages since the last call."""
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                self.requests.append(message["params"]["request"]["url"])
        self.console.extend(self.driver.get_log("browser"))
        return self.requests, self.console

    def quit(self):
        try:
            self.driver.quit()
        finally:
            self.profile.cleanup()


def contrast(foreground, background):
    """The WCAG contrast ratio of two CSS rgb() colours."""
    def luminance(colour):
        channels = [int(v) / 255 for v in re.findall(r"[\d.]+", colour)[:3]]
        linear = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
    lighter, darker = sorted([luminance(foreground), luminance(background)], reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


class PageTest(unittest.TestCase):
    """One browser for the class; self.base is the address of the kit (or
    of its stand-in) that the test talks to."""

    # Console errors a test expects, by a part of their text.
    allowed_console = ()

    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()
        cls.addClassCleanup(cls.browser.quit)

    def open(self, query=""):
        self.browser.open(self.base + "/__quenlar/" + query)

    def tearDown(self):
        self.leave_page()

    def leave_page(self):
        """Leaves the page, so that it polls no more, and checks that it asked
        no host but the kit's and raised no error in the console."""
        self.browser.driver.get("about:blank")
        # What was logged is this test's alone, even when a check fails.
        requests, console = (list(logged) for logged in self.browser.collect_logs())
        self.browser.requests.clear()
        self.browser.console.clear()
        for url in requests:
            parsed = urllib.parse.urlparse(url)
            if parsed.scheme not in {"http", "https", "ws", "wss", "ftp"}:
                continue  # the browser's own pages, not the network
            self.assertIn(parsed.scheme + "://" + parsed.netloc, {self.base}, url)
        errors = [entry for entry in console if entry["level"] == "SEVERE"
                  and not any(allowed in entry["message"] for allowed in self.allowed_console)]
        self.assertEqual([], errors)

    def words(self, autorizacao):
        """The words of a row's four phases, read in one step (rows are redrawn live)."""
        return self.browser.js(
            "const row = Array.from(document.querySelectorAll('#linhas tr'))"
            "  .find(r => r.dataset.autorizacao === arguments[0]);"
            "return row ? Array.from(row.querySelectorAll('td.fase-celula .palavra')).map(w => w.textContent) : null;",
            autorizacao)

    def shown(self):
        return self.browser.js("return Array.from(document.querySelectorAll('#linhas tr'))"
                               ".map(r => r.dataset.autorizacao);")

    def row(self, autorizacao):
        return self.browser.find(f'#linhas tr[data-autorizacao="{autorizacao}"]')
