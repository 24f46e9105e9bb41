// The collector's state and the seams between its parts: the events and
// counts it hands on (output.cpp), the elements it opens and closes
// (elements.cpp), and the parser's callbacks with the type's glue
// (collector.cpp).
#pragma once

#include "open.hpp"
#include "sheaf.hpp"

#include <cstddef>
#include <utility>

namespace sheaf {

// The kinds of event, as interned strs made once.
struct Kinds {
    PyObject *start, *end, *text, *comment, *cdata, *pi, *declaration, *entity;
};
constexpr std::size_t kind_count = 8;
extern Kinds kinds;

// The kinds in the order of State::counts.
inline constexpr PyObject *Kinds::*kind_fields[] = {&Kinds::start,       &Kinds::end,   &Kinds::text,
                                                    &Kinds::comment,     &Kinds::cdata, &Kinds::pi,
                                                    &Kinds::declaration, &Kinds::entity};
static_assert(sizeof(kind_fields) / sizeof(kind_fields[0]) == kind_count);

// The type of the events, made once the module is loaded.
extern PyTypeObject *event_type;

// The empty str, made once the module is loaded.
extern PyObject *empty;
inline PyObject *empty_str() { return empty; }

struct State {
    // Configuration.
    bool tree = false;
    bool normalise = false;
    Py_ssize_t text_limit = 0;
    Ref entities;                       // dict of names to replacement text, or null
    Ref voids;                          // set of element names closed at once, or null
    Ref start, end, data, comment, pi;  // the builder's methods (tree only)
    // The document type's declarations go to `declarations`, which fills
    // in `defaults` (element name to (attribute, value) pairs) and
    // `tokenized` (element name to the attributes whose values are tokens).
    Ref declarations, defaults, tokenized;
    bool report_start = false, report_end = false;
    Names names;
    // The HTML reading: a minimised attribute's value is empty, and a
    // reference by name is read by HTML's rules, `legacy` holding the names
    // that may go without ";" (the longest of them legacy_longest long).
    bool html = false;
    Ref legacy;
    Py_ssize_t legacy_longest = 0;
    // Counting alone: events are counted by kind, start tags by name, and
    // none is made.
    bool counting = false;
    Py_ssize_t counts[kind_count] = {};
    Ref elements;  // element name to the number of its start tags

    // The parser that reports to this collector, when the host names it:
    // its record tells the character a reference stands for from a literal
    // one, which XML's rule for attribute values treats differently.
    Ref parser;

    // Output, taken by the host after each piece.
    Ref events;

    // The reports the parser made, and the element whose start tag was
    // reported when `opened_at` of them had been made: the host asks
    // whether the last report opened an element whose content HTML reads
    // as text.
    std::size_t reports = 0, opened_at = 0;
    Ref opened;

    // Work in hand. Counting keeps only the length of the pending text.
    Pieces text;
    Py_ssize_t counted_text = 0;
    bool in_tag = false;
    Pieces value;
    Array<std::pair<Ref, Ref>> attributes;
    OpenElements open;  // while a tree is built or namespaces are tracked
    bool root_closed = false;
    bool marking = false;
    bool busy = false;
    bool finished = false;
};

// Marks the collector busy while it calls out, so that code run by the call
// cannot re-enter it halfway through an update.
class Busy {
public:
    explicit Busy(State &s) : s_(s) { s_.busy = true; }
    ~Busy() { s_.busy = false; }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;

private:
    State &s_;
};

// ---- output.cpp: events, counts and text runs -------------------------------

// An event of the three fields; value may be null for None.
int emit(State &s, PyObject *kind, PyObject *name, PyObject *value);
// Counts an event instead of making it.
int count(State &s, PyObject *kind, PyObject *name);
int append(State &s, PyObject *item);
// A piece of text joins the pending run.
int add_text(State &s, PyObject *piece);
// The pending run goes out: as text events, or to the builder.
int flush(State &s);

// ---- elements.cpp: start tags, end tags and the open elements ---------------

bool tracks_open(const State &s);
int start_element(State &s, PyObject *raw);
int end_element(State &s, PyObject *raw);
int close_top(State &s);
// A comment or processing instruction handed to the builder's fn.
int tree_insert(State &s, PyObject *fn, PyObject *const *args, std::size_t nargs);

// ---- HTML's rules: ASCII classes ----------------------------------------------

inline bool ascii_alnum(Py_UCS4 c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
inline bool ascii_letter(Py_UCS4 c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline Py_UCS4 ascii_lower(Py_UCS4 c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; }

// ---- html_references.cpp: HTML's reading of references ----------------------

// The text of a reference by name (after its "&"; `closed` when ";" ended
// it), as HTML reads it in text or in an attribute value: unknown names
// stay as written. Null with an exception set on failure.
Ref html_reference(State &s, PyObject *name, bool closed, bool in_value);
// The character a numeric reference to `value` stands for in HTML.
Py_UCS4 html_character(Py_UCS4 value);

// ---- raw_text.cpp: where an HTML page is cut for raw text -------------------

// The module's functions that find where raw text begins and ends.
extern PyMethodDef raw_text_functions[];

}  // namespace sheaf
