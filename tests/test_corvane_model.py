"""The native module checked against its pure-Python twin on generated
markup, cut anywhere, with targets that misbehave; the tables that both run
are in test_corvane_scanner.py and test_corvane_parser.py."""

import gc

from hypothesis import HealthCheck, given, settings, strategies as st

from corvane_recording import native
from events import HANDLERS, Recorder, merged
from scanner_twin import ModelParser

SGML, XML = "sgml", "xml"
EVERY = frozenset(HANDLERS)


def bound(factory, xml_mode, target=None):
    """A parser of the factory with target (a full recorder by default) bound."""
    target = Recorder() if target is None else target
    parser = factory(xml_mode)
    parser.register(target)
    return parser, target


def events(mode, text, bind=EVERY, factory=ModelParser):
    """The log and the result of parsing text whole."""
    parser, target = bound(factory, mode == XML, Recorder(bind))
    return target.events, parser.parse(text)


def test_sgml_names_are_lowered_in_the_held_text():
    parser = ModelParser(False)
    parser.register(Recorder())
    assert parser.feed("<A HREF=X") == 9
    assert parser.held_text == "<a HREF=X"


# -- generated markup -----------------------------------------------------------

# Groups of fragments, each drawn as often as the others, so that the few
# fragments that change the scanner's states are not drowned by the many.
FRAGMENTS = {
    "tags": [
        "<a>",
        "<A B=1>",
        "<a b='x>y'>",
        '<a b="c&amp;d">',
        '<a b = "x y" c>',
        "<a =x>",
        "<a b=x&foo;y&#65 z>",
        "<a b=&#4294967295;>",
        "<a b='&#x110000;'>",
        "<a b=&#;>",
        "<a b='&#X41;&#x41'>",
        "<br/>",
        "</a>",
        "</a foo>",
        "</A/>",
        "<a<b>",
        "<DIV CLASS=X>",
        "<\xe9l\xe8ve n\xb2=\u0663>",
        "<\u0130\u03a3 \u2160=\u2170>",
        "<\U0001d518\U0001d7d9>",
        "<\u212a\u1e9e\U00010400 \U00010400=\U00010400>",
        "<x\u3000y>",
        "<>",
        "</>",
        "<a/b>",
        "<a b/>",
        "<a b='1'c>",
        '<a t="x>y">',
        "<a b=x'>'>",
    ],
    "references": [
        "&amp;",
        "&AMP;",
        "&lt",
        "&gt;",
        "&apos;",
        "&quot;",
        "&foo;",
        "&;",
        "&#65;",
        "&#x41;",
        "&#X41;",
        "&#;",
        "&#x;",
        "&#12ab;",
        "&#1114112;",
        "&#4294967295;",
        "&#4294967361;",
        "&#99999999999;",
        "&#xffffffff;",
        "&#x10FFFF;",
        "&#xD800;",
        "&#x1F600;",
        "&#0;",
    ],
    "enclosed": [
        "<!-- c -->",
        "<!-->",
        "<!--->",
        "<!---->",
        "<!- x -->",
        "<![CDATA[x]]>",
        "<![]]>",
        "<![CDATA[]]>",
        "<![CDATA]]>",
        "<![CDATA[<a>]]>",
        "-->",
        "]]>",
    ],
    "declarations": [
        "<?xml version='1.0'?>",
        "<?pi data?>",
        "<?x?>",
        "<?PI/x>",
        "<!ELEMENT x - - (y)>",
        "<!x>",
    ],
    # what sets pending_net or doctype_state, and what they make markup of
    "states": [
        "<!DOCTYPE r [<!ENTITY e 'v'> %p; ]>",
        "<!DOCTYPE html>",
        "<!DOCTYPE r '[' [",
        "<!D",
        "<!DOCTYPE r [",
        "<b/",
        "<br/",
        "<p/x",
        "[",
        "]",
        "%",
        "%x;",
        "% ",
        "/",
    ],
    "strays": ["<", "&", "<?", "<!", "</", "&#", "& ", "&x y", "&x<", ">", "=", "?", "'", '"', ";"],
    # white space of several kinds, letters, digits and marks of all widths
    "text": [
        " ",
        "\n",
        "\t",
        "\r",
        "\x0b",
        "\x1c",
        "\x85",
        "\xa0",
        "\u2028",
        "\u3000",
        "\xe9",
        "\xdf",
        "\u0130",
        "\u03a3",
        "\u0663",
        "\xb2",
        "\xbd",
        "\u216b",
        "\u4e2d",
        "\U0001d518",
        "\U0001f600",
        "\ud800",
        "\0",
        "text",
        "TEXT",
    ],
}
fragment = st.one_of(*map(st.sampled_from, FRAGMENTS.values()), st.characters())
markup = st.lists(fragment, max_size=30).map("".join)
EVERY_FRAGMENT = sorted({f for group in FRAGMENTS.values() for f in group})
# Plain text changes no state, so it need not open a pair.
OPENING_FRAGMENT = sorted({f for name, group in FRAGMENTS.items() if name != "text" for f in group})
names = st.sets(st.sampled_from(sorted(EVERY)))
# The bindings that choose between reports (charref before text, cdata before
# text) come up often enough to be tried with every construct.
bindings = st.one_of(
    st.just(EVERY), st.just(EVERY - {"charref"}), st.just(EVERY - {"charref", "cdata", "enterattr"}), names
)


@st.composite
def scripts(draw, text=markup):
    """A text cut into pieces, its ending and how the target behaves."""
    source = draw(text)
    cuts = sorted(draw(st.sets(st.integers(0, len(source)), max_size=5)))
    pieces = [source[i:j] for i, j in zip([0, *cuts], [*cuts, len(source)])]
    calls = [("feed", piece) for piece in pieces[:-1]]
    if draw(st.booleans()):
        calls += [("feed", pieces[-1]), ("close",)]
    else:
        calls.append(("parse", pieces[-1]))
    # A second text on the same parser starts afresh.
    calls += [("parse", draw(markup))] if draw(st.booleans()) else []
    return {
        "xml": draw(st.booleans()),
        "calls": calls,
        "bind": draw(bindings),
        # Half of the targets misbehave once, at their at-th call.
        "none": draw(names) if draw(st.integers(0, 7)) == 0 else set(),
        "at": draw(st.one_of(st.just(0), st.integers(1, 30))),
        "act": draw(st.sampled_from(["raise", "register", "register none", "feed", "collect"])),
        "other": draw(names),
    }


def play(factory, script):
    """The events, results and exceptions of running script on a parser."""
    log = []

    def act(event):
        if script["act"] == "raise":
            raise KeyError(f"hostile {event}")
        if script["act"] == "register":
            parser.register(Recorder(script["other"], log, "other:"))
        elif script["act"] == "register none":
            parser.register(None)
        elif script["act"] == "collect":
            # The collector visits the parser while its scan runs.
            gc.collect()
        else:
            try:
                parser.feed("<")
            except AssertionError as error:
                log.append(("refused", str(error)))

    target = Recorder(script["bind"], log, at=script["at"], act=act)
    for short in script["none"]:
        setattr(target, "handle_" + short, None)
    parser = factory(script["xml"])
    parser.register(target)
    for method, *args in script["calls"]:
        try:
            log.append(("=", method, getattr(parser, method)(*args)))
        except Exception as error:
            log.append(("!", type(error).__name__, str(error)))
        # What the native record holds after each call is part of the contract.
        log.append(("record", state_of(parser)))
    return log


def state_of(parser):
    from corvane_record import model_state, native_state

    return model_state(parser) if isinstance(parser, ModelParser) else native_state(parser)


@settings(max_examples=300, deadline=None)
@given(xml=st.booleans(), source=markup, bind=bindings, cuts=st.lists(st.integers(0, 60), max_size=6))
def test_the_model_does_not_depend_on_the_split(xml, source, bind, cuts):
    whole, result = events(XML if xml else SGML, source, bind)
    parser, target = bound(ModelParser, xml, Recorder(bind))
    for i, j in zip([0, *sorted(cuts)], sorted(cuts)):
        parser.feed(source[i:j])
    assert parser.feed(source[max(cuts, default=0) :]) == result
    assert parser.close() == result
    assert merged(target.events) == merged(whole)


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(script=scripts())
def test_native_and_model_agree(script):
    assert play(native, script) == play(ModelParser, script)


# Constructs and runs longer than the native parser first lends a construct
# that spans two pieces (its held text is widened bit by bit), names to
# lower-case, and misbehaving targets at any point.
LONG_FRAGMENTS = [
    "x" * 700,
    "<A" + "Bc" * 200 + " D=1>",
    "<!--" + "- " * 300 + "-->",
    "<a b='" + "y>" * 300 + "'>",
    "&" + "n" * 400 + ";",
    "<!DOCTYPE R [" + " " * 500,
    "<P/" + "t" * 500 + "/",
    "<![CDATA[" + "]" * 600 + "]]>",
]
long_markup = st.lists(st.one_of(fragment, st.sampled_from(LONG_FRAGMENTS)), max_size=12).map("".join)


@settings(max_examples=250, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(script=scripts(long_markup))
def test_native_and_model_agree_on_long_texts(script):
    assert play(native, script) == play(ModelParser, script)


# Documents of many short constructs, as real data files are made of, long
# enough that the native scanner's searches go on from block to block of
# units, at every width, and mostly with little bound (the scan's own paths
# then decide more of the work).
DENSE_PIECES = [
    "<a>",
    "</a>",
    "<configItem>",
    "</configItem>",
    "<b/>",
    "<x y='1' z=\"2\"/>",
    '<n a="x>y" b=c>',
    "\n        ",
    "pc86",
    "Generic 105-key PC",
    "&amp;",
    "&x",
    "<!-- c -->",
    "<![CDATA[d]]>",
    "<?pi x?>",
    "<a\tb='&#65;'\n>",
    "</>",
]
WIDE = ["", "\xe9", "\u4e2d", "\U0001f600"]


@st.composite
def dense_markup(draw):
    pieces = draw(st.lists(st.one_of(st.sampled_from(DENSE_PIECES), fragment), min_size=20, max_size=200))
    at = draw(st.integers(0, len(pieces)))
    return "".join(pieces[:at]) + draw(st.sampled_from(WIDE)) + "".join(pieces[at:])


@st.composite
def dense_scripts(draw):
    script = draw(scripts(dense_markup()))
    script["bind"] = draw(
        st.one_of(st.just(frozenset()), st.sets(st.sampled_from(sorted(EVERY)), max_size=2), bindings)
    )
    return script


@settings(max_examples=250, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(script=dense_scripts())
def test_native_and_model_agree_on_dense_documents(script):
    assert play(native, script) == play(ModelParser, script)


# A long construct cut into many pieces: the native scanner goes on reading
# an incomplete construct where the last call stopped instead of from its
# start, which must change nothing, also when a callback misbehaves at any
# point of the series (a failed scan is repeated from the start) and when a
# piece is empty.
LONG_OPENINGS = [
    "<!--",
    "<![CDATA[",
    "<a b='",
    '<a b="',
    "<a b=x c='",
    "<A B='",
    "<!DOCTYPE r '",
    "<!DOCTYPE r [<!ENTITY e '",
    "<?pi ",
    "<!x ",
    "<p/",
]
LONG_CLOSINGS = ["-->", "]]>", "'", '"', ">", "]", "?>"]
near_misses = st.text(st.sampled_from("-]>'\"<x [/?&;"), max_size=80)


@st.composite
def long_construct_scripts(draw):
    script = draw(scripts())
    source = (
        draw(markup)
        + draw(st.sampled_from(LONG_OPENINGS))
        + draw(near_misses)
        + draw(st.sampled_from(LONG_CLOSINGS))
        + draw(markup)
    )
    cuts = sorted(draw(st.lists(st.integers(0, len(source)), max_size=40)))
    pieces = [source[i:j] for i, j in zip([0, *cuts], [*cuts, len(source)])]
    script["calls"] = [("feed", piece) for piece in pieces] + [("close",)]
    return script


@settings(max_examples=250, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(script=long_construct_scripts())
def test_native_and_model_agree_on_long_constructs_in_many_pieces(script):
    assert play(native, script) == play(ModelParser, script)


def test_native_and_model_agree_on_every_pair_of_fragments():
    # Each pair in each mode, whole and cut between the two, with the
    # bindings that choose between reports, and with a first callback that
    # raises so that the whole text is scanned again; the final "." lets the
    # constructs that need one more code point complete.
    disagreements = []
    for xml in (False, True):
        for first in OPENING_FRAGMENT:
            for second in EVERY_FRAGMENT:
                whole = [("parse", first + second + ".")]
                cut = [("feed", first), ("parse", second + ".")]
                again = [("feed", first + second + "."), ("close",)]
                for bind, calls, at in (
                    (EVERY, whole, 0),
                    (EVERY, cut, 0),
                    (EVERY - {"charref", "cdata"}, whole, 0),
                    (EVERY, again, 1),
                ):
                    script = {"xml": xml, "calls": calls, "bind": bind, "none": (), "at": at, "act": "raise"}
                    if play(native, script) != play(ModelParser, script):
                        disagreements.append((xml, sorted(EVERY - bind), calls, at))
    assert disagreements[:5] == []


# A wide XML text is read in stretches of code points, each narrowed to
# bytes when it can be, and a stretch that is not the last stops before its
# last run of text or unfinished construct, which the next one reads again.
# Here a construct sits across the end of the first stretch (8192 code points
# in the default build) at every offset, after text and states that reading
# it twice must not change; a wide code point at the end makes the text wide.
STRETCH = 8192
# Dense enough in "<" that the first stretch is narrowed.
FILLER = "<a>x</a>\n"
ACROSS = [
    "text ] % text<!DOCTYPE r [<!ENTITY e 'v'> %p; ]>",
    "text ] % text<!DOCTYPE r '[' [ ] >",
    "text & more text",
    "text &amp; more",
    "text &#65 text",
    "<a b='x>y' c=\"&amp;\"/>",
    "<!-- c -->",
    "<![CDATA[x]]>",
    "<?pi x?>",
    "text < text",
    "</a >",
]


def across_the_end(construct, offset, wide):
    start = STRETCH - offset
    filler = FILLER * (start // len(FILLER))
    return filler + "y" * (start - len(filler)) + construct + "<b>z</b>" * 4 + wide


def test_a_construct_across_the_end_of_a_stretch():
    disagreements = []
    for construct in ACROSS:
        for offset in range(len(construct) + 1):
            for wide in ("\u4e2d", "\U0001f600"):
                text = across_the_end(construct, offset, wide)
                for bind in (EVERY, EVERY - {"text", "charref", "entityref"}):
                    script = {
                        "xml": True,
                        "calls": [("parse", text)],
                        "bind": bind,
                        "none": (),
                        "at": 0,
                        "act": "raise",
                    }
                    if play(native, script) != play(ModelParser, script):
                        disagreements.append(
                            (construct, offset, len(wide.encode("utf-32-le")), sorted(EVERY - bind))
                        )
    assert disagreements[:5] == []


# Long wide texts of every shape the stretches meet: markup dense enough to
# be narrowed, runs of text with few "<" (read in place), a run longer than a
# stretch, wide code points anywhere, and targets that misbehave.
LONG_TEXT_PIECES = [FILLER * 40, "plain words " * 200, "w" * (STRETCH + 100), "<p>" + "t " * 3000 + "</p>"]


@st.composite
def long_wide_scripts(draw):
    parts = draw(st.lists(st.one_of(st.sampled_from(LONG_TEXT_PIECES), markup), min_size=4, max_size=14))
    for _ in range(draw(st.integers(1, 3))):
        at = draw(st.integers(0, len(parts)))
        parts.insert(at, draw(st.sampled_from(WIDE[1:])))
    script = draw(scripts(st.just("".join(parts))))
    script["xml"] = True
    return script


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(script=long_wide_scripts())
def test_native_and_model_agree_on_long_wide_texts(script):
    assert play(native, script) == play(ModelParser, script)
