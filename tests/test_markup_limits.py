"""Entity expansion within its budget: hostile documents refused with
LimitError through every tree and event API and the tool, in a child
interpreter whose memory is limited so that a regression cannot take the
machine down; legitimate expansion through; the options that move the
limits; the error itself."""

import os
import pickle
import subprocess
import sys
import textwrap

import pytest

import corvane_markup as cm
from cli_support import corvane

resource = pytest.importorskip("resource")


def laughs(levels=9, where="text"):
    """Each entity ten references to the one before: 3 * 10**levels
    characters from a few hundred."""
    declarations = ['<!ENTITY l0 "lol">']
    declarations += [f'<!ENTITY l{i} "{f"&l{i - 1};" * 10}">' for i in range(1, levels + 1)]
    top = f"&l{levels};"
    if where == "default":
        declarations.append(f'<!ATTLIST r d CDATA "{top}">')
    body = {"text": f"<r>{top}</r>", "value": f'<r v="{top}"/>', "default": "<r/>"}[where]
    return f"<?xml version='1.0'?><!DOCTYPE r [{''.join(declarations)}]>{body}"


def repeated(size=64 * 1024, count=10_000):
    """One large entity, referenced over and over: each reference costs the
    input three characters and the output `size`."""
    return f'<!DOCTYPE r [<!ENTITY e "{"x" * size}">]><r>{"&e;" * count}</r>'


HOSTILE = {
    "laughs in text": laughs(),
    "laughs in a value": laughs(where="value"),
    "laughs in a default": laughs(where="default"),
    "one entity many times": repeated(),
}

CALLS = {
    "fromstring": "cm.fromstring(data)",
    "parse": "cm.parse(path)",
    "iterparse": "list(cm.iterparse(path))",
    "TreeParser": "p = cm.TreeParser(name=path); p.feed(data); p.close()",
    "events": "list(cm.events(path))",
    "EventParser": "p = cm.EventParser(name=path); p.feed(data); p.close(); list(p.read_events())",
    "counting": "p = cm.EventParser(name=path, counting=True); p.feed(data); p.close()",
}

CHILD = """
import resource, sys
import corvane_markup as cm

path = sys.argv[1]
with open(path, "rb") as f:
    data = f.read()
with open("/proc/self/statm") as f:
    used = int(f.read().split()[0]) * resource.getpagesize()
margin = 64 << 20
resource.setrlimit(resource.RLIMIT_AS, (used + margin, used + margin))
try:
    {call}
except cm.LimitError as exc:
    print(exc)
"""

pytestmark = pytest.mark.skipif(
    not sys.platform.startswith("linux") or "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="needs /proc and a limit on the address space that holds",
)


@pytest.fixture(scope="module")
def hostile_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("hostile")
    paths = {}
    for name, text in HOSTILE.items():
        paths[name] = folder / (name.replace(" ", "-") + ".xml")
        paths[name].write_text(text)
    return paths


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("document", HOSTILE)
def test_hostile_documents_are_refused_in_bounded_memory(hostile_files, document, call):
    script = textwrap.dedent(CHILD).format(call=CALLS[call])
    run = subprocess.run(
        [sys.executable, "-c", script, str(hostile_files[document])], capture_output=True, text=True, timeout=120
    )
    assert run.returncode == 0, run.stderr[-2000:]
    message = run.stdout
    if call == "counting" and document == "laughs in a value":
        # Counting keeps no value, so nothing is expanded.
        assert message == ""
        return
    name = "<string>" if call == "fromstring" else str(hostile_files[document])
    assert message.startswith(f"{name}: entity '{'e' if 'one' in document else 'l'}")
    assert "max_entity_expansion" in message and "max_amplification" in message


@pytest.mark.parametrize("command", ["events", "stats"])
def test_the_tool_reports_the_limit_in_one_line(hostile_files, command):
    path = hostile_files["laughs in text"]
    run = corvane(command, path)
    assert run.returncode == 1
    (line,) = run.stderr.decode().splitlines()
    assert line.startswith(f"corvane: {path}: entity 'l") and "max_amplification" in line
    # The flags move the limits: 97,000 characters of expansion in all,
    # from about 400.
    small = path.with_name("small.xml")
    small.write_text(laughs(levels=4))
    assert corvane(command, small).returncode == 0
    run = corvane(command, "--max-entity-expansion", "1000", small)
    assert run.returncode == 1 and b"max_entity_expansion (1000)" in run.stderr
    assert corvane(command, "--max-entity-expansion", "1000", "--max-amplification", "1000", small).returncode == 0
    assert corvane(command, "--max-entity-expansion", "1000", "--max-amplification", "none", small).returncode == 0
    assert corvane(command, "--max-amplification", "many", small).returncode == 2


def test_a_legitimate_document_expanding_fifty_times_past_the_threshold_is_read():
    # 150 characters for every 3 of input, 8.4 million in all.
    text = repeated(size=150, count=56_000)
    root = cm.fromstring(text)
    assert len(root.text) == 150 * 56_000 > cm.MAX_ENTITY_EXPANSION
    assert sum(len(e.value) for e in cm.events(text.encode()) if e.kind == "text") == len(root.text)


@pytest.mark.parametrize(
    "options, refused",
    [
        ({}, False),
        ({"max_entity_expansion": 1000, "max_amplification": 2}, True),
        ({"max_entity_expansion": 1000, "max_amplification": None}, False),
        ({"max_entity_expansion": None, "max_amplification": 2}, False),
        ({"max_entity_expansion": 0, "max_amplification": 2}, False),
        ({"max_entity_expansion": 10**6, "max_amplification": 2}, False),
        ({"max_entity_expansion": 1000, "max_amplification": 10**6}, False),
        # Kept as written, nothing is expanded and nothing counts.
        ({"max_entity_expansion": 1, "max_amplification": 1, "resolve_entities": False}, False),
    ],
)
def test_expansion_is_refused_only_past_both_limits(options, refused):
    # 30,000 characters of text, 97,000 of expansion in all, from about 400.
    text = laughs(levels=4)
    for read in (lambda: cm.fromstring(text, **options), lambda: list(cm.events(text.encode(), **options))):
        if refused:
            with pytest.raises(cm.LimitError, match=r"entity 'l\d' would bring expansion to \d+ characters"):
                read()
        else:
            read()


def test_the_limits_count_the_input_read_so_far():
    # The same references pass once enough input has come before them.
    head = '<!DOCTYPE r [<!ENTITY e "' + "x" * 100 + '">]><r>'
    refs = "&e;" * 30
    options = {"max_entity_expansion": 100, "max_amplification": 10}
    with pytest.raises(cm.LimitError):
        cm.fromstring(head + refs + "</r>", **options)
    root = cm.fromstring(head + " " * 300 + refs + "</r>", **options)
    assert root.text.count("x") == 3000


@pytest.mark.parametrize("value", [-1, 1.5, "8", True])
def test_limits_must_be_counts_or_none(value):
    for option in ("max_entity_expansion", "max_amplification"):
        with pytest.raises(ValueError, match=option):
            cm.fromstring("<r/>", **{option: value})


def test_the_error_is_a_markup_error_that_pickles():
    with pytest.raises(cm.LimitError) as caught:
        cm.fromstring(laughs(levels=4), max_entity_expansion=1000, max_amplification=2)
    error = caught.value
    assert isinstance(error, cm.MarkupError) and error.name == "<string>"
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is cm.LimitError and (str(copy), copy.args) == (str(error), error.args)
