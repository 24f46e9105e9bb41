"""HTML trees and events: how fast is the HTML reading against lxml.html,
selectolax, html.parser and BeautifulSoup?

mode="html" applies HTML's rules (void elements, implied end tags, raw
text); mode="sgml" reads the markup as written, void elements closed. lxml
makes an element's Python object only when it is reached, so it appears with
a walk of every element too; selectolax keeps its tree in C and is timed
parsing only (its engines, Lexbor and Modest). html.parser is the event loop
of the standard library, handing out the same events as events(); the
slowest peers are left out above a size, as the table notes say. The floor
is that of parse(mode="sgml"): the decode, the bare SGML scan and making the
same elements (trees.py).
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

import documents
import peers
import trees
from questions import Context, Doc, Figure, Question, Row, Table, generated, measure_document, optional, vs

OURS = 'parse(mode="sgml")'
ROWS = [
    Row(OURS, "cm.parse(path, mode='sgml')"),
    Row('parse(mode="html")', "cm.parse(path, mode='html')"),
    Row('events(mode="html")', "drain(cm.events(path, mode='html'), 0)"),
    Row("lxml.html.parse", "lxml_html.parse(path)"),
    Row("lxml.html.parse + walk", "walk(lxml_html.parse(path))"),
    Row("selectolax Lexbor", "lexbor(read(path))"),
    Row("selectolax Modest", "modest(read(path))"),
    Row("html.parser loop, the same events", "drain(html_events(path), 0)", max_mb=16),
    Row("BeautifulSoup, html.parser", "soup(read(path), 'html.parser')", max_mb=4),
    trees.ROWS[4],
    Row("floor: scan", "scanner(corvane, xml).parse(text)", floor=True, memory=False),
    trees.ROWS[6],
    trees.ROWS[7],
]
# The peers that may be missing, by the name of their entry in env().
NEEDS = {"lxml": "lxml_html", "selectolax Lexbor": "lexbor", "selectolax Modest": "modest", "BeautifulSoup": "soup"}


def _read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def env(path: Path) -> dict[str, Any]:
    import corvane_markup as cm

    lexbor, modest, bs4 = optional("selectolax.lexbor"), optional("selectolax.parser"), optional("bs4")
    return {
        "cm": cm,
        "lxml_html": optional("lxml.html"),
        "walk": peers.lxml_walk,
        "lexbor": lexbor and lexbor.LexborHTMLParser,
        "modest": modest and modest.HTMLParser,
        "soup": bs4 and bs4.BeautifulSoup,
        "read": _read,
        "drain": peers.drain,
        "html_events": peers.html_events,
        "path": str(path),
    }


def pages(ctx: Context) -> list[Doc]:
    docs = [generated(ctx, "html-like", "html", documents.html_like, mb) for mb in ctx.sizes]
    if ctx.real:
        for page in documents.documentation_pages(2, 0, high=1 << 40):
            if page.path is not None:
                docs.append(Doc(page.name, page.origin, page.path, page.path.stat().st_size))
    return docs


def measure(ctx: Context) -> Table:
    table = Table("pages", "HTML trees and events", OURS)
    probe = env(Path("."))
    missing = [label for label, name in NEEDS.items() if not probe[name]]
    rows = [r for r in ROWS if not any(r.label.startswith(m) for m in missing)]
    if missing:
        table.notes.append("Not installed, left out: " + ", ".join(missing) + ".")
    for doc in pages(ctx):
        measure_document(table, "pages", doc, rows, ctx, env(doc.path) | trees.floor_env(doc.path, False))
        table.figures += [
            Figure(
                f'parse(mode="sgml") vs lxml.html.parse + walk, {doc.name}',
                vs(table, doc.name, OURS, "lxml.html.parse + walk"),
                2.0,
            ),
            Figure(
                f'parse(mode="sgml") over its floor, {doc.name}', vs(table, doc.name, "floor", OURS), 1.5, False
            ),
            Figure(
                f'events(mode="html") vs parse(mode="html"), {doc.name}',
                vs(table, doc.name, 'events(mode="html")', 'parse(mode="html")'),
                1.0,
            ),
        ]
    table.notes.append(
        "Each reads the file: ours and lxml from its path, selectolax and BeautifulSoup from its bytes, "
        "read in the statement. The generated pages are well-formed HTML of a documentation page's shape."
    )
    return table


QUESTION = Question(
    "pages", "HTML trees and events: against lxml.html, selectolax, html.parser, BeautifulSoup", measure
)
