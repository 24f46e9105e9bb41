"""The command-line tool: how fast are `corvane stats` and `corvane events
--json` against scripts that do the same with the standard library's
parsers (peer_pyexpat.py and peer_htmlparser.py, beside this file), and how
does `--jobs 2` scale over many small files? Every row is a whole process,
start-up included, as a user meets it; every process writes to /dev/null.

`python bench/tool.py` prints the table alone, on the installed documents.
"""

from __future__ import annotations

import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Any

import documents
import pages
import trees
from harness import Settings
from questions import Context, Doc, Figure, Question, Row, Table, measure_document, vs

HERE = Path(__file__).resolve().parent
CORVANE = Path(sys.executable).parent / "corvane"
SCRIPTS = {"xml": HERE / "peer_pyexpat.py", "html": HERE / "peer_htmlparser.py"}
SMALL_FILE = 16 * 1024

OURS = "corvane stats"
ROWS = [
    Row(OURS, "run(corvane, 'stats', mode, path)", memory=False),
    Row("script, stats", "run(python, script, path)", memory=False),
    Row("corvane events --json", "run(corvane, 'events', '--json', mode, path)", memory=False),
    Row("script, events --json", "run(python, script, '--json', path)", memory=False),
]
JOBS = [
    Row("stats --jobs 1", "run(corvane, 'stats', '--json', '--jobs', '1', path)", memory=False),
    Row("stats --jobs 2", "run(corvane, 'stats', '--json', '--jobs', '2', path)", memory=False),
    Row("events --json --jobs 1", "run(corvane, 'events', '--json', '--jobs', '1', path)", memory=False),
    Row("events --json --jobs 2", "run(corvane, 'events', '--json', '--jobs', '2', path)", memory=False),
    Row("arithmetic, one process", "run(python, '-c', CEILING, '1')", memory=False),
    Row("arithmetic, two processes", "run(python, '-c', CEILING, '2')", memory=False),
]

# The same arithmetic done by one process or shared by two forked ones: how
# far two cores of this machine scale at best, beside the tool's figures.
CEILING = """
import os, sys
n = int(sys.argv[1])
pids = []
for _ in range(n - 1):
    pid = os.fork()
    if pid == 0:
        break
    pids.append(pid)
s = 0
for i in range(6_000_000 // n):
    s += i * i
if n > 1 and len(pids) < n - 1:
    os._exit(0)
for pid in pids:
    os.waitpid(pid, 0)
"""


def _run(*command: str) -> None:
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)


def env(path: Path) -> dict[str, Any]:
    mode = "html" if path.suffix.startswith(".htm") else "xml"
    return {
        "run": _run,
        "corvane": str(CORVANE),
        "python": sys.executable,
        "script": str(SCRIPTS[mode]),
        "mode": f"--{mode}",
        "path": str(path),
        "CEILING": CEILING,
    }


def _small_files(folder: Path, count: int) -> None:
    for i in range(count):
        make = documents.mime_like if i % 2 else documents.html_like
        suffix = ".xml" if i % 2 else ".html"
        (folder / f"doc{i:04d}{suffix}").write_text(make(SMALL_FILE), encoding="utf-8")


def measure(ctx: Context) -> Table:
    table = Table("tool", "The command-line tool", OURS, chart=False)
    if not CORVANE.exists():
        table.notes.append("The corvane command is not installed beside this interpreter: nothing measured.")
        return table
    xml = trees.documents_of(ctx)
    html = pages.pages(ctx)
    # The MIME database and the largest installed page where there are
    # such, else the smallest generated stand-ins: each row is a process.
    real_pages = [d for d in html if not d.name.startswith("html-like")]
    page = max(real_pages, key=lambda d: d.size) if real_pages else html[0]
    docs = [next((d for d in xml if not d.name.startswith("mime-like")), xml[0]), page]
    for doc in docs:
        measure_document(table, "tool", doc, ROWS, ctx, env(doc.path))
        table.figures += [
            Figure(f"corvane stats vs the script, {doc.name}", vs(table, doc.name, OURS, "script, stats"), None),
            Figure(
                f"corvane events --json vs the script, {doc.name}",
                vs(table, doc.name, "corvane events --json", "script, events --json"),
                None,
            ),
        ]
    count = 2000 if ctx.sizes[-1] >= 10 else 20
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        _small_files(folder, count)
        doc = Doc(f"{count} small files", f"{count} generated documents of 16 KiB, half XML, half HTML", folder, 0)
        jobs = Table("tool", "", JOBS[0].label)
        measure_document(jobs, "tool", doc, JOBS, ctx, env(folder))
        table.lines += jobs.lines
        for what in ("stats", "events --json"):
            table.figures.append(
                Figure(
                    f"{what}: --jobs 2 over --jobs 1, {count} small files",
                    vs(jobs, doc.name, f"{what} --jobs 2", f"{what} --jobs 1"),
                    None,
                )
            )
    table.notes.append(
        "The scripts are bench/peer_pyexpat.py and bench/peer_htmlparser.py, run with the same interpreter. "
        "The arithmetic rows, timed in the same rounds as the --jobs rows, show how far two processes of "
        "plain computation scale on this machine: the tool's scaling cannot pass theirs. The ratios of the "
        "--jobs rows are to --jobs 1 of stats."
    )
    return table


QUESTION = Question("tool", "The command-line tool against scripts on the standard library", measure)


if __name__ == "__main__":
    import report

    with tempfile.TemporaryDirectory() as name:
        print(report.console([measure(Context(Settings(rounds=5), [1], True, Path(name), memory=False))]))
