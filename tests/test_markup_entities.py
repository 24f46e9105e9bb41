"""XML's own rules in corvane_markup: the internal subset's entities formed at
declaration and expanded where referenced (markup and all, in text, values
and defaults), numeric references by the mode's rules, and the text of the
document type declaration kept out of the document's. Every case whole and
cut at random, at the three str widths; trees against ElementTree where it
reads the document."""

import random
import xml.etree.ElementTree as ET

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvane_markup as cm

# A comment after the root leaves the tree alone and gives the text its width.
WIDTHS = ["", "<!--\xe9-->", "<!--\u20ac-->", "<!--\U0001f600-->"]


def cut(text, seed):
    rng = random.Random(seed)
    cuts = sorted(rng.sample(range(1, len(text)), min(len(text) - 1, rng.randint(1, 6))))
    return [text[a:b] for a, b in zip([0, *cuts], [*cuts, len(text)])]


def tree(text, seed=None, **options):
    """The tree as bytes, fed whole or in random pieces."""
    parser = cm.TreeParser("xml", **options)
    for piece in [text] if seed is None else cut(text, seed):
        parser.feed(piece)
    return ET.tostring(parser.close())


def events(text, mode="xml", seed=None, **options):
    parser = cm.EventParser(mode, **options)
    for piece in [text] if seed is None else cut(text, seed):
        parser.feed(piece)
    parser.close()
    return [tuple(event) for event in parser.read_events()]


def doctype(*declarations):
    return "<!DOCTYPE r [" + "".join(declarations) + "]>"


# (document, the tree ElementTree builds, or None where it refuses the
# document and the tree is the one given)
TREES = [
    # Declared in any order: expanded where referenced.
    (doctype('<!ENTITY a "&b;!">', '<!ENTITY b "x">') + "<r>&a;</r>", None),
    # Markup in replacement text is parsed in place.
    (doctype('<!ENTITY e "<b>x</b>y">') + "<r>1&e;2</r>", None),
    (doctype('<!ENTITY e "<b>&i;</b>">', "<!ENTITY i \"<i a='1'/>\">") + "<r>&e;&e;</r>", None),
    (doctype('<!ENTITY e "<![CDATA[<&amp;>]]>t">') + "<r>&e;</r>", None),
    # Character references are replaced at declaration, and what they make
    # is read again at the reference.
    (doctype('<!ENTITY e "&#38;lt;">') + "<r>&e;</r>", None),
    (doctype('<!ENTITY e "&#60;b/>&#38;#38;">') + "<r>&e;</r>", None),
    (doctype('<!ENTITY lt "&#38;#60;">') + "<r>&lt;</r>", None),
    # In values the replacement's white space is a space, a character
    # reference's is kept; defaults are values too.
    (doctype('<!ENTITY e "a&#10;b&#38;#10;c\td">') + '<r v="&e;">&e;</r>', None),
    (doctype('<!ENTITY e "v">', '<!ATTLIST r d CDATA "&e;&#10;&amp;">') + "<r/>", None),
    (doctype('<!ENTITY s " k &#32; ">', '<!ATTLIST r t NMTOKENS "&s;j" u CDATA "&s;">') + "<r/>", None),
    (doctype('<!ATTLIST e d CDATA "1">', '<!ATTLIST e d CDATA "2">') + '<r><e/><e d="3"/></r>', None),
    # The first declaration of an entity holds.
    (doctype('<!ENTITY e "1">', '<!ENTITY e "2">') + "<r>&e;</r>", None),
    # The five predefined entities need no declaration and keep their meaning.
    (doctype('<!ENTITY amp "&#38;#38;">') + "<r>&amp;&quot;</r>", None),
    # A parameter entity of the subset declares what its text declares.
    (doctype("<!ENTITY % p \"<!ENTITY e 'x'><!-- c -->\">", "%p;") + "<r>&e;</r>", b"<r>x</r>"),
    # External entities are never read: references stay as written, and
    # after one to a parameter entity nothing more is declared.
    (doctype('<!ENTITY e SYSTEM "e.xml">') + "<r>&e;</r>", b"<r>&amp;e;</r>"),
    (
        doctype('<!ENTITY % p SYSTEM "p.dtd">', '<!ENTITY a "1">', "%p;", '<!ENTITY b "2">') + "<r>&a;&b;</r>",
        b"<r>1&amp;b;</r>",
    ),
    # Replacement text whose markup is not balanced is read as it comes.
    (doctype('<!ENTITY e "<b>">') + "<r>&e;x</b>y</r>", b"<r><b>x</b>y</r>"),
]


@pytest.mark.parametrize("text, expected", TREES, ids=[t[0][13:45] for t in TREES])
@pytest.mark.parametrize("width", WIDTHS, ids=["1", "1+", "2", "4"])
def test_entities_in_trees(text, expected, width):
    text += width
    if expected is None:
        expected = ET.tostring(ET.fromstring(text))
    assert tree(text) == expected
    for seed in range(4):
        assert tree(text, seed) == expected, seed


def test_events_expand_as_trees_do():
    text = (
        doctype('<!ENTITY a "x&b;">', "<!ENTITY b \"<b v='&c;'>&c;</b>\">", '<!ENTITY c "&#38;lt;">') + "<r>&a;</r>"
    )
    expected = [
        ("declaration", "", "DOCTYPE r "),
        ("declaration", "", 'ENTITY a "x&b;"'),
        ("declaration", "", "ENTITY b \"<b v='&c;'>&c;</b>\""),
        ("declaration", "", 'ENTITY c "&#38;lt;"'),
        ("declaration", "", ""),
        ("start", "r", []),
        ("text", "", "x"),
        ("start", "b", [("v", "<")]),
        ("text", "", "<"),
        ("end", "b", None),
        ("end", "r", None),
    ]
    for seed in [None, *range(6)]:
        assert events(text, seed=seed) == expected
    # Counting goes through the same expansion.
    parser = cm.EventParser("xml", counting=True)
    parser.feed(text)
    parser.close()
    assert parser.counts() == ({"declaration": 5, "start": 2, "text": 2, "end": 2}, {"r": 1, "b": 1})


def test_resolve_entities_false_keeps_the_documents_own_references():
    text = doctype('<!ENTITY e "<b/>">', '<!ATTLIST r d CDATA "&e;&#33;">') + '<r v="&e;&lt;">&e;&amp;&#65;</r>'
    assert tree(text, resolve_entities=False) == b'<r v="&amp;e;&lt;" d="&amp;e;!">&amp;e;&amp;A</r>'
    assert events(text, resolve_entities=False)[4:] == [
        ("start", "r", [("v", "&e;<"), ("d", "&e;!")]),
        ("entity", "e", None),
        ("text", "", "&A"),
        ("end", "r", None),
    ]


@pytest.mark.parametrize(
    "declarations, body, message",
    [
        (['<!ENTITY e "x&e;">'], "&e;", r"entity 'e' refers to itself \(e -> e\)"),
        (['<!ENTITY a "&b;">', '<!ENTITY b "<i>&a;</i>">'], "&a;", r"entity 'a' refers to itself \(a -> b -> a\)"),
        (['<!ENTITY a "&b;">', '<!ENTITY b "&a;">'], "<i v='&b;'/>", r"'b' refers to itself \(b -> a -> b\)"),
        (['<!ENTITY a "&a;">', '<!ATTLIST r d CDATA "&a;">'], "", "entity 'a' refers to itself"),
        (['<!ENTITY % p "%q;">', '<!ENTITY % q "%p;">', "%p;"], "", r"parameter entity 'p' refers to itself"),
        (
            [f'<!ENTITY e{i} "&e{i + 1};">' for i in range(80)] + ['<!ENTITY e80 "<b/>">'],
            "&e0;",
            "entity 'e64' is nested more than 64 entities deep",
        ),
    ],
    ids=["self", "through-markup", "value", "default", "parameter", "deep"],
)
def test_an_entity_that_refers_to_itself_is_an_error_that_names_it(declarations, body, message):
    text = doctype(*declarations) + f"<r>{body}</r>"
    with pytest.raises(cm.MarkupError, match=message) as caught:
        cm.fromstring(text)
    assert caught.value.name == "<string>"
    with pytest.raises(cm.MarkupError, match=message):
        list(cm.events(text.encode()))


# (reference, what it stands for in XML, in SGML, in the HTML reading)
REFERENCES = [
    ("&#65;", "A", "A", "A"),
    ("&#x1F600;", "\U0001f600", "\U0001f600", "\U0001f600"),
    ("&#9;", "\t", "\t", "\t"),
    ("&#1;", "\ufffd", "\x01", "\x01"),
    ("&#150;", "\x96", "\x96", "\u2013"),
    ("&#xFFFE;", "\ufffd", "\ufffe", "\ufffe"),
    ("&#0;", "\ufffd", "\ufffd", "\ufffd"),
    ("&#;", "\ufffd", "\ufffd", "\ufffd"),
    ("&#xD800;", "\ufffd", "\ufffd", "\ufffd"),
    ("&#1114112;", "\ufffd", "\ufffd", "\ufffd"),
    # Numbers that a 32-bit count would wrap round to "<" and "A".
    ("&#x10000003C;", "\ufffd", "\ufffd", "\ufffd"),
    ("&#4294967361;", "\ufffd", "\ufffd", "\ufffd"),
    ("&#99999999999999999999999;", "\ufffd", "\ufffd", "\ufffd"),
]


@pytest.mark.parametrize("reference, xml, sgml, html", REFERENCES, ids=[r[0] for r in REFERENCES])
def test_numeric_references_follow_the_modes_rules(reference, xml, sgml, html):
    for mode, expected in (("xml", xml), ("sgml", sgml), ("html", html)):
        text = f"<r v='[{reference}]'>[{reference}]</r>"
        for seed in [None, 1, 2]:
            assert events(text, mode, seed) == [
                ("start", "r", [("v", f"[{expected}]")]),
                ("text", "", f"[{expected}]"),
                ("end", "r", None),
            ], mode
    # Made at declaration, the character is literal in the replacement text.
    text = doctype(f'<!ENTITY e "{reference}">') + "<r v='&e;'>&e;</r>"
    root = cm.fromstring(text)
    assert (root.attrib["v"], root.text) == (xml.replace("\t", " "), xml)


@pytest.mark.parametrize(
    "text",
    [
        "<!DOCTYPE r [<!ENTITY e 'v'>]><r>&e;</r>",
        "<!DOCTYPE r [\n  <!ENTITY e 'v'>\n  <!-- c -->\n  %p;\n]  \n>\n<r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e 'v'>]>",
    ],
    ids=["tight", "spaced", "no-root"],
)
def test_the_document_type_declaration_keeps_its_own_text(text):
    whole = events(text)
    expected = [("text", "", "\n")] if "\n<r>" in text else []
    assert [e for e in whole if e[0] == "text" and e[2] != "v"] == expected
    for i in range(1, len(text)):
        parser = cm.EventParser("xml")
        parser.feed(text[:i])
        parser.feed(text[i:])
        parser.close()
        assert [tuple(e) for e in parser.read_events()] == whole, i


def test_text_that_does_not_close_the_declaration_is_kept():
    assert events("<!DOCTYPE r [ ] x><r/>")[-3:] == [("text", "", " x>"), ("start", "r", []), ("end", "r", None)]
    # A subset left open ends at the first element: its text is the document's.
    assert events("<!DOCTYPE r [ <r> </r>")[-3:] == [("start", "r", []), ("text", "", " "), ("end", "r", None)]


# -- against ElementTree, on generated documents --------------------------------

WORDS = st.text(alphabet="ab \n\t\xe9\u20ac\U0001f600'", min_size=1, max_size=4)
CHARACTERS = st.sampled_from(["&#65;", "&#x20AC;", "&#10;", "&#9;", "&#38;#38;", "&#38;amp;"])


@st.composite
def documents(draw):
    """A well-formed document whose internal subset declares text entities
    (t*, for values) and markup entities (m*), each free to refer to those
    after it, in declarations of any order, with defaults that refer to them."""
    n_text, n_markup = draw(st.integers(1, 3)), draw(st.integers(0, 3))

    def refs(prefix, start, stop):
        return [f"&{prefix}{i};" for i in range(start, stop)]

    def text_value(i):
        parts = st.one_of(WORDS, CHARACTERS, st.sampled_from(["&lt;", "&amp;", *refs("t", i + 1, n_text)]))
        return "".join(draw(st.lists(parts, max_size=5)))

    def content(depth, entities):
        piece = st.one_of(
            WORDS,
            CHARACTERS,
            st.sampled_from(["<![CDATA[<&#38;]]>", "<!--c-->", "<?p d?>", "&gt;", "&#60;br/>", *entities]),
        )
        parts = draw(st.lists(piece, max_size=5))
        if depth < 2 and draw(st.booleans()):
            attribute = "".join(draw(st.lists(st.sampled_from(["x", "&#10;", *refs("t", 0, n_text)]), max_size=3)))
            parts.insert(draw(st.integers(0, len(parts))), f"<e a='{attribute}'>{content(depth + 1, entities)}</e>")
        return "".join(parts)

    declarations = [f'<!ENTITY t{i} "{text_value(i)}">' for i in range(n_text)]
    declarations += [
        f'<!ENTITY m{i} "{content(1, refs("t", 0, n_text) + refs("m", i + 1, n_markup))}">' for i in range(n_markup)
    ]
    declarations = draw(st.permutations(declarations))
    default = "".join(draw(st.lists(st.sampled_from(["d", " ", "\t", "&#10;", *refs("t", 0, n_text)]), max_size=4)))
    declarations.append(f'<!ATTLIST r d CDATA "{default}" k NMTOKENS " a  b ">')
    value = "".join(draw(st.lists(st.sampled_from(["v", "\n", *refs("t", 0, n_text)]), max_size=4)))
    body = content(0, refs("t", 0, n_text) + refs("m", 0, n_markup))
    return "<?xml version='1.0'?>" + doctype(*declarations) + f"\n<r v='{value}'>{body}</r>"


@settings(max_examples=300, deadline=None)
@given(documents(), st.integers(0, 2**32))
def test_trees_are_elementtrees_on_generated_documents(text, seed):
    expected = ET.tostring(ET.fromstring(text))
    assert tree(text, seed) == expected
