// Where the text of an HTML page is cut so that the content of a raw-text
// element never reaches the parser as markup: the searches that find the
// openings HTML reads otherwise than the parser, and the end tags of raw
// text, over a str of any width.
#pragma once

#include "sheaf.hpp"

#include <cstddef>
#include <cstdint>

namespace sheaf {

// The elements searched for: lower-case ASCII names, at most 16, borrowed
// from strs that outlive the search.
struct RawNames {
    const char *name[16];
    std::size_t length[16];
    std::size_t count = 0;
    std::uint32_t initials = 0;  // a bit for each letter a name begins with

    bool may_begin(Py_UCS4 letter) const { return (initials >> ((letter | 0x20) - 'a')) & 1; }
    // Takes the names of a tuple: false, with an exception set, when they
    // are not such names.
    bool take(PyObject *tuple);
};

// A position in the text, and whether what was sought was found there
// (else where it may still begin once more text comes).
struct Cut {
    Py_ssize_t at;
    bool found;
};

// Where the cutter must step in, what HTML reads otherwise than the parser.
enum Opening : Py_ssize_t {
    kDeclaration = -1,  // "<!" and a letter
    kLessThan = -2,     // "<" and what cannot begin a tag name in HTML: text
    kNoName = -3,       // "</" and what cannot begin one: a comment, or nothing
};

// The first "<" at or after `start` that opens one of `names` (its index
// in `which`) or is an Opening (in `which`). When the text is `final`,
// nothing waits for more.
Cut opening_in(PyObject *text, Py_ssize_t start, const RawNames &names, bool final, Py_ssize_t &which);
// The first end tag of the element named, as HTML finds the end of raw text.
Cut end_tag_in(PyObject *text, Py_ssize_t start, const char *name, std::size_t length);
// An ASCII name, lower-case, as the searches compare it: false, with an
// exception set, for any other.
bool ascii_name(PyObject *name, const char *&out, std::size_t &length);

}  // namespace sheaf
