"""The kit's page in headless Chromium, over journals served by a stand-in for
the admin API: what it shows of each shape of journal, what it does with
values no client of the kit could send, its filters, live updates, details,
reset and keyboard use, and that it asks nothing of any host but the kit.
page_kit_test.py runs the page against the kit itself."""

import datetime
import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import page_support as support
from page_support import JournalServer, PageTest, call, dispensation

NOW = datetime.datetime.now(datetime.timezone.utc)
XSS = '<img src=x onerror="document.title=\'invadido\'">'


class StandInTest(PageTest):
    """Each test starts its own stand-in journal server."""

    def serve(self, calls=(), **options):
        server = JournalServer(calls, **options)
        self.addCleanup(server.stop)
        self.base = server.base
        return server


class Dispensations(StandInTest):
    def test_phases_of_each_dispensation_with_word_code_and_message(self):
        calls = (dispensation(NOW - datetime.timedelta(minutes=5), "1001")
                 + dispensation(NOW - datetime.timedelta(minutes=4), "1002", cpf="77777777343",
                                codes=["00S", "00A", "05R"], message="Valores não conferem")
                 + dispensation(NOW - datetime.timedelta(minutes=3), "1003", codes=["00S"]))
        self.serve(calls)
        self.open()
        b = self.browser
        # Newest first.
        self.assertEqual(["1003", "1002", "1001"], self.shown())
        cases = [
            ("1001", ["aprovada", "aprovada", "aprovada", "estornada"]),
            ("1002", ["aprovada", "aprovada", "recusada", "não enviada"]),
            ("1003", ["aprovada", "não enviada", "não enviada", "não enviada"]),
        ]
        for autorizacao, words in cases:
            with self.subTest(autorizacao=autorizacao):
                self.assertEqual(words, self.words(autorizacao))
        refused = self.row("1002").find_element(By.CSS_SELECTOR, 'button[data-fase="3"]')
        self.assertIn("05R", refused.text)
        self.assertIn("Valores não conferem", refused.text)
        self.assertIn("77777777343", self.row("1002").text)
        self.assertIn("7899095201484", self.row("1002").text)

    def test_each_state_has_its_own_colour_with_readable_contrast(self):
        self.serve()
        self.open()
        colours = set()
        for state in ["aprovada", "recusada", "estornada", "pendente"]:
            with self.subTest(state=state):
                style = self.browser.js(
                    "const s = getComputedStyle(document.querySelector('.legenda .' + arguments[0]));"
                    "return [s.color, s.backgroundColor, s.borderLeftColor];", state)
                self.assertGreaterEqual(support.contrast(style[0], style[1]), 4.5, style)
                colours.add(style[2])
        self.assertEqual(4, len(colours))

    def test_calls_refused_before_an_authorisation_are_grouped_by_cnpj(self):
        server = self.serve([
            call(NOW, "executarSolicitacao", "02S", message="Usuário ou senha da farmácia inválidos"),
            call(NOW, "executarSolicitacao", "03S", cnpj="99888777000166",
                 message="CNPJ não corresponde ao usuário da farmácia"),
            call(NOW, "executarSolicitacao", "04S", message="CPF do paciente não consta da base de homologação"),
        ])
        self.open()
        groups = self.browser.find_all("#grupos details")
        self.assertEqual(["11222333000181", "99888777000166"],
                         [g.get_attribute("data-cnpj") for g in groups])
        # Open, so that the refusals are in sight.
        self.assertIn("2 chamadas, 2 recusadas", groups[0].text)
        self.assertIn("Usuário ou senha da farmácia inválidos", groups[0].text)
        self.assertIn("02S", groups[0].text)
        # A group the reader folded away stays so when its CNPJ has a new call.
        groups[0].find_element(By.TAG_NAME, "summary").click()
        server.add(call(NOW, "executarSolicitacao", "02S", message="Usuário ou senha da farmácia inválidos"))
        b = self.browser
        b.wait(lambda d: "3 chamadas" in b.find('#grupos details[data-cnpj="11222333000181"] summary').text)
        self.assertIsNone(b.find('#grupos details[data-cnpj="11222333000181"]').get_attribute("open"))
        self.assertEqual("true", b.find('#grupos details[data-cnpj="99888777000166"]').get_attribute("open"))


class Loading(StandInTest):
    def test_the_journal_is_read_once_the_newest_calls_first(self):
        # The page reads the newest calls (its first drawing), then the whole
        # journal only when there may be more; each once, whatever preloads.
        cases = [
            (40, ["/__quenlar/calls?limit=100"]),
            (400, ["/__quenlar/calls?limit=100", "/__quenlar/calls"]),
        ]
        for count, reads in cases:
            with self.subTest(count=count):
                server = self.serve(support.many_calls(count))
                self.open()
                self.browser.wait(lambda d: f"{count} chamadas no diário" in self.browser.find("#estado").text)
                self.browser.wait(lambda d: any(path == "/__quenlar/scenarios" for _, path in server.asked))
                self.assertEqual(reads, [path for method, path in server.asked
                                         if path.startswith("/__quenlar/calls") and "since=" not in path])
                self.leave_page()


class Details(StandInTest):
    def test_a_call_shows_both_documents_status_duration_and_client_and_copies_its_request(self):
        calls = dispensation(NOW, "2001")
        calls[0]["request"] = calls[0]["request"].replace(
            "</multiRef>", '<senhaVendedor xsi:type="xsd:string">vazou</senhaVendedor></multiRef>')
        calls[0]["client"] = "127.0.0.7"
        self.serve(calls)
        self.open()
        b = self.browser
        self.row("2001").find_element(By.CSS_SELECTOR, 'button[data-fase="1"]').click()
        b.wait(lambda d: b.find("#detalhes").is_displayed())
        # The narrower table beside the details keeps each heading in its column.
        self.assertEqual([], b.js("return Array.from(document.querySelectorAll('#tabela-dispensacoes th'))"
                                  ".filter(th => th.scrollWidth > th.clientWidth).map(th => th.textContent);"))
        fields = b.find("#detalhes-campos").text
        for expected in ["executarSolicitacao", "127.0.0.7", "200", "3 ms", "00S", "farmacia.demo"]:
            self.assertIn(expected, fields)
        request = b.find("#requisicao").text
        self.assertNotIn("vazou", request)
        self.assertIn("<senhaVendedor xsi:type=\"xsd:string\">********</senhaVendedor>", request)
        # One element a line, indented.
        self.assertIn("\n        <nuCpf xsi:type=\"xsd:string\">55555555393</nuCpf>", request)
        self.assertIn("inAutorizacaoSolicitacao", b.find("#resposta").text)
        b.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": self.base, "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        b.find("#copiar").click()
        b.wait(lambda d: b.find("#copiado").text != "")
        copied = b.driver.execute_async_script(
            "navigator.clipboard.readText().then(arguments[0], () => arguments[0](null));")
        self.assertIn("<nuCpf xsi:type=\"xsd:string\">55555555393</nuCpf>", copied)
        self.assertNotIn("vazou", copied)

    def test_keyboard_moves_through_rows_and_opens_and_closes_details(self):
        calls = dispensation(NOW - datetime.timedelta(minutes=2), "3001") + \
            dispensation(NOW - datetime.timedelta(minutes=1), "3002")
        self.serve(calls)
        self.open()
        b = self.browser
        first = self.row("3002").find_element(By.CSS_SELECTOR, 'button[data-fase="2"]')
        first.send_keys(Keys.ARROW_DOWN)
        focused = b.driver.switch_to.active_element
        self.assertEqual("2", focused.get_attribute("data-fase"))
        self.assertEqual("3001", b.js("return document.activeElement.closest('tr').dataset.autorizacao"))
        focused.send_keys(Keys.ARROW_RIGHT)
        self.assertEqual("3", b.driver.switch_to.active_element.get_attribute("data-fase"))
        b.driver.switch_to.active_element.send_keys(Keys.ENTER)
        b.wait(lambda d: b.find("#detalhes").is_displayed())
        self.assertEqual("titulo-detalhes", b.driver.switch_to.active_element.get_attribute("id"))
        self.assertIn("confirmarRecebimento", b.find("#detalhes-campos").text)
        b.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        b.wait(lambda d: not b.find("#detalhes").is_displayed())
        self.assertEqual("3", b.driver.switch_to.active_element.get_attribute("data-fase"))
        # Every filter has its label.
        self.assertEqual(0, b.js("return Array.from(document.querySelectorAll('#filtros input, #filtros select'))"
                                 ".filter(e => e.labels.length === 0).length"))


class Filters(StandInTest):
    def setUp(self):
        self.serve(dispensation(NOW - datetime.timedelta(minutes=3), "4001")
                   + dispensation(NOW - datetime.timedelta(minutes=2), "4002", cnpj="99888777000166")
                   + dispensation(NOW - datetime.timedelta(minutes=1), "4003",
                                  codes=["00S", "06A"], message="Autorização confirmada com outro cupom")
                   + [call(NOW, "executarSolicitacao", "04S", message="CPF do paciente não consta")])

    def test_filters_narrow_the_rows_and_live_in_the_address(self):
        cases = [
            ("", ["4003", "4002", "4001"]),
            ("?cnpj=99.888.777/0001-66", ["4002"]),
            ("?cnpj=11222333000181", ["4003", "4001"]),
            ("?operacao=executarEstorno", ["4002", "4001"]),
            ("?codigo=06a", ["4003"]),
            ("?cnpj=11222333000181&operacao=confirmarAutorizacao&codigo=00A", ["4001"]),
        ]
        for query, rows in cases:
            with self.subTest(query=query):
                self.open(query)
                self.assertEqual(rows, self.shown())
        # Typing a filter changes the address, so the link shows the same view.
        self.open()
        b = self.browser
        b.find("#filtro-codigo").send_keys("06A")
        b.wait(lambda d: self.shown() == ["4003"])
        self.assertIn("codigo=06A", b.driver.current_url)
        b.driver.get(b.driver.current_url)
        b.wait(lambda d: d.execute_script("return document.body.dataset.pronta === '1'"))
        self.assertEqual(["4003"], self.shown())
        self.assertEqual("06A", b.find("#filtro-codigo").get_attribute("value"))

    def test_unknown_filter_values_give_an_empty_list_with_a_message(self):
        for query in ["?cnpj=00000000000000", "?operacao=apagarTudo", "?codigo=ZZZ",
                      "?cnpj=%3Cscript%3E&operacao=%3Cimg%20src%3Dx%3E"]:
            with self.subTest(query=query):
                self.open(query)
                self.assertEqual([], self.shown())
                self.assertEqual("Nenhuma dispensação corresponde aos filtros.", self.browser.find("#vazio").text)
                self.assertIn("Nenhuma chamada sem autorização corresponde aos filtros.",
                              self.browser.find("#grupos").text)
        self.assertEqual(0, len(self.browser.find_all("img")))


class LiveUpdates(StandInTest):
    def test_a_new_call_appears_without_a_reload_and_the_reader_keeps_his_place(self):
        start = NOW - datetime.timedelta(hours=1)
        calls = []
        for i in range(150):
            calls += dispensation(start + datetime.timedelta(seconds=10 * i), str(5000 + i))
        server = self.serve(calls)
        self.open()
        b = self.browser
        b.js("window.semRecarga = true;")
        # The reader scrolled to a row further down (there once the whole
        # journal followed the newest calls) and put the focus in it.
        b.wait(lambda d: "5100" in self.shown())
        anchor = self.row("5100")
        b.js("arguments[0].scrollIntoView({block: 'start'});", anchor)
        button = anchor.find_element(By.CSS_SELECTOR, 'button[data-fase="2"]')
        b.js("arguments[0].focus({preventScroll: true});", button)
        top = b.js("return arguments[0].getBoundingClientRect().top;", anchor)

        server.add(*dispensation(NOW, "6000", codes=["00S"]))
        b.wait(lambda d: "6000" in self.shown())
        self.assertTrue(b.js("return window.semRecarga === true;"))
        self.assertAlmostEqual(top, b.js("return arguments[0].getBoundingClientRect().top;", self.row("5100")),
                               delta=2)
        self.assertEqual("5100", b.js("return document.activeElement.closest('tr').dataset.autorizacao"))
        # A new phase of a shown dispensation updates its row in place.
        server.add(call(NOW, "confirmarAutorizacao", "00A", autorizacao="6000"))
        b.wait(lambda d: (self.words("6000") or [None, None])[1] == "aprovada")


class Reset(StandInTest):
    def test_reset_clears_after_a_confirmation(self):
        server = self.serve(dispensation(NOW, "7001"))
        self.open()
        b = self.browser
        b.find("#limpar").click()
        b.wait(lambda d: b.find("#confirmar-limpeza").is_displayed())
        b.find("#cancelar-limpeza").click()
        self.assertEqual(1, len(server.calls) // 4)
        b.find("#limpar").click()
        b.find("#confirmar").click()
        b.wait(lambda d: b.find("#vazio").is_displayed())
        self.assertEqual([], server.calls)
        self.assertEqual("Nenhuma dispensação no diário.", b.find("#vazio").text)

    def test_reset_is_not_offered_where_the_admin_api_refuses(self):
        self.allowed_console = ("status of 403",)
        self.serve(dispensation(NOW, "7002"), admin_status=403)
        self.open()
        self.browser.wait(lambda d: "403" in self.browser.find("#estado").text)
        self.assertFalse(self.browser.find("#limpar").is_displayed())


class HostileValues(StandInTest):
    def test_values_from_clients_show_as_text_and_no_script_runs(self):
        self.serve([call(NOW, "executarSolicitacao", "02S", cnpj=XSS, login=XSS.replace("<", "&lt;"),
                         message="Usuário ou senha da farmácia inválidos")]
                   + dispensation(NOW, XSS, cnpj=XSS, cpf="&lt;b&gt;negrito&lt;/b&gt;"))
        self.open()
        b = self.browser
        title = b.driver.title
        row = b.find("#linhas tr")
        self.assertIn(XSS, row.find_element(By.CSS_SELECTOR, "button.abrir").get_attribute("title"))
        self.assertIn("<b>negrito</b>", row.text)
        summary = b.find("#grupos summary")
        self.assertIn(XSS, summary.find_element(By.CSS_SELECTOR, ".cnpj").get_attribute("title"))
        b.find("#grupos button[data-call]").click()
        b.wait(lambda d: b.find("#detalhes").is_displayed())
        self.assertIn(XSS, b.find("#detalhes-campos").text)
        self.assertEqual(0, len(b.find_all("img")) + len(b.find_all("b")))
        self.assertEqual(title, b.driver.title)

    def test_control_characters_bad_bytes_and_long_values_keep_the_layout(self):
        long_value = "9" * 100000
        self.serve([
            call(NOW, "executarSolicitacao", "02S\x1b[31m", cnpj="1122\u202e3330\n00181\x00",
                 message="linha\r\nforjada\x07", notes=["nota\x1b]0;título\x07"]),
            call(NOW, "executarSolicitacao", "04S", cnpj="\ufffd\ufffd" + long_value, message=long_value),
        ] + dispensation(NOW, long_value, cnpj=long_value, cpf=long_value, barcode=long_value,
                         codes=["00S", long_value], message=long_value))
        self.open()
        b = self.browser
        self.assertLessEqual(b.js("return document.documentElement.scrollWidth"),
                             b.js("return document.documentElement.clientWidth"))
        self.assertLess(b.js("return document.querySelector('#linhas tr').getBoundingClientRect().height"), 400)
        text = b.find("#grupos").text
        self.assertIn("1122\\u202e3330\\n00181\\x00", text)
        self.assertIn("02S\\x1b[31m", text)
        self.assertIn("linha\\r\\nforjada\\x07", text)
        b.find("#grupos button[data-call]").click()
        b.wait(lambda d: b.find("#detalhes").is_displayed())
        self.assertLessEqual(b.js("return document.documentElement.scrollWidth"),
                             b.js("return document.documentElement.clientWidth"))
        self.assertIn("nota\\x1b]0;título\\x07", b.find("#detalhes-campos").text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
