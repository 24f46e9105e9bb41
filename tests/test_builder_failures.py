"""A tree builder that fails: whichever of its calls raises, and whatever it
raises (MemoryError, KeyboardInterrupt, an error of its own), every tree API
passes that very exception on, not one that closing the tree met after it."""

import xml.etree.ElementTree as ET

import pytest

import corvane_markup as cm


class Refused(Exception):
    pass


DOCUMENT = b"<r><a>x<b>y</b></a><c/>tail</r>"
# The calls the document makes of the builder, counted per method ("tail",
# before the root's end tag, is put in place without the builder).
CALLS = {"start": 4, "end": 4, "data": 2}
# Taken before any test replaces it: a failing builder delegates to this one,
# never to itself.
BUILDER = ET.TreeBuilder


def failing_builder(method, at, error):
    class Failing(BUILDER):
        calls = 0

    def call(self, *args):
        Failing.calls += 1
        if Failing.calls == at:
            raise error
        return getattr(BUILDER, method)(self, *args)

    setattr(Failing, method, call)
    return Failing


def tree_parser(data):
    parser = cm.TreeParser("xml")
    parser.feed(data[:9])
    parser.feed(data[9:])
    return parser.close()


APIS = {
    "parse": lambda data: cm.parse(data),
    "iterparse": lambda data: list(cm.iterparse(data, ("start", "end"))),
    "fromstring bytes": lambda data: cm.fromstring(data),
    "fromstring str": lambda data: cm.fromstring(data.decode()),
    "TreeParser": tree_parser,
}


@pytest.mark.parametrize("api", APIS)
@pytest.mark.parametrize("method", CALLS)
@pytest.mark.parametrize(
    "make_error", [MemoryError, KeyboardInterrupt, lambda: Refused("no")], ids=["memory", "interrupt", "own"]
)
def test_the_builders_exception_comes_out_unchanged(monkeypatch, api, method, make_error):
    for at in range(1, CALLS[method] + 1):
        error = make_error()
        monkeypatch.setattr(ET, "TreeBuilder", failing_builder(method, at, error))
        with pytest.raises(type(error)) as raised:
            APIS[api](DOCUMENT)
        assert raised.value is error, f"call {at} of {method}"
        # Nothing that went wrong afterwards is attached to it.
        assert raised.value.__context__ is None, f"call {at} of {method}: {raised.value.__context__!r}"


def test_a_failed_push_parser_stays_failed(monkeypatch):
    monkeypatch.setattr(ET, "TreeBuilder", failing_builder("start", 2, Refused("no")))
    parser = cm.TreeParser("xml")
    with pytest.raises(Refused):
        parser.feed(DOCUMENT.decode())
    with pytest.raises(cm.MarkupError, match="reading stopped at Refused"):
        parser.feed("<more/>")
    with pytest.raises(cm.MarkupError, match="reading stopped at Refused"):
        parser.close()
