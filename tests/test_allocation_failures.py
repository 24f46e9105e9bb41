"""Every allocation failing in turn: whichever allocation of a call into the
modules fails, the call raises MemoryError or gives exactly what it gives
with memory to spare, and the process goes on.

The failures come from the interpreter's test hooks, one allocation at a
time, counted from the start of the call. The calls drive the native objects
directly: Python code of the standard library, run while allocations fail,
trips over faults of the interpreter's own."""

import gc
import types
import xml.etree.ElementTree as ET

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
HTML = '<!DOCTYPE html><P class=x id="y">a &amp; b<br/>c &#x41; <!-- k --> <script>1<2</script></p>'


def pieces(parser, text):
    parser.feed(text[:40])
    parser.feed(text[40:90])
    parser.feed(text[90:])
    parser.close()


def collected(**options):
    collector = _sheaf.Collector(**options)
    parser = corvane.XMLParser()
    parser.register(collector)
    collector.follow(parser)
    pieces(parser, XML)
    collector.finish()
    return collector.take()


def collected_sgml(**options):
    collector = _sheaf.Collector(xml=False, entities={"amp": "&"}, **options)
    parser = corvane.SGMLParser()
    parser.register(collector)
    pieces(parser, HTML)
    collector.finish()
    return collector.take()


def sgml_tree():
    builder = ET.TreeBuilder()
    collected_sgml(builder=builder, voids={"br"}, comments=True)
    return builder.close()


def tree():
    builder = ET.TreeBuilder()
    collected(
        builder=builder,
        namespaces=True,
        entities={"e": "ent"},
        comments=True,
        pis=True,
        defaults={"pre:a": [("d", "dv")]},
        tokenized={"pre:a": {"t"}},
    )
    return builder.close()


def reported(factory, text):
    # Built-in methods as handlers, so that no Python frame runs: every
    # handler but handle_proc takes one str.
    events, instructions = [], {}
    handlers = {name: events.append for name in BINDING_ORDER}
    handlers["handle_proc"] = instructions.__setitem__
    parser = factory()
    parser.register(types.SimpleNamespace(**handlers))
    pieces(parser, text)
    return events, instructions


CALLS = {
    "collector events": (lambda: collected(namespaces=True, entities={"e": "E"}, text_limit=4), None),
    "collector counting": (lambda: collected(counting=True, namespaces=True), None),
    "collector tree": (tree, ET.tostring),
    "xml parser": (lambda: reported(corvane.XMLParser, XML), None),
    "sgml parser": (lambda: reported(corvane.SGMLParser, HTML), None),
    "sgml collector": (collected_sgml, None),
    "sgml tree": (sgml_tree, ET.tostring),
    "detectencoding": (
        lambda: [
            _vexil.detectencoding(b'<?xml version="1.0" encoding="latin-1"?>'),
            _vexil.detectencoding(b"\xef\xbb\xbf<a/>", 1),
            _vexil.detectencoding('<?xml version="1.0" encoding="\u0130"?>'),
        ],
        None,
    ),
    "fixencoding": (
        lambda: [
            _vexil.fixencoding('<?xml version="1.0" encoding="latin-1"?><a/>', "utf-8"),
            _vexil.fixencoding('<?xml version="1.0" encoding="x"?>\u20ac', "\U0001f600"),
        ],
        None,
    ),
    "switchcolor": (lambda: [_lumet.switchcolor(a, b) for a in (-1, 0, 0x1234) for b in (0, 0x0F0F, 0x2345)], None),
}


@pytest.mark.parametrize("name", CALLS)
def test_each_failed_allocation_raises_memoryerror_or_changes_nothing(name):
    call, shown = CALLS[name]
    show = shown or (lambda result: result)
    expected = show(call())
    failures = clean = n = 0
    collecting = gc.isenabled()
    # The collector would run at other allocations from one call to the next.
    gc.disable()
    try:
        while clean < CLEAN_RUNS:
            _testcapi.set_nomemory(n, n + 1)
            try:
                got = call()
            except MemoryError:
                failures += 1
                clean = 0
                continue
            finally:
                _testcapi.remove_mem_hooks()
                n += 1
            clean += 1
            assert show(got) == expected, f"allocation {n - 1} failed unnoticed"
    finally:
        if collecting:
            gc.enable()
    assert failures > 0
