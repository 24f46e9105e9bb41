"""The FastParser object: register, feeding, the held text between calls and
failing callbacks, on the native module and on its pure-Python twin alike;
and what only the native module has: the module around it, its type, the
exported symbol and the collector."""

import ctypes
import gc
import subprocess
import sys
import weakref

import pytest

import corvane
from corvane_recording import native
from events import BINDING_ORDER, HANDLERS, Recorder, tag, text
from scanner_twin import ModelParser

SGML, XML = "sgml", "xml"


@pytest.fixture(params=["model-xml", "model-sgml", "native-xml", "native-sgml"])
def make(request):
    """Makes a parser of one mode, of the twin or of the native module."""
    kind, mode = request.param.split("-")
    make_parser = ModelParser if kind == "model" else native
    return lambda: make_parser(mode == XML)


def recorded(make, names=HANDLERS, target=None):
    """A new parser with target (a recorder of `names` by default) bound."""
    parser = make()
    target = Recorder(names) if target is None else target
    parser.register(target)
    return parser, target


def raising(error):
    def act(event):
        raise error

    return act


def test_module_holds_only_the_factories():
    public = [name for name in dir(corvane) if not name.startswith("__")]
    assert public == ["SGMLParser", "XMLParser"]
    assert corvane.__doc__ is None
    assert corvane.SGMLParser.__doc__ is None and corvane.XMLParser.__doc__ is None


def test_type_cannot_be_called_or_subclassed():
    cls = type(corvane.XMLParser())
    assert cls.__name__ == "FastParser"
    assert type(corvane.SGMLParser()) is cls
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_methods_in_order_without_docstrings():
    cls = type(corvane.XMLParser())
    methods = [name for name in vars(cls) if not name.startswith("__")]
    assert methods == ["register", "feed", "close", "parse"]
    assert all(getattr(cls, name).__doc__ is None for name in methods)


def test_instances_have_no_attributes_of_their_own():
    parser = corvane.XMLParser()
    with pytest.raises(AttributeError):
        parser.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(parser)


@pytest.mark.parametrize(
    "call",
    [
        lambda: corvane.XMLParser(1),
        lambda: corvane.SGMLParser(x=1),
        lambda: corvane.XMLParser().feed(b"<a>"),
        lambda: corvane.XMLParser().feed(1),
        lambda: corvane.XMLParser().feed(),
        lambda: corvane.XMLParser().feed("a", "b"),
        lambda: corvane.XMLParser().feed(text="a"),
        lambda: corvane.XMLParser().parse(b"a"),
        lambda: corvane.XMLParser().close(1),
        lambda: corvane.XMLParser().register(),
        lambda: corvane.XMLParser().register(target=None),
    ],
)
def test_bad_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("argument, given", [(b"<a>", "bytes"), (1, "int"), (None, "None"), (["<a>"], "list")])
@pytest.mark.parametrize("method", ["feed", "parse"])
def test_a_piece_must_be_a_str(factory, method, argument, given):
    parser, target = recorded(lambda: factory(True))
    assert parser.feed("<a") == 2
    with pytest.raises(TypeError) as raised:
        getattr(parser, method)(argument)
    assert str(raised.value) == f"{method}() argument 1 must be str, not {given}"
    assert parser.feed(">") == 0
    assert target.events == tag("a")


def test_a_str_subclass_is_a_piece(factory):
    class Text(str):
        def __iter__(self):
            return iter("<b>")

        def __str__(self):
            return "<c>"

    parser, target = recorded(lambda: factory(True))
    assert parser.parse(Text("<a>b")) == 0
    assert target.events == [*tag("a"), text("b")]


def test_exported_type_symbol():
    library = ctypes.PyDLL(corvane.__file__)
    exported = ctypes.c_char.in_dll(library, "FastParser_Type")
    assert ctypes.addressof(exported) == id(type(corvane.XMLParser()))


def sanitizer_loaded():
    try:
        with open("/proc/self/maps") as maps:
            return any("libasan" in line for line in maps)
    except OSError:
        return False


def test_fresh_parser_empty_calls(make):
    parser, target = recorded(make)
    assert parser.close() == 0
    assert parser.feed("") == 0
    assert parser.close() == 0
    assert parser.close() == 0
    assert parser.parse("") == 0
    assert target.events == []


def test_close_discards_the_unfinished_construct(make):
    parser, target = recorded(make)
    assert parser.feed("x<a") == 2
    assert parser.close() == 2
    assert target.events == [text("x")]
    assert parser.feed(">y") == 0
    assert target.events == [text("x"), text(">y")]


def test_parse_continues_what_feed_held(make):
    parser, target = recorded(make)
    assert parser.feed("<a") == 2
    assert parser.parse(" b='1'>x<c") == 2
    assert target.events == [*tag("a", ("b", text("1"))), text("x")]
    assert parser.close() == 0


def test_parser_reads_a_new_text_after_close(make):
    parser, target = recorded(make)
    for _ in range(3):
        assert parser.parse("<a>x") == 0
    assert target.events == [*tag("a"), text("x")] * 3


@pytest.mark.parametrize(
    "mode, first, second, expected",
    [
        # A new text starts with both scanner states cleared.
        ("xml", "<!DOCTYPE r", "]%x", [text("]%x")]),
        ("xml", "<!DOCTYPE r [", "]%x", [text("]%x")]),
        ("sgml", "<a/", "/x", [text("/x")]),
        # The null end tag that "<b/" waits for belongs to the text that ended.
        ("sgml", "<b/x<c", "a/b", [text("a/b")]),
    ],
)
def test_scanner_states_do_not_outlive_a_text(factory, mode, first, second, expected):
    parser = factory(mode == XML)
    parser.feed(first)
    parser.close()
    target = Recorder()
    parser.register(target)
    assert parser.parse(second) == 0
    assert target.events == expected


def test_states_carry_over_between_pieces(factory):
    parser, target = recorded(lambda: factory(False))
    parser.feed("<b/x")
    parser.feed("/y")
    assert target.events == [*tag("b"), text("x"), ("endtag", ""), text("y")]


@pytest.mark.parametrize(
    "pieces, results, expected",
    [
        (["<a", ">"], [2, 0], tag("a")),
        (["a<", "b>"], [1, 0], [text("a"), *tag("b")]),
        # Widths mix; counts are of code points.
        (["<\xe9", "\U0001f600", "\u0100>"], [2, 3, 0], tag("\xe9\U0001f600\u0100")),
        (["&#x1", "F600;"], [4, 0], [("charref", "x1F600")]),
        (["<!-- a -", "->", "x"], [8, 10, 0], [("comment", " a "), text("x")]),
        (["<!DOCTYPE r [", "]", ">"], [0, 1, 0], [("special", "DOCTYPE r "), ("special", ""), text(">")]),
        (
            ["<!D", "OCTYPE r [%a", ";]."],
            [3, 2, 0],
            [("special", "DOCTYPE r "), ("special", "a"), ("special", ""), text(".")],
        ),
        (["<a", "\U0001f600>"], [2, 0], tag("a\U0001f600")),
        (["<\U0001f600", " b='\u03a9"], [2, 7], []),
        (["x\u03a9<", "\xe9"], [1, 2], [text("x\u03a9")]),
        # A construct whose pieces widen it twice is still read as one.
        (["<a b='x", "\u03a9", "\U0001f600'>"], [7, 8, 0], tag("a", ("b", text("x\u03a9\U0001f600")))),
    ],
)
def test_pieces_in_xml(factory, pieces, results, expected):
    parser, target = recorded(lambda: factory(True))
    assert [parser.feed(piece) for piece in pieces] == results
    assert target.events == expected


def test_large_text_in_many_pieces():
    parser, target = recorded(corvane.XMLParser, names=("comment", "text"))
    body = "0123456789" * 5000
    source = "<!--" + body + "-->.<x>" + "y" * 1000
    for i in range(0, len(source), 997):
        parser.feed(source[i : i + 997])
    assert parser.close() == 0
    assert target.events[0] == ("comment", body)
    assert "".join(e[1] for e in target.events[1:]) == "." + "y" * 1000


# --- register --------------------------------------------------------------


class Lookups:
    """A target that records the order in which its names are looked up."""

    def __init__(self, raising=()):
        self.asked = []
        self.raising = raising

    def __getattr__(self, name):
        self.asked.append(name)
        if name in self.raising:
            raise KeyError(name)
        return lambda *args: None


def test_register_looks_up_in_binding_order_and_forgets_failures(factory):
    target = Lookups(raising={"handle_text"})
    parser = factory(True)
    assert parser.register(target) is None
    assert target.asked == list(BINDING_ORDER)
    # The slot of the raising lookup is empty: the text is consumed silently.
    assert parser.parse("abc") == 0


def test_register_replaces_every_binding(make):
    first, second = Recorder(), Recorder({"endtag"})
    parser = make()
    parser.register(first)
    parser.register(second)
    assert parser.parse("<a>b</a>") == 0
    assert first.events == []
    assert second.events == [("endtag", "a")]
    parser.register(None)
    assert parser.parse("<a b='1'>x&amp;<!--c-->y<?p?></a>") == 0
    assert second.events == [("endtag", "a")]


def test_second_register_replaces_and_releases_all_bindings():
    class Handler:
        def __call__(self, *args):
            pass

    first = type("First", (), {})()
    handlers = {}
    for name in BINDING_ORDER:
        handlers[name] = Handler()
        setattr(first, name, handlers[name])
    refs = [weakref.ref(h) for h in handlers.values()]
    parser = corvane.XMLParser()
    parser.register(first)
    del first, handlers
    assert all(r() is not None for r in refs)
    second = Recorder(("text",))
    parser.register(second)
    assert all(r() is None for r in refs)
    parser.feed("<a>x")
    assert second.events == [text("x")]


def test_a_none_binding_fails_when_called(factory):
    class Target:
        handle_text = None

    parser = factory(True)
    parser.register(Target())
    assert parser.parse("<a>") == 0
    with pytest.raises(TypeError, match="'NoneType' object is not callable"):
        parser.feed("x")


@pytest.mark.parametrize(
    "error", [ValueError, AttributeError, RuntimeError, MemoryError, KeyboardInterrupt, SystemExit]
)
def test_property_that_raises_leaves_its_slot_empty(factory, error):
    # The last slot in binding order: the lookups before it have succeeded.
    class Target(Recorder):
        @property
        def handle_comment(self):
            raise error("no")

    target = Target(names=("text", "endtag", "comment"))
    parser = factory(True)
    if not issubclass(error, Exception) or error is MemoryError:
        # An interrupt, an exit or running out of memory is passed on, never
        # taken for a missing handler, and leaves nothing bound: neither the
        # handlers found before it nor those of the target before.
        earlier = Recorder(names=("text", "endtag", "comment"))
        parser.register(earlier)
        with pytest.raises(error, match="no"):
            parser.register(target)
        parser.feed("<a>x</a><!--c-->y")
        assert target.events == earlier.events == []
        return
    assert parser.register(target) is None
    parser.feed("<a>x</a><!--c-->y")
    assert target.events == [text("x"), ("endtag", "a"), text("y")]


def test_register_from_a_callback_applies_from_the_next_report(factory):
    target = Recorder(at=2, act=lambda event: parser.register(later))
    later = Recorder(events=target.events, prefix="later:")
    parser = factory(True)
    parser.register(target)
    assert parser.parse("<a b=1>c") == 0
    assert target.events == [
        ("enterstarttag", "a"),
        ("enterattr", "b"),
        ("later:text", "1"),
        ("later:leaveattr", "b"),
        ("later:leavestarttag", "a"),
        ("later:text", "c"),
    ]


def test_register_none_from_a_callback_silences_the_rest(factory):
    parser, target = recorded(
        lambda: factory(False), target=Recorder(at=1, act=lambda event: parser.register(None))
    )
    assert parser.parse("<a b c>d<e>") == 0
    assert target.events == [("enterstarttag", "a")]


def test_callback_that_unbinds_itself_runs_to_its_end():
    parser = corvane.XMLParser()
    finished = []

    class Handler:
        def __call__(self, value):
            parser.register(None)
            gc.collect()
            finished.append(value)

    class Target:
        pass

    target = Target()
    target.handle_text = Handler()
    watch = weakref.ref(target.handle_text)
    parser.register(target)
    del target
    parser.feed("x<a>y")
    assert finished == ["x"]
    assert watch() is None


def test_property_that_registers_again():
    parser = corvane.XMLParser()
    inner = Recorder()
    inner_handlers = [weakref.ref(getattr(inner, n)) for n in BINDING_ORDER]

    class Outer(Recorder):
        @property
        def handle_text(self):
            parser.register(inner)  # noqa: F821 - looked up before the del below
            return self._handler("text")

    outer = Outer(names=("comment",))
    parser.register(outer)
    parser.feed("<!--c-->x")
    # Names bound before handle_text came from the inner target; handle_text
    # and the names after it from the outer one.
    assert inner.events == []
    assert outer.events == [("comment", "c"), text("x")]
    parser.register(None)
    del inner
    gc.collect()
    assert all(r() is None for r in inner_handlers)


def test_register_from_within_a_lookup(factory):
    # The lookup of handle_endtag registers another target; the bindings
    # before it are then the other's, the rest the outer target's.
    class Outer(Recorder):
        @property
        def handle_endtag(self):
            parser.register(other)
            return self._handler("outer:endtag")

    outer = Outer(prefix="outer:")
    other = Recorder(events=outer.events, prefix="other:")
    parser = factory(True)
    parser.register(outer)
    assert parser.parse("<a b=1>c</a><?p d?>") == 0
    assert outer.events == [
        ("other:enterstarttag", "a"),
        ("other:enterattr", "b"),
        ("outer:text", "1"),
        ("other:leaveattr", "b"),
        ("other:leavestarttag", "a"),
        ("outer:text", "c"),
        ("outer:endtag", "a"),
        ("outer:proc", "p", "d"),
    ]


def test_releasing_an_old_value_may_register_again():
    parser = corvane.XMLParser()
    replacement = Recorder()

    class Handler:
        def __call__(self, *args):
            pass

        def __del__(self):
            parser.register(replacement)

    class Target:
        pass

    target = Target()
    target.handle_text = Handler()
    parser.register(target)
    del target
    # Releasing the old handle_text binds the replacement everywhere; the
    # outer call then goes on from handle_text with its own target.
    outer = Recorder(names=("comment",))
    parser.register(outer)
    parser.feed("<!--c-->x<a>")
    assert replacement.events == tag("a")
    assert outer.events == [("comment", "c")]


class RaiseOnce(Recorder):
    """Raises the first time `event` is reported."""

    def __init__(self, event, **kwargs):
        super().__init__(**kwargs)
        self.raised = False
        original = getattr(self, "handle_" + event)

        def handler(*args):
            if not self.raised:
                self.raised = True
                raise RuntimeError(event)
            original(*args)

        setattr(self, "handle_" + event, handler)


def test_failed_callback_reports_again_on_the_next_call(make):
    parser = make()
    target = RaiseOnce("endtag")
    parser.register(target)
    with pytest.raises(RuntimeError):
        parser.feed("<a>x</a>y")
    assert target.events == [*tag("a"), text("x")]
    target.events.clear()
    assert parser.feed("") == 0
    assert target.events == [*tag("a"), text("x"), ("endtag", "a"), text("y")]


def test_a_raising_callback_makes_the_next_call_scan_again(factory):
    parser, target = recorded(
        lambda: factory(True), target=Recorder(at=5, act=raising(ZeroDivisionError("fifth call")))
    )
    assert parser.feed("<a>b") == 0
    with pytest.raises(ZeroDivisionError, match="fifth call"):
        parser.feed("<c>d<e")
    assert parser.feed("f>") == 0
    # The tag whose leave raised is entered again.
    assert target.events == [*tag("a"), text("b"), ("enterstarttag", "c"), *tag("c"), text("d"), *tag("ef")]


def test_failed_final_call_keeps_the_held_text(make):
    parser = make()
    target = RaiseOnce("text")
    parser.register(target)
    assert parser.feed("<a") == 2
    with pytest.raises(RuntimeError):
        parser.parse(">x<b")
    assert target.events == tag("a")
    assert parser.close() == 2
    assert target.events == tag("a") * 2 + [text("x")]
    assert parser.close() == 0


@pytest.mark.parametrize(
    "mode, pieces, at, expected",
    [
        # A scan that fails after "<!D" or "<b/" changed a state must not
        # leave it changed for the second attempt at the same text.
        (XML, ["]z<!DOCTYPE r"], 1, [text("]z")]),
        (XML, ["]z<!DOCTYPE r [x"], 1, [text("]z"), ("special", "DOCTYPE r "), text("x")]),
        (SGML, ["/z<b/c"], 1, [text("/z"), *tag("b"), text("c")]),
        # ...nor reset it: the state is the one the failed scan began with.
        (
            XML,
            ["<!DOCTYPE r [", "]z<!DOCTYPE q"],
            3,
            [("special", "DOCTYPE r "), ("special", ""), ("special", ""), text("z")],
        ),
        (
            SGML,
            ["<b/<i>", "/z<c/d"],
            6,
            [*tag("b"), *tag("i"), ("endtag", ""), ("endtag", ""), text("z"), *tag("c"), text("d")],
        ),
    ],
)
def test_a_failed_scan_restores_the_scanner_states(factory, mode, pieces, at, expected):
    parser, target = recorded(
        lambda: factory(mode == XML), target=Recorder(at=at, act=raising(ValueError("first text")))
    )
    for piece in pieces[:-1]:
        parser.feed(piece)
    with pytest.raises(ValueError):
        parser.feed(pieces[-1])
    parser.close()
    assert target.events == expected


def test_lower_casing_survives_a_failed_scan():
    parser = corvane.SGMLParser()
    target = RaiseOnce("leavestarttag")
    parser.register(target)
    with pytest.raises(RuntimeError):
        parser.feed("<A HREF=X>")
    parser.feed("")
    events = tag("a", ("HREF", text("X")))
    assert target.events == events[:-1] + events


@pytest.mark.parametrize("method", ["feed", "parse", "close"])
def test_recursive_feed_is_refused(make, method):
    parser = make()
    refusals = []

    class Target(Recorder):
        def on_call(self, event, args):
            try:
                getattr(parser, method)(*(["<b>"] if method != "close" else []))
            except AssertionError as error:
                refusals.append(str(error))

    target = Target()
    parser.register(target)
    assert parser.feed("<!--c-->x<a") == 2
    assert target.events == [("comment", "c"), text("x")]
    assert parser.feed(">") == 0
    assert target.events[-2:] == tag("a")
    # Refused at every report, whatever it is.
    assert refusals == ["recursive feed"] * 4


def test_recursive_feed_error_propagates_when_not_caught():
    parser = corvane.XMLParser()

    class Target:
        def handle_text(self, t):
            parser.feed(t)

    parser.register(Target())
    with pytest.raises(AssertionError, match="recursive feed"):
        parser.feed("x")
    # Nothing was consumed and the parser is usable.
    parser.register(Recorder())
    assert parser.feed("") == 0


def test_callback_may_drop_the_last_reference_to_the_parser():
    holder = {}

    class Target(Recorder):
        def handle_text(self, t):
            holder.clear()
            gc.collect()
            self.events.append(text(t))

    target = Target()
    holder["p"] = corvane.XMLParser()
    holder["p"].register(target)
    assert holder["p"].feed("x<a>y") == 0
    assert target.events == [text("x"), *tag("a"), text("y")]


def test_traverse_visits_the_bindings_in_binding_order():
    target = type("Target", (), {})()
    values = {name: object() for name in BINDING_ORDER}
    for name, value in values.items():
        setattr(target, name, value)
    parser = corvane.XMLParser()
    parser.register(target)
    assert gc.get_referents(parser) == [values[name] for name in BINDING_ORDER]
    assert gc.is_tracked(parser)


def test_parser_in_a_cycle_with_its_target_is_collected(make):
    class Target(Recorder):
        pass

    target = Target()
    target.parser = make()
    target.parser.register(target)
    target.parser.feed("<a")  # the held text goes with it
    watch = weakref.ref(target)
    del target
    gc.collect()
    assert watch() is None


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs a limit on the address space that holds")
@pytest.mark.skipif(sanitizer_loaded(), reason="the sanitizer runtime needs more address space")
def test_memory_error_for_a_text_too_large():
    pytest.importorskip("resource")
    script = """
import resource, sys
import corvane
parser = corvane.XMLParser()
parser.register(None)
parser.feed("<a")
limit = 256 << 20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
big = "x" * (64 << 20)  # held as 32-bit code points it needs 256 MiB
try:
    parser.feed(big)
except MemoryError:
    pass
else:
    sys.exit("no MemoryError")
del big
seen = []
class Target:
    def handle_text(self, t):
        seen.append(t)
parser.register(Target())
assert parser.parse("<b>ok") == 0, "parse"
assert seen == ["ok"], seen
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    if "MemoryError" in run.stderr and "big" in run.stderr:
        pytest.skip("the interpreter itself could not run under the limit")
    assert run.returncode == 0, run.stdout + run.stderr


@pytest.mark.parametrize("followed", [False, True])
@pytest.mark.parametrize("factory", ["XMLParser", "SGMLParser"])
def test_every_call_gets_a_str_of_its_own(factory, followed):
    # Names and indenting runs repeat through a long piece; a target other
    # than the layer's collector may keep them by identity, also one that
    # takes over a parser the collector followed.
    kept = []

    class Target:
        def handle_enterstarttag(self, name):
            kept.append(name)

        def handle_enterattr(self, name):
            kept.append(name)

        def handle_text(self, data):
            kept.append(data)

    parser = getattr(corvane, factory)()
    if followed:
        import _sheaf

        collector = _sheaf.Collector(xml=factory == "XMLParser")
        parser.register(collector)
        collector.follow(parser)
    parser.register(Target())
    parser.parse("<root>" + "\n  <item id='ab'>xy</item>" * 200 + "</root>")
    assert len(kept) > 600
    assert len({id(s) for s in kept}) == len(kept)
