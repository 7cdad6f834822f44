"""Runs the examples of a guide or reference against the built programs.

    run_doc_examples.py --bin BUILD/bin --source SOURCE DOC.md [DOC.md...]

Each fenced block with one of these info strings is checked:

    ```sh runnable            run; every such block of one document runs in
                              order in one bash session (set -euo pipefail),
                              in a new temporary folder, with BUILD/bin first
                              on PATH, PORTA and PORTA_TLS two free ports and
                              EXEMPLOS the guides' examples folder; what it
                              starts in the background is stopped at the end
    ```json scenario          a scenario document that the kit must take
    ```text help=PROGRAM      exactly what PROGRAM --help prints, its own folder
                              written as /usr/bin/, where the package puts it
    ```LANG file=PATH         exactly the file PATH (beside the document),
                              less the file's leading comment lines; YAML
                              must also parse

A document without any such block fails: its examples would go untested.
With --links, only the documents' relative links and pictures are checked;
with --update-help, the help blocks are rewritten from the programs' --help.
The kit's own example scenarios (--scenarios-dir) are loaded as well.
Exit status: 0 when every example held, 1 otherwise.
"""

import argparse
import json
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

FENCE = re.compile(r"^```(\S*)[ \t]*(.*)$")
TIMEOUT_S = 300


class Block:
    def __init__(self, line, language, info, text):
        self.line = line
        self.language = language
        self.info = info
        self.text = text

    def where(self, doc):
        return f"{doc}:{self.line}"


def blocks_of(path):
    """Every fenced block of a Markdown file, with the line its fence is on."""
    out = []
    current = None
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if current is None:
            match = FENCE.match(line)
            if match:
                current = Block(number, match.group(1), match.group(2).strip(), [])
        elif line.startswith("```"):
            current.text = "\n".join(current.text) + "\n"
            out.append(current)
            current = None
        else:
            current.text.append(line)
    return out


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_group(process):
    """Ends a process started in a session of its own, and all it started."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    try:  # children that outlived the session leader
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_shell(doc, blocks, bindir, source, failures):
    """Runs the document's runnable shell blocks in order in one session."""
    parts = [
        "set -euo pipefail",
        # Whatever a block left in the background is stopped at the end.
        "trap 'jobs -p | xargs -r kill 2>/dev/null; wait' EXIT",
    ]
    for block in blocks:
        parts.append(f"echo '--- example at {block.where(doc)}' >&2")
        parts.append(block.text)
    script = "\n".join(parts)
    env = dict(os.environ)
    env["PATH"] = f"{bindir}{os.pathsep}{env.get('PATH', '')}"
    env["PORTA"] = str(free_port())
    env["PORTA_TLS"] = str(free_port())
    env["EXEMPLOS"] = str(source / "docs" / "pt-BR" / "exemplos")
    with tempfile.TemporaryDirectory(prefix="quenlar-doc-") as work:
        process = subprocess.Popen(["bash", "-c", script], cwd=work, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            output, _ = process.communicate(timeout=TIMEOUT_S)
            status = process.returncode
        except subprocess.TimeoutExpired:
            status = None
            stop_group(process)
            output, _ = process.communicate()
        finally:
            stop_group(process)
    text = output.decode("utf-8", "replace")
    if status != 0:
        reason = "timed out" if status is None else f"exit status {status}"
        failures.append(f"{doc}: the runnable examples failed ({reason}); the last "
                        f"example started is the last '--- example' line:\n{text}")
    else:
        print(f"{doc}: {len(blocks)} runnable examples passed")


class Kit:
    """quenlar-homolog on a free port of 127.0.0.1, for loading scenarios."""

    def __init__(self, bindir):
        self.process = subprocess.Popen([str(bindir / "quenlar-homolog"), "--port", "0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        line = self.process.stdout.readline().decode()
        match = re.search(r"listening on (http://[^/]+)/", line)
        if not match:
            stop_group(self.process)
            raise RuntimeError(f"quenlar-homolog did not start: {line!r}")
        self.base = match.group(1)

    def load(self, document):
        """The HTTP status and body of POST /__quenlar/scenarios."""
        request = urllib.request.Request(
            self.base + "/__quenlar/scenarios", data=document.encode("utf-8"), method="POST",
            headers={"Content-Type": "application/json", "X-Quenlar-Admin": "1"})
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                return reply.status, reply.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode("utf-8", "replace")

    def stop(self):
        stop_group(self.process)


def check_scenarios(named_documents, bindir, failures):
    """Each (name, text) must be taken by the kit; a broken one must not."""
    kit = Kit(bindir)
    try:
        # The check itself must be able to fail.
        status, _ = kit.load('{"rules": [{"refuse": {"message": "no code"}}]}')
        if status == 200:
            failures.append("the kit took a scenario without refuse.code: the check proves nothing")
        for name, text in named_documents:
            try:
                json.loads(text)
            except ValueError as error:
                failures.append(f"{name}: not JSON: {error}")
                continue
            status, body = kit.load(text)
            if status != 200:
                failures.append(f"{name}: the kit refused the scenario ({status}): {body}")
        print(f"{len(named_documents)} scenario documents loaded")
    finally:
        kit.stop()


def help_text(bindir, program):
    """What PROGRAM --help prints, and its exit status."""
    result = subprocess.run([str(bindir / program), "--help"], capture_output=True, timeout=30)
    # The check names its saved file beside itself: quoted as installed.
    return result.stdout.decode("utf-8", "replace").replace(f"{bindir}/", "/usr/bin/"), \
        result.returncode


def update_help(source, doc, bindir):
    """Rewrites the document's help blocks with what the programs print now."""
    path = source / doc
    lines = path.read_text(encoding="utf-8").splitlines(keepends=True)
    for block in reversed(blocks_of(path)):
        words = block.info.split()
        programs = [w.split("=", 1)[1] for w in words if w.startswith("help=")]
        if not programs:
            continue
        printed, _ = help_text(bindir, programs[0])
        end = block.line + block.text.count("\n")  # the closing fence's index
        lines[block.line:end] = [printed]
        print(f"{doc}:{block.line}: {programs[0]} --help written")
    path.write_text("".join(lines), encoding="utf-8")


def check_help(doc, block, bindir, failures):
    program = block.info.split("help=", 1)[1].split()[0]
    printed, status = help_text(bindir, program)
    if status != 0 or printed != block.text:
        failures.append(f"{block.where(doc)}: the help text of {program} is not what "
                        f"'{program} --help' prints (status {status}; --update-help "
                        f"writes it):\n"
                        + "".join(f"  {line}\n" for line in printed.splitlines()))
    else:
        print(f"{block.where(doc)}: {program} --help as quoted")


def without_leading_comments(text):
    lines = text.splitlines(keepends=True)
    while lines and (lines[0].startswith("#") or lines[0].startswith("//")):
        lines.pop(0)
    return "".join(lines)


def check_file(doc_path, doc, block, failures):
    name = block.info.split("file=", 1)[1].split()[0]
    path = doc_path.parent / name
    if not path.is_file():
        failures.append(f"{block.where(doc)}: {name} does not exist beside the document")
    elif without_leading_comments(path.read_text(encoding="utf-8")) != block.text:
        failures.append(f"{block.where(doc)}: the block is not the file {name}")
    else:
        if block.language == "yaml":
            import yaml  # python3-yaml
            try:
                yaml.safe_load(block.text)
            except yaml.YAMLError as error:
                failures.append(f"{block.where(doc)}: not YAML: {error}")
                return
        print(f"{block.where(doc)}: the same as {name}")


LINK = re.compile(r"\]\(([^)\s]+)\)")


def check_links(source, doc, failures):
    """Every relative link and picture of the document names a file that exists."""
    path = source / doc
    count = 0
    for target in LINK.findall(path.read_text(encoding="utf-8")):
        if re.match(r"^[a-z]+:", target) or target.startswith("#"):
            continue
        count += 1
        if not (path.parent / target.split("#")[0]).exists():
            failures.append(f"{doc}: the link {target} leads nowhere")
    print(f"{doc}: {count} links checked")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, type=pathlib.Path)
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--scenarios-dir", type=pathlib.Path)
    parser.add_argument("--update-help", action="store_true",
                        help="rewrite the documents' help blocks from the programs' --help")
    parser.add_argument("--links", action="store_true",
                        help="only check that the documents' relative links lead to files")
    parser.add_argument("docs", nargs="*")
    args = parser.parse_args()
    bindir = args.bin.resolve()
    source = args.source.resolve()
    for program in ("quenlar-check", "quenlar-homolog", "gbasmsb"):
        if not (bindir / program).is_file():
            print(f"FAIL: {bindir / program} is not built", file=sys.stderr)
            return 1

    failures = []
    if args.update_help:
        for doc in args.docs:
            update_help(source, doc, bindir)
        return 0
    if args.links:
        for doc in args.docs:
            check_links(source, doc, failures)
        for failure in failures:
            print(f"FAIL: {failure}", file=sys.stderr)
        return 1 if failures else 0
    scenarios = []
    if args.scenarios_dir:
        for path in sorted((source / args.scenarios_dir).glob("*.json")):
            scenarios.append((str(path.relative_to(source)), path.read_text(encoding="utf-8")))
        if not scenarios:
            failures.append(f"{args.scenarios_dir}: no scenario files")
    for doc in args.docs:
        doc_path = source / doc
        runnable = []
        checked = 0
        for block in blocks_of(doc_path):
            words = block.info.split()
            if block.language == "sh" and "runnable" in words:
                runnable.append(block)
            elif block.language == "json" and "scenario" in words:
                scenarios.append((block.where(doc), block.text))
            elif any(w.startswith("help=") for w in words):
                check_help(doc, block, bindir, failures)
            elif any(w.startswith("file=") for w in words):
                check_file(doc_path, doc, block, failures)
            else:
                continue
            checked += 1
        if checked == 0:
            failures.append(f"{doc}: no example is marked to be checked")
        if runnable:
            run_shell(doc, runnable, bindir, source, failures)
    if scenarios:
        check_scenarios(scenarios, bindir, failures)

    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
