"""corvane_markup's trees: the tree ElementTree builds for well-formed XML,
the repaired tree for broken markup, and the stream of start and end pairs."""

import io
import xml.etree.ElementTree as ET

import pytest

import corvane_markup as cm
from installed_documents import installed_documents  # noqa: E402


def shape(element):
    """Everything a tree holds, comparable with ==."""
    return (element.tag, element.attrib, element.text, element.tail, [shape(child) for child in element])


def expected_tree(path):
    try:
        return ET.parse(path).getroot()
    except ET.ParseError as why:
        pytest.skip(f"{path.name}: {why}")


@pytest.mark.parametrize("path", installed_documents(), ids=lambda p: f"{p.parent.name}/{p.name}")
def test_the_tree_of_an_installed_document_is_elementtrees(path):
    expected = shape(expected_tree(path))
    assert shape(cm.parse(path, namespaces=True).getroot()) == expected
    # Pushed in pieces, the same tree.
    parser = cm.TreeParser(namespaces=True)
    data = path.read_bytes()
    for i in range(0, len(data), 4093):
        parser.feed(data[i : i + 4093])
    assert shape(parser.close()) == expected


def serialised(text, mode="sgml", **options):
    return ET.tostring(cm.fromstring(text, mode=mode, **options), encoding="unicode")


@pytest.mark.parametrize(
    "text, tree",
    [
        # Void elements take no children.
        ("<p>a<br>b<img src=x>c</p>", '<p>a<br />b<img src="x" />c</p>'),
        ("<p>a<br/>b</br>c</p>", "<p>a<br />bc</p>"),
        # An end tag closes the nearest open element of its name and what is
        # open inside it; one that closes nothing is dropped.
        ("<div><p>a<b>b</div>", "<div><p>a<b>b</b></p></div>"),
        ("<div><p>a</span>b</p></div>", "<div><p>ab</p></div>"),
        ("<ul><li>one</li><li>two</ul>", "<ul><li>one</li><li>two</li></ul>"),
        # Empty end tags close the innermost element.
        ("<p><b/bold/ text</p>", "<p><b>bold</b> text</p>"),
        ("<p><b>x</>y</p>", "<p><b>x</b>y</p>"),
        # What follows the root's end is added to it, but not the white space
        # right after the end tag.
        ("<html>a</html>\n<p>b</p>\n", "<html>a<p>b</p>\n</html>"),
        ("<div><p>a</div>c", "<div><p>a</p>c</div>"),
        ("<html>a</html>tail\n", "<html>atail\n</html>"),
        # A void root too: what follows it has no other place.
        ("<meta charset=utf-8><title>x</title>", '<meta charset="utf-8"><title>x</title></meta>'),
        # Text before the root has no place.
        ("text<!DOCTYPE html><html lang=en>x", '<html lang="en">x</html>'),
        # Names are lower-cased, references resolved, unresolved ones kept.
        ("<P CLASS=Big>&lt;&#65;&nbsp;</P>", '<p class="Big">&lt;A&amp;nbsp;</p>'),
        ("<p>&nbsp;&x;</p>", "<p>\xa0&amp;x;</p>"),
    ],
)
def test_sgml_trees_are_repaired(text, tree):
    options = {"entities": {"nbsp": "\xa0"}} if "&x;" in text else {}
    assert serialised(text, **options) == tree


def test_xml_trees():
    text = (
        "<?xml version='1.0'?><!-- before --><r xmlns='u' xmlns:s='v' xml:lang='en'>"
        "<s:x s:a='1'>a<![CDATA[<b>]]>c<!--c--><?pi d?></s:x></r><!-- after -->"
    )
    root = cm.fromstring(text)
    assert (root.tag, root.attrib) == ("r", {"xmlns": "u", "xmlns:s": "v", "xml:lang": "en"})
    assert (root[0].tag, root[0].attrib, root[0].text) == ("s:x", {"s:a": "1"}, "a<b>c")
    root = cm.fromstring(text, namespaces=True, comments=True, pis=True)
    builder = ET.TreeBuilder(insert_comments=True, insert_pis=True)
    assert shape(root) == shape(ET.fromstring(text, ET.XMLParser(target=builder)))


def test_the_internal_subset_shapes_the_tree():
    text = """<!DOCTYPE r [
      <!ATTLIST r xmlns CDATA #FIXED "urn:x" kind (a|b) "a" id ID #IMPLIED>
      <!ATTLIST r kind CDATA "ignored" note CDATA "x&amp;y&#10;z">
      <!ENTITY who "world">
      <!ENTITY greeting "hello &who;">
      <!ENTITY % param "unused">
      <!ENTITY markup "<b>bold</b>">
      <!ENTITY external SYSTEM "other.xml">
    ]><r id="  k1  " other="1">&greeting; &markup;</r>"""
    root = cm.fromstring(text, namespaces=True)
    assert root.tag == "{urn:x}r"
    assert root.attrib == {"id": "k1", "other": "1", "kind": "a", "note": "x&y\nz"}
    assert (root.text, root[0].tag, root[0].text) == ("hello world ", "{urn:x}b", "bold")
    assert shape(root) == shape(ET.fromstring(text))


def test_attribute_values_keep_the_white_space_that_references_stand_for():
    # Literal tabs and line ends become spaces, also in an entity's
    # replacement text; those written as character references stay.
    text = (
        '<!DOCTYPE r [<!ENTITY nl "&#10;">]>'
        '<r a="x&#10;y&#9;z&#13;w" b="p\r\nq\tr\ns" c="&#x20;&#xA;&#xa; " d="&lt;&#10;&gt;" e="1&nl;2"/>'
    )
    expected = ET.fromstring(text).attrib
    assert expected["a"] == "x\ny\tz\rw" and expected["b"] == "p q r s"
    assert cm.fromstring(text).attrib == expected
    data = text.encode()
    parser = cm.EventParser()
    for i in range(len(data)):
        parser.feed(data[i : i + 1])
    parser.close()
    (start,) = [e for e in parser.read_events() if e.kind == "start"]
    assert dict(start.value) == expected


def test_every_literal_break_in_a_value_becomes_a_space_wherever_it_stands():
    # Values of every length around the widths read at once, of one-byte
    # characters below and above 128, with a break at each place.
    values = [c * n for n in range(1, 18) for c in "x\xe9"]
    values += [v[:i] + c + v[i + 1 :] for v in values for i in range(len(v)) for c in "\t\n\r"]
    text = "<r>" + "".join(f"<a v='{v}'/>" for v in values) + "</r>"
    assert [a.get("v") for a in cm.fromstring(text)] == [a.get("v") for a in ET.fromstring(text)]


def test_iterparse_pairs_are_the_trees_elements():
    data = b"<r><a><b/></a><c>x</c></r>"
    pairs = list(cm.iterparse(data, ("start", "end")))
    assert [(kind, element.tag) for kind, element in pairs] == [
        ("start", "r"),
        ("start", "a"),
        ("start", "b"),
        ("end", "b"),
        ("end", "a"),
        ("start", "c"),
        ("end", "c"),
        ("end", "r"),
    ]
    root = pairs[0][1]
    assert pairs[-1][1] is root and root[1] is pairs[5][1] and root[1].text == "x"
    assert [kind for kind, _ in cm.iterparse(data)] == ["end"] * 4
    with pytest.raises(ValueError, match="unknown tree event 'begin'"):
        cm.iterparse(data, ("begin",))


def test_tree_errors():
    with pytest.raises(cm.MarkupError, match="no element"):
        cm.fromstring("just text")
    # An unfinished construct comes after the elements that are complete.
    pairs = []
    with pytest.raises(cm.UnfinishedError):
        for pair in cm.iterparse(b"<r><a>x</a><!-- open"):
            pairs.append(pair)
    assert [element.tag for _, element in pairs] == ["a", "r"]
    parser = cm.TreeParser("xml", events=("start",))
    parser.feed("<r><a>")
    assert [e.tag for _, e in parser.read_events()] == ["r", "a"]
    assert ET.tostring(parser.close()) == b"<r><a /></r>"


@pytest.mark.parametrize(
    "text, mode, tree",
    [
        # The same name open twice: its end tag closes the inner one.
        ("<r><a><a>x</a>y</a>z</r>", "xml", "<r><a><a>x</a>y</a>z</r>"),
        # Closing an outer element closes what is open inside it, also an
        # element of the same name as one further out.
        ("<r><a><b><a><c>x</b>y</a>z</r>", "xml", "<r><a><b><a><c>x</c></a></b>y</a>z</r>"),
        ("<r><a>1<b>2<a>3</a>4</b>5</a>6<a>7</r>", "xml", "<r><a>1<b>2<a>3</a>4</b>5</a>6<a>7</a></r>"),
        # Unmatched end tags, many of them, change nothing.
        ("<r><a>x" + "</b>" * 50 + "y</a></r>", "xml", "<r><a>xy</a></r>"),
        # An empty end tag closes the innermost element, whatever its name.
        ("<r><a><b>x</>y</>z</r>", "xml", "<r><a><b>x</b>y</a>z</r>"),
        # The root's end tag keeps it open; an element after it is its child,
        # and closes again at its own end tag.
        ("<r><a></r><b>x</b></r><r>y</r>", "xml", "<r><a /><b>x</b><r>y</r></r>"),
        # Void elements never stay open: a later end tag of their name is
        # dropped, and the one after closes the outer element.
        ("<p><br><br>a</br>b</p>c<p>d", "sgml", "<p><br /><br />abc<p>d</p></p>"),
    ],
)
def test_end_tags_close_the_nearest_open_element_of_their_name(text, mode, tree):
    assert serialised(text, mode=mode) == tree


@pytest.mark.parametrize(
    "text",
    [
        # A prefix rebound inside, and back to the outer binding after.
        '<a:r xmlns:a="u1"><a:x xmlns:a="u2"><a:y a:n="1"/></a:x><a:z a:n="2"/></a:r>',
        # Two bindings on one element, undone together.
        '<r xmlns:p="u1"><s xmlns:p="u2" xmlns:q="v"><p:x q:n="1"/></s><p:x/><t xmlns:q="w"><q:y/></t></r>',
        # The default namespace undeclared and declared again.
        '<r xmlns="d"><x xmlns=""><y/><z xmlns="e"><w/></z><v/></x><u/></r>',
        # The same prefix shadowed deep down, names resolved at each depth.
        "".join(f'<p:e{i} xmlns:p="u{i % 3}">' for i in range(40))
        + "".join(f"</p:e{i}>" for i in range(39, -1, -1)),
        # Many prefixes on one tag, each used.
        "<r "
        + " ".join(f'xmlns:p{i}="u{i}"' for i in range(300))
        + ">"
        + "".join(f'<p{i}:x p{i}:a="{i}"/>' for i in range(300))
        + "</r>",
    ],
    ids=["rebound", "two-on-one", "default", "shadowed", "many"],
)
def test_namespace_bindings_follow_their_scope(text):
    root = ET.fromstring(text)
    assert shape(cm.fromstring(text, namespaces=True)) == shape(root)
    # Events name elements and attributes as the tree does, ends included.
    events = list(cm.events(text.encode(), namespaces=True))
    starts = [(e.name, sorted(e.value)) for e in events if e.kind == "start"]
    assert starts == [(element.tag, sorted(element.attrib.items())) for element in root.iter()]
    ends = [e.name for e in events if e.kind == "end"]
    assert ends == [element.tag for _, element in ET.iterparse(io.BytesIO(text.encode()))]


def many_names(count):
    """Names of two widths, new ones and repeated ones, more than any table
    of names keeps, a prefix rebound now and then."""
    parts = ['<r xmlns:p="urn:r">']
    for i in range(count):
        name = "eéЖ漢"[i % 4] + str(i % (count // 3))
        parts.append(f'<{name} a{i % 7}="v" p:{name}="w"/>')
        if i % 500 == 0:
            parts.append(f'<s xmlns:p="urn:{i}"><p:{name} p:{name}="1"/></s>')
    return "".join(parts) + "</r>"


@pytest.mark.parametrize("namespaces", [False, True])
def test_names_past_what_the_collector_keeps_are_still_right(namespaces):
    text = many_names(60_000)
    if not namespaces:
        # Without namespaces a prefixed name stays as written, which
        # ElementTree cannot show: the prefixes become plain names.
        text = text.replace("xmlns:p=", "xmlns_p=").replace("p:", "p_")
    assert shape(cm.fromstring(text, namespaces=namespaces)) == shape(ET.fromstring(text))


def test_a_prefix_used_before_it_is_bound_is_resolved_once_bound():
    text = '<r><p:x/><s xmlns:p="u"><p:x/></s><p:x/><t xmlns:p="v"><p:x/></t></r>'
    assert [e.name for e in cm.events(text.encode(), namespaces=True) if e.kind == "start"] == [
        "r",
        "p:x",
        "s",
        "{u}x",
        "p:x",
        "t",
        "{v}x",
    ]


@pytest.mark.parametrize("given", [0, 1, 10, 150])
def test_declared_defaults_fill_in_what_the_tag_leaves_out(given):
    declared = 150
    attributes = " ".join(f'a{i} CDATA "d{i}"' for i in range(declared))
    written = " ".join(f'a{i * 7 % declared}="g"' for i in range(given))
    text = f"<!DOCTYPE r [<!ATTLIST r {attributes}>]><r {written}><r/></r>"
    root = cm.fromstring(text)
    assert root.attrib == ET.fromstring(text).attrib
    assert len(root.attrib) == declared and root[0].attrib == ET.fromstring(text)[0].attrib


class BuilderOfItsOwn(ET.TreeBuilder):
    """A builder that is not ElementTree's own: its text goes through data()."""


# Text in every place a builder puts it: an element's text and tail, around
# inserted comments and instructions, before and after the root's end tag,
# and around repaired and void elements.
PLACED_TEXT = [
    ("<r>a<b>b</b>c<d/>e<!--f-->g<?h i?>j</r>", "xml"),
    ("<r><!--x-->a</r>", "xml"),
    ("<r>a</r>\n<b>b</b>c\n", "sgml"),
    ("<r><b>x</r> tail &amp; more", "sgml"),
    ("<p>a<br>b<img src=x>c<b>d</p>e", "sgml"),
    ("<!DOCTYPE r [<!ENTITY m '<b>in</b>after'>]><r>x&m;y<c/>z</r>", "xml"),
]


@pytest.mark.parametrize("text, mode", PLACED_TEXT)
@pytest.mark.parametrize("positions", [False, True])
def test_text_is_placed_as_the_builders_data_places_it(monkeypatch, text, mode, positions):
    options = {"mode": mode, "comments": True, "pis": True, "positions": positions}
    own = cm.fromstring(text, **options)
    monkeypatch.setattr(ET, "TreeBuilder", BuilderOfItsOwn)
    other = cm.fromstring(text, **options)
    assert shape(own) == shape(other)
    # With positions, the same tree as without, of the positioned type.
    assert shape(own) == shape(cm.fromstring(text, mode=mode, comments=True, pis=True))
    elements = [e for e in own.iter() if isinstance(e.tag, str)]
    assert all(type(e) is (cm.PositionedElement if positions else ET.Element) for e in elements)
