"""The exceptions of corvane_markup; all are ValueErrors, and all pickle (a
process pool hands them back to the parent)."""

from __future__ import annotations


class MarkupError(ValueError):
    """A document that cannot be read as markup.

    `name` names the document (its path, or what the caller called it).
    `line` (from 1) and `column` (the characters before it on its line, from
    0, as xml.etree.ElementTree's ParseError.position counts) say where the
    construct that caused the error begins, and `offset` how many characters
    of the text come before it; each is None where it is not known. The
    errors that the reading raises know all three, with positions or
    without.
    """

    def __init__(
        self,
        message: str,
        name: str = "",
        line: int | None = None,
        column: int | None = None,
        offset: int | None = None,
    ) -> None:
        super().__init__(message, name)
        self.message = message
        self.name = name
        self.line = line
        self.column = column
        self.offset = offset

    @property
    def position(self) -> tuple[int, int] | None:
        """(line, column) as ElementTree's ParseError has it, or None."""
        if self.line is None or self.column is None:
            return None
        return (self.line, self.column)

    def __str__(self) -> str:
        text = f"{self.name}: {self.message}" if self.name else self.message
        if self.line is not None:
            text += f" (line {self.line}, column {self.column})"
        return text


class DecodingError(MarkupError):
    """The bytes cannot be turned into text: an unknown or wrong encoding,
    undecodable bytes, a malformed XML declaration, a damaged compressed stream.

    `offset` is the byte offset of the first bad byte in the (decompressed)
    input, or None where no single byte is to blame: unlike the other
    errors', it counts bytes, since the text is what could not be made.
    `limit` names the option whose limit the input passed (as "max_ratio"),
    or is None. `line` and `column` say where the text decoded before the
    bad byte ends, once it has been read, or are None.
    """

    def __init__(self, message: str, name: str = "", offset: int | None = None, limit: str | None = None) -> None:
        super().__init__(message, name, offset=offset)
        self.args = (message, name, offset, limit)
        self.limit = limit


class UnfinishedError(MarkupError):
    """The input ends inside a construct that never completes (an unclosed
    comment, tag or CDATA section).

    Everything before the construct has been reported when this is raised.
    `text` is the construct as written and `offset` the character offset
    where it begins.
    """

    def __init__(
        self, text: str, offset: int, name: str = "", line: int | None = None, column: int | None = None
    ) -> None:
        shown = text if len(text) <= 40 else text[:37] + "..."
        super().__init__(
            f"the input ends inside an unfinished construct at character {offset}: {shown!r}",
            name,
            line,
            column,
            offset,
        )
        self.args = (text, offset, name, line, column)
        self.text = text


class LimitError(MarkupError):
    """Reading the document would pass a limit set to keep hostile input from
    exhausting memory or time: entities that expand past
    `max_entity_expansion` characters and `max_amplification` times the
    input. The message names the entity, the sizes and the options that
    raise the limit; the position is that of the reference whose expansion
    passed the limit."""


def named(exc: MarkupError, name: str, where: tuple[int, int | None, int | None] | None = None) -> MarkupError:
    """exc naming the document, and where the construct that caused it
    stands (`where`: offset, line, column), when it was raised where neither
    is known (the native collector raises MarkupError(message) alone)."""
    if not exc.name and len(exc.args) == 2:
        exc.name = name
        exc.args = (exc.message, name)
    if where is not None and type(exc) in (MarkupError, LimitError) and exc.offset is None:
        exc.offset, exc.line, exc.column = where
    return exc


# Shown, and pickled, under the package's own name.
for _error in (MarkupError, DecodingError, UnfinishedError, LimitError):
    _error.__module__ = "corvane_markup"
