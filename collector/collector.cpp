// _sheaf: a parser target whose handle_* attributes are built-in methods, so
// that the parser reaches it with no Python frame per report. It joins text,
// gathers start tags with their attributes and hands on whole events, or
// drives an ElementTree builder with the nesting repaired.

#include "feeding.hpp"
#include "state.hpp"

#include "../parser/corvane.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <new>

using namespace sheaf;

namespace {

// The parser type, taken from corvane the first time a parser is followed.
PyTypeObject *parser_type = nullptr;
// The collector type, made once the module is loaded.
PyTypeObject *collector_type = nullptr;

PyStructSequence_Field event_fields[] = {
    {"kind", "what happened: start, end, text, comment, cdata, pi, declaration or entity"},
    {"name", "the element name, processing-instruction target or entity name; else \"\""},
    {"value", "the attributes of a start tag, the text of text, comment, cdata and "
              "declaration, the data of a pi; else None"},
    {nullptr, nullptr},
};

PyStructSequence_Desc event_desc = {
    "corvane_markup.Event",
    "One event of a document: kind, name and value.",
    event_fields,
    int(kEventFields),
};
static_assert(Py_ssize_t(std::size(event_fields)) == kEventFields + 1, "every field of an event is visible");

PyStructSequence_Field positioned_fields[] = {
    event_fields[0],
    event_fields[1],
    event_fields[2],
    {"line", "the line where the event's construct begins, from 1"},
    {"column", "the characters before it on that line, from 0"},
    {nullptr, nullptr},
};

PyStructSequence_Desc positioned_desc = {
    "corvane_markup.PositionedEvent",
    "One event of a document, read with positions: kind, name and value, and its line and column as attributes.",
    positioned_fields,
    int(kEventFields),
};
static_assert(Py_ssize_t(std::size(positioned_fields)) == kPositionedFields + 1);

struct Collector {
    PyObject_HEAD
    State *state;
};

State &state_of(PyObject *op) { return *reinterpret_cast<Collector *>(op)->state; }

bool refuse_if_busy(State &s) {
    if (s.busy) {
        PyErr_SetString(PyExc_RuntimeError, "the collector is busy");
        return true;
    }
    return false;
}

bool check_str(PyObject *arg) {
    if (PyUnicode_Check(arg))
        return true;
    PyErr_Format(PyExc_TypeError, "expected a str, not %.100s", Py_TYPE(arg)->tp_name);
    return false;
}

// ---- the parser's callbacks ----------------------------------------------

// clang-format would take the return out of the if's indentation.
// clang-format off
#define SHEAF_ENTER(op, arg)                  \
    State &s = state_of(op);                  \
    if (refuse_if_busy(s) || !check_str(arg)) \
        return nullptr;                       \
    ++s.reports
// clang-format on

PyObject *done(int status) {
    if (status < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Counting keeps no attribute value, unless a namespace may be declared.
bool keeps_values(const State &s) { return !s.counting || s.names.namespaces(); }

const corvane_parser::FastParser *reporter(const State &s) {
    return reinterpret_cast<const corvane_parser::FastParser *>(s.parser.get());
}

std::uint8_t reporting_character(const State &s) { return s.parser ? reporter(s)->reporting_character : 0; }

// HTML gives a minimised attribute, "<input checked>", the empty value.
bool reporting_minimised(const State &s) { return s.html && s.parser && reporter(s)->reporting_minimised; }

bool reporting_closed(const State &s) { return s.parser && reporter(s)->reporting_closed; }

}  // namespace

// The parser that reads the document marks where each report begins; while
// an entity's replacement text is read, that is the reference's start.
// What the HTML reading's feeder reports itself stands where it says.
Place sheaf::reported_place(State &s, Py_ssize_t within) {
    if (!s.parser)
        return s.lines.at(s.lines.fed());
    if (s.direct >= 0)
        return s.lines.at(s.direct + within);
    return s.lines.at(s.drift.page(reporter(s)->reporting_start + within));
}

bool sheaf::page_fed(State &s, PyObject *piece, Py_ssize_t settled, Py_ssize_t parser_settled) {
    s.input += PyUnicode_GET_LENGTH(piece);
    // Without positions nothing asks for a place before the text the
    // parser held back at its last piece, so the lines are counted up to
    // there and the pieces before it let go: an error is rare, and this
    // keeps no more than positions would.
    if (!s.positions) {
        s.drift.page(parser_settled);
        s.lines.at(settled);
    }
    return s.lines.add(Ref::borrow(piece));
}

State *sheaf::collector_state(PyObject *op) {
    if (!collector_type || !PyObject_TypeCheck(op, collector_type))
        return nullptr;
    return reinterpret_cast<Collector *>(op)->state;
}

namespace {

// Inside the internal subset of the document type, as the parser that
// reports the document (not one of replacement text) stands.
bool in_subset(const State &s) { return s.parser && s.expanding.empty() && reporter(s)->doctype_state == 2; }

// Text reported inside the document type declaration is part of it: the
// white space between the subset's declarations, and the ">" that closes the
// declaration after the subset's "]" (with the white space before it).
// Returns 1 when `text` is taken so (what follows in it goes on as text), 0
// when it is the document's, -1 on failure. Anything but white space ends
// the declaration's text; in the subset, text that strays there begins at
// its first other character and runs on to the next construct, however
// the reports cut it.
int doctype_text(State &s, PyObject *text) {
    const bool subset = s.doctype == Doctype::Subset;
    if (subset && s.in_run)
        return 0;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    Py_ssize_t i = 0;
    while (i < n && Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text, i)))
        ++i;
    if (i == n)
        return 1;
    if (!subset) {
        s.doctype = Doctype::Outside;
        if (PyUnicode_READ_CHAR(text, i) != '>')
            return 0;
        ++i;
    }
    if (i == 0)
        return 0;
    if (i == n)
        return 1;
    // The run begins where its text does, not where the report does.
    if (s.positions && !s.in_run) {
        s.run_place = reported_place(s, i);
        s.in_run = true;
    }
    Ref rest(PyUnicode_Substring(text, i, n));
    return rest && add_text(s, rest.get()) == 0 ? 1 : -1;
}

PyObject *handle_enterstarttag(PyObject *op, PyObject *name) {
    SHEAF_ENTER(op, name);
    // No element stands in a document type declaration.
    s.doctype = Doctype::Outside;
    s.in_tag = true;
    s.value.clear();
    s.attributes.clear();
    Py_RETURN_NONE;
}

PyObject *handle_leaveattr(PyObject *op, PyObject *name) {
    SHEAF_ENTER(op, name);
    if (!s.in_tag || !keeps_values(s))
        Py_RETURN_NONE;
    Ref value = s.value.empty() ? Ref::borrow(empty_str()) : s.value.take();
    if (!value || !s.attributes.push(Ref::borrow(name), std::move(value)))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *handle_leavestarttag(PyObject *op, PyObject *name) {
    SHEAF_ENTER(op, name);
    if (!s.in_tag)
        Py_RETURN_NONE;
    s.in_tag = false;
    s.value.clear();
    if (start_element(s, name) < 0)
        return nullptr;
    s.opened = Ref::borrow(name);
    s.opened_at = s.reports;
    Py_RETURN_NONE;
}

PyObject *handle_endtag(PyObject *op, PyObject *name) {
    SHEAF_ENTER(op, name);
    return done(end_element(s, name));
}

PyObject *handle_text(PyObject *op, PyObject *text) {
    SHEAF_ENTER(op, text);
    if (s.in_tag) {
        if (!keeps_values(s) || reporting_minimised(s))
            Py_RETURN_NONE;
        if (std::uint8_t how = reporting_character(s))
            return done(value_character(s, text, how, reporter(s)->reporting_number));
        return done(add_value(s, Ref::borrow(text), true));
    }
    if (s.doctype != Doctype::Outside && s.expanding.empty()) {
        const int taken = doctype_text(s, text);
        if (taken < 0)
            return nullptr;
        if (taken)
            Py_RETURN_NONE;
    }
    return done(add_text(s, text));
}

PyObject *handle_entityref(PyObject *op, PyObject *name) {
    SHEAF_ENTER(op, name);
    if (s.in_tag && !keeps_values(s))
        Py_RETURN_NONE;
    if (s.html) {
        // HTML has no unresolved reference: what it cannot read is text.
        Ref piece = html_reference(s, name, reporting_closed(s), s.in_tag);
        if (!piece)
            return nullptr;
        if (s.in_tag)
            return done(add_value(s, std::move(piece), true));
        return done(add_text(s, piece.get()));
    }
    return done(entity_reference(s, name));
}

// Numeric references in text come here with their digits, so that the
// collector, not the parser's arithmetic, decides what they stand for.
PyObject *handle_charref(PyObject *op, PyObject *digits) {
    SHEAF_ENTER(op, digits);
    return done(character_reference(s, digits, 0));
}

PyObject *handle_cdata(PyObject *op, PyObject *text) {
    SHEAF_ENTER(op, text);
    // A tree has no CDATA sections: their content is text like any other.
    if (s.tree)
        return done(add_text(s, text));
    if (flush(s) < 0)
        return nullptr;
    return done(emit(s, kinds.cdata, empty_str(), text));
}

PyObject *content_event(PyObject *op, PyObject *text, PyObject *kind, bool in_tree) {
    SHEAF_ENTER(op, text);
    if (s.tree) {
        if (!in_tree)
            return Py_NewRef(Py_None);
        PyObject *args[] = {text};
        return done(tree_insert(s, s.comment.get(), s.comment_factory.get(), kinds.comment, args, 1));
    }
    if (flush(s) < 0)
        return nullptr;
    return done(emit(s, kind, empty_str(), text));
}

PyObject *handle_comment(PyObject *op, PyObject *text) { return content_event(op, text, kinds.comment, true); }

// Declarations and the pieces of a document type's internal subset have no
// place in a tree; what they declare may shape it.
// What the internal subset declares is read as it comes (the parser
// reports the subset's start, each declaration and each parameter-entity
// reference); its "]" comes as an empty declaration.
PyObject *handle_special(PyObject *op, PyObject *text) {
    SHEAF_ENTER(op, text);
    if (in_subset(s)) {
        s.doctype = Doctype::Subset;
        if (s.declarations) {
            Busy busy(s);
            if (!Ref(PyObject_CallOneArg(s.declarations.get(), text)))
                return nullptr;
        }
    } else if (s.doctype == Doctype::Subset && s.expanding.empty() && PyUnicode_GET_LENGTH(text) == 0) {
        s.doctype = Doctype::Closing;
    }
    return content_event(op, text, kinds.declaration, false);
}

PyObject *handle_proc(PyObject *op, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "handle_proc takes a target and data");
        return nullptr;
    }
    SHEAF_ENTER(op, args[0]);
    if (!check_str(args[1]))
        return nullptr;
    if (s.tree) {
        // The XML declaration comes as an instruction named "xml", which
        // a tree does not hold.
        if (s.xml && !s.root && PyUnicode_CompareWithASCIIString(args[0], "xml") == 0)
            return Py_NewRef(Py_None);
        return done(tree_insert(s, s.pi.get(), s.pi_factory.get(), kinds.pi, args, 2));
    }
    if (flush(s) < 0)
        return nullptr;
    return done(emit(s, kinds.pi, args[0], args[1]));
}

// ---- the host's side -------------------------------------------------------

PyObject *take(PyObject *op, PyObject *) {
    State &s = state_of(op);
    if (refuse_if_busy(s))
        return nullptr;
    PyObject *fresh = PyList_New(0);
    if (!fresh)
        return nullptr;
    return std::exchange(s.events, Ref(fresh)).release();
}

// Before the host feeds its end mark: text is then not cut, so that the
// mark can be taken off the run again.
PyObject *mark(PyObject *op, PyObject *) {
    State &s = state_of(op);
    if (refuse_if_busy(s))
        return nullptr;
    s.marking = true;
    Py_RETURN_NONE;
}

// After the mark completed the construct before it: the mark is the last
// code point of the pending text and is dropped.
PyObject *unmark(PyObject *op, PyObject *) {
    State &s = state_of(op);
    if (refuse_if_busy(s))
        return nullptr;
    s.marking = false;
    return done(drop_mark(s));
}

// The end of the document: the pending text goes out and, in a tree, every
// open element is closed.
PyObject *finish(PyObject *op, PyObject *) {
    State &s = state_of(op);
    if (refuse_if_busy(s))
        return nullptr;
    s.marking = false;
    if (s.finished)
        Py_RETURN_NONE;
    s.finished = true;
    s.in_tag = false;
    // No report follows: the cycle through the parsers' slots need not wait
    // for the garbage collector.
    Ref parser = std::move(s.parser);
    Ref declarations = std::move(s.declarations);
    s.nested.clear();
    if (flush(s) < 0)
        return nullptr;
    while (!s.open.empty())
        if (close_top(s) < 0)
            return nullptr;
    Py_RETURN_NONE;
}

PyObject *follow(PyObject *op, PyObject *parser) {
    State &s = state_of(op);
    if (refuse_if_busy(s))
        return nullptr;
    if (!parser_type) {
        Ref corvane(PyImport_ImportModule("corvane"));
        Ref sample(corvane ? PyObject_CallMethod(corvane.get(), "XMLParser", nullptr) : nullptr);
        if (!sample)
            return nullptr;
        parser_type = reinterpret_cast<PyTypeObject *>(Py_NewRef(Py_TYPE(sample.get())));
    }
    if (!Py_IS_TYPE(parser, parser_type)) {
        PyErr_Format(PyExc_TypeError, "expected a corvane parser, not %.100s", Py_TYPE(parser)->tp_name);
        return nullptr;
    }
    s.parser = Ref::borrow(parser);
    // The collector finds its names by their characters and keeps none by
    // identity, so the parser may hand it a repeated name's str again.
    reinterpret_cast<corvane_parser::FastParser *>(parser)->share_strings = 1;
    Py_RETURN_NONE;
}

// The element whose start tag the parser reported last, if that was its
// last report; else None.
PyObject *opened(PyObject *op, PyObject *) {
    State &s = state_of(op);
    if (s.opened && s.opened_at == s.reports)
        return Py_NewRef(s.opened.get());
    Py_RETURN_NONE;
}

// The characters of input that the host has fed so far, against which
// expansion is measured.
// Given the text itself, the collector keeps it to count its lines.
PyObject *fed(PyObject *op, PyObject *arg) {
    State &s = state_of(op);
    if (PyUnicode_Check(arg)) {
        const Py_ssize_t settled = s.parser ? reporter(s)->held_origin : s.lines.fed();
        if (!page_fed(s, arg, settled, settled))
            return nullptr;
        Py_RETURN_NONE;
    }
    const Py_ssize_t n = PyLong_AsSsize_t(arg);
    if (n < 0) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "fed takes a count of characters");
        return nullptr;
    }
    s.input += n;
    Py_RETURN_NONE;
}

// Where a construct stands, for an error's message: (offset, line,
// column). The offset is that of the construct being reported, or the one
// given, or with None the end of the text fed.
PyObject *place(PyObject *op, PyObject *const *args, Py_ssize_t nargs) {
    State &s = state_of(op);
    if (nargs > 1) {
        PyErr_SetString(PyExc_TypeError, "place takes at most an offset");
        return nullptr;
    }
    Py_ssize_t offset = 0;
    if (nargs == 1 && args[0] == Py_None) {
        offset = s.input;
    } else if (nargs == 1) {
        offset = PyLong_AsSsize_t(args[0]);
        if (offset == -1 && PyErr_Occurred())
            return nullptr;
    } else if (!s.parser) {
        offset = s.input;
    } else if (s.direct >= 0) {
        offset = s.direct;
    } else {
        offset = s.drift.page(reporter(s)->reporting_start);
    }
    const Place at = s.lines.at(offset);
    return Py_BuildValue("(nnn)", offset, at.line, at.column);
}

// Expansion done outside the collector (parameter entities, which the
// layer reads) counts against the same budget.
PyObject *charge_method(PyObject *op, PyObject *const *args, Py_ssize_t nargs) {
    State &s = state_of(op);
    if (nargs != 2 || !check_str(args[0])) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "charge takes an entity's name and a count");
        return nullptr;
    }
    const Py_ssize_t n = PyLong_AsSsize_t(args[1]);
    if (n < 0) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "charge takes a count of characters");
        return nullptr;
    }
    return done(charge(s, args[0], n));
}

PyObject *counts(PyObject *op, PyObject *) {
    State &s = state_of(op);
    if (refuse_if_busy(s))
        return nullptr;
    if (!s.counting) {
        PyErr_SetString(PyExc_ValueError, "the collector is not counting");
        return nullptr;
    }
    Ref by_kind(PyDict_New());
    if (!by_kind)
        return nullptr;
    for (std::size_t i = 0; i < std::size(kind_fields); ++i) {
        if (!s.counts[i])
            continue;
        Ref n(PyLong_FromSsize_t(s.counts[i]));
        if (!n || PyDict_SetItem(by_kind.get(), kinds.*kind_fields[i], n.get()) < 0)
            return nullptr;
    }
    Ref elements(PyDict_Copy(s.elements.get()));
    if (!elements)
        return nullptr;
    return PyTuple_Pack(2, by_kind.get(), elements.get());
}

// A collector that keeps no attribute value has no use for the end of an
// attribute, and does not offer the handler: the parser then makes neither
// the call nor the attribute's name.
PyObject *collector_getattro(PyObject *op, PyObject *name) {
    State *s = reinterpret_cast<Collector *>(op)->state;
    if (s && !keeps_values(*s) && PyUnicode_Check(name) &&
        PyUnicode_CompareWithASCIIString(name, "handle_leaveattr") == 0) {
        PyErr_Format(PyExc_AttributeError, "a counting collector has no attribute %R", name);
        return nullptr;
    }
    return PyObject_GenericGetAttr(op, name);
}

PyMethodDef collector_methods[] = {
    {"handle_enterstarttag", handle_enterstarttag, METH_O, nullptr},
    {"handle_leaveattr", handle_leaveattr, METH_O, nullptr},
    {"handle_leavestarttag", handle_leavestarttag, METH_O, nullptr},
    {"handle_endtag", handle_endtag, METH_O, nullptr},
    {"handle_proc", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(handle_proc)), METH_FASTCALL,
     nullptr},
    {"handle_special", handle_special, METH_O, nullptr},
    {"handle_entityref", handle_entityref, METH_O, nullptr},
    {"handle_charref", handle_charref, METH_O, nullptr},
    {"handle_text", handle_text, METH_O, nullptr},
    {"handle_cdata", handle_cdata, METH_O, nullptr},
    {"handle_comment", handle_comment, METH_O, nullptr},
    {"take", take, METH_NOARGS, "The events since the last call, as a list."},
    {"mark", mark, METH_NOARGS, "Keeps the pending text whole until unmark."},
    {"unmark", unmark, METH_NOARGS, "Drops the end mark from the pending text."},
    {"finish", finish, METH_NOARGS, "Hands on the pending text and closes open elements."},
    {"follow", follow, METH_O,
     "Names the parser that reports to the collector, so that the characters its references stand for are told "
     "from literal ones, and, for the HTML reading, minimised attributes and references that \";\" closed from "
     "the others."},
    {"charge", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(charge_method)), METH_FASTCALL,
     "Counts the n characters an entity's expansion brings in, raising LimitError past the limits."},
    {"place", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(place)), METH_FASTCALL,
     "(offset, line, column) of the construct being reported, of the given offset, or with None of the end of the "
     "text fed."},
    {"fed", fed, METH_O,
     "Counts n more characters of input, against which entity expansion is measured; given the text, also counts "
     "its lines."},
    {"counts", counts, METH_NOARGS, "When counting: (events by kind, start tags by element name), as dicts."},
    {"opened", opened, METH_NOARGS,
     "The name of the element whose start tag was the parser's last report, or None if its last report was "
     "another."},
    {nullptr, nullptr, 0, nullptr},
};

PyObject *get_root(PyObject *op, void *) {
    State &s = state_of(op);
    return Py_NewRef(s.root ? s.root.get() : Py_None);
}

PyGetSetDef collector_getset[] = {
    {"root", get_root, nullptr, "A tree's first element, once it has started; None before, and for events.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bool init_html(State &s, PyObject *legacy) {
    s.html = true;
    if (legacy == Py_None)
        return true;
    s.legacy = Ref::borrow(legacy);
    Ref names(PyObject_GetIter(legacy));
    if (!names)
        return false;
    while (Ref name{PyIter_Next(names.get())})
        if (PyUnicode_Check(name.get()))
            s.legacy_longest = std::max(s.legacy_longest, PyUnicode_GET_LENGTH(name.get()));
    return !PyErr_Occurred();
}

bool bound_method(PyObject *builder, const char *name, Ref &out) {
    out.reset(PyObject_GetAttrString(builder, name));
    return bool(out);
}

PyObject *collector_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"xml",
                                     "text_limit",
                                     "entities",
                                     "namespaces",
                                     "normalise",
                                     "builder",
                                     "comments",
                                     "pis",
                                     "voids",
                                     "report_start",
                                     "report_end",
                                     "declarations",
                                     "defaults",
                                     "tokenized",
                                     "counting",
                                     "html",
                                     "legacy",
                                     "declared",
                                     "resolve_entities",
                                     "max_entity_expansion",
                                     "max_amplification",
                                     "positions",
                                     "report_start_ns",
                                     "report_end_ns",
                                     "comment_factory",
                                     "pi_factory",
                                     "place_text",
                                     nullptr};
    int xml = 1, namespaces = 0, normalise = 0, comments = 0, pis = 0, counting = 0, html = 0, positions = 0;
    int report_start = 0, report_end = 0, report_start_ns = 0, report_end_ns = 0, resolve = 1, place_text = 0;
    Py_ssize_t text_limit = 0;
    Budget budget;
    PyObject *entities = Py_None, *builder = Py_None, *voids = Py_None, *legacy = Py_None;
    PyObject *declarations = Py_None, *defaults = Py_None, *tokenized = Py_None, *declared = Py_None;
    PyObject *comment_factory = Py_None, *pi_factory = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$pnOppOppOppOOOppOOpnnpppOOp:Collector",
                                     const_cast<char **>(keywords), &xml, &text_limit, &entities, &namespaces,
                                     &normalise, &builder, &comments, &pis, &voids, &report_start, &report_end,
                                     &declarations, &defaults, &tokenized, &counting, &html, &legacy, &declared,
                                     &resolve, &budget.max_expansion, &budget.max_amplification, &positions,
                                     &report_start_ns, &report_end_ns, &comment_factory, &pi_factory, &place_text))
        return nullptr;
    if (counting && positions) {
        PyErr_SetString(PyExc_ValueError, "a counting collector has no positions to give");
        return nullptr;
    }
    if (counting && builder != Py_None) {
        PyErr_SetString(PyExc_ValueError, "a collector that builds a tree cannot count");
        return nullptr;
    }
    for (PyObject *table : {entities, defaults, tokenized, declared})
        if (table != Py_None && !PyDict_Check(table)) {
            PyErr_SetString(PyExc_TypeError, "entities, defaults, tokenized and declared must be dicts");
            return nullptr;
        }
    for (PyObject *names : {voids, legacy})
        if (names != Py_None && !PyAnySet_Check(names)) {
            PyErr_SetString(PyExc_TypeError, "voids and legacy must be sets or None");
            return nullptr;
        }
    if (html && xml) {
        PyErr_SetString(PyExc_ValueError, "the HTML reading is one of SGML-mode input, not of XML");
        return nullptr;
    }
    if (text_limit < 0 || budget.max_expansion < 0 || budget.max_amplification < 0) {
        PyErr_SetString(PyExc_ValueError, "text_limit and the limits of expansion must not be negative");
        return nullptr;
    }
    Ref self(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    void *block = PyMem_Malloc(sizeof(State));
    if (!block)
        return PyErr_NoMemory();
    State *s = new (block) State();
    reinterpret_cast<Collector *>(self.get())->state = s;
    s->owner = self.get();
    s->xml = xml;
    s->normalise = normalise;
    s->text_limit = text_limit;
    s->resolve = resolve;
    s->budget = budget;
    s->positions = positions;
    for (auto [field, table] : {std::pair{&s->entities, entities},
                                {&s->declared, declared},
                                {&s->declarations, declarations},
                                {&s->defaults, defaults},
                                {&s->tokenized, tokenized}})
        if (table != Py_None)
            *field = Ref::borrow(table);
    if (html && !init_html(*s, legacy))
        return nullptr;
    if (!s->names.init(!xml, namespaces))
        return nullptr;
    s->events.reset(PyList_New(0));
    if (!s->events)
        return nullptr;
    if (counting) {
        s->counting = true;
        s->elements.reset(PyDict_New());
        if (!s->elements)
            return nullptr;
    }
    if (builder != Py_None) {
        s->tree = true;
        s->report_start = report_start;
        s->report_end = report_end;
        s->report_start_ns = report_start_ns;
        s->report_end_ns = report_end_ns;
        s->place_text = place_text;
        for (auto [field, factory] :
             {std::pair{&s->comment_factory, comment_factory}, {&s->pi_factory, pi_factory}})
            if (factory != Py_None)
                *field = Ref::borrow(factory);
        if (voids != Py_None)
            s->voids = Ref::borrow(voids);
        if (!bound_method(builder, "start", s->start) || !bound_method(builder, "end", s->end) ||
            !bound_method(builder, "data", s->data) ||
            (comments && !bound_method(builder, "comment", s->comment)) ||
            (pis && !bound_method(builder, "pi", s->pi)))
            return nullptr;
    }
    return self.release();
}

// The fields that may hold objects of the cyclic collector's, in one list
// for traverse and clear: a field that one of them missed would keep a
// cycle through it alive.
std::array<Ref *, 21> held_objects(State *s) {
    return {&s->entities,  &s->declared,       &s->voids,  &s->start,        &s->end,
            &s->data,      &s->comment,        &s->pi,     &s->declarations, &s->defaults,
            &s->tokenized, &s->parser,         &s->events, &s->elements,     &s->legacy,
            &s->opened,    &s->default_values, &s->root,   &s->last,         &s->comment_factory,
            &s->pi_factory};
}

int collector_traverse(PyObject *op, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(op));
    State *s = reinterpret_cast<Collector *>(op)->state;
    if (!s)
        return 0;
    for (Ref *r : held_objects(s))
        Py_VISIT(r->get());
    for (const Ref &r : s->fields)
        Py_VISIT(r.get());
    // The parsers of replacement text report to this collector.
    for (const Ref &parser : s->nested)
        Py_VISIT(parser.get());
    return 0;
}

int collector_clear(PyObject *op) {
    State *s = reinterpret_cast<Collector *>(op)->state;
    if (!s)
        return 0;
    // Each reference leaves its field before it is released.
    for (Ref *r : held_objects(s)) {
        Ref gone = std::move(*r);
    }
    for (Ref &parser : s->nested) {
        Ref gone = std::move(parser);
    }
    for (Ref &r : s->fields) {
        Ref gone = std::move(r);
    }
    return 0;
}

void collector_dealloc(PyObject *op) {
    PyTypeObject *type = Py_TYPE(op);
    PyObject_GC_UnTrack(op);
    auto *self = reinterpret_cast<Collector *>(op);
    if (State *s = std::exchange(self->state, nullptr)) {
        s->~State();
        PyMem_Free(s);
    }
    type->tp_free(op);
    Py_DECREF(type);
}

PyType_Slot collector_slots[] = {
    {Py_tp_doc, const_cast<char *>("Gathers a parser's reports into whole events or a tree.")},
    {Py_tp_new, reinterpret_cast<void *>(collector_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(collector_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(collector_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(collector_clear)},
    {Py_tp_methods, collector_methods},
    {Py_tp_getset, collector_getset},
    {Py_tp_getattro, reinterpret_cast<void *>(collector_getattro)},
    {0, nullptr},
};

PyType_Spec collector_spec = {
    "_sheaf.Collector", sizeof(Collector), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, collector_slots,
};

int intern(PyObject *&slot, const char *text) {
    if (!slot)
        slot = PyUnicode_InternFromString(text);
    return slot ? 0 : -1;
}

int module_exec(PyObject *module) {
    if (intern(kinds.start, "start") < 0 || intern(kinds.end, "end") < 0 || intern(kinds.text, "text") < 0 ||
        intern(kinds.comment, "comment") < 0 || intern(kinds.cdata, "cdata") < 0 || intern(kinds.pi, "pi") < 0 ||
        intern(kinds.declaration, "declaration") < 0 || intern(kinds.entity, "entity") < 0 ||
        intern(kinds.start_ns, "start-ns") < 0 || intern(kinds.end_ns, "end-ns") < 0)
        return -1;
    if (!empty && !(empty = PyUnicode_New(0, 0)))
        return -1;
    if (!event_type) {
        event_type = PyStructSequence_NewType(&event_desc);
        if (!event_type)
            return -1;
    }
    if (!positioned_event_type) {
        positioned_event_type = PyStructSequence_NewType(&positioned_desc);
        if (!positioned_event_type)
            return -1;
    }
    if (PyModule_AddObjectRef(module, "Event", reinterpret_cast<PyObject *>(event_type)) < 0 ||
        PyModule_AddObjectRef(module, "PositionedEvent", reinterpret_cast<PyObject *>(positioned_event_type)) < 0)
        return -1;
    if (PyModule_AddFunctions(module, reference_functions) < 0 ||
        PyModule_AddFunctions(module, element_functions) < 0)
        return -1;
    if (add_feeder_type(module) < 0 || add_driver_type(module) < 0)
        return -1;
    Ref type(PyType_FromModuleAndSpec(module, &collector_spec, nullptr));
    if (!type)
        return -1;
    if (!collector_type)
        collector_type = reinterpret_cast<PyTypeObject *>(Py_NewRef(type.get()));
    return PyModule_AddObjectRef(module, "Collector", type.get());
}

// The kinds and the event type are made once per process, so the module
// cannot be shared with another interpreter.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(module_exec)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_def = corvane_common::multi_phase_module("_sheaf", "The native collector behind corvane_markup.",
                                                            raw_text_functions, module_slots);

}  // namespace

PyMODINIT_FUNC PyInit__sheaf(void) { return PyModuleDef_Init(&module_def); }
