"""The user's own callbacks: how fast is corvane's FastParser calling a
Python function of the user's against pyexpat's handlers and lxml's target
interface?

Every peer calls the same Python function (peers.Seen) for each start tag,
end tag, text, comment and processing instruction it reports; corvane's
parser also for each attribute's name and value, which the others hand over
as a dict or list. corvane's parser reads a str, so its row includes the
UTF-8 decode of the file. The floor is the decode, the bare scan and a
native loop that makes a new str of each of the same strings and calls the
same function with it (bench/noop.cpp's fresh_copies), the least a
callback costs when each call receives a new str.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

import noop
import peers
import trees
from questions import Context, Figure, Question, Row, Table, measure_document, optional, vs

OURS = "corvane FastParser target"
ROWS = [
    Row(OURS, "corvane_callbacks(corvane, path)"),
    Row("pyexpat handlers", "expat_callbacks(path)"),
    Row("lxml.etree target", "lxml_callbacks(lxml, path)"),
    trees.ROWS[4],
    trees.ROWS[5],
    Row("floor: calls", "fresh(strings, Seen().seen)", floor=True, memory=False),
]


def env(path: Path) -> dict[str, Any]:
    import corvane

    return {
        "corvane": corvane,
        "lxml": optional("lxml.etree"),
        "path": str(path),
        "corvane_callbacks": peers.corvane_callbacks,
        "expat_callbacks": peers.expat_callbacks,
        "lxml_callbacks": peers.lxml_callbacks,
    }


def measure(ctx: Context) -> Table:
    table = Table("callbacks", "The user's own callbacks", OURS)
    try:
        fresh = noop.load().fresh_copies
    except (OSError, RuntimeError) as e:
        fresh = None
        table.notes.append(f"The floor's native loop could not be built ({str(e).splitlines()[0]}): no floor.")
    rows = [r for r in ROWS if (fresh or r.label != "floor: calls")]
    if not optional("lxml.etree"):
        rows = [r for r in rows if not r.label.startswith("lxml")]
    for doc in trees.documents_of(ctx):
        import corvane

        strings = peers.corvane_callbacks(corvane, doc.path)
        extra = {"fresh": fresh, "strings": strings, "Seen": peers.Seen}
        measure_document(
            table, "callbacks", doc, rows, ctx, env(doc.path) | trees.floor_env(doc.path, True, False) | extra
        )
        del strings, extra
        table.figures += [
            Figure(f"callbacks vs pyexpat, {doc.name}", vs(table, doc.name, OURS, "pyexpat handlers"), None),
            Figure(f"callbacks vs lxml target, {doc.name}", vs(table, doc.name, OURS, "lxml.etree target"), None),
            Figure(f"callbacks over their floor, {doc.name}", vs(table, doc.name, "floor", OURS), None, False),
        ]
    table.notes.append(
        "The function keeps what it is handed in a list, so that every peer's strs live as long; "
        "the list is dropped after each run."
    )
    return table


QUESTION = Question("callbacks", "The user's own callbacks: FastParser against pyexpat and lxml", measure)
