"""The push parsers hand out a small message's events as soon as it is fed,
once the mode and the encoding are known, and wait only while they are not;
what they give never depends on where the input is cut."""

import codecs
import random

import pytest

import corvane_markup as cm
from corvane_markup.documents import choose_mode, settled_mode

MESSAGE = "<msg>hi</msg>"


def event_kinds(parser):
    return [(event.kind, event.name) for event in parser.read_events()]


def tree_ends(parser):
    return [(kind, element.tag) for kind, element in parser.read_events()]


SETTLED = [
    # mode, encoding, bytes: both known from the start or from the bytes
    ("xml", "utf-8", MESSAGE.encode()),
    ("xml", None, MESSAGE.encode()),
    ("html", "utf-8", MESSAGE.encode()),
    (None, "utf-8", MESSAGE.encode()),
    (None, None, b'<?xml version="1.0" encoding="utf-8"?>' + MESSAGE.encode()),
    (None, None, b"<?xml version='1.0'?>" + MESSAGE.encode()),
    (None, None, codecs.BOM_UTF8 + MESSAGE.encode()),
    (None, None, codecs.BOM_UTF16_LE + MESSAGE.encode("utf-16-le")),
    ("xml", None, codecs.BOM_UTF32_BE + MESSAGE.encode("utf-32-be")),
    (None, "latin-1", b"<msg>h\xe9</msg>"),
]


@pytest.mark.parametrize(("mode", "encoding", "data"), SETTLED)
def test_a_small_message_gives_its_events_at_once(mode, encoding, data):
    events = cm.EventParser(mode, encoding=encoding)
    events.feed(data)
    assert event_kinds(events)[-1] == ("end", "msg")
    trees = cm.TreeParser(mode, events=("start", "end"), encoding=encoding)
    trees.feed(data)
    assert tree_ends(trees) == [("start", "msg"), ("end", "msg")]
    assert trees.close().tag == "msg"


UNSETTLED = [
    # an HTML page names no encoding: a <meta> further on may
    ("html", None, b"<p>hi</p>"),
    (None, None, b"<!DOCTYPE html><p>hi</p>"),
    # the declaration is still open
    (None, None, b"<?xml version='1.0' encoding='utf"),
    # white space alone does not tell the mode, nor does a lone "<"
    (None, "utf-8", b"  \n<"),
    # a byte-order mark that may be UTF-16's or UTF-32's
    (None, None, b"\xff\xfe"),
    # UTF-16 without a mark: its declaration may still name the encoding
    (None, None, "<?xml version='1.0'".encode("utf-16-le")),
]


@pytest.mark.parametrize(("mode", "encoding", "data"), UNSETTLED)
def test_what_is_truly_unknown_is_waited_for(mode, encoding, data):
    parser = cm.EventParser(mode, encoding=encoding)
    parser.feed(data)
    assert event_kinds(parser) == []
    assert parser.mode == mode


DOCUMENTS = [
    ("xml", "utf-8", "<a x='é'>dé<b>€𝄞</b><!--ç--></a>".encode()),
    (None, None, "<?xml version='1.0' encoding='utf-16'?><a>€𝄞</a>".encode("utf-16")),
    (None, None, codecs.BOM_UTF8 + "<r>ü<s/>𝄞</r>".encode()),
    ("html", "utf-8", "<p>ça<br>€</p>".encode()),
    (None, None, "<!DOCTYPE html><meta charset=latin-1><p>é</p>".encode("latin-1")),
]


@pytest.mark.parametrize(("mode", "encoding", "data"), DOCUMENTS)
def test_characters_cut_between_feeds_decode_whole(mode, encoding, data):
    whole = cm.EventParser(mode, encoding=encoding)
    whole.feed(data)
    whole.close()
    expected = list(whole.read_events())
    rng = random.Random(len(data))
    for cuts in [range(1, len(data)), sorted(rng.sample(range(1, len(data)), 5))]:
        parser = cm.EventParser(mode, encoding=encoding)
        got = []
        for a, b in zip([0, *cuts], [*cuts, len(data)]):
            parser.feed(data[a:b])
            got += parser.read_events()
        parser.close()
        assert got + list(parser.read_events()) == expected


def test_text_fed_without_a_mode_gives_its_events_once_its_start_tells():
    parser = cm.EventParser()
    parser.feed("<")
    assert event_kinds(parser) == [] and parser.mode is None
    parser.feed("msg>hi</msg>")
    assert event_kinds(parser) == [("start", "msg"), ("text", ""), ("end", "msg")]
    assert parser.mode == "xml"


@pytest.mark.parametrize(
    ("start", "mode"),
    [
        ("", None),
        ("\ufeff \n", None),
        ("<", None),
        ("<!DOC", None),
        ("<!doctype htm", None),
        ("<!DOCTYPE html>", "html"),
        ("<!DOCTYPE svg", "xml"),
        ("<htm", None),
        ("<HTML", "html"),
        ("<hx", "xml"),
        ("<?x", None),
        ("<?xml", "xml"),
        ("  <msg", "xml"),
        ("text", "xml"),
    ],
)
def test_the_mode_is_settled_by_the_texts_start(start, mode):
    assert settled_mode(start) == mode


def test_a_settled_mode_is_the_one_the_whole_text_gets():
    texts = ["<!DOCTYPE html><p>", "<html lang=en>", "<?xml version='1.0'?><html>", "<htmlx/>", "<!-- x --><a/>"]
    for text in texts:
        for path in ("", "page.html", "doc.sgml", "feed.xml"):
            for end in range(len(text) + 1):
                settled = settled_mode(text[:end], path)
                assert settled in (None, choose_mode(text, path)), (text[:end], path)
