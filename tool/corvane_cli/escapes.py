"""The one rule for what the tool prints of a document or a file name: no
control character reaches the terminal or a JSON reader raw.

C0 and C1 controls and DEL would make a terminal act (move, ring, retitle
its window); in plain output they are written as character references,
"&#27;", as markup would write them. JSON's own escapes cover C0 alone, so
in JSON, DEL, C1 and lone surrogates (which no encoding of the output can
hold) are written as its "\\u" escapes too."""

from __future__ import annotations

import re

try:
    # The encoder's own C function, without the rest of the json package.
    from _json import encode_basestring
except ImportError:  # pragma: no cover - an interpreter without the accelerator
    from json.encoder import encode_basestring

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

CONTROLS = re.compile("[\x00-\x1f\x7f-\x9f]")
# What JSON's string form leaves raw of the controls, and the surrogates.
JSON_UNSAFE = re.compile("[\x7f-\x9f\ud800-\udfff]")


def _reference(match: re.Match[str]) -> str:
    return f"&#{ord(match.group())};"


def _json_escape(match: re.Match[str]) -> str:
    return f"\\u{ord(match.group()):04x}"


def visible(text: str) -> str:
    """A name or label for plain output, controls as character references."""
    if text.isprintable():
        return text
    return CONTROLS.sub(_reference, text)


def quoted(text: str) -> str:
    """A text as one line: JSON's string form, every control escaped."""
    out: str = encode_basestring(text)
    if out.isascii() and "\x7f" not in out:
        return out
    return JSON_UNSAFE.sub(_json_escape, out)


def json_text(value: Any) -> str:
    """A value as JSON on one line, its strings escaped as quoted() does."""
    # Loaded here: the events of a document are written without it.
    import json

    out = json.dumps(value, ensure_ascii=False)
    if out.isascii() and "\x7f" not in out:
        return out
    return JSON_UNSAFE.sub(_json_escape, out)
