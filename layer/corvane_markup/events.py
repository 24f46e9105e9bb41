"""Events: a document's markup as a stream of whole events, pulled with a
for loop (events) or pushed piece by piece (EventParser)."""

from __future__ import annotations

from collections.abc import Callable, Iterable, Iterator, Mapping

import _sheaf

from .doctype import Declarations
from .documents import MAX_RATIO, Document, open_document
from .engine import Pipeline, read
from .html import collector_tables

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Literal, TypedDict, Unpack, overload

    from .documents import Mode, Source

    # The native type, described here so that type checkers see it whether
    # or not they find the native module's stub.
    class Event(tuple[str, str, Any]):
        """One event of a document: kind, name and value."""

        @property
        def kind(self) -> str: ...
        @property
        def name(self) -> str: ...
        @property
        def value(self) -> Any: ...

    class PositionedEvent(Event):
        """An event read with positions=True: kind, name and value, and as
        attributes past them the line (from 1) and column (from 0) where
        its construct begins."""

        @property
        def line(self) -> int: ...
        @property
        def column(self) -> int: ...
else:
    Event = _sheaf.Event
    PositionedEvent = _sheaf.PositionedEvent

if TYPE_CHECKING:

    class EventOptions(TypedDict, total=False):
        """The options of events() but for `positions`, for the overloads
        that tell its events' type by `positions`."""

        tag: str | Iterable[str] | None
        mode: Mode | None
        encoding: str | None
        text_limit: int
        entities: Mapping[str, str] | None
        namespaces: bool
        normalize: bool
        max_construct: int
        max_ratio: float | None
        resolve_entities: bool
        max_entity_expansion: int | None
        max_amplification: int | None


# Text runs longer than this are handed on in pieces of exactly this size.
TEXT_LIMIT = 64 * 1024
# The parser holds an unfinished construct until its end arrives; past this
# many characters it is not waited for.
MAX_CONSTRUCT = 8 * 1024 * 1024
# Entity expansion is refused once it has produced more than
# MAX_ENTITY_EXPANSION characters and more than MAX_AMPLIFICATION times the
# characters of input read so far: a legitimate document stays well within
# one or the other, a few hundred bytes of nested entities pass both.
MAX_ENTITY_EXPANSION = 8 * 1024 * 1024
MAX_AMPLIFICATION = 100


def _document(
    source: Source | Document, encoding: str | None, mode: Mode | None, max_ratio: float | None
) -> tuple[Document, bool]:
    if isinstance(source, Document):
        return source, False
    return open_document(source, encoding=encoding, mode=mode, max_ratio=max_ratio), True


def reading(mode: Mode, entities: Mapping[str, str] | None) -> dict[str, Any]:
    """The collector's options that the mode decides; the HTML reading
    resolves HTML's named references unless `entities` names others."""
    options: dict[str, Any] = {
        "xml": mode == "xml",
        "html": mode == "html",
        "entities": dict(entities) if entities is not None else None,
    }
    if mode == "html":
        table, options["legacy"] = collector_tables()
        if entities is None:
            options["entities"] = table
    return options


def _limit(name: str, value: int | None) -> int:
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise ValueError(f"{name} must be a non-negative int or None, not {value!r}")
    return value


class _Entities:
    """The options that govern a document's entities, checked once; makes
    the collectors that apply them, with what the internal subset of an XML
    document declares."""

    def __init__(self, resolve: bool, max_entity_expansion: int | None, max_amplification: int | None) -> None:
        self.resolve = resolve
        self.max_expansion = _limit("max_entity_expansion", max_entity_expansion)
        self.max_amplification = _limit("max_amplification", max_amplification)

    def collector(self, **options: Any) -> _sheaf.Collector:
        """A collector with `options`, those of reading() among them."""
        declarations = Declarations() if options["xml"] else None
        collector = _sheaf.Collector(
            declarations=declarations,
            declared=declarations.declared if declarations else None,
            defaults=declarations.defaults if declarations else None,
            tokenized=declarations.tokenized if declarations else None,
            resolve_entities=self.resolve,
            max_entity_expansion=self.max_expansion,
            max_amplification=self.max_amplification,
            **options,
        )
        if declarations is not None:
            declarations.charge = collector.charge
        return collector


def _event_collector(
    text_limit: int,
    entities: Mapping[str, str] | None,
    namespaces: bool,
    normalize: bool,
    expansion: _Entities,
    counting: bool = False,
    positions: bool = False,
) -> Callable[[Mode], _sheaf.Collector]:
    if text_limit < 1:
        raise ValueError("text_limit must be at least 1")

    def make(mode: Mode) -> _sheaf.Collector:
        return expansion.collector(
            text_limit=text_limit,
            namespaces=namespaces,
            normalise=normalize and mode == "xml",
            counting=counting,
            positions=positions,
            **reading(mode, entities),
        )

    return make


class EventParser:
    """The push form: feed bytes or str as they come, read the events so far.

    >>> parser = EventParser("xml")
    >>> parser.feed("<p>Hello, <b>world</b></p")
    >>> [e.kind for e in parser.read_events()]
    ['start', 'text', 'start', 'text', 'end']
    >>> parser.feed(">")
    >>> parser.close()
    >>> list(parser.read_events())
    [corvane_markup.Event(kind='end', name='p', value=None)]

    Fed bytes, it names the encoding from them as TextDecoder does, and
    parses them as they arrive once the mode and the encoding are known (a
    small message gives its events at once); fed str, it takes the text as
    it is. Without a `mode` it chooses one from the first text, as
    choose_mode does, as soon as settled_mode can tell. Text is handed on once the markup after it
    arrives (or at close), so the events do not depend on how the input is
    cut. The options are those of events().

    With `counting`, no event is made: counts() tells how many of each kind
    there were and how many start tags of each element name, as the events
    would have been, for a fraction of the cost.

    >>> parser = EventParser("xml", counting=True)
    >>> parser.feed("<p>Hello, <b>world</b> &amp; all</p>")
    >>> parser.close()
    >>> parser.counts()
    ({'start': 2, 'end': 2, 'text': 3}, {'p': 1, 'b': 1})
    """

    def __init__(
        self,
        mode: Mode | None = None,
        *,
        encoding: str | None = None,
        name: str = "",
        text_limit: int = TEXT_LIMIT,
        entities: Mapping[str, str] | None = None,
        namespaces: bool = False,
        normalize: bool = True,
        max_construct: int = MAX_CONSTRUCT,
        counting: bool = False,
        resolve_entities: bool = True,
        max_entity_expansion: int | None = MAX_ENTITY_EXPANSION,
        max_amplification: int | None = MAX_AMPLIFICATION,
        positions: bool = False,
    ) -> None:
        expansion = _Entities(resolve_entities, max_entity_expansion, max_amplification)
        self._pipeline = Pipeline(
            _event_collector(text_limit, entities, namespaces, normalize, expansion, counting, positions),
            mode,
            encoding,
            name,
            normalize,
            max_construct,
        )

    @property
    def mode(self) -> Mode | None:
        """The mode in use, once it is known."""
        return self._pipeline.mode

    def feed(self, data: bytes | bytearray | memoryview | str) -> None:
        """Parses the next piece of the input; a MarkupError ends the input
        (the events before it can still be read)."""
        self._pipeline.feed(data)

    def close(self) -> None:
        """Ends the input; raises UnfinishedError when it ends inside a
        construct (the events before it can still be read)."""
        self._pipeline.close()

    def read_events(self) -> Iterator[Event]:
        """The events since the last call."""
        return iter(self._pipeline.take())

    def counts(self) -> tuple[dict[str, int], dict[str, int]]:
        """With `counting`: (events by kind, start tags by element name) so
        far; the text pending at the end counts once the input is closed."""
        return self._pipeline.counts()


if TYPE_CHECKING:

    @overload
    def events(
        source: Source | Document, *, positions: Literal[True], **options: Unpack[EventOptions]
    ) -> Iterator[PositionedEvent]: ...
    @overload
    def events(
        source: Source | Document, *, positions: bool = False, **options: Unpack[EventOptions]
    ) -> Iterator[Event]: ...


def events(
    source: Source | Document,
    *,
    tag: str | Iterable[str] | None = None,
    mode: Mode | None = None,
    encoding: str | None = None,
    text_limit: int = TEXT_LIMIT,
    entities: Mapping[str, str] | None = None,
    namespaces: bool = False,
    normalize: bool = True,
    max_construct: int = MAX_CONSTRUCT,
    max_ratio: float | None = MAX_RATIO,
    resolve_entities: bool = True,
    max_entity_expansion: int | None = MAX_ENTITY_EXPANSION,
    max_amplification: int | None = MAX_AMPLIFICATION,
    positions: bool = False,
) -> Iterator[Event]:
    """The events of a document, read and parsed piece by piece.

    `source` is what open_document takes (a path, bytes, a binary file), or
    a Document. Each event is an Event (kind, name, value):

    ===========  ==================  ==========================================
    kind         name                value
    ===========  ==================  ==========================================
    start        element name        attributes: a list of (name, value) pairs
    end          element name        None
    text         ""                  the text, adjacent runs joined, in pieces
                                     of at most `text_limit` characters
    comment      ""                  the comment's text
    cdata        ""                  the CDATA section's text
    pi           target              the processing instruction's data
    declaration  ""                  a declaration's text after "<!"; the
                                     internal subset of a document type comes
                                     in pieces: the part before "[", each
                                     declaration, a parameter-entity
                                     reference by name, "" for the "]"
    entity       reference name      None: a reference that stays unresolved
    ===========  ==================  ==========================================

    The five predefined entities and numeric character references are
    resolved into the text (a reference to a code point that the mode does
    not allow as a character gives U+FFFD). In XML mode the general
    entities that the internal subset declares are expanded where they are
    referenced, markup and all, and the default attribute values it declares
    are added to start tags; `resolve_entities=False` keeps those references
    as they are written. `entities` maps further names to plain text
    (HTML_ENTITIES holds those of HTML). A reference left unresolved inside
    an attribute value stays in it as written, "&name;".

    Expansion is refused with LimitError once it has produced more than
    `max_entity_expansion` characters and more than `max_amplification`
    times the characters of input read so far; None turns either limit,
    and with it the check, off.

    In XML mode (`normalize`, the default) line ends are read as line feeds
    and tabs and line ends in attribute values become spaces, as XML
    requires. In HTML and SGML modes element and attribute names are
    lower-cased. HTML mode reads by HTML's rules: the raw-text elements
    (RAW_TEXT, ESCAPABLE_RAW_TEXT) hold text up to their end tag, HTML's
    named references are resolved by HTML's rules (HTML_ENTITIES unless
    `entities` names others) and what is not resolved is text, a bare
    attribute is empty, and a declaration comes as the page wrote it.
    With `namespaces`, names become "{uri}local" and the namespace
    declarations are not reported as attributes.

    `tag` keeps only the start and end events of the elements it names: a
    name, "*", "{uri}*" (the elements in a namespace), "{}*" (those in
    none), "{*}name" (a local name in any namespace or none) or "{}name",
    or a sequence of them, compared with the names as the events give them.

    A construct that the end of the input leaves unfinished raises
    UnfinishedError after every event before it; one that stays open for
    more than `max_construct` characters raises MarkupError. `max_ratio`
    bounds how far compressed input may expand, as in open_document.

    With `positions`, each event is a PositionedEvent: the same three
    fields, and its `line` (from 1) and `column` (from 0, as ElementTree
    counts) where its construct begins in the text, a text event where its
    run of text begins.

    The iterator reads the document as it is pulled; its close() stops
    the reading. A document it opened (from a path or bytes) is closed at
    the end, at an error, at close() or when the iterator is dropped.
    """
    expansion = _Entities(resolve_entities, max_entity_expansion, max_amplification)
    make = _event_collector(text_limit, entities, namespaces, normalize, expansion, positions=positions)
    keep = None
    if tag is not None:
        # Loaded with its first use: most readings take every element.
        from .selection import Selected, event_selection

        keep = event_selection(tag)
    doc, owned = _document(source, encoding, mode, max_ratio)
    reading = read(doc, owned, make, normalize, max_construct)
    return reading if keep is None else Selected(reading, keep)
