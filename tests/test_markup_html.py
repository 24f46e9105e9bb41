"""The HTML reading of SGML-mode input: raw text, HTML's references, bare
attributes, declarations as written and the fallback encoding, each the
same however the input is cut; and the events against html.parser's."""

import random
from html.parser import HTMLParser

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvane_markup as cm
from installed_documents import installed_pages  # noqa: E402
from test_markup_events import push as pushed  # noqa: E402


def E(kind, name="", value=None):
    return (kind, name, value)


def push(text, pieces=(), mode="html", **options):
    return pushed(text, mode, pieces, **options)


def random_cuts(rng, text, most):
    """Up to `most` places, at random, where to cut text."""
    return sorted(rng.sample(range(1, len(text)), min(len(text) - 1, rng.randint(1, most))))


def start(name, *attributes):
    return E("start", name, list(attributes))


def end(name):
    return E("end", name)


def text(value):
    return E("text", value=value)


CASES = [
    # Raw text: nothing is markup up to the end tag, found as HTML finds it.
    (
        "<script>if (a<b && c>d) { x = '</div>'; }</script><p>",
        [start("script"), text("if (a<b && c>d) { x = '</div>'; }"), end("script"), start("p")],
    ),
    (
        "<STYLE media=x>p > a::after{content:'&amp;'}</Style >.",
        [start("style", ("media", "x")), text("p > a::after{content:'&amp;'}"), end("style"), text(".")],
    ),
    ("<xmp><b>&lt;</b></xmp\t>", [start("xmp"), text("<b>&lt;</b>"), end("xmp")]),
    ("<iframe><p></iframe/>", [start("iframe"), text("<p>"), end("iframe")]),
    ("<noscript><p>x</noscript>", [start("noscript"), text("<p>x"), end("noscript")]),
    ("<script></scripts></script>", [start("script"), text("</scripts>"), end("script")]),
    ("<script src='a>b'>1<2</script>", [start("script", ("src", "a"), ("b'", "")), text("1<2"), end("script")]),
    ("<script>never <b>ended", [start("script"), text("never <b>ended")]),
    ("<script>x</script", [start("script"), text("x</script")]),
    # Not an opening: a longer name, or inside a comment or a quoted value.
    ("<scripts>a<b>c", [start("scripts"), text("a"), start("b"), text("c")]),
    ("<!-- <script> --><b>", [E("comment", value=" <script> "), start("b")]),
    ("<a title='<style>'><b>", [start("a", ("title", "<style"), ("'", "")), start("b")]),
    # A reference that a "<" ends does not hide the opening after it.
    ("x&amp<script><b></script>", [text("x&"), start("script"), text("<b>"), end("script")]),
    # Escapable raw text: references resolved, no markup.
    (
        "<textarea><b>&amp;&copy 1 &hellip</b></TEXTAREA>",
        [start("textarea"), text("<b>&© 1 &hellip</b>"), end("textarea")],
    ),
    ("<title>a &lt; b <i>c</i></title>", [start("title"), text("a < b <i>c</i>"), end("title")]),
    ("<title>&am<p>p;</title>", [start("title"), text("&am<p>p;"), end("title")]),
    ("<title>a&</title>", [start("title"), text("a&"), end("title")]),
    # Named references in text: with ";" by the whole table; without it, the
    # longest of the names HTML lets go without ";"; else as written.
    ("caf&eacute; caf&eacute", [text("café café")]),
    ("&copy2024 &notit; &hellip &hellip;", [text("©2024 ¬it; &hellip …")]),
    ("AT&T &nope; &a&#65; &&x", [text("AT&T &nope; &aA &&x")]),
    # In attribute values, not before "=" or a letter or digit.
    (
        "<a href='?a=1&copy=2&b&copyx&copy;&copy'>",
        [start("a", ("href", "?a=1&copy=2&b&copyx©©"))],
    ),
    ("<a v=&eacute w=&hellip x=&notit>", [start("a", ("v", "é"), ("w", "&hellip"), ("x", "&notit"))]),
    ("<a v='&x&#x80;'>", [start("a", ("v", "&x\u20ac"))]),
    # "&#X" is hexadecimal too, in values as in text, by the same rules.
    (
        "<a v='&#X41;&#X80;&#Xd800;&#X110000;&#X;' w=&#X1F600>&#X41;",
        [start("a", ("v", "A\u20ac\ufffd\ufffd\ufffd"), ("w", "\U0001f600")), text("A")],
    ),
    # A bare attribute is empty.
    ("<input checked Disabled=disabled>", [start("input", ("checked", ""), ("disabled", "disabled"))]),
    ("<a b>", [start("a", ("b", ""))]),
    # Declarations as written, to their first ">".
    ("<!DOCTYPE html><p>", [E("declaration", value="DOCTYPE html"), start("p")]),
    ("<!doctype HTML PUBLIC 'a>b'>", [E("declaration", value="doctype HTML PUBLIC 'a"), text("b'>")]),
    # "<" and what cannot begin a tag name is text; "</" and the same a
    # comment, or nothing at all.
    ("a<5 b<$x c<é d < e", [text("a<5 b<$x c<é d < e")]),
    ("a</5 x>b</>c", [text("a"), E("comment", value="5 x"), text("bc")]),
    # The end cuts a reference off as it would at a space, and leaves a "<"
    # or "</" as text.
    ("x &hellip", [text("x &hellip")]),
    ("x &copy", [text("x ©")]),
    ("a<5", [text("a<5")]),
    ("a <", [text("a <")]),
    ("a </", [text("a </")]),
]


@pytest.mark.parametrize("document, expected", CASES, ids=[c[0][:30] for c in CASES])
def test_html_reading(document, expected):
    assert push(document) == (expected, None)
    for cut in range(1, len(document)):
        assert push(document, [cut]) == (expected, None), cut
    rng = random.Random(document)
    for _ in range(20):
        cuts = random_cuts(rng, document, 6)
        assert push(document, cuts) == (expected, None), cuts


def test_the_plain_sgml_reading_keeps_none_of_the_rules():
    events, _ = push("<!DOCTYPE html><input checked><script>a<b>c</script>&eacute;", mode="sgml")
    assert events == [
        E("declaration", value="doctype html"),
        start("input", ("checked", "checked")),
        start("script"),
        text("a"),
        start("b"),
        text("c"),
        end("script"),
        E("entity", "eacute"),
    ]


def test_entities_given_replace_the_table():
    events, _ = push("&eacute; &copy &mine; <a v='&mine'>", entities={"mine": "M"})
    assert events == [text("&eacute; &copy M "), start("a", ("v", "&mine"))]


@pytest.mark.parametrize(
    "text_limit, pieces",
    [(3, []), (3, [7, 20]), (64, [1, 2, 3])],
)
def test_raw_text_is_cut_only_at_the_text_limit(text_limit, pieces):
    document = "<script>" + "0123456789" * 3 + "</script>"
    events, _ = push(document, pieces, text_limit=text_limit)
    runs = [e.value for e in events if e.kind == "text"]
    assert "".join(runs) == "0123456789" * 3
    assert all(len(run) == text_limit for run in runs[:-1])


def test_counts_and_trees_read_the_same():
    document = "<html><title>a<b></title><script>x<br>y</script><p>&copy<br>z</html>"
    events, _ = push(document)
    parser = cm.EventParser("html", counting=True)
    parser.feed(document)
    parser.close()
    assert parser.counts() == (
        {"start": 5, "end": 3, "text": 4},
        {"html": 1, "title": 1, "script": 1, "p": 1, "br": 1},
    )
    assert len(events) == 12
    root = cm.fromstring(document, mode="html")
    assert [(e.tag, e.text) for e in root.iter()] == [
        ("html", None),
        ("title", "a<b>"),
        ("script", "x<br>y"),
        ("p", "©"),
        ("br", None),
    ]


# Pieces of markup that the cutter must see whole, each of which a cut may
# split: openings, end tags, references, comments and quotes.
FRAGMENTS = [
    "<script>",
    "</script>",
    "<SCRIPT type='a>b'>",
    "</script ",
    "<scr",
    "</scr",
    "<title>",
    "</title>",
    "<textarea>",
    "</textarea/>",
    "<style>",
    "</Style>",
    "<p class=x>",
    "</p>",
    "<!--",
    "-->",
    "<!DOCTYPE html>",
    "<!doctype",
    "'",
    '"',
    ">",
    "<",
    "</",
    "<5",
    "</>",
    "</9 x>",
    "&amp",
    "&copy",
    "&copy;",
    "&hellip",
    ";",
    "&",
    "&#65",
    "<b/",
    "/",
    "text",
    " ",
]


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(FRAGMENTS), min_size=2, max_size=30), st.integers(0, 2**32))
def test_the_same_events_however_the_page_is_cut(parts, seed):
    document = "".join(parts)

    def pushed_in(cuts=()):
        events, error = push(document, cuts)
        return events, error and error.args

    expected = pushed_in()
    rng = random.Random(seed)
    for _ in range(3):
        cuts = random_cuts(rng, document, 12)
        assert pushed_in(cuts) == expected, cuts


# -- the encoding of a page -------------------------------------------------------


@pytest.mark.parametrize(
    "data, options, decoded, encoding, found_by",
    [
        # Named nowhere and not UTF-8: windows-1252, all of it.
        (b"<p>caf\xe9 \x80\x81", {}, "<p>café €\x81", "cp1252", "fallback"),
        # UTF-8 beyond ASCII first: the bad bytes become U+FFFD.
        ("<p>é ".encode() + b"\xe9!", {}, "<p>é \ufffd!", "utf-8", "default"),
        # Bytes that do not fit the encoding the page names become U+FFFD.
        (b"<meta charset=utf-8><p>\xe9", {}, "<meta charset=utf-8><p>\ufffd", "utf-8", "meta"),
        (b"<meta charset=windows-1252><p>\x81\x80", {}, "<meta charset=windows-1252><p>\x81€", "cp1252", "meta"),
        (b"\xef\xbb\xbf<p>\xff", {}, "<p>\ufffd", "utf-8-sig", "byte-order mark"),
    ],
)
def test_a_page_is_decoded_as_browsers_decode_it(data, options, decoded, encoding, found_by):
    for chunk_size in (1, 3, 1 << 16):
        doc = cm.open_document(data, mode="html", chunk_size=chunk_size, **options)
        assert "".join(doc.text()) == decoded
        assert (doc.encoding, doc.found_by) == (encoding, found_by)


@pytest.mark.parametrize("options", [{"mode": "html", "encoding": "utf-8"}, {"mode": "sgml"}, {"mode": "xml"}])
def test_an_encoding_given_and_the_other_modes_still_fail(options):
    with pytest.raises(cm.DecodingError, match="offset 6"):
        list(cm.events(b"<p>caf\xe9", **options))


def test_the_fallback_comes_whole_however_the_bytes_come():
    data = b"<p>" + b"a" * 5000 + b"\xe9</p>"
    parser = cm.EventParser("html")
    for i in range(0, len(data), 7):
        parser.feed(data[i : i + 7])
    parser.close()
    assert [e.value for e in parser.read_events() if e.kind == "text"] == ["a" * 5000 + "é"]


# -- against html.parser ----------------------------------------------------------


class _Peer(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []

    def handle_starttag(self, tag, attrs):
        self.out.append(start(tag, *((k, "" if v is None else v) for k, v in attrs)))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        self.out.append(end(tag))

    def handle_endtag(self, tag):
        self.out.append(end(tag))

    def handle_data(self, data):
        self.out.append(text(data))


def tags_and_text(events):
    """Start tags, end tags and text, adjacent runs of text joined."""
    out = []
    for kind, name, value in events:
        if kind not in ("start", "end", "text"):
            continue
        if kind == "text" and out and out[-1][0] == "text":
            out[-1] = text(out[-1][2] + value)
        else:
            out.append(E(kind, name, value))
    return out


def html_parser_events(document):
    peer = _Peer()
    peer.feed(document)
    peer.close()
    return tags_and_text(peer.out)


def ours(source, pieces=()):
    if isinstance(source, str):
        return tags_and_text(push(source, pieces)[0])
    return tags_and_text(cm.events(source, mode="html"))


@pytest.mark.parametrize("path", installed_pages(), ids=lambda p: f"{p.parent.name}/{p.name}")
def test_installed_pages_read_as_html_parser_reads_them(path):
    with cm.open_document(path, mode="html") as doc:
        decoded = "".join(doc.text())
    assert ours(path) == html_parser_events(decoded)


# Content on which html.parser's rules agree with HTML's: script and style
# end at "</name>", and no "<" in a textarea or title can open a tag.
SCRIPTS = ["if (a<b && c>d) x();", "s = '</div>' + \"</p>\";", "a &amp; b &lt;", "x<!--y-->", "</scripty>"]
TEXTAREA = ["a < b", "x<3", "&amp; &lt;b&gt;", "&copy 2024", "caf&eacute;", "&hellip;"]
PARTS = [
    *(f"<script>{s}</script>" for s in SCRIPTS),
    *(f"<STYLE>{s}</style>" for s in SCRIPTS),
    *(f"<textarea>{s}</textarea>" for s in TEXTAREA),
    *(f"<title>{s}</title>" for s in TEXTAREA),
    "<p class=x>",
    "</p>",
    "<br>",
    "<input type=checkbox checked>",
    "<a href='?a=1&b=2'>",
    "</a>",
    "text & more ",
    "&eacute;&nbsp;",
    "<!-- <script> -->",
    "\n",
]


@settings(max_examples=60, deadline=None)
@given(st.lists(st.sampled_from(PARTS), min_size=1, max_size=20), st.integers(0, 2**32))
def test_generated_pages_read_as_html_parser_reads_them(parts, seed):
    document = "<!DOCTYPE html><html><body>" + "".join(parts)
    expected = html_parser_events(document)
    assert ours(document) == expected
    cuts = random_cuts(random.Random(seed), document, 10)
    assert ours(document, cuts) == expected
