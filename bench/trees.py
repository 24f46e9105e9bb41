"""XML trees: how fast is parse() against ElementTree and lxml, at every size?

Every peer reads the file from its path and builds its tree, with the names
of its namespaces resolved as ElementTree resolves them. lxml makes an
element's Python object only when the user reaches it, so lxml appears twice:
its parse alone, and its parse followed by a walk of every element, the
tree a user of ElementTree's interface actually gets. The floor is what any
tree builder here pays: the UTF-8 decode of the bytes, the bare scan of the
text with nothing bound, making the same ElementTree elements in loops
that run in C (peers.TreeFloor), and making their attribute values, texts
and tails anew (bench/noop.cpp's fresh_strs), as a parser must.
"""

from __future__ import annotations

import xml.etree.ElementTree as ET
from pathlib import Path
from typing import Any

import documents
import noop
import peers
from questions import Context, Doc, Figure, Question, Row, Table, generated, measure_document, optional, vs

OURS = "parse()"
ROWS = [
    Row(OURS, "cm.parse(path, namespaces=True)"),
    Row("ElementTree.parse", "ET.parse(path)"),
    Row("lxml.etree.parse", "lxml.parse(path)"),
    Row("lxml.etree.parse + walk", "walk(lxml.parse(path))"),
    Row("floor: decode", "data.decode('utf-8', 'replace')", floor=True, memory=False),
    Row("floor: scan", "scanner(corvane, xml).parse(text)", floor=True, memory=False),
    Row("floor: elements", "shape.build()", floor=True, memory=False),
    Row("floor: strs", "fresh(shape.strings)", floor=True, memory=False),
]


def env(path: Path) -> dict[str, Any]:
    import corvane_markup as cm

    return {"cm": cm, "ET": ET, "lxml": optional("lxml.etree"), "walk": peers.lxml_walk, "path": str(path)}


def floor_env(path: Path, xml: bool, shape: bool = True) -> dict[str, Any]:
    """The floor's parts need the document in memory and the tree's shape:
    set up only for the timing, never for a peak-memory child."""
    import corvane
    import corvane_markup as cm

    data = path.read_bytes()
    mode = "xml" if xml else "sgml"
    found = {"data": data, "text": data.decode("utf-8", "replace"), "corvane": corvane, "scanner": peers.scanner}
    found["xml"] = xml
    if shape:
        found["shape"] = peers.TreeFloor(cm.parse(str(path), mode=mode, namespaces=xml).getroot())
        found["fresh"] = noop.load().fresh_strs
    return found


def data_files(ctx: Context) -> list[Doc]:
    """The installed XML data files, in a run that reads them."""
    found = [(data, data.find()) for data in documents.DATA_FILES] if ctx.real else []
    return [Doc(d.name, f"{d.what} of {d.package}", p, p.stat().st_size) for d, p in found if p is not None]


def documents_of(ctx: Context) -> list[Doc]:
    return [generated(ctx, "mime-like", "xml", documents.mime_like, mb) for mb in ctx.sizes] + data_files(ctx)


def measure(ctx: Context) -> Table:
    table = Table("trees", "XML trees", OURS)
    rows = ROWS if optional("lxml.etree") else [r for r in ROWS if not r.label.startswith("lxml")]
    docs = documents_of(ctx)
    for doc in docs:
        measure_document(table, "trees", doc, rows, ctx, env(doc.path) | floor_env(doc.path, True))
    generated_docs = [d for d in docs if d.name.startswith("mime-like")]
    for doc in docs:
        table.figures += [
            Figure(
                f"parse() vs ElementTree.parse, {doc.name}", vs(table, doc.name, OURS, "ElementTree.parse"), 1.4
            ),
            Figure(
                f"parse() vs lxml.etree.parse + walk, {doc.name}",
                vs(table, doc.name, OURS, "lxml.etree.parse + walk"),
                1.0,
            ),
            Figure(f"parse() over its floor, {doc.name}", vs(table, doc.name, "floor", OURS), 1.5, at_least=False),
        ]
    small, large = generated_docs[0], generated_docs[-1]
    a, b = table.line(small.name, OURS), table.line(large.name, OURS)
    if a is not None and b is not None and large is not small:
        table.figures.append(
            Figure(
                f"parse() ms per MB at {large.name} over at {small.name}",
                b.ms_per_mb / a.ms_per_mb,
                1.15,
                at_least=False,
            )
        )
    table.notes.append(
        "Each reads the file from its path. The floor is the sum, per round, of the UTF-8 decode of the "
        "bytes, the bare scan of the text (corvane's XMLParser with nothing bound) and the making of the "
        "same elements, attribute dicts, texts and tails in loops that run in C, with a new str made of each "
        "attribute value, text and tail; it makes no names of its own, so it is a little below what any "
        "builder here can reach."
    )
    return table


QUESTION = Question("trees", "XML trees: parse() against ElementTree and lxml", measure)
