"""The one rule for what the tool prints of a document or a file name: no
control character reaches the terminal or a JSON reader raw.

C0 and C1 controls and DEL would make a terminal act (move, ring, retitle
its window); in plain output they are written as character references,
"&#27;", as markup would write them. JSON's own escapes cover C0 alone, so
in JSON, DEL, C1 and lone surrogates (which no encoding of the output can
hold) are written as its "\\u" escapes too."""

from __future__ import annotations

import codecs
import re

try:
    # The encoder's own C function, without the rest of the json package.
    from _json import encode_basestring as string_form
except ImportError:  # pragma: no cover - an interpreter without the accelerator
    from json.encoder import encode_basestring as string_form

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

__all__ = ["json_bytes", "json_safe", "json_text", "quoted", "string_form", "visible"]

CONTROLS = re.compile("[\x00-\x1f\x7f-\x9f]")
# What JSON's string form leaves raw of the controls, and the surrogates.
JSON_UNSAFE = re.compile("[\x7f-\x9f\ud800-\udfff]")
# C1 as UTF-8 writes it; its leading byte lets the search skip ahead.
UTF8_C1 = re.compile(b"\xc2[\x80-\x9f]")


def _reference(match: re.Match[str]) -> str:
    return f"&#{ord(match.group())};"


def _json_escape(match: re.Match[str]) -> str:
    return f"\\u{ord(match.group()):04x}"


def visible(text: str) -> str:
    """A name or label for plain output, controls as character references."""
    if text.isprintable():
        return text
    return CONTROLS.sub(_reference, text)


def json_safe(text: str) -> str:
    """JSON text with DEL, C1 and lone surrogates escaped in its strings,
    the only place they can be; the rest as it is."""
    if text.isascii() and "\x7f" not in text:
        return text
    return JSON_UNSAFE.sub(_json_escape, text)


def json_bytes(text: str, encoding: str, errors: str) -> bytes:
    """JSON text encoded for the output, escaped as json_safe() escapes it.
    In UTF-8 (what JSON output is written in) the controls are looked for
    in the bytes, which the output needs anyway: many times faster than in
    a wide str. Lone surrogates are then the encoder's, as the same escapes."""
    if codecs.lookup(encoding).name != "utf-8":
        return json_safe(text).encode(encoding, errors)
    data = text.encode("utf-8", "backslashreplace")
    if b"\x7f" not in data and (b"\xc2" not in data or UTF8_C1.search(data) is None):
        return data
    return JSON_UNSAFE.sub(_json_escape, text).encode("utf-8")


def quoted(text: str) -> str:
    """A text as one line: JSON's string form, every control escaped."""
    return json_safe(string_form(text))


def json_text(value: Any) -> str:
    """A value as JSON on one line, its strings escaped as quoted() does."""
    # Loaded here: the events of a document are written without it.
    import json

    return json_safe(json.dumps(value, ensure_ascii=False))
