"""The read loop of the pull functions: a document read, decoded and fed
natively, which must give what the push parsers give however the bytes are
cut, hand out its events lazily, close what it opened, and leave the
interpreter's collector to run once, not once per piece."""

import codecs
import gc
import gzip

import pytest

import corvane_markup as cm

XML = "<?xml version='1.0' encoding='{}'?>\n<r>{}</r>"
WORDS = "é, € and 😀 at every cut " * 40
PAGE = "<!DOCTYPE html><html><head><title>t</title></head><body><p>{}</p><script>a<b</script></body></html>"


def gz(data):
    return gzip.compress(data, mtime=0)


# (bytes, mode): each takes a path of its own through the decoding.
CASES = {
    "utf-8 split everywhere": ((XML.format("utf-8", WORDS)).encode(), None),
    "utf-8 with a byte-order mark": (codecs.BOM_UTF8 + ("<r>" + WORDS + "</r>").encode(), None),
    "line ends cut between CR and LF": (("<r>" + "line\r\n" * 300 + "x\r</r>\r").encode(), None),
    "a bad byte after the first piece": (
        ("<r>" + WORDS + "</r>").encode().replace(b"every", b"ev\xffry", 20),
        None,
    ),
    "a sequence cut off by the end": (("<r>" + WORDS).encode() + b"\xe2\x82", None),
    "a page that is not UTF-8 after ASCII": (
        PAGE.format("x" * 3000 + "\u201cquoted\u201d").encode("cp1252"),
        "html",
    ),
    "a page that stops being UTF-8": (PAGE.format(WORDS).encode() + b"<p>\xff</p>", "html"),
    "a page with a bad byte and a charset": (
        PAGE.format("<meta charset=utf-8>" + WORDS + "\udcff").encode("utf-8", "surrogateescape"),
        "html",
    ),
    "an SGML page": (PAGE.format(WORDS).encode(), "sgml"),
    "Latin-1": (XML.format("latin-1", "ü" * 3000).encode("latin-1"), None),
    "a code page": (XML.format("cp1252", "€ü" * 3000).encode("cp1252"), None),
    "UTF-16 with its byte-order mark": (("\ufeff<r>" + WORDS + "</r>").encode("utf-16-le"), None),
    "UTF-16 by its pattern, a byte missing": (("<r>" + WORDS + "</r>").encode("utf-16-be")[:-1], None),
    "a codec of many bytes": (XML.format("shift_jis", "漢字かな" * 500).encode("shift_jis"), None),
    "a bad byte in a code page": (XML.format("ascii", "x" * 3000).encode() + b"\xff</r>", None),
    "compressed": (gz(XML.format("utf-8", WORDS).encode()), None),
    "unfinished at the end": (("<r>" + WORDS + "<!-- open").encode(), None),
}


def pushed(data, mode):
    parser = cm.EventParser(mode)
    got, error = [], None
    try:
        parser.feed(gzip.decompress(data) if data.startswith(b"\x1f\x8b") else data)
        got += parser.read_events()
        parser.close()
    except cm.MarkupError as exc:
        error = exc
    got += parser.read_events()
    return got, error


def pulled(data, mode, chunk_size):
    doc = cm.open_document(data, mode=mode, chunk_size=chunk_size)
    got, error = [], None
    try:
        for event in cm.events(doc):
            got.append(event)
    except cm.MarkupError as exc:
        error = exc
    return got, error, doc


def joined(events):
    """Events with adjacent text joined: the push parser, fed whole, cuts
    text where the limit falls, as the pull functions do, but a decoding
    error may end a run of text at another place."""
    out = []
    for event in events:
        if out and event.kind == out[-1].kind == "text":
            out[-1] = cm.Event(("text", "", out[-1].value + event.value))
        else:
            out.append(event)
    return out


@pytest.mark.parametrize("chunk_size", [2, 7, 4096])
@pytest.mark.parametrize("case", sorted(CASES))
def test_the_read_loop_gives_what_the_push_parser_gives(case, chunk_size):
    data, mode = CASES[case]
    expected, expected_error = pushed(data, mode)
    got, error, doc = pulled(data, mode, chunk_size)
    assert joined(got) == joined(expected)
    assert type(error) is type(expected_error)
    if error is not None:
        assert error.message == expected_error.message
        assert getattr(error, "offset", None) == getattr(expected_error, "offset", None)
    if error is None and not data.startswith(b"\x1f\x8b"):
        assert doc.bytes_read == len(data)


class Stream:
    """A binary file that records how far it has been read, and that can
    be made to fail or to call back into its reader."""

    def __init__(self, data, chunk=100):
        self.data, self.at, self.chunk = data, 0, chunk
        self.closed = False
        self.on_read = None

    def read1(self, size):
        if self.on_read is not None:
            self.on_read()
        piece = self.data[self.at : self.at + min(size, self.chunk)]
        self.at += len(piece)
        return piece

    def close(self):
        self.closed = True


BIG = ("<r>" + "<i>item</i>" * 20000 + "</r>").encode()


def test_events_are_read_as_they_are_pulled():
    stream = Stream(BIG, chunk=4096)
    events = cm.events(stream)
    assert next(events) == cm.Event(("start", "r", []))
    assert stream.at < 3 * 4096
    assert sum(1 for _ in events) == 3 * 20000 + 1
    assert stream.at == len(BIG)


@pytest.mark.parametrize("how", ["exhausted", "closed", "dropped", "failed"])
def test_the_reader_closes_the_document_it_opened(monkeypatch, how):
    gc.collect()
    closed = []
    monkeypatch.setattr(cm.Document, "close", lambda self: closed.append(self.name))
    data = BIG + (b"\xff" if how == "failed" else b"")
    events = cm.events(data)
    next(events)
    assert closed == []
    if how == "exhausted":
        list(events)
    elif how == "closed":
        events.close()
        assert list(events) == []
    elif how == "dropped":
        del events
        gc.collect()
    else:
        with pytest.raises(cm.DecodingError):
            list(events)
    assert closed == ["<bytes>"]


def test_what_the_caller_opened_stays_open(monkeypatch):
    stream = Stream(BIG)
    list(cm.events(stream))
    assert not stream.closed
    closed = []
    monkeypatch.setattr(cm.Document, "close", lambda self: closed.append(self.name))
    trees = cm.iterparse(cm.Document(Stream(BIG), "mine"))
    next(trees)
    trees.close()
    del trees
    gc.collect()
    assert closed == []


def test_a_stream_that_reads_its_reader_again_is_refused():
    stream = Stream(BIG)
    events = cm.events(stream)
    stream.on_read = lambda: next(events)
    with pytest.raises(ValueError, match="being read already"):
        list(events)
    assert list(events) == []


def test_an_interrupt_while_reading_ends_the_events():
    stream = Stream(BIG)
    trees = cm.iterparse(stream)

    def interrupt():
        if stream.at > 1000:
            raise KeyboardInterrupt

    stream.on_read = interrupt
    got = []
    with pytest.raises(KeyboardInterrupt):
        for pair in trees:
            got.append(pair)
    assert list(trees) == []
    assert got and all(element.tag == "i" for _, element in got)


def collections(call):
    count = [0]

    def counted(phase, info):
        count[0] += phase == "start"

    gc.collect()
    gc.callbacks.append(counted)
    try:
        call()
    finally:
        gc.callbacks.remove(counted)
    return count[0]


@pytest.mark.parametrize(
    "mode, encoding",
    [("xml", "utf-8"), ("sgml", "utf-8"), ("html", "utf-8"), ("xml", "latin-1"), ("xml", "utf-16"), ("html", None)],
)
def test_a_tree_is_built_without_a_collection_per_piece(mode, encoding):
    # Some 60 pieces of 64 KiB, each making thousands of elements: a loop
    # that came back to Python between pieces ran the collector after
    # nearly every one, walking the tree grown so far.
    body = "<e a='1'><f>text</f></e>\n" * 150_000
    if encoding is None:
        # An HTML page that names no encoding and turns out to be
        # windows-1252 after a megabyte.
        data = ("<html><body>" + body + "<p>caf\xe9</p>" + body).encode("cp1252")
    else:
        data = (f"<?xml version='1.0' encoding='{encoding}'?><r>" + body + "</r>").encode(encoding)
    assert gc.isenabled()
    assert collections(lambda: cm.parse(data, mode=mode)) <= 3
