"""The benchmark suite keeps working: its pieces on tiny inputs, no timing checked."""

from __future__ import annotations

import importlib
import pyexpat
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[1] / "bench"


@pytest.fixture(scope="module")
def bench():
    sys.path.insert(0, str(BENCH))
    try:
        yield {
            name: importlib.import_module(name)
            for name in (
                "baseline",
                "count",
                "documents",
                "harness",
                "native",
                "noop",
                "peers",
                "purepy",
                "questions",
                "report",
                "run",
            )
        }
    finally:
        sys.path.remove(str(BENCH))


@pytest.mark.parametrize("width, narrower, widest", [(1, 0x7F, 0xFF), (2, 0xFF, 0xFFFF), (4, 0xFFFF, 0x10FFFF)])
def test_width_documents_differ_only_in_width(bench, width, narrower, widest):
    documents = bench["documents"]
    docs = documents.corpus(4096, real=False).widths
    text = docs[width].text
    assert narrower < max(map(ord, text)) <= widest
    same = docs[1].text.replace(documents.WIDTH_MARKS[1], "?")
    assert text.replace(documents.WIDTH_MARKS[width], "?") == same


def test_generated_documents_are_well_formed(bench):
    corpus = bench["documents"].corpus(4096, real=False)
    for doc in corpus.xml + list(corpus.widths.values()):
        pyexpat.ParserCreate().Parse(doc.data, True)


SWITCHES = [
    (-1, 56),
    (5, 56),
    (56, 15),
    (56, 0),
    (0, 7),
    (120, 15),
    (56, 504),
    (-1, 511),
    (63, 248),
    (56, 568),
    (504, 120),
    (248, 120),
    (7, 7),
    (56, -1),
]


@pytest.mark.parametrize("current, wanted", SWITCHES)
def test_pure_switchcolor_follows_the_module(bench, current, wanted):
    import _lumet as lumet

    assert bench["purepy"].switchcolor(current, wanted) == lumet.switchcolor(current, wanted)


DECLARATIONS = [
    b"",
    b"\xef\xbb\xbf<a/>",
    b"\xff\xfe\x00",
    b"\xff\xfe\x00\x00",
    b"\x00<",
    b"<\x00?\x00",
    b"Lo\xa7\x94",
    b"<?xm",
    b"<?xml ",
    b"<?xml ?>",
    b"<a/>",
    b"<?xml version='1.0' encoding='latin-1'?>",
    b'<?xml\tencoding="x"',
    b"<?xml version=1.0?>",
    b"<?xml encoding=''?>",
    b"<?xml 1.0",
]


def outcome(fn, *args):
    try:
        return fn(*args)
    except ValueError as e:
        return "ValueError: " + str(e)


@pytest.mark.parametrize("data", DECLARATIONS)
def test_pure_encoding_functions_follow_the_module(bench, data):
    import _vexil as vexil

    pure = bench["purepy"]
    text = data.decode("latin-1")
    calls = [
        (name, args)
        for final in (0, 1)
        for name, args in (
            ("detectencoding", (data, final)),
            ("detectencoding", (text, final)),
            ("fixencoding", (text, "utf-16", final)),
        )
    ]
    differ = [
        (name, args)
        for name, args in calls
        if outcome(getattr(pure, name), *args) != outcome(getattr(vexil, name), *args)
    ]
    assert not differ


def tiny(bench, folder, only=None):
    settings = bench["harness"].Settings(rounds=1, warmup=0, min_sample=0.0)
    ctx = bench["questions"].Context(settings, [1 / 64], real=False, folder=folder, memory=False)
    return bench["run"].run(ctx, None, only)


def test_every_question_runs_on_tiny_inputs(bench, tmp_path, capsys):
    tables = tiny(bench, tmp_path)
    assert [t.key for t in tables] == list(bench["run"].QUESTIONS)
    printed = capsys.readouterr().out
    for table in tables:
        assert table.lines, table.key
        assert all(line.ms > 0 for line in table.lines), table.key
        # Every document's reference row divides by itself.
        for line in table.lines:
            if line.label == table.reference:
                assert line.vs == 1.0
        assert table.title in printed
    written = bench["report"].markdown(tables, ["a machine"], "a method", {})
    for figure in bench["report"].goals(tables):
        assert figure.text in written
    assert str(Path.home()) not in written and str(BENCH) not in written


def test_only_runs_the_questions_named(bench, tmp_path, capsys):
    assert [t.key for t in tiny(bench, tmp_path, ["trees"])] == ["trees"]
    with pytest.raises(SystemExit, match="unknown question nope"):
        bench["run"].main(["--only", "trees,nope"])


def test_a_peak_is_measured_in_a_child(bench, tmp_path):
    path = tmp_path / "doc.xml"
    path.write_text(bench["documents"].mime_like(1 << 16), encoding="utf-8")
    small = bench["questions"].peak("trees", path, "cm.parse(path)")
    large = bench["questions"].peak("trees", path, "kept = b'x' * (64 << 20)")
    assert small is not None and large is not None
    assert 60 <= large <= 80 and small < large


def test_the_layers_peers_build_the_same_events(bench, tmp_path):
    import corvane_markup as cm

    documents, peers = bench["documents"], bench["peers"]

    def elements(events):
        return [(kind, name, value) for kind, name, value in events if kind in ("start", "end")]

    xml, page = tmp_path / "doc.xml", tmp_path / "page.html"
    xml.write_text(documents.mime_like(8192), encoding="utf-8")
    page.write_text(documents.html_like(8192), encoding="utf-8")
    assert elements(peers.expat_events(xml)) == elements(cm.events(xml))
    ours = [
        (k, n, [(a, v) for a, v in value] if k == "start" else value)
        for k, n, value in cm.events(page, mode="html")
    ]
    assert elements(peers.html_events(page)) == elements(ours)


@pytest.mark.parametrize("mode", ["xml", "sgml"])
def test_the_tree_floor_makes_the_same_tree(bench, tmp_path, mode):
    import xml.etree.ElementTree as ET

    import corvane_markup as cm

    documents = bench["documents"]
    path = tmp_path / "doc"
    path.write_text((documents.mime_like if mode == "xml" else documents.html_like)(8192), encoding="utf-8")
    root = cm.parse(path, mode=mode).getroot()
    assert ET.tostring(bench["peers"].TreeFloor(root).build()) == ET.tostring(root)


def test_every_peer_hands_the_callbacks_the_same_names(bench, tmp_path):
    import corvane

    peers = bench["peers"]
    path = tmp_path / "doc.xml"
    path.write_text("<a x='1'><b>t</b><!--c--></a>", encoding="utf-8")
    assert peers.expat_callbacks(path) == ["a", "b", "t", "b", "c", "a"]
    # corvane's parser reports each attribute's name and value as well.
    assert peers.corvane_callbacks(corvane, path) == ["a", "x", "1", "x", "a", "b", "b", "t", "b", "c", "a"]


def test_the_native_floors_do_the_work_they_stand_for(bench):
    twin = bench["noop"].load()
    strings = ["", "a", "\xe9t\xe9", "\u20ac" * 40, "\U0001f600x"]
    got: list[str] = []
    twin.fresh_copies(strings, got.append)
    assert got == strings
    assert all(a is not b for a, b in zip(got, strings) if len(a) > 1)
    assert twin.hold_pieces(strings) is None
    # Every byte of the stored units, across a text longer than a vector
    # block and its tail.
    for text in strings + ["\x80" * 200 + "\x01", "\u0102" * 70 + "\u4000"]:
        expected = 0
        for c in map(ord, text):
            expected |= (c | c >> 8 | c >> 16) & 0xFF
        assert twin.read_units(text) == expected, text[:8]


def test_a_case_that_raises_is_left_out_with_its_error(bench):
    harness = bench["harness"]
    settings = harness.Settings(rounds=1, warmup=0, min_sample=0.0)
    cases = [harness.Case("fine", "x + 1", {"x": 1}), harness.Case("refuses", "int('a')", {})]
    failed: dict[str, str] = {}
    assert list(harness.compare(cases, settings, failed)) == ["fine"]
    assert failed == {"refuses": "ValueError: invalid literal for int() with base 10: 'a'"}
    with pytest.raises(ValueError):
        harness.compare(cases, settings)
