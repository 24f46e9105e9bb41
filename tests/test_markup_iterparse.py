"""iterparse and TreeParser as code written for ElementTree's iterparse and
XMLPullParser expects them: the six kinds of event with their values, the
iterator's root, and lxml's tag filter, on iterparse and on events()."""

import io
import random
import xml.etree.ElementTree as ET

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvane_markup as cm
from installed_documents import installed_documents  # noqa: E402

ALL = ("start", "end", "start-ns", "end-ns", "comment", "pi")

DOCUMENTS = [
    b"<a/>",
    b"<msg>hi</msg>",
    b"<r>t<a>u</a>v<!--c-->w<?p?>x</r>",
    b"<r><a/>tail\n</r>\n",
    b"<?xml version='1.0'?><!--before--><?style x?><a>t<b/>u<!--in-->v<?p d?></a><!--after--><?end?>",
    b"<a xmlns='u' xmlns:p='v' p:x='1'><p:b xmlns:q='w' q:y='2'/><c xmlns=''><d/></c></a>",
    b"<p:a xmlns:p='v'><p:b xmlns:p='w'><p:c/></p:b><p:d/></p:a>",
    b"<!DOCTYPE a [<!ENTITY e 'x<b/>y'>]><a>&e;<!---->&#233;<?t?></a>",
    "<a xmlns:é='ü'><é:b é:c='d'>ÿ</é:b></a>".encode(),
]


def summary(pairs):
    """What each event says, in terms both libraries share, taken as it is
    handed out: at its end an element's text and its children's tails are
    all there."""
    out = []
    for kind, value in pairs:
        if kind == "start":
            out.append((kind, value.tag, dict(value.attrib)))
        elif kind == "end":
            out.append((kind, value.tag, dict(value.attrib), value.text, [(c.tag, c.tail) for c in value]))
        elif kind in ("comment", "pi"):
            out.append((kind, value.tag, value.text))
        else:
            out.append((kind, value))
    return out


def elementtree(data, events, chunks=None):
    parser = ET.XMLPullParser(events)
    said = []
    for piece in chunks or [data]:
        parser.feed(piece)
        said += summary(parser.read_events())
    parser.close()
    return said + summary(parser.read_events())


def pieces(data, rng):
    cuts = sorted(rng.sample(range(1, len(data)), min(6, len(data) - 1)))
    return [data[a:b] for a, b in zip([0, *cuts], [*cuts, len(data)])]


@pytest.mark.parametrize("data", DOCUMENTS)
@pytest.mark.parametrize("events", [("end",), ("start", "end"), ALL, ("start-ns", "comment"), ("pi", "end-ns")])
def test_the_events_are_elementtrees(data, events):
    it = cm.iterparse(data, events, namespaces=True)
    assert summary(it) == elementtree(data, events)
    rng = random.Random(data)
    for _ in range(3):
        chunks = pieces(data, rng)
        parser = cm.TreeParser("xml", events=events, namespaces=True)
        said = []
        for piece in chunks:
            parser.feed(piece)
            said += summary(parser.read_events())
        root = parser.close()
        assert said + summary(parser.read_events()) == elementtree(data, events, chunks)
        assert ET.tostring(root) == ET.tostring(ET.fromstring(data))


@pytest.mark.parametrize("path", installed_documents(), ids=lambda p: f"{p.parent.name}/{p.name}")
def test_the_events_of_an_installed_document_are_elementtrees(path):
    try:
        expected = summary(ET.iterparse(path, ALL))
    except ET.ParseError as why:
        pytest.skip(f"{path.name}: {why}")
    assert summary(cm.iterparse(path, ALL, namespaces=True)) == expected


PREFIXES = ["", "p", "q"]
URIS = ["urn:a", "urn:b"]


@st.composite
def elements(draw, depth=0):
    """A well-formed element: some namespace declarations, attributes, and
    content of text, comments, instructions and child elements."""
    declared = draw(st.lists(st.tuples(st.sampled_from(PREFIXES), st.sampled_from(URIS)), max_size=2))
    declared = dict(declared)
    attributes = "".join(f" xmlns{':' + p if p else ''}='{u}'" for p, u in declared.items())
    attributes += "".join(
        f" a{i}='{v}'" for i, v in enumerate(draw(st.lists(st.sampled_from(["1", "x y"]), max_size=2)))
    )
    name = draw(st.sampled_from(["e", "f"]))
    prefix = draw(st.sampled_from([p for p in declared if p] or [""]))
    tag = f"{prefix}:{name}" if prefix else name
    parts = []
    for _ in range(draw(st.integers(0, 0 if depth > 2 else 4))):
        kind = draw(st.sampled_from(["text", "comment", "pi", "element"]))
        if kind == "text":
            parts.append(draw(st.sampled_from(["t", " ", "\n  ", "&amp;é"])))
        elif kind == "comment":
            parts.append("<!--c-->")
        elif kind == "pi":
            parts.append("<?go x?>")
        else:
            parts.append(draw(elements(depth + 1)))
    return f"<{tag}{attributes}>{''.join(parts)}</{tag}>"


@settings(max_examples=100, deadline=None)
@given(
    elements(),
    st.sampled_from(["", "<!--before-->", "<?xml version='1.0'?><?first?>"]),
    st.lists(st.sampled_from(ALL), min_size=1, unique=True),
    st.integers(0, 2**32),
)
def test_generated_documents_in_any_pieces_give_elementtrees_events(root, prolog, events, seed):
    data = (prolog + root + "<!--after-->").encode()
    chunks = pieces(data, random.Random(seed))
    parser = cm.TreeParser("xml", events=events, namespaces=True)
    said = []
    for piece in chunks:
        parser.feed(piece)
        said += summary(parser.read_events())
    parser.close()
    assert said + summary(parser.read_events()) == elementtree(data, events, chunks)


def test_each_event_gives_what_elementtree_documents():
    data = b"<?xml version='1.0'?><!--c--><a xmlns='u' xmlns:p='v'><p:b/><?t d?></a>"
    pairs = list(cm.iterparse(data, ALL, namespaces=True))
    kinds = [kind for kind, _ in pairs]
    # The declarations of an element come before its start, and close after
    # its end, one end-ns for each; the XML declaration is no instruction.
    assert kinds == ["comment", "start-ns", "start-ns", "start", "start", "end", "pi", "end", "end-ns", "end-ns"]
    comment, first_ns, second_ns, a = (value for _, value in pairs[:4])
    assert (comment.tag, comment.text) == (ET.Comment, "c")
    assert first_ns == ("", "u") and second_ns == ("p", "v")
    assert pairs[6][1].tag is ET.ProcessingInstruction and pairs[6][1].text == "t d"
    assert pairs[7][1] is a and pairs[8][1] is None
    # The events' elements are those of the one tree; the comment and the
    # instruction join it only when asked for.
    assert a[0] is pairs[4][1] and len(a) == 1
    it = cm.iterparse(data, ("pi", "comment"), comments=True, pis=True)
    (_, outside), (_, inside) = it
    assert outside.text == "c" and list(it.root) == [it.root[0], inside] and it.root[1] is inside


def test_an_element_is_complete_at_its_end_and_may_be_cleared():
    data = b"<log>" + b"".join(b"<e n='%d'>text %d<x/></e>" % (i, i) for i in range(50)) + b"</log>"
    seen = []
    it = cm.iterparse(io.BytesIO(data), ("start", "end"))
    for kind, element in it:
        if kind == "start":
            # The attributes are there at the start.
            assert element.tag in ("log", "x") or "n" in element.attrib
        elif element.tag == "e":
            seen.append((element.get("n"), element.text, len(element)))
            element.clear()
    assert seen == [(str(i), f"text {i}", 1) for i in range(50)]
    assert it.root is not None and all(len(e) == 0 for e in it.root)


def test_the_root_is_there_once_it_has_started():
    it = cm.iterparse(b"<!--c--><r><a/></r>", ("comment", "start", "end"))
    assert it.root is None
    pairs = list(it)
    assert [kind for kind, _ in pairs] == ["comment", "start", "start", "end", "end"]
    assert it.root is pairs[1][1]
    empty = cm.iterparse(b"<!--c-->", ("comment",))
    assert [kind for kind, _ in empty] == ["comment"] and empty.root is None
    filtered = cm.iterparse(b"<r><a/></r>", ("start",), tag="a")
    assert filtered.root is None
    assert next(filtered)[1].tag == "a" and filtered.root.tag == "r"
    filtered.close()


def test_the_roots_end_comes_at_its_end_tag():
    parser = cm.TreeParser("xml", events=("end",))
    parser.feed("<r><a/></r>")
    assert [(kind, element.tag) for kind, element in parser.read_events()] == [("end", "a"), ("end", "r")]
    # What follows still joins the root, with its own events after it.
    parser.feed("<late/>")
    parser.close()
    assert [element.tag for _, element in parser.read_events()] == ["late"]


@pytest.mark.parametrize(
    ("events", "options", "error", "message"),
    [
        (("start", "begin"), {}, ValueError, "unknown tree event 'begin'"),
        (("START",), {}, ValueError, "unknown tree event 'START'"),
        ("start", {}, TypeError, "not a str"),
        (("start-ns",), {}, ValueError, "need namespaces=True"),
        (("end-ns",), {"mode": "html"}, ValueError, "need namespaces=True"),
    ],
)
def test_event_names_are_checked_at_the_call(events, options, error, message):
    for make in (lambda: cm.iterparse(b"<a/>", events, **options), lambda: cm.TreeParser(events=events, **options)):
        with pytest.raises(error, match=message):
            make()


NAMES = b"<a xmlns:u='U' xmlns:v='V'><u:a/><v:b/><c/><u:c/><d u:x='1'/></a>"


@pytest.mark.parametrize(
    ("tag", "names"),
    [
        ("c", ["c"]),
        ("{U}*", ["{U}a", "{U}c"]),
        ("{}*", ["a", "c", "d"]),
        ("{*}c", ["c", "{U}c"]),
        ("{}c", ["c"]),
        ("{*}*", ["a", "{U}a", "{V}b", "c", "{U}c", "d"]),
        ("*", ["a", "{U}a", "{V}b", "c", "{U}c", "d"]),
        (["c", "{V}*"], ["{V}b", "c"]),
        (("{*}a", "d"), ["a", "{U}a", "d"]),
        ([], []),
        ("{U}x", []),
    ],
)
def test_a_tag_filter_keeps_the_elements_it_names(tag, names):
    starts = [element.tag for _, element in cm.iterparse(NAMES, ("start",), namespaces=True, tag=tag)]
    assert sorted(starts) == sorted(names)
    events = [(event.kind, event.name) for event in cm.events(NAMES, namespaces=True, tag=tag)]
    in_order = [name for kind, name in events if kind == "start"]
    assert in_order == starts
    assert [name for kind, name in events if kind == "end"] == [name for name in starts if name != "a"] + (
        ["a"] if "a" in starts else []
    )


def test_a_tag_filter_keeps_namespace_events_and_drops_comments():
    data = b"<a xmlns:p='P'><!--c--><p:b/><?t?><c/></a>"
    kept = cm.iterparse(data, ALL, namespaces=True, tag="{P}*")
    assert [(kind, getattr(value, "tag", value)) for kind, value in kept] == [
        ("start-ns", ("p", "P")),
        ("start", "{P}b"),
        ("end", "{P}b"),
        ("end-ns", None),
    ]
    # Without namespaces the names are as written.
    assert [e.name for e in cm.events(data, tag="p:b")] == ["p:b", "p:b"]
    with pytest.raises(TypeError, match="tag must be"):
        cm.events(data, tag=[1])
