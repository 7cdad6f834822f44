"""Draws the kit's page for the README: a passing run and a run refused at
its third phase, from the documents of real quenlar-check runs against
quenlar-homolog, served by the test suite's stand-in journal server.

    /usr/bin/python3 tests/page/page_picture.py docs/kit-page.png"""

import datetime
import pathlib
import re
import sys
import tempfile

import page_support as support

REFUSAL = "Valores do recebimento não conferem com a autorização"


def traced_calls(workdir, *args):
    """The calls of one quenlar-check run as the journal keeps them."""
    kit = support.Kit(workdir)
    trace = pathlib.Path(workdir) / "trace.txt"
    try:
        support.run_check(kit, workdir, "--trace", str(trace), *args)
    finally:
        kit.stop()
    text = trace.read_text()
    documents = re.findall(r"\r?\n\r?\n(<\?xml.*?</[A-Za-z0-9_-]+:Envelope>)", text, re.S)
    calls = []
    start = datetime.datetime.now(datetime.timezone.utc)
    for index in range(0, len(documents) - 1, 2):
        request, reply = documents[index], documents[index + 1]
        operation = re.search(r"<[\w-]+:(\w+)>", request.split("Body", 1)[1]).group(1)
        code = re.search(r"<(?:inAutorizacaoSolicitacao|codigoRetorno|inSituacaoEstorno)[^>]*>([^<]*)<", reply)
        number = re.search(r"<nuAutorizacao[^>]*>([^<]+)<", reply) or re.search(r"<nuAutorizacao[^>]*>([^<]+)<", request)
        entry = support.call(start + datetime.timedelta(seconds=index), operation, code.group(1) if code else None,
                             autorizacao=number.group(1) if number else None)
        entry.update(request=request, reply=reply, duration_ms=4)
        calls.append(entry)
    return calls


def main(output):
    with tempfile.TemporaryDirectory(prefix="quenlar-page-picture-") as workdir:
        refused = traced_calls(workdir)
        passing = traced_calls(workdir, "--medicamento", "3")
        wrong = traced_calls(workdir, "--senha-farmacia", "errada")
    # The first run's receipt refused, as the kit's scenario would refuse it.
    refused = refused[:3]
    refused[2]["code"] = "05R"
    refused[2]["scenario"] = 0
    refused[2]["reply"] = re.sub(r"(<codigoRetorno[^>]*>)[^<]*", r"\g<1>05R", refused[2]["reply"])
    refused[2]["reply"] = re.sub(r"(<mensagemRetorno[^>]*>)[^<]*", r"\g<1>" + REFUSAL, refused[2]["reply"])
    for entry in passing + wrong:
        entry["time"] = support.rfc3339(datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=1))
    scenarios = {"rules": [{"index": 0, "taken": 1, "rule": {
        "name": "O primeiro recebimento é recusado", "operation": "confirmarRecebimento", "times": 1,
        "refuse": {"code": "05R", "message": REFUSAL}}}]}
    server = support.JournalServer(refused + wrong + passing, scenarios=scenarios)
    browser = support.Browser(1400, 1000)
    try:
        browser.open(server.base + "/__quenlar/")
        browser.driver.save_screenshot(output)
    finally:
        browser.quit()
        server.stop()


if __name__ == "__main__":
    main(sys.argv[1])
