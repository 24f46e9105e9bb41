"""Events as lines: plain, coloured for a terminal, or JSON."""

from __future__ import annotations

import os
from collections.abc import Callable

from .errors import native
from .escapes import json_bytes, quoted, string_form, visible

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Protocol, TextIO

    class Sink(Protocol):
        """Standard output, or a worker's spool of it."""

        def write(self, text: str) -> None: ...
        def write_bytes(self, data: bytes) -> None: ...
        def codec(self) -> tuple[str, str]: ...


# Style codes as switchcolor reads them: foreground in bits 3-5, background
# in bits 0-2, bold 0x40. Everything is drawn on the default background.
DEFAULT_STYLE = 56
BLACK, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(8)
BOLD = 0x40


def foreground(colour: int, extra: int = 0) -> int:
    return (colour << 3) | extra


STYLES = {
    "kind": foreground(YELLOW),
    "tag": foreground(BLUE, BOLD),
    "attribute": foreground(CYAN),
    "value": foreground(GREEN),
    "text": DEFAULT_STYLE,
    "entity": foreground(MAGENTA),
    "comment": foreground(CYAN),
    "cdata": foreground(GREEN),
    "pi": foreground(MAGENTA, BOLD),
    "declaration": foreground(RED),
}

KIND_WIDTH = 8

Segments = list[tuple[str, str]]


def segments(event: Any) -> Segments:
    """The pieces of an event's line, each with the name of its style."""
    kind, name, value = event
    out: Segments = [("kind", (kind + " ").ljust(KIND_WIDTH))]
    if kind == "start":
        out.append(("tag", "<" + visible(name)))
        for attribute, text in value:
            out += [("text", " "), ("attribute", visible(attribute)), ("text", "="), ("value", quoted(text))]
        out.append(("tag", ">"))
    elif kind == "end":
        out.append(("tag", f"</{visible(name)}>"))
    elif kind == "entity":
        out.append(("entity", visible(name)))
    elif kind == "pi":
        out += [("pi", visible(name)), ("text", " "), ("pi", quoted(value))]
    else:
        out.append((kind, quoted(value)))
    return out


def json_line(event: Any) -> str:
    """An event as a JSON object on one line, as json.dumps writes it; what
    JSON's string form leaves raw is escaped for a whole batch at once."""
    kind: str
    name: str
    kind, name, value = event
    if kind == "text":
        return '{"event": "text", "text": ' + string_form(value) + "}"
    if kind == "start":
        pairs = ", ".join("[" + string_form(a) + ", " + string_form(v) + "]" for a, v in value)
        return '{"event": "start", "name": ' + string_form(name) + ', "attributes": [' + pairs + "]}"
    if kind in ("end", "entity"):
        return '{"event": "' + kind + '", "name": ' + string_form(name) + "}"
    if kind == "pi":
        return '{"event": "pi", "target": ' + string_form(name) + ', "data": ' + string_form(value) + "}"
    return '{"event": "' + kind + '", "text": ' + string_form(value) + "}"


def wants_colour(option: str, stream: TextIO) -> bool:
    """--color, then NO_COLOR, then FORCE_COLOR, then whether it is a terminal."""
    if option != "auto":
        return option == "always"
    if os.environ.get("NO_COLOR"):
        return False
    if os.environ.get("FORCE_COLOR", "") not in ("", "0"):
        return True
    return stream.isatty() and os.environ.get("TERM") != "dumb"


class Painter:
    """Joins styled segments into a line, through switchcolor when colouring.

    Each line starts and ends in the terminal's default style, so a line cut
    off by a pager or by `head` leaves nothing switched on.
    """

    def __init__(self, colour: bool) -> None:
        self.switch = native("_lumet").switchcolor if colour else None

    def line(self, parts: Segments) -> str:
        if self.switch is None:
            return "".join(text for _, text in parts)
        out = []
        current = DEFAULT_STYLE
        for style, text in parts:
            code = STYLES[style]
            out.append(self.switch(current, code))
            out.append(text)
            current = code
        out.append(self.switch(current, DEFAULT_STYLE))
        return "".join(out)


class EventWriter:
    """A sink that writes a batch of events, one line each."""

    def __init__(self, stream: Sink, as_json: bool, painter: Painter) -> None:
        self.stream = stream
        self.json_codec = stream.codec() if as_json else None
        self.line: Callable[[Any], str] = json_line if as_json else lambda event: painter.line(segments(event))

    def __call__(self, events: list[Any]) -> None:
        if not events:
            return
        batch = "\n".join(map(self.line, events)) + "\n"
        if self.json_codec is None:
            self.stream.write(batch)
        else:
            self.stream.write_bytes(json_bytes(batch, *self.json_codec))
