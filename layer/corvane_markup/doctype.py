"""What the internal subset of an XML document type declares: general
entities with their replacement text, default attribute values, and the
attributes whose values are tokens. Parameter entities of the subset are
honoured where they are referenced between declarations. Nothing is fetched:
external entities and the external subset are never read, and references to
them stay as they are written.

The replacement text of an entity is formed here, once, from its literal:
character references are replaced, references to general entities are left
for the collector, which expands them where the entity is referenced, so
that the order of the declarations does not matter."""

from __future__ import annotations

from collections.abc import Callable

import _sheaf

from .errors import MarkupError

PREDEFINED = frozenset({"lt", "gt", "amp", "apos", "quot"})
KEYWORDS = frozenset({"DOCTYPE", "ELEMENT", "ATTLIST", "ENTITY", "NOTATION"})
# Parameter entities referenced inside one another's text, at most.
MAX_PARAMETER_DEPTH = 64


class _Patterns:
    """The patterns that read declarations, compiled when the first internal
    subset is read: most documents have none, and a program that reads them
    need not start up with the regular expressions."""

    def __init__(self) -> None:
        import re

        self.token = re.compile(r"""\s*(?:"([^"]*)"|'([^']*)'|(\([^)]*\))|([^\s"'()]+))""")
        self.character_reference = re.compile(r"&#(x[0-9a-fA-F]+|[0-9]+);")
        self.keyword = re.compile(r"(\S*)\s*(.*)", re.S)
        # The parts of a parameter entity's replacement text between
        # declarations.
        self.part = re.compile(r"""\s+|<!--.*?-->|<\?.*?\?>|<!((?:[^>"']|"[^"]*"|'[^']*')*)>|%([^;\s]+);""", re.S)


_compiled: _Patterns | None = None


def _patterns() -> _Patterns:
    global _compiled
    if _compiled is None:
        _compiled = _Patterns()
    return _compiled


def _tokens(text: str) -> list[str]:
    out = []
    pos = 0
    token = _patterns().token
    while (match := token.match(text, pos)) and match.end() > pos:
        pos = match.end()
        quoted = match.group(1) if match.group(1) is not None else match.group(2)
        out.append('"' + quoted if quoted is not None else match.group(3) or match.group(4))
    return out


def replacement_text(literal: str) -> str:
    """An entity's replacement text from its literal: character references
    replaced (by the collector's rules for XML), other references as written."""
    return _patterns().character_reference.sub(lambda match: _sheaf.character(match.group(1), True), literal)


def _no_charge(name: str, n: int) -> None:
    pass


class Declarations:
    """Called with the text of each declaration of the internal subset (and
    with the name of each parameter-entity reference there); fills in the
    tables that the collector reads.

    `declared` maps each general entity to its replacement text, or to None
    for one declared external. `defaults` maps an element name to its
    attributes' (name, literal) defaults, and `tokenized` to the names of its
    attributes whose values are tokens. `charge(name, n)` counts the n
    characters that a parameter entity's reference brings in against the
    document's budget, raising LimitError past it.
    """

    def __init__(self) -> None:
        self.declared: dict[str, str | None] = {}
        self.defaults: dict[str, list[tuple[str, str]]] = {}
        self.tokenized: dict[str, set[str]] = {}
        self.charge: Callable[[str, int], None] = _no_charge
        self._parameters: dict[str, str | None] = {}
        self._declared_attributes: set[tuple[str, str]] = set()
        self._open: list[str] = []
        # After a reference to a parameter entity that is not read, XML has
        # a processor that reads no external entity leave the entity and
        # attribute-list declarations alone: the one not read may have
        # declared them first.
        self._skipping = False

    def __call__(self, text: str) -> None:
        match = _patterns().keyword.match(text)
        assert match is not None
        keyword, rest = match.groups()
        if keyword == "ENTITY" and not self._skipping:
            self._entity(_tokens(rest))
        elif keyword == "ATTLIST" and not self._skipping:
            self._attlist(_tokens(rest))
        elif keyword and not rest and keyword not in KEYWORDS:
            self._reference(keyword)

    def _reference(self, name: str) -> None:
        text = self._parameters.get(name)
        if text is None:
            self._skipping = True
            return
        if name in self._open:
            path = " -> ".join([*self._open[self._open.index(name) :], name])
            raise MarkupError(f"parameter entity {name!r} refers to itself ({path})")
        if len(self._open) >= MAX_PARAMETER_DEPTH:
            raise MarkupError(f"parameter entity {name!r} is nested more than {MAX_PARAMETER_DEPTH} entities deep")
        self.charge(name, len(text))
        self._open.append(name)
        try:
            pos = 0
            part_pattern = _patterns().part
            while pos < len(text) and (part := part_pattern.match(text, pos)):
                pos = part.end()
                if part.group(1) is not None:
                    self(part.group(1))
                elif part.group(2) is not None:
                    self._reference(part.group(2))
        finally:
            self._open.pop()

    def _attlist(self, tokens: list[str]) -> None:
        if not tokens:
            return
        element, rest = tokens[0], tokens[1:]
        i = 0
        while i + 1 < len(rest):
            name, kind = rest[i], rest[i + 1]
            i += 2
            if kind == "NOTATION":
                i += 1  # its group of names
            default = rest[i] if i < len(rest) else "#IMPLIED"
            i += 1
            if default == "#FIXED":
                default = rest[i] if i < len(rest) else ""
                i += 1
            # The first declaration of an attribute is the one that holds.
            if (element, name) in self._declared_attributes:
                continue
            self._declared_attributes.add((element, name))
            if kind != "CDATA":
                self.tokenized.setdefault(element, set()).add(name)
            if default.startswith('"'):
                # Kept as written: the collector reads it as a value written
                # in the tag, with the entities as they stand when it is used.
                self.defaults.setdefault(element, []).append((name, default[1:]))

    def _entity(self, tokens: list[str]) -> None:
        parameter = bool(tokens) and tokens[0] == "%"
        if parameter:
            tokens = tokens[1:]
        if not tokens:
            return
        name = tokens[0]
        table: dict[str, str | None] = self._parameters if parameter else self.declared
        # The first declaration of an entity is the one that holds.
        if name in table or (not parameter and name in PREDEFINED):
            return
        if len(tokens) > 1 and tokens[1].startswith('"'):
            table[name] = replacement_text(tokens[1][1:])
        else:
            table[name] = None
