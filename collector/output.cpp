// What the collector hands on: events (or their counts) and the runs of
// text between them, cut so that they do not depend on how the input came.

#include "state.hpp"

#include <iterator>
#include <utility>

namespace sheaf {

Kinds kinds;
PyObject *empty = nullptr;
PyTypeObject *event_type = nullptr;
PyTypeObject *positioned_event_type = nullptr;

int append(State &s, PyObject *item) { return PyList_Append(s.events.get(), item); }

int count(State &s, PyObject *kind, PyObject *name) {
    for (std::size_t i = 0; i < std::size(kind_fields); ++i)
        if (kinds.*kind_fields[i] == kind) {
            ++s.counts[i];
            break;
        }
    if (kind != kinds.start)
        return 0;
    PyObject *seen = PyDict_GetItemWithError(s.elements.get(), name);
    if (!seen && PyErr_Occurred())
        return -1;
    Ref n(PyLong_FromSsize_t(seen ? PyLong_AsSsize_t(seen) + 1 : 1));
    return n ? PyDict_SetItem(s.elements.get(), name, n.get()) : -1;
}

namespace {

// An event with its line and column past the three fields, made as
// PyStructSequence_New makes one: the hidden fields allocated, the size
// that of the visible ones.
int emit_placed(State &s, PyObject *kind, PyObject *name, PyObject *value) {
    const Place place = kind == kinds.text ? s.run_place : reported_place(s);
    if (!s.line_number || PyLong_AsSsize_t(s.line_number.get()) != place.line)
        s.line_number.reset(PyLong_FromSsize_t(place.line));
    Ref line = s.line_number ? Ref::borrow(s.line_number.get()) : Ref();
    Ref column(line ? PyLong_FromSsize_t(place.column) : nullptr);
    if (!column)
        return -1;
    Ref event(
        reinterpret_cast<PyObject *>(PyObject_GC_NewVar(PyTupleObject, positioned_event_type, kPositionedFields)));
    if (!event)
        return -1;
    Py_SET_SIZE(event.get(), kEventFields);
    PyObject **items = reinterpret_cast<PyTupleObject *>(event.get())->ob_item;
    items[0] = Py_NewRef(kind);
    items[1] = Py_NewRef(name);
    items[2] = Py_NewRef(value ? value : Py_None);
    items[3] = line.release();
    items[4] = column.release();
    return append(s, event.get());
}

}  // namespace

// An event of the three fields; value may be null for None.
int emit(State &s, PyObject *kind, PyObject *name, PyObject *value) {
    if (s.counting)
        return count(s, kind, name);
    if (s.positions)
        return emit_placed(s, kind, name, value);
    // Made as PyStructSequence_New makes one of the type's size (all three
    // fields visible, and like it not tracked by the collector), without
    // the two lookups in the type's dict for its sizes that it makes for
    // every event: a third of the cost of an event.
    Ref event(reinterpret_cast<PyObject *>(PyObject_GC_NewVar(PyTupleObject, event_type, kEventFields)));
    if (!event)
        return -1;
    PyObject **items = reinterpret_cast<PyTupleObject *>(event.get())->ob_item;
    items[0] = Py_NewRef(kind);
    items[1] = Py_NewRef(name);
    items[2] = Py_NewRef(value ? value : Py_None);
    return append(s, event.get());
}

namespace {

// Text events of exactly text_limit code points each, cut at multiples of
// the limit from the start of the run whenever they go out, so that the
// events do not depend on how the input was cut into pieces. The shorter
// rest goes out only when the run has ended (final); until then it waits.
// Counting follows the same cuts with the run's length alone.
int count_text(State &s, bool final) {
    const Py_ssize_t n = s.counted_text;
    const Py_ssize_t limit = s.text_limit > 0 ? s.text_limit : n;
    if (n == 0)
        return 0;
    Py_ssize_t events = n / limit;
    if (final && n % limit)
        ++events;
    for (; events > 0; --events)
        count(s, kinds.text, nullptr);
    s.counted_text = final ? 0 : n % limit;
    return 0;
}

int emit_text(State &s, bool final) {
    if (s.counting)
        return count_text(s, final);
    if (s.text.empty())
        return 0;
    Ref run = s.text.take();
    if (!run)
        return -1;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(run.get());
    const Py_ssize_t limit = s.text_limit > 0 ? s.text_limit : n;
    Py_ssize_t at = 0;
    for (; n - at >= limit; at += limit) {
        Ref piece(limit == n ? Ref::borrow(run.get()) : Ref(PyUnicode_Substring(run.get(), at, at + limit)));
        if (!piece || emit(s, kinds.text, empty_str(), piece.get()) < 0)
            return -1;
    }
    if (at == n)
        return 0;
    Ref rest(at == 0 ? Ref::borrow(run.get()) : Ref(PyUnicode_Substring(run.get(), at, n)));
    if (!rest)
        return -1;
    if (final)
        return emit(s, kinds.text, empty_str(), rest.get());
    return s.text.add(std::move(rest)) ? 0 : -1;
}

// Hands the pending text to the builder, if it has a place in the tree:
// none before the root, and white space none after the root's end tag.
int flush_tree_text(State &s) {
    if (s.text.empty())
        return 0;
    Ref run = s.text.take();
    if (!run)
        return -1;
    if (s.open.empty())
        return 0;
    if (s.root_closed) {
        if (sheaf::all_space(run.get()))
            return 0;
        s.root_closed = false;
    }
    Busy busy(s);
    // A builder that failed has left no element to place it after.
    if (s.place_text && s.last)
        return s.fields.extend(s.last.get(), !s.last_open, run.get());
    // The elements of a tree with positions are not ElementTree's own type,
    // and its builder joins their text as the items of a sequence: a str
    // would be joined a character at a time, a list of the one run at once.
    // Text given again before the next element goes into that list, as a
    // str: a list in a list cannot be joined.
    if (s.positions && !std::exchange(s.builder_has_text, true)) {
        Ref items(PyList_New(1));
        if (!items)
            return -1;
        PyList_SET_ITEM(items.get(), 0, run.release());
        run = std::move(items);
    }
    Ref done(PyObject_CallOneArg(s.data.get(), run.get()));
    return done ? 0 : -1;
}

}  // namespace

int flush(State &s) {
    s.in_run = false;
    return s.tree ? flush_tree_text(s) : emit_text(s, true);
}

// XML turns each literal tab and line end of a value into a space, also
// those of an entity's replacement text, but keeps the ones that character
// references stand for.
int add_value(State &s, Ref piece, bool literal) {
    if (literal && s.normalise)
        piece = sheaf::normalise_space(std::move(piece));
    return piece && s.value.add(std::move(piece)) ? 0 : -1;
}

int drop_mark(State &s) {
    if (s.counting && s.counted_text > 0) {
        --s.counted_text;
        return 0;
    }
    if (s.counting || !s.text.drop_last()) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_AssertionError, "no end mark to drop");
        return -1;
    }
    return 0;
}

int add_text(State &s, PyObject *piece) {
    // A tree's text has no position of its own.
    if (s.positions && !s.in_run && !s.tree)
        s.run_place = reported_place(s);
    s.in_run = true;
    if (s.counting)
        s.counted_text += PyUnicode_GET_LENGTH(piece);
    else if (!s.text.add(Ref::borrow(piece)))
        return -1;
    const Py_ssize_t pending = s.counting ? s.counted_text : s.text.length();
    if (!s.tree && s.text_limit > 0 && !s.marking && pending >= s.text_limit)
        return emit_text(s, false);
    return 0;
}

}  // namespace sheaf
