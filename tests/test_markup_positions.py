"""Positions: every event's line and column against expat's own count on
the same text, whole and in random pieces; on generated HTML pages against
where the generator put each construct; elements' sourceline; and where
each error says its cause stands."""

import pickle
import xml.etree.ElementTree as ET
import xml.parsers.expat

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvane_markup as cm
from installed_documents import installed_documents  # noqa: E402

MARKED = ("start", "end", "comment", "pi")


def expat_places(data):
    """(kind, name, line, column) of each start tag, end tag, comment and
    processing instruction, as expat counts them."""
    found = []
    parser = xml.parsers.expat.ParserCreate()

    def at(kind, name):
        found.append((kind, name, parser.CurrentLineNumber, parser.CurrentColumnNumber))

    parser.StartElementHandler = lambda name, attributes: at("start", name)
    parser.EndElementHandler = lambda name: at("end", name)
    parser.CommentHandler = lambda text: at("comment", "")
    parser.ProcessingInstructionHandler = lambda target, data: at("pi", target)
    parser.Parse(data, True)
    return found


def same_places(ours, expected):
    """Ours equal expat's, but for the end of an element written empty,
    which expat puts after the tag and which stands where the tag begins."""
    assert [place[:2] for place in ours] == [place[:2] for place in expected]
    for i, (place, theirs) in enumerate(zip(ours, expected)):
        empty = place[0] == "end" and i and ours[i - 1] == ("start", *place[1:])
        assert place == theirs or empty, (i, place, theirs)


def our_places(events):
    # The XML declaration is no processing instruction to expat.
    return [
        (e.kind, e.name, e.line, e.column) for e in events if e.kind in MARKED and (e.kind, e.name) != ("pi", "xml")
    ]


def text_places(text, events):
    """Each text event against the text: its value, or the reference that
    begins it, starts where it says."""
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    for event in events:
        if event.kind != "text":
            continue
        rest = lines[event.line - 1][event.column :] + "\n"
        assert rest[0] in (event.value[0], "&", "<"), (event, rest[:20])


def expat_or_skip(data):
    try:
        return expat_places(data)
    except xml.parsers.expat.ExpatError as why:
        pytest.skip(f"expat refuses it: {why}")


@pytest.mark.parametrize("path", installed_documents(), ids=lambda p: f"{p.parent.name}/{p.name}")
def test_the_events_of_an_installed_document_stand_where_expat_says(path):
    data = path.read_bytes()
    expected = expat_or_skip(data)
    same_places(our_places(cm.events(path, mode="xml", positions=True)), expected)
    # Pushed in pieces, the same places.
    parser = cm.EventParser("xml", positions=True)
    found = []
    for i in range(0, len(data), 1021):
        parser.feed(data[i : i + 1021])
        found += parser.read_events()
    parser.close()
    found += parser.read_events()
    same_places(our_places(found), expected)


LINE_ENDS = st.sampled_from(["\n", "\r\n", "\r", " "])
WORDS = st.text(alphabet="ab é€𐍈", min_size=1, max_size=6)


@st.composite
def documents(draw, depth=0):
    """A well-formed element with line ends anywhere markup allows them."""
    name = draw(st.sampled_from(["a", "bé", "c-1"]))
    space = draw(st.lists(LINE_ENDS, max_size=2).map("".join))
    attributes = draw(st.lists(st.sampled_from(["x", "y"]), unique=True, max_size=2))
    written = "".join(
        f"{draw(LINE_ENDS)}{key}={draw(LINE_ENDS).strip() or ''}'{draw(WORDS)}'" for key in attributes
    )
    parts = []
    for _ in range(draw(st.integers(0, 4 if depth < 3 else 0))):
        parts.append(
            draw(
                st.one_of(
                    WORDS,
                    LINE_ENDS,
                    st.just("&amp;\n"),
                    st.builds(lambda t: f"<!--{t}-->", WORDS),
                    st.builds(lambda t: f"<?p {t}?>", WORDS),
                    st.builds(lambda t: f"<![CDATA[{t}\n]]>", WORDS),
                    documents(depth + 1),
                )
            )
        )
    if not parts and draw(st.booleans()):
        return f"<{name}{written}{space}/>"
    return f"<{name}{written}{space}>{''.join(parts)}</{name}{space}>"


@settings(max_examples=150, deadline=None)
@given(st.tuples(st.lists(st.one_of(LINE_ENDS, st.just("<!--x\n-->")), max_size=3), documents()), st.randoms())
def test_generated_documents_stand_where_expat_says_whatever_the_chunking(document, rng):
    prolog, root = document
    text = "".join(prolog) + root + "\n"
    data = text.encode("utf-8")
    expected = expat_places(data)
    # Fed str, the pieces have the widths of their characters.
    found = pushed_in_pieces(cm.EventParser("xml", positions=True), text if rng.random() < 0.5 else data, rng)
    same_places(our_places(found), expected)
    text_places(text, found)


def pushed_in_pieces(parser, data, rng):
    """The events of data fed to parser in random pieces of 1 to 12."""
    found = []
    at = 0
    while at < len(data):
        size = rng.randint(1, 12)
        parser.feed(data[at : at + size])
        found += parser.read_events()
        at += size
    parser.close()
    return found + list(parser.read_events())


@pytest.mark.parametrize("cuts", [(), (10,), (12, 20)])
def test_every_piece_of_a_long_run_stands_where_the_run_begins(cuts):
    # The limit ends a piece of the run where a report or a piece of input
    # ends too: what follows still belongs to the same run.
    text = "<r>\n    ab&amp;cdefghijk</r>"
    parser = cm.EventParser("sgml", text_limit=7, positions=True)
    for a, b in zip((0, *cuts), (*cuts, len(text))):
        parser.feed(text[a:b])
    parser.close()
    runs = [(e.value, e.line, e.column) for e in parser.read_events() if e.kind == "text"]
    assert runs == [("\n    ab", 1, 3), ("&cdefgh", 1, 3), ("ijk", 1, 3)]


def test_events_without_positions_are_plain_events():
    event = next(iter(cm.events(b"<a/>", mode="xml")))
    assert type(event) is cm.Event
    positioned = next(iter(cm.events(b"<a/>", mode="xml", positions=True)))
    assert type(positioned) is cm.PositionedEvent
    # Unpacked and compared, both forms read alike.
    assert tuple(positioned) == tuple(event) and positioned == event
    kind, name, value = positioned
    assert (kind, name, positioned.line, positioned.column) == ("start", "a", 1, 0)


def place_of(text, offset):
    """(line, column) of the character at offset, line feeds alone ending
    lines, as the HTML and SGML readings count them."""
    start = text.rfind("\n", 0, offset) + 1
    return text.count("\n", 0, offset) + 1, offset - start


# The pieces of a page: what is written, the events other than text that it
# gives with where each begins in it, and the spans of it that are text.
RAW = ["", "if (a<b) s = '</div>';\n", "<!-- x -->", "\n  q = '&amp;'\r\n"]
HTML_TEXT = st.text(alphabet="ab é€𐍈\n", min_size=1, max_size=8)


def raw_element(name, content, written_name=None):
    tag = f"<{written_name or name}>"
    close = f"</{name}{' ' if len(content) % 2 else ''}>"
    spans = [(len(tag), len(tag) + len(content))] if content else []
    return tag + content + close, [("start", name, 0), ("end", name, len(tag) + len(content))], spans


def text_part(written):
    return written, [], [(0, len(written))]


def mark_part(written, kind, name=""):
    return written, [(kind, name, 0)], []


HTML_LEAVES = st.one_of(
    HTML_TEXT.map(text_part),
    st.sampled_from(["\r\n", "&amp;", "a < b", "<5", "x&copy y"]).map(text_part),
    st.sampled_from(RAW).map(lambda t: raw_element("script", t, "SCRIPT")),
    st.sampled_from(RAW).map(lambda t: raw_element("style", t)),
    st.sampled_from(["a &lt; <i>\n", "", "&amp"]).map(lambda t: raw_element("textarea", t)),
    st.sampled_from(["T &amp; x", "<b>"]).map(lambda t: raw_element("title", t)),
    st.sampled_from(["<!-- c\n -->", "</ x>", "<!-->"]).map(lambda t: mark_part(t, "comment")),
    st.just(("</>", [], [])),
    st.just(mark_part("<!DOCTYPE html>", "declaration")),
)
# Inside an element only: a tree's first element is its root, and a void
# one closes at once.
VOID = st.just(mark_part("<br>", "start", "br"))


@st.composite
def html_element(draw, depth=0):
    name = draw(st.sampled_from(["div", "b", "span"]))
    tag = draw(st.sampled_from([f"<{name}>", f"<{name}\n class=x>", f"<{name} id='é\n'>"]))
    written, marks, spans = tag, [("start", name, 0)], []
    for _ in range(draw(st.integers(0, 4 if depth < 2 else 0))):
        part, part_marks, part_spans = draw(st.one_of(HTML_LEAVES, VOID, html_element(depth + 1)))
        marks += [(kind, at_name, len(written) + at) for kind, at_name, at in part_marks]
        spans += [(len(written) + a, len(written) + b) for a, b in part_spans]
        written += part
    marks.append(("end", name, len(written)))
    return written + f"</{name}>", marks, spans


def expected_places(text, marks, spans):
    """(kind, name, line, column) of each event: a run of text begins at its
    first span after the last other event, which ends the run."""
    found, in_run = [], False
    for at, _, kind, name in sorted([(a, 1, "text", "") for a, _ in spans] + [(a, 0, k, n) for k, n, a in marks]):
        if kind == "text" and in_run:
            continue
        in_run = kind == "text"
        found.append((kind, name, *place_of(text, at)))
    return found


@settings(max_examples=150, deadline=None)
@given(st.lists(st.one_of(HTML_LEAVES, html_element()), max_size=4), html_element(), st.randoms())
def test_generated_html_pages_stand_where_their_constructs_were_put(prolog, root, rng):
    text, marks, spans = "", [], []
    for part, part_marks, part_spans in [*prolog, root]:
        marks += [(kind, name, len(text) + at) for kind, name, at in part_marks]
        spans += [(len(text) + a, len(text) + b) for a, b in part_spans]
        text += part
    as_bytes = rng.random() < 0.5
    data = text.encode("utf-8") if as_bytes else text
    encoding = "utf-8" if as_bytes else None
    found = pushed_in_pieces(cm.EventParser("html", positions=True, encoding=encoding), data, rng)
    assert [(e.kind, e.name, e.line, e.column) for e in found] == expected_places(text, marks, spans)
    # The first element is the tree's root, and all that follow join it.
    starts = [place_of(text, at)[0] for kind, _, at in marks if kind == "start"]
    tree = cm.fromstring(data, mode="html", encoding=encoding, positions=True)
    assert [element.sourceline for element in tree.iter()] == starts


TREE = "<?xml version='1.0'?>\n<root>\n  <a>\n    <b/><c\n  x='1'/>\n  </a>\r\n<d>&amp;</d></root>"


@pytest.mark.parametrize("build", ["parse", "iterparse", "TreeParser", "fromstring"])
def test_elements_carry_the_line_of_their_start_tag(build):
    data = TREE.encode()
    if build == "parse":
        root = cm.parse(data, positions=True).getroot()
    elif build == "iterparse":
        root = [element for _, element in cm.iterparse(data, positions=True)][-1]
    elif build == "TreeParser":
        parser = cm.TreeParser("xml", positions=True)
        for byte in range(len(data)):
            parser.feed(data[byte : byte + 1])
        root = parser.close()
    else:
        root = cm.fromstring(TREE, positions=True)
    assert [(e.tag, e.sourceline) for e in root.iter()] == [
        ("root", 2),
        ("a", 3),
        ("b", 4),
        ("c", 4),
        ("d", 7),
    ]
    assert isinstance(root, cm.PositionedElement)


class WithItsOwnInit(cm.PositionedElement):
    __slots__ = ()

    def __init__(self, tag, attrib):
        super().__init__(tag.upper(), attrib)


class WrittenInPython:
    def __init__(self, tag, attrib):
        self.tag, self.attrib = tag, attrib


@pytest.mark.parametrize("cls", [cm.PositionedElement, WithItsOwnInit, WrittenInPython])
def test_a_builders_element_factory_makes_what_the_class_makes(cls):
    import _sheaf

    factory = _sheaf.element_factory(cls)
    for attrib in ({}, {"a": "1", "b": "2"}):
        made, expected = factory("t", dict(attrib)), cls("t", dict(attrib))
        assert type(made) is cls and (made.tag, made.attrib) == (expected.tag, expected.attrib)
    # Only the native Element's subclasses that leave its making alone are
    # made by the factory; others by their class.
    assert (factory is cls) == (cls is not cm.PositionedElement)
    with pytest.raises(TypeError, match="expected a type"):
        _sheaf.element_factory("t")


@pytest.mark.parametrize("text", ["<b/>I</>j", "<r><a/>x</>y<!--c-->z"])
def test_text_given_to_an_element_twice_is_kept_with_positions(text):
    # An empty end tag closes the root, which stays open for the text after it.
    plain = cm.fromstring(text, mode="xml")
    positioned = cm.fromstring(text, mode="xml", positions=True)
    assert ET.tostring(positioned) == ET.tostring(plain)


def test_elements_without_positions_are_elementtrees_own():
    root = cm.fromstring("<a><b/></a>")
    assert type(root).__name__ == "Element" and not hasattr(root, "sourceline")


def bomb(levels):
    entities = "".join(f'<!ENTITY e{i} "{f"&e{i - 1};" * 10}">' for i in range(1, levels))
    return f"<!DOCTYPE r [<!ENTITY e0 'xxxxxxxxxx'>{entities}]>\n<r>\n  a &e{levels - 1};</r>"


# Each malformed document, and the error's type with the line and column
# where the construct that caused it begins.
ERRORS = [
    ("<a>\n  <!-- never closed", {}, cm.UnfinishedError, 2, 2),
    ("<a>\n<b x='1\n", {}, cm.UnfinishedError, 2, 0),
    ("<a>\r\n  x <![CDATA[ open", {}, cm.UnfinishedError, 2, 4),
    ("<a>é€𐍈<?pi", {}, cm.UnfinishedError, 1, 6),
    ("<a>\n   <!--" + "x" * 300, {"max_construct": 100}, cm.MarkupError, 2, 3),
    (bomb(8), {}, cm.LimitError, 3, 4),
    ("<!DOCTYPE r [<!ENTITY a '&b;'><!ENTITY b '&a;'>]>\n<r>\n <i x='1'/>&a;</r>", {}, cm.MarkupError, 3, 11),
]


class Trickle:
    """A file that gives its bytes a few at a time."""

    def __init__(self, data, size):
        self.data, self.at, self.size = data, 0, size

    def read(self, n=-1):
        piece = self.data[self.at : self.at + self.size]
        self.at += len(piece)
        return piece


def read_all(data, way, positions, options, size=None, mode="xml"):
    """Reads data the given way, whole or (with size) in pieces of that size."""
    if way == "events":
        list(cm.events(data if size is None else Trickle(data, size), mode=mode, positions=positions, **options))
    elif way == "parse":
        cm.parse(data if size is None else Trickle(data, size), mode=mode, positions=positions, **options)
    else:
        parser = (cm.EventParser if way == "push events" else cm.TreeParser)(mode, positions=positions, **options)
        for i in range(0, len(data), size or len(data) or 1):
            parser.feed(data[i : i + (size or len(data))])
        parser.close()


WAYS = ["events", "parse", "push events", "push tree"]


@pytest.mark.parametrize("text, options, error, line, column", ERRORS)
@pytest.mark.parametrize("positions", [True, False])
@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize("size", [None, 1, 5])
def test_an_error_says_where_its_cause_begins(text, options, error, line, column, positions, way, size):
    with pytest.raises(error) as raised:
        read_all(text.encode(), way, positions, options, size)
    flat = text.replace("\r\n", "\n")
    starts = [0] + [i + 1 for i, c in enumerate(flat) if c == "\n"]
    told_at(raised.value, starts[line - 1] + column, line, column)


# In HTML mode, with what goes round the parser before the construct named
# last, which caused the error: raw text, declarations, "<" as text, "</ x>"
# and "</>", and the parser's "<" taken back or given a space.
HTML_ERRORS = [
    ("<p>\n<script>a<b</script>\n  <!-- never", {}, cm.UnfinishedError, "<!--"),
    ("<title>x &amp; y</title>\n<textarea>&amp</textarea><b\n", {}, cm.UnfinishedError, "<b"),
    ("a < b </ c> </>\n<!DOCTYPE x><style>\r\n</style><p class='x\n", {}, cm.UnfinishedError, "<p"),
    ("<script>\n</script>\n <!--" + "x" * 300, {"max_construct": 100}, cm.MarkupError, "<!--"),
]


@pytest.mark.parametrize("text, options, error, culprit", HTML_ERRORS)
@pytest.mark.parametrize("positions", [True, False])
@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize("size", [None, 1, 5])
def test_an_html_error_says_where_its_cause_begins(text, options, error, culprit, positions, way, size):
    with pytest.raises(error) as raised:
        read_all(text.encode(), way, positions, options, size, mode="html")
    offset = text.rindex(culprit)
    told_at(raised.value, offset, *place_of(text, offset))


def told_at(exc, offset, line, column):
    assert exc.offset == offset
    assert exc.position == (exc.line, exc.column) == (line, column)
    assert f"(line {line}, column {column})" in str(exc)
    copy = pickle.loads(pickle.dumps(exc))
    assert (type(copy), str(copy), copy.offset, copy.line, copy.column) == (
        type(exc),
        str(exc),
        exc.offset,
        exc.line,
        exc.column,
    )


@pytest.mark.parametrize(
    "text, mode, line, column",
    [("", "xml", 1, 0), ("\n<!-- c -->\n  ", "xml", 3, 2), ("<!DOCTYPE html>\n</ c>a < b", "html", 2, 10)],
)
@pytest.mark.parametrize("positions", [True, False])
@pytest.mark.parametrize("size", [None, 1])
def test_a_document_without_element_is_told_at_its_end(text, mode, line, column, positions, size):
    with pytest.raises(cm.MarkupError, match="has no element") as raised:
        read_all(text.encode(), "parse", positions, {}, size, mode)
    assert raised.value.position == (line, column)


def test_an_error_without_a_position_says_none():
    exc = cm.MarkupError("broken", "doc")
    assert (exc.line, exc.column, exc.offset, exc.position, str(exc)) == (None, None, None, None, "doc: broken")


@pytest.mark.parametrize("push", [False, True])
@pytest.mark.parametrize("positions", [True, False])
@pytest.mark.parametrize("mode, before", [("xml", "<a>"), ("html", "<script>x</script>")])
def test_a_bad_byte_is_told_where_the_text_before_it_ends(push, positions, mode, before):
    data = f"{before}\n  é\xff".encode("utf-8")[:-2] + b"\xff</a>"
    with pytest.raises(cm.DecodingError) as raised:
        if push:
            parser = cm.EventParser(mode, encoding="utf-8", positions=positions)
            parser.feed(data)
            parser.close()
        else:
            list(cm.events(data, mode=mode, encoding="utf-8", positions=positions))
    # The offset counts bytes, the column characters.
    assert (raised.value.offset, raised.value.position) == (len(before) + 5, (2, 3))
    assert "(line 2, column 3)" in str(raised.value)
