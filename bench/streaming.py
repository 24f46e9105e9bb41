"""XML streaming: how fast are events() and iterparse() against the
standard library's and lxml's iterparse and a pyexpat loop, and how much
memory do they hold on a large document?

Every row reads the file from its path and hands each event or element to a
loop of the caller's; "clearing" rows clear each element at its end, and
"emptying" rows take each child of the root out of it at its end, as a
reader of a document too large to keep does. parse() is timed in the same
rounds, as what building the whole tree costs beside streaming it; like
events() it keeps the names as written, where iterparse() resolves them as
the other iterparse rows do. The
floor of a stream is the decode of the bytes and the bare scan of the text
with nothing bound: what is left is the making of the events.
"""

from __future__ import annotations

import xml.etree.ElementTree as ET
from pathlib import Path
from typing import Any

import peers
import trees
from questions import Context, Figure, Question, Row, Table, measure_document, optional, vs

OURS = "events()"
ROWS = [
    Row(OURS, "drain(cm.events(path), 0)"),
    Row("iterparse()", "drain(cm.iterparse(path, namespaces=True), 0)"),
    Row("iterparse(), clearing", "clearing(cm.iterparse(path, namespaces=True))"),
    Row("iterparse(), emptying the root", "emptying(cm.iterparse(path, BOTH, namespaces=True))"),
    Row("parse()", "cm.parse(path)"),
    Row("ElementTree.iterparse", "drain(ET.iterparse(path), 0)"),
    Row("ElementTree.iterparse, clearing", "clearing(ET.iterparse(path))"),
    Row("ElementTree.iterparse, emptying the root", "emptying(ET.iterparse(path, BOTH))"),
    Row("lxml.etree.iterparse", "drain(lxml.iterparse(path), 0)"),
    Row("lxml.etree.iterparse, clearing", "clearing(lxml.iterparse(path))"),
    Row("lxml.etree.iterparse, emptying the root", "emptying(lxml.iterparse(path, BOTH))"),
    Row("pyexpat loop, the same events", "drain(expat_events(path), 0)"),
    trees.ROWS[4],
    trees.ROWS[5],
]


def env(path: Path) -> dict[str, Any]:
    import corvane_markup as cm

    return {
        "cm": cm,
        "ET": ET,
        "lxml": optional("lxml.etree"),
        "drain": peers.drain,
        "clearing": peers.iterparse_clearing,
        "emptying": peers.iterparse_emptying,
        "BOTH": ("start", "end"),
        "expat_events": peers.expat_events,
        "path": str(path),
    }


def measure(ctx: Context) -> Table:
    table = Table("streaming", "XML streaming", OURS)
    rows = ROWS if optional("lxml.etree") else [r for r in ROWS if not r.label.startswith("lxml")]
    docs = trees.documents_of(ctx)
    for doc in docs:
        measure_document(table, "streaming", doc, rows, ctx, env(doc.path) | trees.floor_env(doc.path, True, False))
        table.figures += [
            Figure(f"events() vs parse(), {doc.name}", vs(table, doc.name, OURS, "parse()"), 1.0),
            Figure(
                f"events() vs the pyexpat loop, {doc.name}",
                vs(table, doc.name, OURS, "pyexpat loop, the same events"),
                2.5,
            ),
            Figure(
                f"events() over its floor, {doc.name}", vs(table, doc.name, "floor", OURS), None, at_least=False
            ),
            Figure(
                f"iterparse() vs ElementTree.iterparse, {doc.name}",
                vs(table, doc.name, "iterparse()", "ElementTree.iterparse"),
                None,
            ),
        ]
    largest = max(docs, key=lambda d: d.size)
    for label in (OURS, "iterparse(), clearing", "iterparse(), emptying the root"):
        line = table.line(largest.name, label)
        table.figures.append(
            Figure(
                f"{label} peak memory at {largest.name}",
                None if line is None else line.peak_mib,
                8.0,
                at_least=False,
                unit="MiB",
            )
        )
    table.notes.append(
        "The events are drained by collections.deque(..., 0), the least a caller's loop costs; the "
        "clearing rows run a Python loop that calls clear() on each element, which leaves the emptied "
        "elements in their parent's list; the emptying rows take each child of the root out of it at its "
        "end, which keeps nothing. The pyexpat loop builds "
        "the same tuples as events() from pyexpat's callbacks (buffer_text, ordered_attributes), reading "
        "64 KiB pieces. Peak memory: what one run adds to a fresh interpreter's peak resident set."
    )
    return table


QUESTION = Question("streaming", "XML streaming: events() and iterparse() against iterparse and pyexpat", measure)
