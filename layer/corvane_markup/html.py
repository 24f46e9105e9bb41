"""HTML's own rules over SGML-mode input, in one place: the elements whose
content is text, the void elements and the named references.

The parser reads every "<" as markup, as SGML wants. HTML reads the content
of a few elements as text up to their end tag instead. So the native feeder
cuts the text fed to the parser right after each start tag that may open
such an element; once the parser has reported that start tag and holds
nothing, the content goes to the collector as text, and feeding goes on from
the end tag.
"""

from __future__ import annotations

from collections.abc import Iterator, Mapping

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


# What the feeder of an HTML page cuts out of the parser's text, as the
# native cutter takes it: the elements whose content is text (lower-case
# ASCII names), and those among them whose references are read.
RAW_TEXT_CUTS = (tuple(sorted(RAW_TEXT | ESCAPABLE_RAW_TEXT)), ESCAPABLE_RAW_TEXT)
