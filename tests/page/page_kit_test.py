"""The kit's page against quenlar-homolog itself, in headless Chromium: after
real quenlar-check runs, one of them refused by a scenario, the page shows
each dispensation's phases, the refusal with its code and message, a hostile
login as text, narrows its rows by filter, and takes in a new call without a
reload; it asks no host but the kit, and its files carry the security
header fields.

    QUENLAR_PAGE_SCREENSHOT=docs/kit-page.png /usr/bin/python3 tests/page/page_kit_test.py

also saves the page's picture for docs/kit.md and the vendor's guide."""

import json
import os
import pathlib
import sys
import tempfile
import unittest

from selenium.webdriver.common.by import By

import page_support as support
from page_support import Kit, PageTest, run_check

XSS = '<img src=x onerror="document.title=\'invadido\'">'
REFUSAL = "Valores do recebimento não conferem com a autorização"
SCENARIOS = {"rules": [
    {"name": "Paciente 2 sem direito ao medicamento",
     "operation": "executarSolicitacao", "match": {"nuCpf": "77777777343"},
     "refuse": {"code": "99S", "message": "Paciente sem direito ao medicamento"}},
    {"name": "O primeiro recebimento é recusado",
     "operation": "confirmarRecebimento", "times": 1,
     "refuse": {"code": "05R", "message": REFUSAL}},
]}


class AgainstTheKit(PageTest):
    """One kit for the class, with the runs below made before the tests."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        workdir = tempfile.TemporaryDirectory(prefix="quenlar-page-kit-")
        cls.addClassCleanup(workdir.cleanup)
        cls.workdir = workdir.name
        scenarios = pathlib.Path(cls.workdir) / "scenarios.json"
        scenarios.write_text(json.dumps(SCENARIOS, ensure_ascii=False))
        cls.kit = Kit(cls.workdir, "--scenarios", str(scenarios))
        cls.addClassCleanup(cls.kit.stop)
        # In order: a patient the first rule refuses, a run refused at the
        # receipt by the second rule, a passing run, a hostile login.
        cls.runs = [
            run_check(cls.kit, cls.workdir, "--paciente", "2"),
            run_check(cls.kit, cls.workdir),
            run_check(cls.kit, cls.workdir),
            run_check(cls.kit, cls.workdir, "--login-farmacia", XSS),
        ]

    def setUp(self):
        self.base = self.kit.base
        self.assertEqual([1, 1, 0, 1], [status for status, _ in self.runs],
                         [output for _, output in self.runs])

    def journal(self, **filters):
        query = "&".join(f"{name}={value}" for name, value in filters.items())
        return json.loads(support.get(self.base + "/__quenlar/calls?" + query)[2])["calls"]

    def authorisations(self):
        """The runs' authorisation numbers, oldest first: the one refused at
        the receipt, the passing one, then any later."""
        calls = self.journal(operation="executarSolicitacao")
        return [c["autorizacao"] for c in reversed(calls) if c["autorizacao"]]

    def test_a_passing_run_and_a_refused_one_show_their_phases(self):
        # Runs before the test that adds a run.
        refused, passing = self.authorisations()[:2]
        self.open()
        b = self.browser
        self.assertEqual([passing, refused], self.shown())
        self.assertEqual(["aprovada", "aprovada", "aprovada", "estornada"], self.words(passing))
        self.assertEqual(["00S", "00A", "00R", "00E"],
                         [e.text for e in self.row(passing).find_elements(By.CSS_SELECTOR, ".codigo")])
        self.assertEqual(["aprovada", "aprovada", "recusada", "não enviada"], self.words(refused))
        phase = self.row(refused).find_element(By.CSS_SELECTOR, 'button[data-fase="3"]')
        self.assertIn("05R", phase.text)
        self.assertIn(REFUSAL, phase.text)
        self.assertIn("55555555393", self.row(refused).text)
        # The call refused before an authorisation existed, by its CNPJ.
        group = b.find('#grupos details[data-cnpj="11222333000181"]')
        self.assertIn("99S", group.text)
        self.assertIn("Paciente sem direito ao medicamento", group.text)
        # The scenarios in force, with the calls each has taken.
        rules = [row.text for row in b.find_all("#linhas-cenarios tr")]
        self.assertEqual(2, len(rules))
        self.assertIn("nuCpf", rules[0])
        self.assertTrue(rules[0].endswith("1") and rules[1].endswith("1"), rules)
        # The refused call's details: documents with both passwords masked.
        phase.click()
        b.wait(lambda d: "confirmarRecebimento" in b.find("#detalhes-campos").text)
        request = b.find("#requisicao").text
        self.assertIn("<senhaFarmacia", request)
        self.assertNotIn("demo-farmacia", request)
        self.assertNotIn("demo-vendedor", request)
        self.assertIn("05R", b.find("#resposta").text)
        self.assertIn("regra 1", b.find("#detalhes-campos").text)
        screenshot = os.environ.get("QUENLAR_PAGE_SCREENSHOT")
        if screenshot:
            b.find("#fechar-detalhes").click()
            b.driver.set_window_size(1400, 1000)
            b.driver.save_screenshot(screenshot)

    def test_a_hostile_login_shows_as_text_and_runs_nothing(self):
        self.open()
        b = self.browser
        title = b.driver.title
        group = b.find('#grupos details[data-cnpj="11222333000181"]')
        refused = [button for button in group.find_elements(By.CSS_SELECTOR, "button[data-call]")
                   if "02S" in button.text]
        self.assertEqual(1, len(refused))
        refused[0].click()
        b.wait(lambda d: XSS in b.find("#detalhes-campos").text)
        self.assertIn("&lt;img src=x", b.find("#requisicao").text)
        self.assertEqual(0, len(b.find_all("img")))
        self.assertEqual(title, b.driver.title)

    def test_filters_narrow_the_rows(self):
        everyone = list(reversed(self.authorisations()))
        refused = everyone[-1]
        cases = [
            ("?codigo=05R", [refused]),
            ("?operacao=executarEstorno", everyone[:-1]),
            ("?cnpj=11.222.333/0001-81&codigo=00A", everyone),
            ("?cnpj=99999999000191", []),
        ]
        for query, rows in cases:
            with self.subTest(query=query):
                self.open(query)
                self.assertEqual(rows, self.shown())

    def test_new_call_appears_without_a_reload(self):
        self.open()
        b = self.browser
        b.js("window.semRecarga = true;")
        before = set(self.shown())
        status, output = run_check(self.kit, self.workdir, "--medicamento", "3")
        self.assertEqual(0, status, output)
        b.wait(lambda d: len(set(self.shown()) - before) == 1, timeout=30)
        (new,) = set(self.shown()) - before
        b.wait(lambda d: self.words(new) == ["aprovada", "aprovada", "aprovada", "estornada"], timeout=30)
        self.assertEqual(new, self.shown()[0])
        self.assertIn("7898331960390", self.row(new).text)
        self.assertTrue(b.js("return window.semRecarga === true;"))

    def test_every_file_of_the_page_carries_the_security_fields(self):
        for path in ["", "page.js", "page.css", "journal.js", "journal_worker.js", "favicon.svg"]:
            with self.subTest(path=path):
                status, headers, _ = support.get(self.base + "/__quenlar/" + path)
                self.assertEqual(200, status)
                self.assertEqual("nosniff", headers["X-Content-Type-Options"])
                policy = headers["Content-Security-Policy"]
                self.assertIn("default-src 'none'", policy)
                self.assertIn("script-src 'self'", policy)
                self.assertNotIn("unsafe", policy)


class ResetAgainstTheKit(PageTest):
    """A kit of its own, since the test clears it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        workdir = tempfile.TemporaryDirectory(prefix="quenlar-page-reset-")
        cls.addClassCleanup(workdir.cleanup)
        cls.workdir = workdir.name
        cls.kit = Kit(cls.workdir)
        cls.addClassCleanup(cls.kit.stop)

    def setUp(self):
        self.base = self.kit.base

    def test_reset_clears_the_kits_authorisations_and_journal(self):
        status, output = run_check(self.kit, self.workdir)
        self.assertEqual(0, status, output)
        self.open()
        b = self.browser
        self.assertEqual(1, len(self.shown()))
        b.find("#limpar").click()
        b.wait(lambda d: b.find("#confirmar-limpeza").is_displayed())
        b.find("#confirmar").click()
        b.wait(lambda d: b.find("#vazio").is_displayed())
        self.assertEqual("Nenhuma dispensação no diário.", b.find("#vazio").text)
        health = json.loads(support.get(self.base + "/__quenlar/health")[2])
        self.assertEqual(0, health["data"]["calls"])
        self.assertEqual(0, health["data"]["authorizations"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
