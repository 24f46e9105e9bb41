"""Documents: bytes from a path, a binary file or memory, decompressed when
they are compressed, their encoding named and their text decoded piece by
piece in bounded memory."""

from __future__ import annotations

import codecs
import io
import os
import sys
from collections.abc import Callable, Iterator

import _vexil

from .errors import DecodingError
from .prescan import WINDOW, declared_charset

CHUNK_SIZE = 64 * 1024
# A compressed stream may expand to at most MAX_RATIO times the compressed
# bytes read so far, once it has given RATIO_FROM bytes: text and markup
# compress by 5 to 50 times, a stream made to exhaust memory by a thousand
# (gzip's most) and far beyond (bzip2, xz).
MAX_RATIO = 1000
RATIO_FROM = 64 << 20
# The decompressors are handed compressed bytes this many at a time, so that
# what they have read ahead stays small beside what they have given.
COMPRESSED_PIECE = 4 * 1024
# A declaration still open after this many bytes is not one to wait for:
# without a cap an input that begins "<?xml '" would be read whole first.
DETECT_LIMIT = 64 * 1024

# Type names are imported for the checker alone: loading typing would add to
# every start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Buffer
    from typing import IO, Any, Literal, Protocol, TypeAlias

    Mode: TypeAlias = Literal["xml", "html", "sgml"]
    Source: TypeAlias = "str | os.PathLike[str] | bytes | bytearray | memoryview | IO[bytes]"

    class _Readable(Protocol):
        def read(self, size: int = ..., /) -> bytes: ...


# How the encoding was found.
GIVEN = "given"
BOM = "byte-order mark"
PATTERN = "byte pattern"
DECLARATION = "declaration"
META = "meta"
DEFAULT = "default"
# An HTML page that named no encoding and turned out not to be UTF-8.
FALLBACK = "fallback"

BYTE_ORDER_MARKS = (b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff", b"\x00\x00\xfe\xff")
PATTERN_ENCODINGS = frozenset({"utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be", "cp037"})
DECLARATION_START = tuple(b"<?xml" + bytes([ws]) for ws in b" \t\r\n")

HTML_SUFFIXES = frozenset({".html", ".htm"})
SGML_SUFFIXES = HTML_SUFFIXES | {".sgml", ".sgm"}
XML_SUFFIXES = frozenset({".xml", ".xhtml", ".svg", ".xsl", ".xslt", ".xsd", ".rss", ".atom"})

COMPRESSIONS = (
    (b"\x1f\x8b", "gzip", ".gz"),
    (b"BZh", "bzip2", ".bz2"),
    (b"\xfd7zXZ\x00", "xz", ".xz"),
)


def choose_mode(start: str, path: str = "") -> Mode:
    """ "xml", "html" or "sgml" for a document, from its first text and its
    path: an XML declaration means XML; then an .html or .htm suffix means
    HTML and an .sgml or .sgm suffix SGML; a text that starts with
    "<!DOCTYPE html" or "<html" means HTML unless the suffix says XML;
    anything else is XML."""
    head = start.lstrip("\ufeff \t\r\n")[:64].lower()
    if head.startswith("<?xml"):
        return "xml"
    suffix = os.path.splitext(path)[1].lower()
    if suffix in HTML_SUFFIXES:
        return "html"
    if suffix in SGML_SUFFIXES:
        return "sgml"
    if suffix not in XML_SUFFIXES and head.startswith(("<!doctype html", "<html")):
        return "html"
    return "xml"


# The starts of a text that choose_mode reads.
MODE_MARKS = ("<?xml", "<!doctype html", "<html")


def settled_mode(start: str, path: str = "") -> Mode | None:
    """The mode that choose_mode gives every text that begins with `start`,
    or None while more of it could change the answer: until the text after
    the byte-order mark and the white space either holds or rules out each
    of the starts that choose_mode looks for."""
    head = start.lstrip("\ufeff \t\r\n")[:64].lower()
    if not head or any(mark.startswith(head) and mark != head for mark in MODE_MARKS):
        return None
    return choose_mode(head, path)


# Codecs that turn text into bytes without being the character encoding of a
# document: forms of host names and of Python's literals, and the codec that
# refuses everything.
NOT_DOCUMENT_ENCODINGS = frozenset(
    {"idna", "punycode", "unicode-escape", "raw-unicode-escape", "undefined", "charmap"}
)


def text_codec(name: str, label: str, how: str) -> codecs.CodecInfo:
    """The codec of a document encoding; a DecodingError for a name that is
    unknown or names no such encoding."""
    where = "given" if how == GIVEN else f"named by the {how}"
    try:
        info = codecs.lookup(name)
    except LookupError:
        raise DecodingError(f"unknown encoding {name!r} ({where})", label) from None
    # Codecs such as base64 or rot13 are registered like the text encodings
    # but do not turn bytes into a str.
    if not getattr(info, "_is_text_encoding", True) or info.name in NOT_DOCUMENT_ENCODINGS:
        raise DecodingError(f"{name!r} is not a text encoding ({where})", label)
    return info


class _Windows1252Decoder(codecs.IncrementalDecoder):
    """windows-1252 as HTML reads it: the five bytes that Python's codec
    leaves undefined are the C1 controls of the same number."""

    table: str | None = None

    def decode(self, data: Buffer, final: bool = False) -> str:
        table = _Windows1252Decoder.table
        if table is None:
            import encodings.cp1252

            table = "".join(
                chr(byte) if char == "\ufffe" else char for byte, char in enumerate(encodings.cp1252.decoding_table)
            )
            _Windows1252Decoder.table = table
        return codecs.charmap_decode(data, "strict", table)[0]


# What a codec function written in C is an instance of.
_NATIVE_FUNCTION = type(codecs.utf_8_decode)


def _declares_encoding(head: str) -> bool:
    # fixencoding rewrites exactly when the declaration has the pseudo-attribute.
    return _vexil.fixencoding(head, "", 1) is not head


def _how_found(name: str, head: bytes) -> str:
    if head.startswith(BYTE_ORDER_MARKS) and name in ("utf-8-sig", "utf-16", "utf-32"):
        return BOM
    if head.startswith(DECLARATION_START):
        # Latin-1 keeps the declaration's ASCII structure byte for byte.
        return DECLARATION if _declares_encoding(head.decode("latin-1")) else DEFAULT
    if name in PATTERN_ENCODINGS:
        return PATTERN
    return DEFAULT


class TextDecoder:
    """Bytes in, text out, incrementally.

    The encoding is named from the first bytes: an explicit `encoding`
    always wins; otherwise a byte-order mark, the byte patterns of "<?xml"
    in UTF-16, UTF-32 and EBCDIC, the XML declaration's `encoding` (for
    EBCDIC, the code page the declaration names, read through cp037), and
    for SGML and HTML input a <meta> charset in the first 1024 bytes;
    UTF-8 when nothing names one. Until then the bytes are held: none once
    the encoding and the mode are known for certain (the encoding given, or
    named by a byte-order mark or a whole declaration, or UTF-8 for XML
    that begins with neither; the mode given, or settled by the text's
    start as settled_mode tells), else 1024 of them, more while an XML
    declaration is still open. `encoding`, `found_by` and `mode` are None
    until the encoding is named.

    Errors are DecodingErrors naming the byte offset of the first bad byte;
    the text before it is returned by the call that meets it, and the error
    is raised by the next call.

    HTML input is read as browsers read it, unless `encoding` is given: a
    page that names no encoding is UTF-8 up to its first byte that is not,
    and from there windows-1252 (as the whole page was, if all before that
    byte was ASCII; `encoding` then becomes "cp1252" and `found_by`
    "fallback"), or, after text that was UTF-8 beyond ASCII, U+FFFD for each
    bad sequence; bytes that do not fit an encoding that the page names
    become U+FFFD too. Nothing then is an error.
    """

    def __init__(
        self, name: str = "", encoding: str | None = None, mode: Mode | None = None, path: str = ""
    ) -> None:
        self.name = name
        self.path = path
        self.mode: Mode | None = mode
        self.encoding: str | None = None
        self.found_by: str | None = None
        self._given = encoding
        self._head = bytearray()
        self._decoder: codecs.IncrementalDecoder | None = None
        self._bytes_in = 0
        self._check_start: str | None = None
        self._error: DecodingError | None = None
        # An HTML page that named no encoding, while it has been UTF-8:
        # whether it has been ASCII.
        self._sniffing = False
        self._ascii = True
        if encoding is not None:
            text_codec(encoding, name, GIVEN)

    @property
    def error(self) -> DecodingError | None:
        """The error met, once decode has returned the text before it."""
        return self._error

    @property
    def bytes_read(self) -> int:
        """The bytes given to decode so far."""
        return self._bytes_in + len(self._head)

    def decode(self, data: bytes | bytearray | memoryview, final: bool = False) -> str:
        if self._error is not None:
            raise self._error
        if self._decoder is None:
            self._head += data
            if not self._name_encoding(final):
                return ""
            data = bytes(self._head)
            self._head = bytearray()
        return self._decode(data, final)

    # -- naming --------------------------------------------------------------

    def _name_encoding(self, final: bool) -> bool:
        head = bytes(self._head)
        # Before WINDOW bytes, the encoding is named only once nothing that
        # may follow can change it: given, or by a byte-order mark or a
        # whole declaration, or UTF-8 for XML that has neither; and the mode
        # only once the text's start settles it. A byte pattern waits for
        # the declaration it begins, a page that may hold a <meta> charset
        # for the whole window.
        early = len(head) < WINDOW and not final
        if self._given is not None:
            name, how = self._given, GIVEN
        else:
            found = self._detect(head, final)
            if found is None or (early and found[1] == PATTERN):
                return False
            name, how = found
        info = text_codec(name, self.name, how)
        mode = self.mode
        if mode is None and early:
            # An incremental decoder holds back a character cut at the end;
            # one that refuses the bytes leaves them to the whole window.
            try:
                start = codecs.getincrementaldecoder(info.name)("replace").decode(head)
            except UnicodeError:
                return False
            mode = settled_mode(start, self.path)
            if mode is None:
                return False
        elif mode is None:
            mode = choose_mode(head[: 4 * WINDOW].decode(info.name, errors="replace"), self.path)
        if early and how == DEFAULT and mode in ("sgml", "html"):
            return False
        self.mode = mode
        if how == DEFAULT and self.mode in ("sgml", "html"):
            charset = declared_charset(head)
            if charset is not None:
                name, how = charset, META
                info = text_codec(name, self.name, how)
        self.encoding, self.found_by = name, how
        self._decoder = self._make_decoder(info, how)
        if how == DECLARATION:
            self._check_start = ""
        return True

    def _make_decoder(self, info: codecs.CodecInfo, how: str) -> codecs.IncrementalDecoder:
        if self.mode != "html" or how == GIVEN:
            return info.incrementaldecoder("strict")
        if info.name == "cp1252":
            return _Windows1252Decoder()
        if how == DEFAULT:
            self._sniffing = True
            return info.incrementaldecoder("strict")
        return info.incrementaldecoder("replace")

    def _detect(self, head: bytes, final: bool) -> tuple[str, str] | None:
        try:
            name = _vexil.detectencoding(head, final)
            if name == "cp037" and not head.startswith(DECLARATION_START):
                return self._ebcdic(head, final)
        except UnicodeDecodeError:
            raise DecodingError("the encoding name in the XML declaration is not UTF-8", self.name) from None
        except ValueError as exc:
            raise DecodingError(str(exc), self.name) from None
        if name is None:
            self._still_open(final)
            return None
        return name, _how_found(name, head)

    def _ebcdic(self, head: bytes, final: bool) -> tuple[str, str] | None:
        # The declaration's ASCII letters have the same EBCDIC bytes in every
        # code page that XML documents use, so cp037 reads the name right.
        text = head.decode("cp037")
        name = _vexil.detectencoding(text, final)
        if name is None:
            self._still_open(final)
            return None
        if _declares_encoding(text):
            return name, DECLARATION
        return "cp037", PATTERN

    def _still_open(self, final: bool) -> None:
        if final:
            raise DecodingError("the input ends inside its XML declaration", self.name)
        if len(self._head) > DETECT_LIMIT:
            raise DecodingError(
                f"the XML declaration does not end within the first {DETECT_LIMIT} bytes",
                self.name,
            )

    # -- decoding ------------------------------------------------------------

    def _decode(self, data: bytes | bytearray | memoryview, final: bool) -> str:
        assert self._decoder is not None
        decoder = self._decoder
        state = decoder.getstate()
        try:
            text = decoder.decode(data, final)
        except UnicodeDecodeError as exc:
            if self._sniffing:
                return self._fall_back(exc, final)
            return self._undecodable(data, state, exc)
        except UnicodeError as exc:
            # Decoders that refuse a stream as a whole (UTF-16 without a
            # byte-order mark, before Python 3.13) name no byte.
            self._error = DecodingError(self._mismatch(f"cannot be decoded as {self.encoding}: {exc}"), self.name)
            raise self._error from None
        finally:
            self._bytes_in += len(data)
        if self._check_start is not None:
            self._check_declared(text, final)
        if self._sniffing and self._ascii:
            self._ascii = text.isascii()
        return text

    def _fall_back(self, exc: UnicodeDecodeError, final: bool) -> str:
        """The text of an HTML page whose bytes, with those the decoder held,
        stopped being UTF-8 at exc.start."""
        self._sniffing = False
        read = bytes(exc.object)
        good = read[: exc.start].decode("utf-8")
        if self._ascii and good.isascii():
            self.encoding, self.found_by = "cp1252", FALLBACK
            self._decoder = _Windows1252Decoder()
        else:
            self._decoder = codecs.getincrementaldecoder("utf-8")("replace")
        return good + self._decoder.decode(read[exc.start :], final)

    def _undecodable(
        self, data: bytes | bytearray | memoryview, state: tuple[bytes, int], exc: UnicodeDecodeError
    ) -> str:
        held = len(exc.object) - len(data)
        offset = self._bytes_in + len(data) - len(exc.object) + exc.start
        bad = exc.object[exc.start : exc.end].hex(" ")
        self._error = DecodingError(
            self._mismatch(f"bytes at offset {offset} ({bad}) are not valid {self.encoding}: {exc.reason}"),
            self.name,
            offset,
        )
        # What decodes before the bad bytes is the caller's; the decoder is
        # set back and given only that much.
        good = exc.start - held
        if good <= 0:
            raise self._error
        assert self._decoder is not None
        try:
            self._decoder.setstate(state)
            text = self._decoder.decode(bytes(data[:good]), False)
        except UnicodeError:
            # A decoder that refuses even that (UTF-16 without its mark)
            # has nothing to give.
            raise self._error from None
        if self._check_start is not None:
            self._check_declared(text, False)
        return text

    # -- the native driver's ----------------------------------------------------

    def _native(self) -> tuple[Any, tuple[Any, ...], bytes | None, bool, bool] | None:
        """How the native driver may decode from here on without this
        object, when the codec's work is done by a native function: (that
        function, its arguments after the bytes, the bytes held of an
        unfinished sequence or None for a codec without state, whether an
        HTML page is still sniffed, whether it has been ASCII). None when
        decoding needs this object."""
        decoder = self._decoder
        if decoder is None or self._error is not None or self._check_start is not None:
            return None
        kind = type(decoder)
        if kind is _Windows1252Decoder:
            table = _Windows1252Decoder.table
            return None if table is None else (codecs.charmap_decode, ("strict", table), None, False, True)
        if isinstance(decoder, codecs.BufferedIncrementalDecoder):
            held, flag = decoder.getstate()
            function = getattr(kind, "_buffer_decode", None)
            if kind is codecs.lookup("utf-8-sig").incrementaldecoder:
                # Once the byte-order mark is behind, it is UTF-8.
                if flag:
                    return None
                function = codecs.utf_8_decode
            elif not isinstance(function, _NATIVE_FUNCTION):
                # UTF-16 and UTF-32 read their byte-order mark, then decode
                # with the function of the byte order it named.
                function = getattr(decoder, "decoder", None)
            if not isinstance(function, _NATIVE_FUNCTION):
                return None
            return function, (decoder.errors,), held, self._sniffing, self._ascii
        # The single-byte codecs: a table, or Latin-1 and ASCII themselves.
        names = getattr(getattr(kind.decode, "__code__", None), "co_names", ())
        if names == ("codecs", "charmap_decode", "errors", "decoding_table"):
            table = getattr(sys.modules.get(kind.__module__), "decoding_table", None)
            if isinstance(table, str):
                return codecs.charmap_decode, (decoder.errors, table), None, False, True
        if names in (("codecs", "latin_1_decode", "errors"), ("codecs", "ascii_decode", "errors")):
            return getattr(codecs, names[1]), (decoder.errors,), None, False, True
        return None

    def _resume(self, held: bytes, ascii: bool, bytes_in: int) -> None:
        """Takes the decoding back from the native driver, which decoded up
        to `bytes_in` bytes, holding `held` of an unfinished sequence."""
        assert self._decoder is not None
        self._decoder.setstate((held, self._decoder.getstate()[1]))
        if self._sniffing:
            self._ascii = ascii
        self._bytes_in = bytes_in

    def _check_declared(self, text: str, final: bool) -> None:
        # The name was read from bytes that spell "<?xml" in ASCII or in
        # EBCDIC; an encoding that does not decode them back to "<?xml"
        # cannot be the document's (a UTF-16 name in an ASCII file, say).
        assert self._check_start is not None
        start = self._check_start + text[:5]
        if len(start) < 5 and not final:
            self._check_start = start
            return
        self._check_start = None
        if not start.startswith("<?xml"):
            self._error = DecodingError(self._mismatch("its bytes do not spell the declaration"), self.name)
            raise self._error

    def _mismatch(self, detail: str) -> str:
        if self.found_by in (DECLARATION, META):
            return f"the declared encoding {self.encoding!r} does not fit the document ({detail})"
        return detail


def _stream_errors() -> tuple[type[Exception], ...]:
    import lzma
    import zlib

    return (OSError, zlib.error, lzma.LZMAError)


class _Prefixed(io.RawIOBase):
    """A binary stream that first gives back the bytes already read from it,
    a piece at a time, and counts what it gives."""

    def __init__(self, first: bytes, rest: _Readable) -> None:
        self._first = first
        self._rest = rest
        self.given = 0  # bytes handed out so far

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: "memoryview | bytearray") -> int:  # type: ignore[override]
        size = min(len(buffer), COMPRESSED_PIECE)
        if self._first:
            chunk, self._first = self._first[:size], self._first[size:]
        else:
            chunk = self._rest.read(size)
        n = len(chunk)
        buffer[:n] = chunk
        self.given += n
        return n


def _read_some(stream: _Readable, size: int) -> bytes:
    read1 = getattr(stream, "read1", None)
    return bytes(read1(size) if read1 is not None else stream.read(size))


class Document:
    """A document opened for reading: see open_document."""

    def __init__(
        self,
        stream: _Readable,
        name: str,
        *,
        path: str = "",
        encoding: str | None = None,
        mode: Mode | None = None,
        owned: bool = False,
        chunk_size: int = CHUNK_SIZE,
        max_ratio: float | None = MAX_RATIO,
    ) -> None:
        if max_ratio is not None and max_ratio < 0:
            raise ValueError("max_ratio must not be negative")
        self.name = name
        self._owned: list[_Readable] = [stream] if owned else []
        self._chunk_size = chunk_size
        self._max_ratio = max_ratio or None
        self._compressed: _Prefixed | None = None
        self._expanded = 0
        first = _read_some(stream, chunk_size)
        self.compression: str | None = None
        for magic, kind, suffix in COMPRESSIONS:
            if first.startswith(magic):
                self.compression = kind
                if path.lower().endswith(suffix):
                    path = path[: -len(suffix)]
                break
        if self.compression is not None:
            self._compressed = _Prefixed(first, stream)
            stream = self._decompressing(self._compressed)
            first = b""
        self._stream = stream
        self._decoder = TextDecoder(name, encoding, mode, path)
        # Read until the encoding is named, so that it is known from here on.
        self._pending: list[str] = []
        self._done = False
        while self._decoder.encoding is None:
            if first:
                chunk, first = first, b""
            else:
                chunk = self._read()
            self._done = not chunk
            text = self._decoder.decode(chunk, self._done)
            if text:
                self._pending.append(text)
            if self._done:
                break

    def _decompressing(self, raw: _Prefixed) -> _Readable:
        # Imported here: most documents are not compressed, and a program
        # that reads them need not start up with the decompressors.
        import bz2
        import gzip
        import lzma

        opened: _Readable
        if self.compression == "gzip":
            opened = gzip.GzipFile(fileobj=raw, mode="rb")
        elif self.compression == "bzip2":
            opened = bz2.BZ2File(raw, "rb")
        else:
            # Its stub asks for a whole IO[bytes], of which it reads only read().
            opened = lzma.LZMAFile(raw, "rb")  # type: ignore[arg-type]
        self._owned.append(opened)
        return opened

    @property
    def encoding(self) -> str:
        """The encoding's name as it was given or found (for example "utf-8",
        "cp500", "utf-16-le")."""
        assert self._decoder.encoding is not None
        return self._decoder.encoding

    @property
    def found_by(self) -> str:
        """How the encoding was named: "given", "byte-order mark",
        "byte pattern", "declaration", "meta", "default", or for an HTML
        page that turned out not to be UTF-8, "fallback"."""
        assert self._decoder.found_by is not None
        return self._decoder.found_by

    @property
    def mode(self) -> Mode:
        """ "xml", "html" or "sgml": as given, or as choose_mode reads the
        document."""
        assert self._decoder.mode is not None
        return self._decoder.mode

    @property
    def bytes_read(self) -> int:
        """How many bytes (after decompression) have been read so far."""
        return self._decoder.bytes_read

    def _read(self) -> bytes:
        try:
            chunk = _read_some(self._stream, self._chunk_size)
        except EOFError:
            raise DecodingError(
                f"the {self.compression} stream ends early, after {self._decoder.bytes_read} bytes of content",
                self.name,
                self._decoder.bytes_read,
            ) from None
        except Exception as exc:
            if self.compression is None or not isinstance(exc, _stream_errors()):
                raise
            raise DecodingError(
                f"the {self.compression} stream is damaged after"
                f" {self._decoder.bytes_read} bytes of content: {exc}",
                self.name,
                self._decoder.bytes_read,
            ) from None
        if self._compressed is not None:
            self._expanded += len(chunk)
            if self._max_ratio is not None and self._expanded > RATIO_FROM:
                self._check_ratio(self._compressed.given)
        return chunk

    def _check_ratio(self, compressed: int) -> None:
        # Checked a chunk at a time as the stream is read, so that what a
        # stream made to exhaust memory expands to is refused before it is
        # held. The bytes read ahead of the decompressor count as
        # compressed ones, which errs on the side of reading.
        assert self._max_ratio is not None
        if self._expanded <= self._max_ratio * compressed:
            return
        raise DecodingError(
            f"the {self.compression} stream expands more than {self._max_ratio:g} times:"
            f" {self._expanded} bytes of content from {compressed} compressed bytes"
            " (the limit is max_ratio)",
            self.name,
            limit="max_ratio",
        )

    def _reading(self) -> tuple[Any, ...]:
        """How the native driver reads the rest: the text decoded so far,
        whether the bytes have ended, the function that reads bytes and its
        size (None: called without), the decoder, the bytes it has decoded,
        and its plan for the driver to decode itself (see _native)."""
        pending, self._pending = self._pending, []
        read: Callable[..., bytes]
        size: int | None = self._chunk_size
        if self.compression is not None:
            read, size = self._read, None
        else:
            read = getattr(self._stream, "read1", None) or self._stream.read
        decoder = self._decoder
        return (pending, self._done, read, size, decoder, decoder._bytes_in, decoder._native())

    def text(self) -> Iterator[str]:
        """The document's text, piece by piece, as it is read."""
        while self._pending:
            yield self._pending.pop(0)
        while True:
            # The text before a bad byte has gone out; now the error stands.
            if self._decoder.error is not None:
                raise self._decoder.error
            if self._done:
                return
            chunk = self._read()
            self._done = not chunk
            text = self._decoder.decode(chunk, self._done)
            if text:
                yield text

    def close(self) -> None:
        for stream in reversed(self._owned):
            close = getattr(stream, "close", None)
            if close is not None:
                close()
        self._owned.clear()

    def __enter__(self) -> Document:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def open_document(
    source: Source,
    *,
    encoding: str | None = None,
    mode: Mode | None = None,
    name: str | None = None,
    chunk_size: int = CHUNK_SIZE,
    max_ratio: float | None = MAX_RATIO,
) -> Document:
    """Opens a document for reading: a path, bytes in memory, or a binary
    file object (read from where it stands, and not closed).

    gzip, bzip2 and xz input is recognised by its first bytes and read
    through the decompressor. Once a stream has given RATIO_FROM bytes
    (64 MiB), it may expand to at most `max_ratio` times the compressed bytes
    read (1000 by default; None or 0 lifts the limit): past that, reading
    raises DecodingError. The encoding is named at once (see TextDecoder);
    `encoding` gives it instead. `mode` ("xml", "html" or "sgml") overrides
    the one read from the document. `name` names the document in error
    messages (by default its path, or the file object's name).
    """
    if isinstance(source, (bytes, bytearray, memoryview)):
        return Document(
            io.BytesIO(source),
            name or "<bytes>",
            encoding=encoding,
            mode=mode,
            owned=True,
            chunk_size=chunk_size,
            max_ratio=max_ratio,
        )
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        stream = open(path, "rb")
        try:
            return Document(
                stream,
                name or path,
                path=path,
                encoding=encoding,
                mode=mode,
                owned=True,
                chunk_size=chunk_size,
                max_ratio=max_ratio,
            )
        except BaseException:
            stream.close()
            raise
    label = name or str(getattr(source, "name", "<stream>"))
    path = label if isinstance(getattr(source, "name", None), str) else ""
    return Document(
        source, label, path=path, encoding=encoding, mode=mode, chunk_size=chunk_size, max_ratio=max_ratio
    )
