"""The scan: how fast is corvane's bare scan (XML mode, nothing bound)
against the native parsers?

corvane's parser reads a str; the others read the UTF-8 bytes: expat with no
handlers, lxml's feed parser with a target that takes nothing, pugixml's
load_buffer and rapidxml (both build a tree in C++). corvane appears alone
and with the decode of the bytes, what a caller holding bytes pays. The
floor is reading every unit of the text once, as fast as a core reads
memory (bench/noop.cpp's read_units): any scan pays at least that.

The same mixed document at the three widths of a str (1, 2 and 4 bytes a
code point; they differ in one code point of a trailing comment) shows what
a wider text costs: its floor grows with the bytes there are to read.
"""

from __future__ import annotations

import functools
import pyexpat
from pathlib import Path
from typing import Any

import documents
import noop
import peers
import trees
from questions import Context, Doc, Figure, Question, Row, Table, generated, measure_document, optional, vs

OURS = "corvane, str"
ROWS = [
    Row(OURS, "scanner(corvane, True).parse(text)", memory=False),
    Row("corvane, decode + str", "scanner(corvane, True).parse(data.decode())", memory=False),
    Row("expat, no handlers", "expat().Parse(data, True)", memory=False),
    Row("lxml, empty target", "lxml_feed(data)", memory=False),
    Row("pugixml", "pugixml(data)", memory=False),
    Row("rapidxml", "rapidxml(data)", memory=False),
    Row("floor: read the text", "read(text)", floor=True, memory=False),
]
NEEDS = {"lxml": "lxml_feed", "pugixml": "pugixml", "rapidxml": "rapidxml", "floor": "read"}


class _Null:
    def close(self) -> None:
        return None


def env(path: Path) -> dict[str, Any]:
    import corvane

    data = path.read_bytes()
    etree, pugixml, rapidxml = optional("lxml.etree"), optional("pugixml.pugi"), optional("rapidxml")
    found: dict[str, Any] = {
        "corvane": corvane,
        "scanner": peers.scanner,
        "data": data,
        "text": data.decode(),
        "expat": pyexpat.ParserCreate,
        "lxml_feed": None,
        "pugixml": None,
        "rapidxml": rapidxml and rapidxml.RapidXml,
    }
    if etree is not None:

        def lxml_feed(data: bytes) -> None:
            # A fed document past 10 MB is refused without huge_tree.
            p = etree.XMLParser(target=_Null(), huge_tree=True)
            p.feed(data)
            p.close()

        found["lxml_feed"] = lxml_feed
    if pugixml is not None:
        tree = pugixml.XMLDocument()
        found["pugixml"] = lambda data: tree.load_buffer(data, len(data))
    try:
        found["read"] = noop.load().read_units
    except (OSError, RuntimeError):
        found["read"] = None
    return found


def documents_of(ctx: Context) -> list[Doc]:
    docs = [generated(ctx, "mime-like", "xml", documents.mime_like, mb) for mb in ctx.sizes if mb <= 16]
    for make in (
        documents.markup_dense,
        documents.text_heavy,
        documents.attribute_heavy,
        documents.reference_heavy,
    ):
        docs.append(generated(ctx, make.__name__.replace("_", "-"), "xml", make, min(ctx.sizes)))
    for width in WIDTHS:
        docs.append(generated(ctx, f"width-{width}", "xml", functools.partial(_at_width, width), min(ctx.sizes)))
    return docs + trees.data_files(ctx)


WIDTHS = (1, 2, 4)


def _at_width(width: int, size: int) -> str:
    return documents.at_width(documents.mixed(size), width)


def measure(ctx: Context) -> Table:
    table = Table("scan", "The scan", OURS)
    for doc in documents_of(ctx):
        found = env(doc.path)
        rows = [r for r in ROWS if not any(r.label.startswith(k) and found[v] is None for k, v in NEEDS.items())]
        measure_document(table, "scan", doc, rows, ctx, found)
        table.figures += [
            Figure(f"bare scan vs expat, {doc.name}", vs(table, doc.name, OURS, "expat, no handlers"), None),
            Figure(f"bare scan vs pugixml, {doc.name}", vs(table, doc.name, OURS, "pugixml"), None),
        ]
    times = [table.line(f"width-{w} {min(ctx.sizes):g} MB", OURS) for w in WIDTHS]
    if all(times):
        ms = [t.ms for t in times if t is not None]
        table.figures.append(Figure("bare scan, widths 1, 2, 4: slowest over fastest", max(ms) / min(ms), None))
    table.notes.append(
        "The scan's instructions per code point, the stable figure on a shared machine, are counted "
        "with callgrind by `scripts/bench.sh --instructions` (instructions.md)."
    )
    return table


QUESTION = Question("scan", "The scan: corvane bare against expat, pugixml, rapidxml", measure)
