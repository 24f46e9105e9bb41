// Internal seams of the _sheaf module: the collector's state, the text it
// gathers and the names it resolves.
#pragma once

#include "array.hpp"
#include "name_table.hpp"
#include "pyhandle.hpp"

#include <cstddef>
#include <utility>

namespace sheaf {

using corvane_common::Ref;

// A run of text that arrives in pieces: the parser reports text as many
// runs as it was fed pieces, and references as calls of their own.
class Pieces {
public:
    bool empty() const { return parts_.empty(); }
    Py_ssize_t length() const { return length_; }

    // False, with MemoryError set, when the run cannot hold one more piece.
    bool add(Ref piece) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(piece.get());
        if (!parts_.push(std::move(piece)))
            return false;
        length_ += n;
        return true;
    }

    // The pieces as one str (null with an exception set); the run is empty
    // afterwards, also on failure.
    Ref take();

    // Removes the last code point of the run, which the caller knows is there.
    bool drop_last();

    void clear() {
        parts_.clear();
        length_ = 0;
    }

private:
    Array<Ref> parts_;
    Py_ssize_t length_ = 0;
};

// Joins strs into one, allocated once at its length and with the largest
// code point class of the parts.
Ref join(const Array<Ref> &parts, Py_ssize_t length);

// Whether every code point of s is white space (an empty s is).
bool all_space(PyObject *s);

// s with each tab, line feed and carriage return replaced by a space, or s
// itself when it holds none.
Ref normalise_space(Ref s);

// s with leading and trailing spaces removed and each run of spaces inside
// made one, as XML reads a value of tokens; s itself when nothing changes.
Ref collapse_space(Ref s);

// Element and attribute names: cached so that equal names share one str,
// lower-cased where the mode asks for it, and resolved against the
// namespace declarations in scope where namespaces are asked for.
class Names {
public:
    bool init(bool lower_attributes, bool namespaces);

    // The final name of an element or an attribute (null with an exception).
    // The str the parser handed out before is answered here, inline: the
    // call of the whole lookup cost more than the answer.
    Ref element(PyObject *raw) {
        PyObject *known = elements_.names.same_as_before(raw);
        return known ? Ref::borrow(known) : lookup(elements_, raw, true);
    }
    Ref attribute(PyObject *raw) {
        PyObject *known = attributes_.names.same_as_before(raw);
        return known ? Ref::borrow(known) : lookup(attributes_, raw, false);
    }

    // Whether raw names a namespace declaration attribute ("xmlns" or
    // "xmlns:p"): 1, with the prefix it declares ("" for the default) put in
    // prefix; 0 when it does not; -1 with an exception set.
    static int declared_prefix(PyObject *raw, Ref &prefix) {
        // Most names are told apart by their first character, here, where
        // the call cost more than the answer.
        if (PyUnicode_GET_LENGTH(raw) < 5 || PyUnicode_READ_CHAR(raw, 0) != 'x')
            return 0;
        return declaration_prefix(raw, prefix);
    }

    bool namespaces() const { return namespaces_; }
    // False, with an exception set, when the binding cannot be kept.
    bool bind(Ref prefix, Ref uri);
    // Undoes the last count bindings; never fails, and leaves an exception
    // in flight as it was.
    void unbind(std::size_t count);

private:
    // Names resolved before, each cache bounded in entries and in the
    // characters it holds. With namespaces, `dependents` maps a prefix to
    // the raw names whose entries its bindings decide, so that a change of
    // one prefix forgets those entries alone.
    struct Cache {
        NameTable names;
        Ref dependents;
        Py_ssize_t characters = 0;

        bool init();
        void clear();
        void forget(PyObject *prefix);
        int keep(PyObject *raw, PyObject *name, PyObject *prefix);
    };

    static int declaration_prefix(PyObject *raw, Ref &prefix);
    // The name, and in prefix the prefix whose binding decides it (null when
    // none does).
    Ref resolve(PyObject *raw, bool is_element, Ref &prefix);
    Ref lookup(Cache &cache, PyObject *raw, bool is_element);

    bool lower_attributes_ = false;
    bool namespaces_ = false;
    Cache elements_;
    Cache attributes_;
    // Each prefix to the URI bound to it now; and each binding in the order
    // made, with the URI it shadows (null when none), for unbind.
    Ref scopes_;
    Array<std::pair<Ref, Ref>> bound_;
};

}  // namespace sheaf
