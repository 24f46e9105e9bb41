// Text into one parser, with a collector as its target: XML's line ends
// read as line feeds before anything is parsed, long texts cut into pieces,
// pieces gathered while a long construct is held (the parser scans a held
// name or reference from its start again with each piece), the held text
// kept so that a construct the end leaves unfinished can be shown, and the
// end of the text completed.

#include "cutter.hpp"
#include "feeding.hpp"
#include "state.hpp"

#include <utility>

namespace sheaf {

PyTypeObject *feeder_type = nullptr;

// A feeder's state, which the raw-text cutter's host reaches too.
struct Feeding {
    Ref parser, collector, name;
    Ref newlines;  // XML's line ends, or null
    bool pending_cr = false;
    // The HTML reading cuts the text for the parser and the collector,
    // whose state (borrowed from `collector`, null for another target) it
    // tells where the parser's text stands in the page.
    bool cutting = false;
    Cutter cutter;
    State *state = nullptr;
    Py_ssize_t max_construct = 0;
    Py_ssize_t fed = 0;   // characters of the text handed on so far
    Py_ssize_t held = 0;  // characters the parser holds back
    // Characters the parser was fed: those of the text that did not go
    // round it, and the ones fed after them that the text does not have.
    Py_ssize_t parser_fed = 0;
    // The pieces that end with the held text, and their length.
    Array<Ref> tail;
    Py_ssize_t tail_length = 0;
    // Pieces gathered while a long construct is held.
    Array<Ref> waiting;
    Py_ssize_t waiting_length = 0;
};

namespace {

// A str is fed in pieces of at most this many characters, so that a
// construct longer than max_construct is refused however the text arrives.
constexpr Py_ssize_t kFeedPiece = 64 * 1024;
// While a held construct is at least this long, pieces are gathered until
// there is as much new text as it holds, so that the scans stay linear.
constexpr Py_ssize_t kGatherFrom = 64 * 1024;
// Fed after the last piece while the parser still holds something: the
// constructs that need one character after their end then complete, and
// the mark, which cannot go on any construct, comes back as the last
// character of the text and is taken off again.
constexpr Py_UCS4 kEndMark = 0xFFFF;

// The names of the methods the feeder calls, interned once.
struct Calls {
    PyObject *fed, *feed, *close, *finish, *mark, *unmark, *decode, *getstate, *place;
    // The collector's, for what the raw-text cutter hands on itself.
    PyObject *handle_text, *handle_special, *handle_comment, *handle_endtag, *opened;
} calls;

struct Feeder {
    PyObject_HEAD
    Feeding *f;
};

Feeding &feeding(PyObject *op) { return *reinterpret_cast<Feeder *>(op)->f; }

Py_ssize_t length(PyObject *s) { return PyUnicode_GET_LENGTH(s); }

// An int result as a count: -1 with an exception set when it is none.
Py_ssize_t as_count(Ref result) {
    if (!result)
        return -1;
    const Py_ssize_t n = PyLong_AsSsize_t(result.get());
    if (n < 0 && !PyErr_Occurred())
        PyErr_SetString(PyExc_ValueError, "the parser held a negative count");
    return n;
}

bool keep_tail(Feeding &f, PyObject *text) {
    const Py_ssize_t n = length(text);
    if (f.held <= n) {
        f.tail.clear();
        f.tail_length = f.held;
        if (!f.held)
            return true;
        Ref piece(f.held == n ? Ref::borrow(text) : Ref(PyUnicode_Substring(text, n - f.held, n)));
        return piece && f.tail.push(std::move(piece));
    }
    if (!f.tail.push(Ref::borrow(text)))
        return false;
    f.tail_length += n;
    // The pieces before the held text are let go.
    std::size_t drop = 0;
    while (f.tail_length - length(f.tail[drop].get()) >= f.held)
        f.tail_length -= length(f.tail[drop++].get());
    if (drop) {
        for (std::size_t i = drop; i < f.tail.size(); ++i)
            std::swap(f.tail[i - drop], f.tail[i]);
        f.tail.truncate(f.tail.size() - drop);
    }
    return true;
}

Ref held_text(Feeding &f) {
    Ref all = join(f.tail, f.tail_length);
    if (!all || f.tail_length == f.held)
        return all;
    return Ref(PyUnicode_Substring(all.get(), f.tail_length - f.held, f.tail_length));
}

// (offset, line, column) of the text's code point at `offset`, as the
// collector tells them (line and column None where it counts no lines).
Ref place(Feeding &f, Py_ssize_t offset) {
    Ref at(PyLong_FromSsize_t(offset));
    return Ref(at ? PyObject_CallMethodOneArg(f.collector.get(), calls.place, at.get()) : nullptr);
}

// Text to the parser that the text does not have; what it holds back, or -1.
Py_ssize_t feed_end(Feeding &f, PyObject *text) {
    const Py_ssize_t held = as_count(Ref(PyObject_CallMethodOneArg(f.parser.get(), calls.feed, text)));
    f.parser_fed += length(text);
    return held;
}

// Hands the collector what the feeder reports itself, which stands at page
// offset `at`; an error raised by the report is told there too.
int hand_on(Feeding &f, PyObject *method, PyObject *arg, Py_ssize_t at) {
    if (f.state)
        f.state->direct = at;
    if (!Ref(PyObject_CallMethodOneArg(f.collector.get(), method, arg)))
        return -1;
    if (f.state)
        f.state->direct = -1;
    return 0;
}

// The text to the parser; the characters it holds back, or -1.
Py_ssize_t feed_markup(Feeding &f, PyObject *text) {
    const Py_ssize_t n = length(text);
    if (f.cutting) {
        // The collector has the page's lines already; it learns where the
        // parser's text goes on in it.
        if (!f.state->drift.add(f.parser_fed, f.fed))
            return -1;
    } else if (!Ref(PyObject_CallMethodOneArg(f.collector.get(), calls.fed, text))) {
        // The text itself, whose lines the collector counts.
        return -1;
    }
    const Py_ssize_t held = feed_end(f, text);
    if (held < 0)
        return -1;
    f.fed += n;
    f.held = held;
    if (!keep_tail(f, text))
        return -1;
    if (held > f.max_construct) {
        Ref message(PyUnicode_FromFormat(
            "a construct that starts at character %zd is still open after %zd characters", f.fed - held, held));
        Ref where = message ? place(f, f.fed - held) : Ref();
        if (!where)
            return -1;
        return raise_markup("MarkupError",
                            Py_BuildValue("(OOOOn)", message.get(), f.name.get(), PyTuple_GET_ITEM(where.get(), 1),
                                          PyTuple_GET_ITEM(where.get(), 2), f.fed - held));
    }
    return held;
}

// "<" and a space are text to the parser; the space is taken off again.
int space_after(Feeding &f) {
    Ref space(PyUnicode_FromOrdinal(' '));
    if (!space || !Ref(PyObject_CallMethodNoArgs(f.collector.get(), calls.mark)))
        return -1;
    const Py_ssize_t held = feed_end(f, space.get());
    if (held < 0 || !Ref(PyObject_CallMethodNoArgs(f.collector.get(), calls.unmark)))
        return -1;
    f.held = held;
    f.tail.clear();
    f.tail_length = 0;
    return 0;
}

}  // namespace

// The feeder as the raw-text cutter sees it.
Py_ssize_t CutterHost::markup(PyObject *text) { return feed_markup(f_, text); }

int CutterHost::text(PyObject *text) { return report(calls.handle_text, text, length(text)); }

int CutterHost::release() { return space_after(f_); }

int CutterHost::withdraw() {
    if (space_after(f_) < 0 || !Ref(PyObject_CallMethodNoArgs(f_.collector.get(), calls.mark)) ||
        !Ref(PyObject_CallMethodNoArgs(f_.collector.get(), calls.unmark)))
        return -1;
    f_.fed -= 1;
    return 0;
}

int CutterHost::declaration(PyObject *text, Py_ssize_t n) { return report(calls.handle_special, text, n); }

int CutterHost::comment(PyObject *text, Py_ssize_t n) { return report(calls.handle_comment, text, n); }

int CutterHost::end_tag(PyObject *name, Py_ssize_t n) { return report(calls.handle_endtag, name, n); }

void CutterHost::skip(Py_ssize_t n) { f_.fed += n; }

Ref CutterHost::opened() { return Ref(PyObject_CallMethodNoArgs(f_.collector.get(), calls.opened)); }

// What the cutter hands on stands where the text handed on so far ends.
int CutterHost::report(PyObject *method, PyObject *arg, Py_ssize_t n) {
    if (hand_on(f_, method, arg, f_.fed) < 0)
        return -1;
    f_.fed += n;
    return 0;
}

namespace {

int send(PyObject *self, PyObject *text) {
    Feeding &f = feeding(self);
    if (f.cutting) {
        // The page's lines are counted whole, what goes round the parser
        // with the rest.
        if (!page_fed(*f.state, text, f.fed - f.held, f.parser_fed - f.held))
            return -1;
        CutterHost host(f);
        return f.cutter.cut(host, text);
    }
    return feed_markup(f, text) < 0 ? -1 : 0;
}

Ref gathered(Feeding &f) {
    Ref text = join(f.waiting, f.waiting_length);
    f.waiting.clear();
    f.waiting_length = 0;
    return text;
}

int take(PyObject *self, Ref text) {
    Feeding &f = feeding(self);
    if (f.newlines) {
        // Most texts have no carriage return, and need no pass to find one.
        const Py_ssize_t cr = f.pending_cr ? 0 : PyUnicode_FindChar(text.get(), '\r', 0, length(text.get()), 1);
        if (cr == -2)
            return -1;
        if (cr >= 0) {
            text.reset(PyObject_CallMethodOneArg(f.newlines.get(), calls.decode, text.get()));
            Ref state(text ? PyObject_CallMethodNoArgs(f.newlines.get(), calls.getstate) : nullptr);
            if (!state)
                return -1;
            const long flags = PyTuple_Check(state.get()) && PyTuple_GET_SIZE(state.get()) == 2
                                   ? PyLong_AsLong(PyTuple_GET_ITEM(state.get(), 1))
                                   : -1;
            if (flags < 0) {
                if (!PyErr_Occurred())
                    PyErr_SetString(PyExc_TypeError, "the newline decoder's state is not a pair");
                return -1;
            }
            f.pending_cr = flags & 1;
        }
    }
    if (!PyUnicode_Check(text.get())) {
        PyErr_SetString(PyExc_TypeError, "the newline decoder gave no str");
        return -1;
    }
    if (length(text.get()) == 0)
        return 0;
    if (f.held >= kGatherFrom) {
        const Py_ssize_t n = length(text.get());
        if (!f.waiting.push(std::move(text)))
            return -1;
        f.waiting_length += n;
        if (f.waiting_length < f.held && f.held + f.waiting_length <= f.max_construct)
            return 0;
        text = gathered(f);
        if (!text)
            return -1;
    }
    return send(self, text.get());
}

// The collector's errors do not know the document's name, nor where the
// construct that caused them stands; both are added on the way out.
int named(Feeding &f) {
    if (!markup_error_set())
        return -1;
    PyObject *exc = PyErr_GetRaisedException();
    Ref where(PyObject_CallMethodNoArgs(f.collector.get(), calls.place));
    Ref module(where ? PyImport_ImportModule("corvane_markup.errors") : nullptr);
    Ref fn(module ? PyObject_GetAttrString(module.get(), "named") : nullptr);
    Ref renamed(fn ? PyObject_CallFunctionObjArgs(fn.get(), exc, f.name.get(), where.get(), nullptr) : nullptr);
    if (!renamed) {
        Py_DECREF(exc);
        return -1;
    }
    Py_DECREF(exc);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(renamed.get())), renamed.get());
    return -1;
}

// What the end of the text completes. 0 when nothing stays unfinished, 1
// with the text of the construct that does in `out`, -1 on failure.
int end(PyObject *self, Ref &out) {
    Feeding &f = feeding(self);
    if (!f.held)
        return 0;
    Ref text = held_text(f);
    if (!text)
        return -1;
    const Py_UCS4 first = PyUnicode_READ_CHAR(text.get(), 0);
    if (first == '&' && length(text.get()) == 1)
        return hand_on(f, calls.handle_text, text.get(), f.fed - f.held);
    if (first == '&') {
        // A reference cut off by the end ends there, as it would at a space;
        // HTML reads a ";" otherwise, so it gets a space.
        Py_ssize_t still;
        if (f.cutting) {
            still = space_after(f) < 0 ? -1 : f.held;
        } else {
            Ref semicolon(PyUnicode_FromOrdinal(';'));
            still = semicolon ? feed_end(f, semicolon.get()) : -1;
        }
        if (still < 0)
            return -1;
        if (still == 0)
            return 0;
        out = std::move(text);
        return 1;
    }
    Ref mark(PyUnicode_FromOrdinal(int(kEndMark)));
    if (!mark || !Ref(PyObject_CallMethodNoArgs(f.collector.get(), calls.mark)))
        return -1;
    const Py_ssize_t still = feed_end(f, mark.get());
    if (still < 0)
        return -1;
    if (still == 0)
        return Ref(PyObject_CallMethodNoArgs(f.collector.get(), calls.unmark)) ? 0 : -1;
    out = std::move(text);
    return 1;
}

int close_text(PyObject *self, Ref &unfinished) {
    Feeding &f = feeding(self);
    if (f.newlines) {
        Ref nothing(PyUnicode_New(0, 0));
        Ref rest(nothing
                     ? PyObject_CallMethodObjArgs(f.newlines.get(), calls.decode, nothing.get(), Py_True, nullptr)
                     : nullptr);
        if (!rest)
            return -1;
        if (!PyUnicode_Check(rest.get())) {
            PyErr_SetString(PyExc_TypeError, "the newline decoder gave no str");
            return -1;
        }
        if (!f.waiting.push(std::move(rest)))
            return -1;
        f.waiting_length += length(f.waiting.back().get());
    }
    if (f.waiting_length > 0) {
        Ref text = gathered(f);
        if (!text || send(self, text.get()) < 0)
            return -1;
    }
    if (f.cutting) {
        CutterHost host(f);
        if (f.cutter.cut_end(host) < 0)
            return -1;
    }
    return end(self, unfinished);
}

// ---- the type ----------------------------------------------------------------

PyObject *feeder_new(PyTypeObject *type, PyObject *args, PyObject *) {
    PyObject *parser, *collector, *name, *newlines, *raw_text = Py_None;
    Py_ssize_t max_construct;
    if (!PyArg_ParseTuple(args, "OOUOn|O:Feeder", &parser, &collector, &name, &newlines, &max_construct, &raw_text))
        return nullptr;
    if (raw_text != Py_None && (!PyTuple_Check(raw_text) || PyTuple_GET_SIZE(raw_text) != 2)) {
        PyErr_SetString(PyExc_TypeError, "raw_text must be None or (names, escapable)");
        return nullptr;
    }
    Ref self(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    void *block = PyMem_Malloc(sizeof(Feeding));
    if (!block)
        return PyErr_NoMemory();
    Feeding *f = new (block) Feeding();
    reinterpret_cast<Feeder *>(self.get())->f = f;
    f->parser = Ref::borrow(parser);
    f->collector = Ref::borrow(collector);
    f->name = Ref::borrow(name);
    if (newlines != Py_None)
        f->newlines = Ref::borrow(newlines);
    f->max_construct = max_construct;
    f->state = collector_state(collector);
    if (raw_text != Py_None) {
        f->cutting = true;
        if (!f->state) {
            PyErr_SetString(PyExc_TypeError, "cutting raw text needs a _sheaf.Collector");
            return nullptr;
        }
        if (!f->cutter.init(PyTuple_GET_ITEM(raw_text, 0), PyTuple_GET_ITEM(raw_text, 1)))
            return nullptr;
    }
    return self.release();
}

PyObject *done(int status) {
    if (status < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *feed_method(PyObject *self, PyObject *text) {
    if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "expected a str, not %.100s", Py_TYPE(text)->tp_name);
        return nullptr;
    }
    return done(feeder_feed(self, text));
}

PyObject *close_method(PyObject *self, PyObject *) { return done(feeder_close(self)); }

PyMethodDef feeder_methods[] = {
    {"feed", feed_method, METH_O, "Takes the next piece of the text."},
    {"close", close_method, METH_NOARGS,
     "Ends the text: completes what the end completes, closes the parser and finishes the collector; raises "
     "UnfinishedError when a construct stays open."},
    {nullptr, nullptr, 0, nullptr},
};

PyObject *collector_get(PyObject *self, void *) { return Py_NewRef(feeding(self).collector.get()); }

PyObject *parser_get(PyObject *self, void *) { return Py_NewRef(feeding(self).parser.get()); }

PyGetSetDef feeder_getset[] = {
    {"collector", collector_get, nullptr, "The collector the parser reports to.", nullptr},
    {"parser", parser_get, nullptr, "The parser fed.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int feeder_traverse(PyObject *op, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(op));
    if (Feeding *f = reinterpret_cast<Feeder *>(op)->f) {
        Py_VISIT(f->parser.get());
        Py_VISIT(f->collector.get());
        Py_VISIT(f->newlines.get());
    }
    return 0;
}

int feeder_clear(PyObject *op) {
    if (Feeding *f = reinterpret_cast<Feeder *>(op)->f) {
        f->state = nullptr;
        for (Ref *r : {&f->parser, &f->collector, &f->newlines}) {
            Ref gone = std::move(*r);
        }
    }
    return 0;
}

void feeder_dealloc(PyObject *op) {
    PyTypeObject *type = Py_TYPE(op);
    PyObject_GC_UnTrack(op);
    if (Feeding *f = std::exchange(reinterpret_cast<Feeder *>(op)->f, nullptr)) {
        f->~Feeding();
        PyMem_Free(f);
    }
    type->tp_free(op);
    Py_DECREF(type);
}

PyType_Slot feeder_slots[] = {
    {Py_tp_doc, const_cast<char *>("Feeder(parser, collector, name, newlines, max_construct, raw_text=None): text "
                                   "into one parser, with a collector as its target; raw_text, (names, escapable), "
                                   "keeps the content of an HTML page's raw-text elements from the parser.")},
    {Py_tp_new, reinterpret_cast<void *>(feeder_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(feeder_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(feeder_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(feeder_clear)},
    {Py_tp_methods, feeder_methods},
    {Py_tp_getset, feeder_getset},
    {0, nullptr},
};

PyType_Spec feeder_spec = {
    "_sheaf.Feeder", sizeof(Feeder), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE, feeder_slots,
};

int intern(PyObject *&slot, const char *text) {
    if (!slot)
        slot = PyUnicode_InternFromString(text);
    return slot ? 0 : -1;
}

}  // namespace

bool is_feeder(PyObject *op) { return feeder_type && PyObject_TypeCheck(op, feeder_type); }

int feeder_feed(PyObject *self, PyObject *text) {
    Feeding &f = feeding(self);
    const Py_ssize_t n = length(text);
    if (n <= kFeedPiece)
        return take(self, Ref::borrow(text)) < 0 ? named(f) : 0;
    for (Py_ssize_t at = 0; at < n; at += kFeedPiece) {
        Ref piece(PyUnicode_Substring(text, at, std::min(n, at + kFeedPiece)));
        if (!piece || take(self, std::move(piece)) < 0)
            return named(f);
    }
    return 0;
}

int feeder_close(PyObject *self) {
    Feeding &f = feeding(self);
    Ref unfinished;
    if (close_text(self, unfinished) < 0)
        return named(f);
    if (!Ref(PyObject_CallMethodNoArgs(f.parser.get(), calls.close)) ||
        !Ref(PyObject_CallMethodNoArgs(f.collector.get(), calls.finish)))
        return -1;
    if (!unfinished)
        return 0;
    Ref where = place(f, f.fed - f.held);
    if (!where)
        return -1;
    return raise_markup("UnfinishedError",
                        Py_BuildValue("(OnOOO)", unfinished.get(), f.fed - f.held, f.name.get(),
                                      PyTuple_GET_ITEM(where.get(), 1), PyTuple_GET_ITEM(where.get(), 2)));
}

PyObject *feeder_collector(PyObject *self) { return feeding(self).collector.get(); }

int raise_markup(const char *type, PyObject *args) {
    Ref held(args);
    if (!held)
        return -1;
    Ref module(PyImport_ImportModule("corvane_markup.errors"));
    Ref cls(module ? PyObject_GetAttrString(module.get(), type) : nullptr);
    Ref exc(cls ? PyObject_Call(cls.get(), held.get(), nullptr) : nullptr);
    if (exc)
        PyErr_SetObject(cls.get(), exc.get());
    return -1;
}

bool markup_error_set(const char *type) {
    if (!PyErr_Occurred())
        return false;
    PyObject *exc = PyErr_GetRaisedException();
    Ref module(PyImport_ImportModule("corvane_markup.errors"));
    Ref cls(module ? PyObject_GetAttrString(module.get(), type) : nullptr);
    const bool is = cls && PyErr_GivenExceptionMatches(exc, cls.get());
    PyErr_Clear();
    PyErr_SetRaisedException(exc);
    return is;
}

int add_feeder_type(PyObject *module) {
    if (intern(calls.fed, "fed") < 0 || intern(calls.feed, "feed") < 0 || intern(calls.close, "close") < 0 ||
        intern(calls.finish, "finish") < 0 || intern(calls.mark, "mark") < 0 ||
        intern(calls.unmark, "unmark") < 0 || intern(calls.decode, "decode") < 0 ||
        intern(calls.getstate, "getstate") < 0 || intern(calls.place, "place") < 0 ||
        intern(calls.handle_text, "handle_text") < 0 || intern(calls.handle_special, "handle_special") < 0 ||
        intern(calls.handle_comment, "handle_comment") < 0 || intern(calls.handle_endtag, "handle_endtag") < 0 ||
        intern(calls.opened, "opened") < 0)
        return -1;
    Ref mark(PyUnicode_FromOrdinal(int(kEndMark)));
    if (!mark || PyModule_AddObjectRef(module, "END_MARK", mark.get()) < 0)
        return -1;
    Ref type(PyType_FromModuleAndSpec(module, &feeder_spec, nullptr));
    if (!type)
        return -1;
    if (!feeder_type)
        feeder_type = reinterpret_cast<PyTypeObject *>(Py_NewRef(type.get()));
    return PyModule_AddObjectRef(module, "Feeder", type.get());
}

}  // namespace sheaf
