"""The peers' ways of doing what a user does, written once for every question
(and for count.py's instruction counts): a pyexpat loop that hands out the
same events as ours, a walk of every element of an lxml tree, iterparse
with and without clearing, callbacks, and the floor of a tree build."""

from __future__ import annotations

import codecs
import collections
import pyexpat
import sys
import xml.etree.ElementTree as ET
from html.parser import HTMLParser
from itertools import repeat
from pathlib import Path
from typing import Any, Iterator

# The handler names live with the tests' twins.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "twins"))
from events import HANDLERS  # noqa: E402

CHUNK = 64 * 1024
drain = collections.deque


def scanner(corvane: Any, xml: bool, target: Any = None) -> Any:
    p = corvane.XMLParser() if xml else corvane.SGMLParser()
    p.register(target)
    return p


class Collector:
    """Binds every handler to one list's append (a lambda for handle_proc)."""

    def __init__(self) -> None:
        self.events: list[str] = []
        append = self.events.append
        for name in HANDLERS:
            setattr(self, "handle_" + name, append)
        self.handle_proc = lambda target, data: append(target)


# -- the same event streams, built in Python from the standard library ---------


def expat_events(source: str | Path) -> Iterator[tuple[str, str, Any]]:
    """The events of ours built in a loop over pyexpat, read in pieces as
    events() reads them."""
    parser = pyexpat.ParserCreate()
    parser.buffer_text = True
    parser.ordered_attributes = True
    out: list[tuple[str, str, Any]] = []
    append = out.append

    def start(name: str, attributes: list[str]) -> None:
        append(("start", name, list(zip(attributes[::2], attributes[1::2]))))

    parser.StartElementHandler = start
    parser.EndElementHandler = lambda name: append(("end", name, None))
    parser.CharacterDataHandler = lambda text: append(("text", "", text))
    parser.CommentHandler = lambda text: append(("comment", "", text))
    parser.ProcessingInstructionHandler = lambda target, text: append(("pi", target, text))
    with open(source, "rb") as f:
        while piece := f.read(CHUNK):
            parser.Parse(piece, False)
            yield from out
            out.clear()
    parser.Parse(b"", True)
    yield from out


class _HTMLEvents(HTMLParser):
    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.out: list[tuple[str, str, Any]] = []

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        self.out.append(("start", tag, attrs))

    def handle_startendtag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        self.out.append(("start", tag, attrs))
        self.out.append(("end", tag, None))

    def handle_endtag(self, tag: str) -> None:
        self.out.append(("end", tag, None))

    def handle_data(self, data: str) -> None:
        self.out.append(("text", "", data))

    def handle_comment(self, data: str) -> None:
        self.out.append(("comment", "", data))

    def handle_decl(self, decl: str) -> None:
        self.out.append(("declaration", "", decl))

    def handle_pi(self, data: str) -> None:
        self.out.append(("pi", "", data))


def html_events(source: str | Path) -> Iterator[tuple[str, str, Any]]:
    parser = _HTMLEvents()
    decoder = codecs.getincrementaldecoder("utf-8")("replace")
    with open(source, "rb") as f:
        while piece := f.read(CHUNK):
            parser.feed(decoder.decode(piece))
            yield from parser.out
            parser.out.clear()
    parser.feed(decoder.decode(b"", True))
    parser.close()
    yield from parser.out


# -- trees ----------------------------------------------------------------------


def lxml_walk(tree: Any) -> None:
    """Every element of an lxml tree handed to Python, as a user's loop over
    the tree meets them: lxml makes an element's Python object only then."""
    drain(tree.getroot().iter(), 0)


def iterparse_clearing(events: Iterator[tuple[str, Any]]) -> None:
    """The loop of a reader of a large document that keeps nothing: each
    element cleared at its end."""
    for _, element in events:
        element.clear()


def iterparse_emptying(events: Iterator[tuple[str, Any]]) -> None:
    """The loop of a reader of a large document that keeps nothing, written
    for any iterparse asked for ("start", "end"): each child of the root
    taken out of it at its end. Clearing alone leaves every emptied element
    in its parent's list, which grows with the document."""
    root = None
    depth = 0
    for event, element in events:
        if event == "start":
            if root is None:
                root = element
            depth += 1
            continue
        depth -= 1
        if depth == 1:
            del root[:]


class TreeFloor:
    """What making the elements of a tree costs, and nothing else: the same
    tags, attribute dicts (copied), children, texts and tails, assembled by
    loops that run in C. The strs are those of a tree already made; a parser
    makes its own, which the scan's part of the floor does not count:
    `strings` are those beyond the names (attribute values, texts, tails),
    for a part of the floor that makes each anew."""

    def __init__(self, root: Any) -> None:
        elements = list(root.iter())
        index = {id(e): i for i, e in enumerate(elements)}
        self.tags = [e.tag if isinstance(e.tag, str) else "#" for e in elements]
        self.attributes = [dict(e.attrib) for e in elements]
        self.texts = [e.text for e in elements]
        self.tails = [e.tail for e in elements]
        self.strings = [v for a in self.attributes for v in a.values()]
        self.strings += [t for t in self.texts + self.tails if t]
        self.parents: list[int] = []
        self.children: list[int] = []
        for e in elements:
            for child in e:
                self.parents.append(index[id(e)])
                self.children.append(index[id(child)])

    def build(self) -> Any:
        made = list(map(ET.Element, self.tags, map(dict, self.attributes)))
        at = made.__getitem__
        drain(map(ET.Element.append, map(at, self.parents), map(at, self.children)), 0)
        drain(map(setattr, made, repeat("text"), self.texts), 0)
        drain(map(setattr, made, repeat("tail"), self.tails), 0)
        return made[0]


# -- callbacks ------------------------------------------------------------------


class Seen:
    """A user's own callback for every peer: one Python function that keeps
    the first thing it is handed (a name, a text)."""

    def __init__(self) -> None:
        self.items: list[Any] = []
        append = self.items.append

        def seen(item: Any, *rest: Any) -> None:
            append(item)

        self.seen = seen

    def corvane_target(self) -> Any:
        target = type("Target", (), {})()
        for name in HANDLERS:
            setattr(target, "handle_" + name, self.seen)
        return target

    def lxml_target(self) -> Any:
        seen = self.seen
        return type(
            "Target",
            (),
            {
                "start": staticmethod(seen),
                "end": staticmethod(seen),
                "data": staticmethod(seen),
                "comment": staticmethod(seen),
                "pi": staticmethod(seen),
                "close": staticmethod(lambda: None),
            },
        )()

    def expat(self) -> Any:
        p = pyexpat.ParserCreate()
        p.buffer_text = True
        for name in (
            "StartElementHandler",
            "EndElementHandler",
            "CharacterDataHandler",
            "CommentHandler",
            "ProcessingInstructionHandler",
        ):
            setattr(p, name, self.seen)
        return p


def corvane_callbacks(corvane: Any, path: Path) -> list[Any]:
    seen = Seen()
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    scanner(corvane, True, seen.corvane_target()).parse(text)
    return seen.items


def expat_callbacks(path: Path) -> list[Any]:
    seen = Seen()
    with open(path, "rb") as f:
        seen.expat().ParseFile(f)
    return seen.items


def lxml_callbacks(etree: Any, path: Path) -> list[Any]:
    seen = Seen()
    etree.parse(str(path), etree.XMLParser(target=seen.lxml_target(), huge_tree=True))
    return seen.items
