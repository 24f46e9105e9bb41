"""corvane_markup's push parsers over the native collector, fed the same
text whole and in pieces.

Input: four bytes of choices, then the text.

- byte 0: bits 0-1 the mode (xml, sgml, html, xml); bit 2 positions (not
  when counting); bit 3 namespaces; bit 4 a tree (TreeParser with every event) rather
  than events; bit 5 counting (events only); bit 6 a short text limit;
  bit 7 a small limit on entity expansion.
- byte 1: how many times the text is repeated, up to 3000 characters in
  all: a piece of 1024 characters or more is where the parser
  hands the collector a repeated name's str again, and a long document
  overflows the parser's and the collector's tables of names.
- byte 2: seeds the cutting of the text into pieces.
- byte 3: how it is cut: at a few random places, or every n characters.

Whole, the text is read in one piece, with the names shared; in small
pieces, without. The events (with their lines and columns), the counts, the
tree and the error that ends the reading (its type, message, line and
column) must be the same. A text without lone surrogates is also read from
its UTF-8 bytes by events(), the native read loop, whose events must be the
same again."""

import random
import xml.etree.ElementTree as ET

from harness import need, run, text

cm = need("corvane_markup")
need("_sheaf")
from corvane_markup.documents import COMPRESSIONS  # noqa: E402

MODES = ("xml", "sgml", "html", "xml")
TREE_EVENTS = ("start", "end", "comment", "pi")
LONGEST = 3000


def pieces_of(s, seed, style):
    rng = random.Random(seed)
    if style & 1 and len(s) > 1:
        # At most a few hundred pieces: each goes through the push parser's
        # Python code.
        step = max(1 + (style >> 1) % 97, len(s) // 256)
        return [s[i : i + step] for i in range(0, len(s), step)]
    cuts = sorted(rng.sample(range(1, len(s)), min(len(s) - 1, rng.randint(0, 12)))) if len(s) > 1 else []
    return [s[a:b] for a, b in zip([0, *cuts], [*cuts, len(s)])]


def described(value):
    """What an event's value stands for, comparable across two readings:
    an element by its tag and attributes, anything else as it is."""
    if isinstance(value, ET.Element):
        return ("element", value.tag, sorted(value.attrib.items()), getattr(value, "sourceline", None))
    if isinstance(value, tuple):
        return tuple(described(v) for v in value)
    return value


def tree_of(element):
    if element is None:
        return None
    return (
        element.tag if isinstance(element.tag, str) else repr(element.tag),
        sorted(element.attrib.items()),
        element.text,
        element.tail,
        getattr(element, "sourceline", None),
        [tree_of(child) for child in element],
    )


def error_of(exc):
    if exc is None:
        return None
    return (type(exc), str(exc), getattr(exc, "line", None), getattr(exc, "column", None))


def event_of(e):
    return (tuple(e), getattr(e, "line", None), getattr(e, "column", None))


def options_of(head):
    mode = MODES[head & 3]
    # Counting gives no positions.
    positions = bool(head & 4) and not (head & 48) == 32
    options = {"namespaces": bool(head & 8), "positions": positions}
    if head & 128:
        options.update(max_entity_expansion=64, max_amplification=2)
    return mode, options


def text_limit(head):
    return 7 if head & 64 else cm.TEXT_LIMIT


def push(head, pieces):
    """Events (or tree events and the root), counts and error of the pieces."""
    mode, options = options_of(head)
    if head & 16:
        parser = cm.TreeParser(mode, events=TREE_EVENTS, comments=True, pis=True, **options)
    else:
        counting = bool(head & 32)
        parser = cm.EventParser(mode, text_limit=text_limit(head), counting=counting, **options)
    root = error = None
    try:
        for piece in pieces:
            parser.feed(piece)
        root = parser.close()
    except cm.MarkupError as exc:
        error = exc
    if head & 16:
        return [(kind, described(value)) for kind, value in parser.read_events()], tree_of(root), error_of(error)
    events = [event_of(e) for e in parser.read_events()]
    counts = parser.counts() if head & 32 else None
    return events, counts, error_of(error)


def pull(head, data):
    """The events that the native read loop gives for the bytes, and the
    type of the error that ends them."""
    mode, options = options_of(head)
    found, error = [], None
    try:
        for e in cm.events(data, mode=mode, encoding="utf-8", text_limit=text_limit(head), **options):
            found.append(event_of(e))
    except cm.MarkupError as exc:
        error = exc
    return found, type(error)


def test_one_input(data: bytes) -> None:
    if len(data) < 4:
        return
    head, s = data[:4], text(data[4:])
    if not s:
        return
    s *= max(1, min(1 + head[1] % 64, LONGEST // len(s)))
    whole = push(head[0], [s])
    chunked = push(head[0], pieces_of(s, head[2], head[3]))
    assert whole == chunked, (head, whole, chunked)
    if head[0] & 48 or any(0xD800 <= ord(c) <= 0xDFFF for c in s):
        return
    # A byte-order mark the decoder takes off, a declaration naming another
    # encoding, or a compressor's magic number begins the bytes otherwise
    # than the str.
    data = s.encode("utf-8")
    if s.startswith(("\ufeff", "<?xml")) or any(data.startswith(magic) for magic, *_ in COMPRESSIONS):
        return
    events, error = pull(head[0], data)
    assert events == whole[0] and error is (type(None) if whole[2] is None else whole[2][0]), (
        head,
        events,
        error,
        whole,
    )


if __name__ == "__main__":
    run(test_one_input)
