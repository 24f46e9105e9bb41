"""HTML's own rules over SGML-mode input, in one place: the elements whose
content is text, the void elements, the named references, and the cutter
that keeps the content of a raw-text element away from the parser.

The parser reads every "<" as markup, as SGML wants. HTML reads the content
of a few elements as text up to their end tag instead. So the text fed to
the parser is cut right after each start tag that may open such an element;
once the parser has reported that start tag and holds nothing, the content
goes to the collector as text, and feeding goes on from the end tag.
"""

from __future__ import annotations

from collections.abc import Iterator, Mapping

import _sheaf

# Read as text up to their end tag, with no reference resolved (noscript as
# browsers that run scripts read it).
RAW_TEXT = frozenset({"script", "style", "xmp", "iframe", "noembed", "noframes", "noscript"})
# Read as text up to their end tag, with references resolved.
ESCAPABLE_RAW_TEXT = frozenset({"textarea", "title"})

# The elements that never have content: a tree closes them right after
# their start tag.
VOID_ELEMENTS = frozenset(
    {
        "area",
        "base",
        "basefont",
        "bgsound",
        "br",
        "col",
        "embed",
        "frame",
        "hr",
        "img",
        "input",
        "keygen",
        "link",
        "meta",
        "param",
        "source",
        "track",
        "wbr",
    }
)


class _Table(Mapping[str, str]):
    """HTML's named references, read from the standard library when first
    used: most programs never look a name up."""

    def __init__(self, legacy: bool) -> None:
        self._legacy = legacy
        self._table: dict[str, str] | None = None

    def _loaded(self) -> dict[str, str]:
        if self._table is None:
            import html.entities

            names = html.entities.html5.items()
            if self._legacy:
                self._table = {name: text for name, text in names if not name.endswith(";")}
            else:
                self._table = {name[:-1]: text for name, text in names if name.endswith(";")}
        return self._table

    def __getitem__(self, name: str) -> str:
        return self._loaded()[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._loaded())

    def __len__(self) -> int:
        return len(self._loaded())


# The named references of HTML, without their ";": the table the HTML
# reading resolves by default.
HTML_ENTITIES: Mapping[str, str] = _Table(legacy=False)
# The names among them that HTML also reads without ";", as older pages
# write them ("&copy 2024", "caf&eacute").
LEGACY_ENTITIES: Mapping[str, str] = _Table(legacy=True)

_collector_tables: tuple[dict[str, str], frozenset[str]] | None = None


def collector_tables() -> tuple[dict[str, str], frozenset[str]]:
    """HTML's references as the collector takes them, made once: the table
    by name, and the names that may go without ";"."""
    global _collector_tables
    if _collector_tables is None:
        _collector_tables = dict(HTML_ENTITIES), frozenset(LEGACY_ENTITIES)
    return _collector_tables


# The elements the cutter looks for, as _sheaf's search takes them.
_CONTENT_AS_TEXT = tuple(sorted(RAW_TEXT | ESCAPABLE_RAW_TEXT))
# What else the cutter hands on itself, by the text that opens it: "<!" and
# a letter, a declaration spelled as the page spells it; "<" and what cannot
# begin a tag name, text; "</" and the same, a comment (or nothing, "</>").
_DECLARATION = "<!"
_LESS_THAN = "<"
_NO_NAME = "</"
# A declaration, comment or end tag of the cutter's whose ">" does not come
# within this many characters is left to the parser.
CONSTRUCT_LIMIT = 4096

_MARKUP, _START_TAG, _CONTENT, _CONSTRUCT = range(4)


class RawTextCutter:
    """Cuts the text of an HTML page for the parser and the collector.

    The feeder of an HTML page is one: cut() takes the text in pieces of any
    size and cut_end() ends it, and the feeder gives the methods that follow
    them, through which the cutter feeds the parser and hands the collector
    what the parser must not read. The parser and the collector see the
    same whatever the pieces. An opening counts only outside every
    construct: not inside a comment or a quoted value. The content of a
    raw-text element that never ends runs to the end of the text.
    """

    def __init__(self) -> None:
        # Text not handed on yet: the start of what may be an opening or an
        # end tag, or a construct not complete yet.
        self._pending = ""
        self._state = _MARKUP
        self._held = 0  # what the parser held after the last markup fed
        self._name = ""  # the element, or the construct, being read
        self._tag = 0  # how much of that element's start tag was fed
        self._final = False  # the text has ended: nothing is held back

    def cut(self, piece: str) -> None:
        text = self._pending + piece if self._pending else piece
        self._pending = ""
        pos = 0
        while pos < len(text):
            if self._state == _MARKUP:
                pos = self._markup(text, pos)
            elif self._state == _START_TAG:
                pos = self._start_tag(text, pos)
            elif self._state == _CONTENT:
                pos = self._content(text, pos)
            else:
                pos = self._construct(text, pos)

    def cut_end(self) -> None:
        """Hands on what is pending, read as the end of the text leaves it:
        the content of a raw-text element that has not ended is text;
        anything else is the parser's to finish."""
        text, self._pending = self._pending, ""
        self._final = True
        self.cut(text)
        text, self._pending = self._pending, ""
        if not text:
            return
        if self._state == _CONTENT:
            self._text(text)
        else:
            self._markup_fed(text)

    # -- the feeder's -----------------------------------------------------------

    def markup(self, text: str) -> int:
        """Feeds text to the parser; returns how much of it is held."""
        raise NotImplementedError

    def text(self, text: str) -> None:
        """Hands the collector text as it is."""
        raise NotImplementedError

    def release(self) -> None:
        """The parser holds a lone "<": it becomes text."""
        raise NotImplementedError

    def withdraw(self) -> None:
        """The parser holds a lone "<": it is taken back, as the start of a
        construct that the cutter hands on itself."""
        raise NotImplementedError

    def declaration(self, text: str, length: int) -> None:
        """Hands the collector a declaration (its text after "<!"),
        `length` characters as written."""
        raise NotImplementedError

    def comment(self, text: str, length: int) -> None:
        """Hands the collector a comment, `length` characters as written."""
        raise NotImplementedError

    def end_tag(self, name: str, length: int) -> None:
        """Hands the collector an end tag, `length` characters as written."""
        raise NotImplementedError

    def skip(self, length: int) -> None:
        """Passes over `length` characters that HTML reads as nothing."""
        raise NotImplementedError

    def opened(self) -> str | None:
        """The element whose start tag was the parser's last report."""
        raise NotImplementedError

    # -- the cuts ---------------------------------------------------------------

    def _markup_fed(self, text: str) -> None:
        self._held = self.markup(text)

    def _at_top(self) -> bool:
        """Whether a "<" the cutter found stands outside every construct.
        While the parser holds one, the "<" is fed to it: if that ends or
        completes what it held (a reference, a tag, a comment that waits for
        one more character), the parser then holds the "<" alone."""
        if not self._held:
            return True
        self._markup_fed("<")
        return self._held == 1

    def _less_than_as_text(self) -> None:
        if self._held:
            self.release()
            self._held = 0
        else:
            self.text("<")

    def _withdraw(self) -> None:
        """Before a construct the cutter hands on itself, from its "<"."""
        if self._held:
            self.withdraw()
            self._held = 0

    def _markup(self, text: str, pos: int) -> int:
        at, name = _sheaf.opening(text, pos, _CONTENT_AS_TEXT, self._final)
        if at > pos:
            self._markup_fed(text[pos:at])
        if name is None:
            self._pending = text[at:]
            return len(text)
        if not self._at_top():
            # Inside a comment, a quoted value or the like: no opening.
            return at + 1
        if name == _LESS_THAN:
            self._less_than_as_text()
            return at + 1
        self._name = name
        if name in (_DECLARATION, _NO_NAME):
            self._withdraw()
            self._state = _CONSTRUCT
            return at
        self._state = _START_TAG
        self._tag = self._held
        return at + self._held

    def _start_tag(self, text: str, pos: int) -> int:
        # The tag ends at a ">" the parser does not read as quoted; each
        # ">" is tried in turn.
        gt = text.find(">", pos)
        end = len(text) if gt < 0 else gt + 1
        self._markup_fed(text[pos:end])
        self._tag += end - pos
        if self._held == self._tag:
            return end
        self._state = _MARKUP
        if self._held == 0 and self.opened() == self._name:
            self._state = _CONTENT
        return end

    def _content(self, text: str, pos: int) -> int:
        at, found = _sheaf.end_tag(text, pos, self._name)
        if at > pos:
            self._text(text[pos:at])
        if found is None:
            self._pending = text[at:]
            return len(text)
        # The end tag too is HTML's to read: "</script/>" ends the element.
        if self._at_top():
            self._withdraw()
        self._state = _CONSTRUCT
        return at

    def _text(self, text: str) -> None:
        if self._name not in ESCAPABLE_RAW_TEXT:
            self.text(text)
            return
        # References are the parser's to read, as in any text; a "<" is
        # handed on as text, after the reference it may end.
        start = 0
        while (lt := text.find("<", start)) >= 0:
            if lt > start:
                self._markup_fed(text[start:lt])
            if self._at_top():
                self._less_than_as_text()
            start = lt + 1
        if start < len(text):
            self._markup_fed(text[start:])

    def _construct(self, text: str, pos: int) -> int:
        # HTML ends a declaration, what it reads as a comment, and an end
        # tag at their first ">", quoted or not.
        gt = text.find(">", pos, pos + CONSTRUCT_LIMIT)
        if gt >= 0:
            inside = text[pos + 2 : gt]
            length = gt + 1 - pos
            if self._name == _DECLARATION:
                self.declaration(inside, length)
            elif self._name != _NO_NAME:
                self.end_tag(self._name, length)
            elif inside:
                self.comment(inside, length)
            else:
                self.skip(length)
            self._state = _MARKUP
            return gt + 1
        if len(text) - pos < CONSTRUCT_LIMIT:
            self._pending = text[pos:]
            return len(text)
        self._state = _MARKUP
        self._markup_fed(text[pos : pos + 1])
        return pos + 1
