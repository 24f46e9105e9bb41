// Start tags with their attributes, end tags, and the elements they open
// and close: as events, or as a tree with the nesting repaired.

#include "state.hpp"

namespace sheaf {

namespace {

// The reports of an element that closed: its end, then the end of each
// namespace it declared.
int report_closed(State &s, PyObject *element, std::size_t bindings) {
    if (s.report_end) {
        Ref pair(PyTuple_Pack(2, kinds.end, element));
        if (!pair || append(s, pair.get()) < 0)
            return -1;
    }
    if (s.report_end_ns)
        for (std::size_t i = 0; i < bindings; ++i) {
            Ref pair(PyTuple_Pack(2, kinds.end_ns, Py_None));
            if (!pair || append(s, pair.get()) < 0)
                return -1;
        }
    return 0;
}

}  // namespace

// Closes the innermost open element, reporting it to the builder.
int close_top(State &s) {
    Open top = s.open.pop();
    s.names.unbind(top.bindings);
    if (!s.tree)
        return 0;
    {
        Busy busy(s);
        s.last.reset(PyObject_CallOneArg(s.end.get(), top.name.get()));
    }
    s.last_open = false;
    s.builder_has_text = false;
    if (!s.last)
        return -1;
    if ((!s.report_end && !s.report_end_ns) || (s.open.empty() && std::exchange(s.root_reported, true)))
        return 0;
    return report_closed(s, s.last.get(), top.bindings);
}

bool tracks_open(const State &s) { return s.tree || s.names.namespaces(); }

namespace {

// Closes open elements down to index i; a tree keeps its root open, so that
// content after the root's end tag still has a place.
int close_to(State &s, std::size_t i) {
    while (s.open.size() > i + 1)
        if (close_top(s) < 0)
            return -1;
    if (s.tree && i == 0) {
        s.root_closed = true;
        if (std::exchange(s.root_reported, true))
            return 0;
        return report_closed(s, s.root.get(), s.open[0].bindings);
    }
    return close_top(s);
}

// The index of the innermost open element named `name`, or none; an empty
// name (an empty end tag) closes the innermost element.
std::size_t find_open(const State &s, PyObject *name) {
    if (!s.open.empty() && PyUnicode_GET_LENGTH(name) == 0)
        return s.open.size() - 1;
    return s.open.find(name);
}

// Namespace declarations among the attributes: bound for this element.
// Returns how many, or -1 with none of them bound.
// With `declared`, each (prefix, uri) goes on that list too.
Py_ssize_t declare_namespaces(State &s, PyObject *declared) {
    Py_ssize_t count = 0;
    for (auto &[name, value] : s.attributes) {
        Ref prefix;
        const int declares = Names::declared_prefix(name.get(), prefix);
        if (declares == 0)
            continue;
        Ref pair(declared && declares > 0 ? PyTuple_Pack(2, prefix.get(), value.get()) : nullptr);
        if (declares < 0 || (declared && (!pair || PyList_Append(declared, pair.get()) < 0)) ||
            !s.names.bind(std::move(prefix), Ref::borrow(value.get()))) {
            s.names.unbind(std::size_t(count));
            return -1;
        }
        ++count;
    }
    return count;
}

// The attributes in their final form: a dict for a tree (the first of equal
// names wins), else a list of (name, value) pairs in document order.
// The list is made at its full length and filled in place: appending and
// packing the pairs through their general calls cost more than making them.
// The dict is made with room for them all: one made empty is rebuilt
// larger as it passes five entries, which most tags of a data file do.
Ref final_attributes(State &s, Py_ssize_t bindings) {
    const auto n = Py_ssize_t(s.attributes.size());
    Ref out(s.tree ? _PyDict_NewPresized(n) : PyList_New(n));
    if (!out)
        return out;
    // Slots not yet filled are empty, which the list's release and the
    // cyclic collector allow for; the declarations left out shorten it.
    Py_ssize_t filled = 0;
    for (auto &[raw, value] : s.attributes) {
        // Only a tag that declared a namespace has declarations to leave out.
        if (bindings > 0) {
            Ref prefix;
            const int declares = Names::declared_prefix(raw.get(), prefix);
            if (declares < 0)
                return Ref();
            if (declares)
                continue;
        }
        Ref name = s.names.attribute(raw.get());
        if (!name)
            return Ref();
        if (s.tree) {
            PyObject *kept = PyDict_SetDefault(out.get(), name.get(), value.get());
            if (!kept)
                return Ref();
        } else {
            PyObject *pair = PyTuple_New(2);
            if (!pair)
                return Ref();
            PyTuple_SET_ITEM(pair, 0, name.release());
            PyTuple_SET_ITEM(pair, 1, Py_NewRef(value.get()));
            PyList_SET_ITEM(out.get(), filled++, pair);
        }
    }
    if (!s.tree)
        Py_SET_SIZE(out.get(), filled);
    return out;
}

// The attribute names a tag gives, for the defaults to be checked against:
// looked up in a set once there are enough of either for a scan of the
// list per default to cost more than making the set.
class Given {
public:
    explicit Given(const State &s) : s_(s) {}

    // 1 when the tag has an attribute named name, 0 when not, -1 on error.
    int has(PyObject *name, Py_ssize_t defaults) {
        if (!set_ && s_.attributes.size() * std::size_t(defaults) <= kScanned) {
            for (const auto &attribute : s_.attributes)
                if (PyUnicode_Compare(attribute.first.get(), name) == 0)
                    return 1;
            return 0;
        }
        if (!set_) {
            set_.reset(PySet_New(nullptr));
            if (!set_)
                return -1;
            for (const auto &attribute : s_.attributes)
                if (PySet_Add(set_.get(), attribute.first.get()) < 0)
                    return -1;
        }
        return PySet_Contains(set_.get(), name);
    }

    // A default was added after the names were gathered.
    int added(PyObject *name) { return set_ ? PySet_Add(set_.get(), name) : 0; }

private:
    static constexpr std::size_t kScanned = 64;
    const State &s_;
    Ref set_;
};

// Attribute values as the document type declares them: the defaults of the
// attributes the tag leaves out, and token values with their spaces
// collapsed.
int apply_declarations(State &s, PyObject *raw) {
    if (s.defaults && PyDict_GET_SIZE(s.defaults.get()) > 0) {
        PyObject *pairs = PyDict_GetItemWithError(s.defaults.get(), raw);
        if (!pairs && PyErr_Occurred())
            return -1;
        if (pairs && PyList_Check(pairs)) {
            Ref hold = Ref::borrow(pairs);
            Given given(s);
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs); ++i) {
                PyObject *pair = PyList_GET_ITEM(pairs, i);
                if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 ||
                    !PyUnicode_Check(PyTuple_GET_ITEM(pair, 0)) || !PyUnicode_Check(PyTuple_GET_ITEM(pair, 1)))
                    continue;
                PyObject *name = PyTuple_GET_ITEM(pair, 0);
                const int has = given.has(name, PyList_GET_SIZE(pairs));
                if (has < 0)
                    return -1;
                if (has)
                    continue;
                // The default is kept as its literal, and expanded as a
                // value written in the tag would be.
                Ref value = default_value(s, PyTuple_GET_ITEM(pair, 1));
                if (!value || !s.attributes.push(Ref::borrow(name), std::move(value)) || given.added(name) < 0)
                    return -1;
            }
        }
    }
    if (s.tokenized && PyDict_GET_SIZE(s.tokenized.get()) > 0) {
        PyObject *names = PyDict_GetItemWithError(s.tokenized.get(), raw);
        if (!names && PyErr_Occurred())
            return -1;
        if (names && PyAnySet_Check(names)) {
            Ref hold = Ref::borrow(names);
            for (auto &[name, value] : s.attributes) {
                int is_token = PySet_Contains(names, name.get());
                if (is_token < 0)
                    return -1;
                if (is_token) {
                    value = sheaf::collapse_space(std::move(value));
                    if (!value)
                        return -1;
                }
            }
        }
    }
    return 0;
}

// The line of the element's start tag, as lxml gives it: a field of the
// element that the builder's factory made, which must take one. The int of
// the line told last is given again while the tags stay on its line.
int place_element(State &s, PyObject *element) {
    const Py_ssize_t line = reported_place(s).line;
    if (!s.line_number || PyLong_AsSsize_t(s.line_number.get()) != line)
        s.line_number.reset(PyLong_FromSsize_t(line));
    return s.line_number ? s.fields.place(element, s.line_number.get()) : -1;
}

}  // namespace

int start_element(State &s, PyObject *raw) {
    // The declarations name elements as written. Without namespaces that is
    // the element's final name, one str for all its tags, hashed once; the
    // raw name is a new str with each tag.
    Ref written = s.names.namespaces() ? Ref::borrow(raw) : s.names.element(raw);
    if (!written || ((s.defaults || s.tokenized) && apply_declarations(s, written.get()) < 0)) {
        s.attributes.clear();
        return -1;
    }
    // The declarations are reported as the element opens, before its start.
    const bool report_ns = s.tree && s.report_start_ns && s.names.namespaces();
    Ref declared(report_ns ? PyList_New(0) : nullptr);
    if (report_ns && !declared) {
        s.attributes.clear();
        return -1;
    }
    Py_ssize_t bindings = s.names.namespaces() ? declare_namespaces(s, declared.get()) : 0;
    if (bindings < 0) {
        s.attributes.clear();
        return -1;
    }
    // Until the element is open, the declarations it made are undone on
    // failure, so that reporting the tag again binds them once.
    auto fail = [&] {
        s.names.unbind(std::size_t(bindings));
        return -1;
    };
    Ref name = s.names.namespaces() ? s.names.element(raw) : std::move(written);
    Ref attributes = name && !s.counting ? final_attributes(s, bindings) : Ref();
    s.attributes.clear();
    if (!name || (!attributes && !s.counting))
        return fail();
    if (flush(s) < 0)
        return fail();
    // The element is open only once it has been handed on: a builder that
    // refuses it must not be asked to close it later.
    const bool tracked = tracks_open(s);
    if (tracked && !s.open.reserve())
        return fail();
    if (!s.tree) {
        if ((s.counting ? count(s, kinds.start, name.get()) : emit(s, kinds.start, name.get(), attributes.get())) <
            0)
            return fail();
        if (tracked)
            s.open.push(std::move(name), std::size_t(bindings));
        return 0;
    }
    {
        Busy busy(s);
        PyObject *args[] = {name.get(), attributes.get()};
        s.last.reset(PyObject_Vectorcall(s.start.get(), args, 2, nullptr));
    }
    s.builder_has_text = false;
    // Borrowed from s.last, until an element closes.
    PyObject *element = s.last.get();
    if (!element)
        return fail();
    s.last_open = true;
    s.root_closed = false;
    s.open.push(Ref::borrow(name.get()), std::size_t(bindings));
    if (s.positions && place_element(s, element) < 0)
        return -1;
    if (!s.root)
        s.root = Ref::borrow(element);
    for (Py_ssize_t i = 0; declared && i < PyList_GET_SIZE(declared.get()); ++i) {
        Ref pair(PyTuple_Pack(2, kinds.start_ns, PyList_GET_ITEM(declared.get(), i)));
        if (!pair || append(s, pair.get()) < 0)
            return -1;
    }
    if (s.report_start) {
        Ref pair(PyTuple_Pack(2, kinds.start, element));
        if (!pair || append(s, pair.get()) < 0)
            return -1;
    }
    if (s.voids) {
        int is_void = PySet_Contains(s.voids.get(), name.get());
        if (is_void < 0)
            return -1;
        // A void root is kept open like any other, for what follows it.
        if (is_void)
            return close_to(s, s.open.size() - 1);
    }
    return 0;
}

namespace {

// The text before the root's own end tag, with nothing open inside the root,
// goes to its place in the tree here: the builder, which keeps the root
// open, would hold it until the end, and the root's end is reported now.
int place_before_root_end(State &s) {
    // A builder that failed has left nothing to place it after.
    if (!s.last)
        return flush(s);
    if (s.text.empty())
        return 0;
    Ref run = s.text.take();
    if (!run)
        return -1;
    return s.fields.extend(s.last.get(), !s.last_open, run.get());
}

}  // namespace

int end_element(State &s, PyObject *raw) {
    // A tree's text waits until the end tag is found to close something:
    // the builder holds what it is given until its next call.
    if (!s.tree && flush(s) < 0)
        return -1;
    // Counted alone, an end tag needs no name.
    if (s.counting && !tracks_open(s))
        return count(s, kinds.end, raw);
    Ref name = s.names.element(raw);
    if (!name)
        return -1;
    if (!s.tree && emit(s, kinds.end, name.get(), nullptr) < 0)
        return -1;
    if (!tracks_open(s))
        return 0;
    const std::size_t i = find_open(s, name.get());
    // An end tag that closes nothing is dropped from the tree, and the text
    // around it stays one run.
    if (i == OpenElements::none)
        return 0;
    if (s.tree) {
        const bool root_alone = i == 0 && s.open.size() == 1 && !s.root_reported;
        if ((root_alone ? place_before_root_end(s) : flush(s)) < 0)
            return -1;
    }
    return close_to(s, i);
}

// A comment or processing instruction goes into the tree only inside the
// root, as the builder would place it; its event, when asked for, comes
// wherever it stands, with an element of its own outside the tree.
int tree_insert(State &s, PyObject *fn, PyObject *factory, PyObject *kind, PyObject *const *args,
                std::size_t nargs) {
    // Left out, it leaves the text around it one run, as in the builder.
    if (fn && flush(s) < 0)
        return -1;
    PyObject *make = fn && !s.open.empty() && !s.root_closed ? fn : factory;
    if (!make)
        return 0;
    Ref element;
    {
        Busy busy(s);
        element.reset(PyObject_Vectorcall(make, args, nargs, nullptr));
    }
    if (make == fn)
        s.builder_has_text = false;
    if (!element)
        return -1;
    if (make == fn) {
        s.last = Ref::borrow(element.get());
        s.last_open = false;
    }
    if (!factory)
        return 0;
    Ref pair(PyTuple_Pack(2, kind, element.get()));
    return pair ? append(s, pair.get()) : -1;
}

}  // namespace sheaf
