"""Every allocation failing in turn: whichever allocation of a call into the
modules fails, the call raises MemoryError or gives exactly what it gives
with memory to spare, and the process goes on.

The failures come from the interpreter's test hooks, one allocation at a
time, counted from the start of the call. While they are set, only the
modules' own calls may allocate: the interpreter's bytecode has faults of
its own on that path (a list comprehension whose append fails trips an
assertion of the debug builds, a function made while memory fails crashes
3.13.0), so every argument is made beforehand, the calls are made in a row
from one Python function, and their results are read afterwards."""

import gc
import types
import xml.etree.ElementTree as ET
from functools import partial

import pytest

import _lumet
import _sheaf
import _vexil
import corvane
from events import BINDING_ORDER

_testcapi = pytest.importorskip("_testcapi")

# After this many calls in a row that no failure reached, the failures have
# passed the call's last allocation.
CLEAN_RUNS = 300

XML = (
    '<?xml version="1.0"?>\n<!DOCTYPE r [<!ENTITY e "ent"><!ATTLIST pre:a t NMTOKENS #IMPLIED>]>\n'
    '<r xmlns="urn:d" xmlns:pre="urn:p"><pre:a t=" x  y " k="v&amp;w">text &e; more<!--c--><![CDATA[cd]]>'
    "<?pi data?></pre:a><b/>tail &unknown; &#233;\u20ac</r>"
)
# The document's own entities, expanded: markup parsed in place, values,
# defaults and numeric references.
EXPANDED = "<r a='&v;'>" + "&m; &#0;&#65;" * 4 + "</r>"
DECLARED = {"m": "<b c='&v;'>x&v;</b><!--c-->&#38;", "v": "1\n&#65;"}
HTML = '<!DOCTYPE html><P class=x id="y">a &amp; b<br/>c &#x41; <!-- k --> <script>1<2</script></p>'
# HTML's references: whole, legacy without ";", several in one name, and in
# values the ones left as written.
HTML_REFERENCES = "<p v='&copy=1&eacute&x&#x80;&notin;' checked>a&notit;&b&#65;&hellip x&eacute;&c</p>"
HTML_TABLES = {
    "entities": {"copy": "\xa9", "eacute": "\xe9", "not": "\xac", "notin": "\u2209"},
    "legacy": frozenset({"copy", "eacute", "not"}),
}


def in_pieces(text):
    return text[:40], text[40:90], text[90:]


def collected(make_collector, make_parser, first, second, third):
    collector = make_collector()
    parser = make_parser()
    parser.register(collector)
    collector.follow(parser)
    parser.feed(first)
    parser.feed(second)
    parser.feed(third)
    parser.close()
    collector.finish()
    return collector.take()


def built(make_collector, make_parser, first, second, third):
    builder = ET.TreeBuilder()
    collected(partial(make_collector, builder=builder), make_parser, first, second, third)
    return builder.close()


def reported(target, make_parser, first, second, third):
    parser = make_parser()
    parser.register(target)
    parser.feed(first)
    parser.feed(second)
    parser.feed(third)
    parser.close()


def native_target():
    # Built-in methods as handlers, so that no Python frame runs: every
    # handler but handle_proc takes one str.
    events, instructions = [], {}
    handlers = dict.fromkeys(BINDING_ORDER, events.append)
    handlers["handle_proc"] = instructions.__setitem__
    return types.SimpleNamespace(**handlers), events, instructions


# Each case makes, before each call, the function to call, its arguments
# and how its result is shown (None: as it is).


def case_collector(parser, text, **options):
    return lambda: (collected, (partial(_sheaf.Collector, **options), parser, *in_pieces(text)), None)


def case_tree(parser, text, **options):
    return lambda: (built, (partial(_sheaf.Collector, **options), parser, *in_pieces(text)), ET.tostring)


def case_target(parser, text):
    def made():
        target, events, instructions = native_target()
        return reported, (target, parser, *in_pieces(text)), lambda _: (events, instructions)

    return made


def case_each(function, *columns):
    return lambda: (lambda *args: list(map(*args)), (function, *columns), None)


CASES = {
    "collector events": case_collector(corvane.XMLParser, XML, namespaces=True, entities={"e": "E"}, text_limit=4),
    "collector counting": case_collector(corvane.XMLParser, XML, counting=True, namespaces=True),
    "collector tree": case_tree(
        corvane.XMLParser,
        XML,
        namespaces=True,
        entities={"e": "ent"},
        comments=True,
        pis=True,
        defaults={"pre:a": [("d", "dv")]},
        tokenized={"pre:a": {"t"}},
    ),
    "collector expanding": case_tree(
        corvane.XMLParser, EXPANDED, declared=DECLARED, defaults={"r": [("d", "&v;&v;")]}, normalise=True
    ),
    "sgml collector": case_collector(corvane.SGMLParser, HTML, xml=False, entities={"amp": "&"}),
    "sgml tree": case_tree(corvane.SGMLParser, HTML, xml=False, voids={"br"}),
    "html collector": case_collector(corvane.SGMLParser, HTML_REFERENCES, xml=False, html=True, **HTML_TABLES),
    "html tree": case_tree(corvane.SGMLParser, HTML_REFERENCES, xml=False, html=True, **HTML_TABLES),
    "raw text cuts": case_each(
        lambda text, start, names: (_sheaf.opening(text, start, names), _sheaf.end_tag(text, start, names[0])),
        ("a<p><script>x</script>", "<5 </SCRIPT/ \u20ac<!x", "<scr"),
        (0, 1, 0),
        (("script", "title"), ("script",), ("script",)),
    ),
    "xml parser": case_target(corvane.XMLParser, XML),
    "sgml parser": case_target(corvane.SGMLParser, HTML),
    "detectencoding": case_each(
        _vexil.detectencoding,
        (
            b'<?xml version="1.0" encoding="latin-1"?>',
            b"\xef\xbb\xbf<a/>",
            '<?xml version="1.0" encoding="\u0130"?>',
        ),
        (0, 1, 0),
    ),
    "fixencoding": case_each(
        _vexil.fixencoding,
        ('<?xml version="1.0" encoding="latin-1"?><a/>', '<?xml version="1.0" encoding="x"?>\u20ac'),
        ("utf-8", "\U0001f600"),
    ),
    "switchcolor": case_each(_lumet.switchcolor, (-1, 0, 0x1234, 0x7FFF), (0, 0x0F0F, 0x2345, 0x1234)),
}


@pytest.mark.parametrize("name", CASES)
def test_each_failed_allocation_raises_memoryerror_or_changes_nothing(name):
    def once(n=None):
        run, args, shown = CASES[name]()
        if n is not None:
            _testcapi.set_nomemory(n, n + 1)
        try:
            got = run(*args)
        except MemoryError:
            return None
        finally:
            _testcapi.remove_mem_hooks()
        return [shown(got) if shown else got]

    expected = once()
    assert expected is not None
    failures = clean = n = 0
    collecting = gc.isenabled()
    # The collector would run at other allocations from one call to the next.
    gc.disable()
    try:
        while clean < CLEAN_RUNS:
            got = once(n)
            n += 1
            if got is None:
                failures += 1
                clean = 0
                continue
            clean += 1
            assert got == expected, f"allocation {n - 1} failed unnoticed"
    finally:
        if collecting:
            gc.enable()
    assert failures > 0
