"""Trees: xml.etree.ElementTree elements built from the events, with the
nesting repaired where the markup leaves it broken."""

from __future__ import annotations

import xml.etree.ElementTree as ET
from collections.abc import Iterable, Iterator, Mapping

import _sheaf

from .documents import MAX_RATIO, Document
from .errors import MarkupError
from .engine import Pipeline, read
from .events import (
    MAX_AMPLIFICATION,
    MAX_CONSTRUCT,
    MAX_ENTITY_EXPANSION,
    _document,
    _Entities,
    reading,
)
from .html import VOID_ELEMENTS

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Literal, Protocol, TypeAlias, TypedDict, Unpack, overload

    from typing_extensions import TypeVar

    from .documents import Mode, Source

    TreeEvent: TypeAlias = Literal["start", "end", "start-ns", "end-ns", "comment", "pi"]
    RootElement = TypeVar("RootElement", bound=ET.Element, covariant=True, default=ET.Element)

    class IterParseIterator(Protocol[RootElement]):
        """What iterparse returns: the (event, value) pairs, and the root."""

        def __iter__(self) -> Iterator[tuple[str, Any]]: ...
        def __next__(self) -> tuple[str, Any]: ...
        @property
        def root(self) -> RootElement | None:
            """The root element once it has started; None before."""

        def close(self) -> None:
            """Stops the reading."""

    class TreeOptions(TypedDict, total=False):
        """The options of fromstring() but for `positions`, for the
        overloads that tell its elements' type by `positions`."""

        mode: Mode | None
        encoding: str | None
        entities: Mapping[str, str] | None
        namespaces: bool
        comments: bool
        pis: bool
        normalize: bool
        max_construct: int
        resolve_entities: bool
        max_entity_expansion: int | None
        max_amplification: int | None

    class IterparseOptions(TreeOptions, total=False):
        """The options of iterparse() but for `events` and `positions`."""

        tag: str | Iterable[str] | None
        max_ratio: float | None


TREE_EVENTS = ("start", "end", "start-ns", "end-ns", "comment", "pi")
NAMESPACE_EVENTS = frozenset({"start-ns", "end-ns"})


class PositionedElement(ET.Element):
    """The elements of a tree built with positions=True: an Element whose
    `sourceline` is the line (from 1) where its start tag begins, as lxml's
    elements have it. ElementTree's own Element takes no new attribute, so
    the builder's element_factory makes these; elements added afterwards
    (SubElement, copies) are plain Elements."""

    __slots__ = ("sourceline",)
    sourceline: int


# What the builder of a tree with positions makes its elements with: they
# are made as the class makes them, but keep the attribute dict the builder
# hands over where the class would copy it.
_POSITIONED = _sheaf.element_factory(PositionedElement)
# ElementTree's own builder, as the module has it when this one is loaded:
# the collector puts the text of its elements in place itself, where the
# builder's data() would put it, and one call later.
_BUILDER = ET.TreeBuilder


class _Tree:
    """A builder and the collector that drives it."""

    def __init__(
        self,
        events: Iterable[str],
        entities: Mapping[str, str] | None,
        namespaces: bool,
        comments: bool,
        pis: bool,
        normalize: bool,
        expansion: _Entities,
        positions: bool = False,
    ) -> None:
        if isinstance(events, str):
            raise TypeError("events must be a sequence of event names, not a str")
        wanted = set(events)
        unknown = wanted.difference(TREE_EVENTS)
        if unknown:
            known = ", ".join(repr(kind) for kind in TREE_EVENTS)
            raise ValueError(f"unknown tree event {sorted(map(str, unknown))[0]!r} (there are {known})")
        if wanted & NAMESPACE_EVENTS and not namespaces:
            raise ValueError("the start-ns and end-ns events need namespaces=True")
        self.wanted = wanted
        self.entities = entities
        self.namespaces = namespaces
        self.comments = comments
        self.pis = pis
        self.normalize = normalize
        self.expansion = expansion
        self.positions = positions
        self.builder: ET.TreeBuilder | None = None
        self.collector: _sheaf.Collector | None = None

    def make(self, mode: Mode) -> _sheaf.Collector:
        factory = _POSITIONED if self.positions else None
        builder = ET.TreeBuilder
        self.builder = builder(element_factory=factory, insert_comments=self.comments, insert_pis=self.pis)
        xml = mode == "xml"
        self.collector = self.expansion.collector(
            namespaces=self.namespaces,
            normalise=self.normalize and xml,
            builder=self.builder,
            comments=self.comments,
            pis=self.pis,
            voids=None if xml else VOID_ELEMENTS,
            report_start="start" in self.wanted,
            report_end="end" in self.wanted,
            positions=self.positions,
            place_text=builder is _BUILDER,
            report_start_ns="start-ns" in self.wanted,
            report_end_ns="end-ns" in self.wanted,
            comment_factory=ET.Comment if "comment" in self.wanted else None,
            pi_factory=ET.ProcessingInstruction if "pi" in self.wanted else None,
            **reading(mode, self.entities),
        )
        return self.collector

    def root(self, name: str) -> ET.Element:
        root = self.builder.close() if self.builder is not None else None
        if root is None:
            # Found missing at the end of the text.
            offset, line, column = self.collector.place() if self.collector is not None else (0, None, None)
            raise MarkupError("the document has no element", name, line, column, offset)
        return root


def _pipeline(
    tree: _Tree, mode: Mode | None, encoding: str | None, name: str, normalize: bool, max_construct: int
) -> Pipeline:
    return Pipeline(tree.make, mode, encoding, name, normalize, max_construct)


class TreeParser:
    """The push form of iterparse: feed bytes or str as they come, read the
    (event, value) pairs so far, and get the root from close(). Bytes are
    parsed as they arrive, as EventParser parses them. The options are those
    of iterparse()."""

    def __init__(
        self,
        mode: Mode | None = None,
        *,
        events: Iterable[TreeEvent] = ("end",),
        encoding: str | None = None,
        name: str = "",
        entities: Mapping[str, str] | None = None,
        namespaces: bool = False,
        comments: bool = False,
        pis: bool = False,
        normalize: bool = True,
        max_construct: int = MAX_CONSTRUCT,
        resolve_entities: bool = True,
        max_entity_expansion: int | None = MAX_ENTITY_EXPANSION,
        max_amplification: int | None = MAX_AMPLIFICATION,
        positions: bool = False,
    ) -> None:
        expansion = _Entities(resolve_entities, max_entity_expansion, max_amplification)
        self._tree = _Tree(events, entities, namespaces, comments, pis, normalize, expansion, positions)
        self._name = name
        self._pipeline = _pipeline(self._tree, mode, encoding, name, normalize, max_construct)

    def feed(self, data: bytes | bytearray | memoryview | str) -> None:
        self._pipeline.feed(data)

    def close(self) -> ET.Element:
        """Ends the input and returns the root element."""
        self._pipeline.close()
        return self._tree.root(self._name)

    def read_events(self) -> Iterator[tuple[str, Any]]:
        """The (event, value) pairs since the last call."""
        return iter(self._pipeline.take())


if TYPE_CHECKING:

    @overload
    def iterparse(
        source: Source | Document,
        events: Iterable[TreeEvent] = ...,
        *,
        positions: Literal[True],
        **options: Unpack[IterparseOptions],
    ) -> IterParseIterator[PositionedElement]: ...
    @overload
    def iterparse(
        source: Source | Document,
        events: Iterable[TreeEvent] = ...,
        *,
        positions: bool = False,
        **options: Unpack[IterparseOptions],
    ) -> IterParseIterator: ...


def iterparse(
    source: Source | Document,
    events: Iterable[TreeEvent] = ("end",),
    *,
    tag: str | Iterable[str] | None = None,
    mode: Mode | None = None,
    encoding: str | None = None,
    entities: Mapping[str, str] | None = None,
    namespaces: bool = False,
    comments: bool = False,
    pis: bool = False,
    normalize: bool = True,
    max_construct: int = MAX_CONSTRUCT,
    max_ratio: float | None = MAX_RATIO,
    resolve_entities: bool = True,
    max_entity_expansion: int | None = MAX_ENTITY_EXPANSION,
    max_amplification: int | None = MAX_AMPLIFICATION,
    positions: bool = False,
) -> IterParseIterator:
    """(event, value) pairs as the tree is built: ("start", element) and
    ("end", element) by default, and those of the other `events` asked for.

    As with xml.etree.ElementTree.iterparse, an element is complete at its
    "end" pair, and the elements are those of the one tree, so a loop may
    clear what it has done with. The tree is built by these rules:

    - the first element is the root; text before it has no place in the
      tree and is left out;
    - an end tag closes the nearest open element of its name and every
      element opened inside it; an end tag that matches no open element is
      dropped; an empty end tag ("</>", or SGML's "/" that ends an element
      written "<b/bold/") closes the innermost element;
    - the root's own end tag closes everything inside it but leaves the
      root open: the white space right after the end tag is left out, and
      an element or text that still follows is added to the root rather
      than lost;
    - in HTML and SGML modes the HTML void elements (VOID_ELEMENTS) take
      no children;
    - at the end of the input every open element is closed;
    - CDATA sections are text; comments and processing instructions go into
      the tree only when `comments` or `pis` is true (and only inside the
      root), as with xml.etree.ElementTree.TreeBuilder; declarations are
      left out;
    - a reference that stays unresolved is text as written, "&name;";
    - in XML mode the internal subset of the document type is read for
      default attribute values, attributes whose values are tokens (their
      spaces collapsed) and general entities, which are expanded where they
      are referenced, markup and all (unless `resolve_entities` is false),
      within the limits `max_entity_expansion` and `max_amplification`;
      nothing external is fetched.

    For well-formed XML with `namespaces` this is the tree that
    xml.etree.ElementTree.parse builds; without it, names stay as written
    ("svg:rect", "xml:lang") and the xmlns attributes are kept. With
    `positions` the elements are PositionedElements, whose `sourceline` is
    the line of their start tag. The other options, and the iterator's
    reading and close(), are those of events().

    The events are those of xml.etree.ElementTree.iterparse:

    ========  ==================================================
    event     value
    ========  ==================================================
    start     the element, its attributes set, its content not
    end       the element, complete
    start-ns  (prefix, uri) of a namespace declaration, before the
              start of its element ("" for the default namespace;
              needs `namespaces`)
    end-ns    None, after the end of the element that declared it
    comment   the comment, an xml.etree.ElementTree.Comment element
    pi        the processing instruction, a ProcessingInstruction
    ========  ==================================================

    A comment or processing instruction has its event wherever it stands,
    and goes into the tree only as `comments` and `pis` say. The root's end
    comes at its end tag; anything after that still joins the root, and has
    its events after it. `tag` keeps the start and end of the elements it
    names (a name, "*", "{uri}*", "{}*", "{*}name" or "{}name", or a
    sequence of them, compared with the names as the events give them)
    and the namespace events, and leaves out comments and processing
    instructions. The iterator's `root` is the root element once it has
    started, None before.
    """
    expansion = _Entities(resolve_entities, max_entity_expansion, max_amplification)
    tree = _Tree(events, entities, namespaces, comments, pis, normalize, expansion, positions)
    keep = None
    if tag is not None:
        # Loaded with its first use: most readings take every element.
        from .selection import Selected, tree_selection

        keep = tree_selection(tag)
    doc, owned = _document(source, encoding, mode, max_ratio)
    reading = read(doc, owned, tree.make, normalize, max_construct)
    return reading if keep is None else Selected(reading, keep)


def parse(
    source: Source | Document,
    *,
    mode: Mode | None = None,
    encoding: str | None = None,
    entities: Mapping[str, str] | None = None,
    namespaces: bool = False,
    comments: bool = False,
    pis: bool = False,
    normalize: bool = True,
    max_construct: int = MAX_CONSTRUCT,
    max_ratio: float | None = MAX_RATIO,
    resolve_entities: bool = True,
    max_entity_expansion: int | None = MAX_ENTITY_EXPANSION,
    max_amplification: int | None = MAX_AMPLIFICATION,
    positions: bool = False,
) -> ET.ElementTree:
    """The document as an xml.etree.ElementTree.ElementTree, built by the
    rules of iterparse(), whose options these are."""
    expansion = _Entities(resolve_entities, max_entity_expansion, max_amplification)
    tree = _Tree((), entities, namespaces, comments, pis, normalize, expansion, positions)
    doc, owned = _document(source, encoding, mode, max_ratio)
    # The whole document in one native call: the interpreter's collections
    # wait until the tree is built, instead of walking it after every piece.
    read(doc, owned, tree.make, normalize, max_construct).run()
    return ET.ElementTree(tree.root(doc.name))


if TYPE_CHECKING:

    @overload
    def fromstring(
        text: str | bytes, *, positions: Literal[True], **options: Unpack[TreeOptions]
    ) -> PositionedElement: ...
    @overload
    def fromstring(text: str | bytes, *, positions: bool = False, **options: Unpack[TreeOptions]) -> ET.Element: ...


def fromstring(
    text: str | bytes,
    *,
    mode: Mode | None = None,
    encoding: str | None = None,
    entities: Mapping[str, str] | None = None,
    namespaces: bool = False,
    comments: bool = False,
    pis: bool = False,
    normalize: bool = True,
    max_construct: int = MAX_CONSTRUCT,
    resolve_entities: bool = True,
    max_entity_expansion: int | None = MAX_ENTITY_EXPANSION,
    max_amplification: int | None = MAX_AMPLIFICATION,
    positions: bool = False,
) -> ET.Element:
    """The root element of a document held in a str (taken as it is) or in
    bytes (its encoding named as for a file); see iterparse() for the rest.

    >>> root = fromstring("<ul><li>one</li><li>two<br>three</ul>", mode="sgml")
    >>> [(li.text, len(li)) for li in root]
    [('one', 0), ('two', 1)]
    """
    parser = TreeParser(
        mode,
        events=(),
        encoding=encoding,
        name="<string>",
        entities=entities,
        namespaces=namespaces,
        comments=comments,
        pis=pis,
        normalize=normalize,
        max_construct=max_construct,
        resolve_entities=resolve_entities,
        max_entity_expansion=max_entity_expansion,
        max_amplification=max_amplification,
        positions=positions,
    )
    parser.feed(text)
    return parser.close()
