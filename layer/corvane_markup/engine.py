"""The feeding engine behind events and trees: text into a parser whose
target is a collector, and the collected output out.

The pull functions hand a whole document to the native driver, which
reads, decodes and feeds it without returning to Python between pieces; the
push parsers feed what their caller gives them through the same native
feeder. The feeder keeps the text the parser holds back (so that an
unfinished construct can be shown), gathers pieces while a long construct is
held, reads XML's line ends as line feeds, cuts an HTML page's raw-text
elements out of what the parser reads, and completes the end of the
text: END_MARK is fed after the last piece while the parser still holds
something, so that the constructs that need one character after their end
(a comment, a CDATA section, "<br/>" in SGML) complete; the mark, which
cannot go on any construct, comes back as the last character of the text
and is taken off again. Inside a truly unfinished construct it stays held.
"""

from __future__ import annotations

import io
from collections.abc import Callable

import _sheaf
import corvane

from .documents import Document, TextDecoder, choose_mode, settled_mode
from .errors import MarkupError
from .html import RAW_TEXT_CUTS

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

    from .documents import Mode

END_MARK: str = _sheaf.END_MARK


def feeder(mode: Mode, collector: Any, name: str, normalize: bool, max_construct: int) -> _sheaf.Feeder:
    """A feeder of a new parser of the mode, with `collector` as its target."""
    parser = corvane.XMLParser() if mode == "xml" else corvane.SGMLParser()
    parser.register(collector)
    collector.follow(parser)
    if mode == "html":
        return _sheaf.Feeder(parser, collector, name, None, max_construct, RAW_TEXT_CUTS)
    # XML reads every line end as a line feed, before anything is parsed.
    newlines = io.IncrementalNewlineDecoder(None, translate=True) if normalize and mode == "xml" else None
    return _sheaf.Feeder(parser, collector, name, newlines, max_construct)


class Pipeline:
    """Bytes or text in, collected output out: the engine of the push
    parsers."""

    def __init__(
        self,
        make_collector: Callable[[Mode], _sheaf.Collector],
        mode: Mode | None,
        encoding: str | None,
        name: str,
        normalize: bool,
        max_construct: int,
    ) -> None:
        self._make_collector = make_collector
        self.mode = mode
        self._encoding = encoding
        self.name = name
        self._normalize = normalize
        self._max_construct = max_construct
        self._decoder: TextDecoder | None = None
        self._takes_text: bool | None = None
        self._start: list[str] = []
        self._feeder: _sheaf.Feeder | None = None
        self._error: MarkupError | None = None
        self._closed = False

    def feed(self, data: bytes | bytearray | memoryview | str) -> None:
        if self._error is not None:
            raise self._error
        if self._closed:
            raise MarkupError("the parser is closed", self.name)
        is_text = isinstance(data, str)
        if self._takes_text is None:
            self._takes_text = is_text
        elif self._takes_text != is_text:
            raise TypeError("feed either bytes or str to one parser, not both")
        try:
            if isinstance(data, str):
                self._text(data)
                return
            if self._decoder is None:
                self._decoder = TextDecoder(self.name, self._encoding, self.mode)
            self._bytes(data, False)
        except BaseException as exc:
            self._stop(exc)
            raise

    def _bytes(self, data: bytes | bytearray | memoryview, final: bool) -> None:
        assert self._decoder is not None
        text = self._decoder.decode(data, final)
        if self.mode is None:
            self.mode = self._decoder.mode
        self._text(text)
        # The text before a bad byte has been parsed; now the error stands,
        # where that text ends.
        error = self._decoder.error
        if error is not None:
            if self._feeder is not None:
                _, error.line, error.column = self._feeder.collector.place(None)
            raise error

    def _text(self, text: str) -> None:
        if self._feeder is None:
            if self.mode is None:
                # Held until its start settles the mode.
                self._start.append(text)
                if settled_mode("".join(self._start)) is None:
                    return
                self._begin()
                return
            self._begin()
        assert self._feeder is not None
        self._feeder.feed(text)

    def _begin(self) -> None:
        start = "".join(self._start)
        self._start = []
        if self.mode is None:
            self.mode = choose_mode(start)
        self._feeder = feeder(
            self.mode, self._make_collector(self.mode), self.name, self._normalize, self._max_construct
        )
        if start:
            self._feeder.feed(start)

    def close(self) -> None:
        if self._error is not None:
            raise self._error
        if self._closed:
            return
        try:
            if self._decoder is not None:
                self._bytes(b"", True)
            if self._feeder is None:
                self._begin()
            self._closed = True
            assert self._feeder is not None
            self._feeder.close()
        except BaseException as exc:
            self._stop(exc)
            raise

    def _stop(self, exc: BaseException) -> None:
        # An interrupt, or an error of the interpreter's, in the middle of a
        # piece ends the input too: the parser would report that piece's
        # start again.
        if not isinstance(exc, MarkupError):
            exc = MarkupError(f"reading stopped at {type(exc).__name__}", self.name)
        self.fail(exc)

    def fail(self, exc: MarkupError) -> None:
        """Ends the input at an error: what came before it is complete and
        goes out with the pending text; nothing is read after it. Whatever
        closing the open elements meets on the way is a consequence of that
        error, which is the one the caller is to see: it is not raised."""
        if self._error is not None:
            return
        self._error = exc
        self._closed = True
        if self._feeder is not None:
            try:
                self._feeder.collector.finish()
            except BaseException:
                pass

    def take(self) -> list[Any]:
        if self._feeder is None:
            return []
        found: list[Any] = self._feeder.collector.take()
        return found

    def counts(self) -> tuple[dict[str, int], dict[str, int]]:
        if self._feeder is None:
            return {}, {}
        found: tuple[dict[str, int], dict[str, int]] = self._feeder.collector.counts()
        return found


def read(
    doc: Document,
    owned: bool,
    make_collector: Callable[[Mode], _sheaf.Collector],
    normalize: bool,
    max_construct: int,
) -> _sheaf.Driver:
    """The collected output of a whole document, as a native iterator that
    reads, decodes and feeds the document as it is pulled; the document is
    closed at its end, at an error, at close() or when the iterator is
    dropped, if `owned`."""
    try:
        fed = feeder(doc.mode, make_collector(doc.mode), doc.name, normalize, max_construct)
        reading = doc._reading()
    except BaseException:
        if owned:
            doc.close()
        raise
    return _sheaf.Driver(fed, doc, owned, *reading)
