// The collector's state and the seams between its parts: the events and
// counts it hands on (output.cpp), the elements it opens and closes
// (elements.cpp), and the parser's callbacks with the type's glue
// (collector.cpp).
#pragma once

#include "drift.hpp"
#include "fields.hpp"
#include "lines.hpp"
#include "open.hpp"
#include "sheaf.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace sheaf {

// The kinds of event, as interned strs made once.
struct Kinds {
    PyObject *start, *end, *text, *comment, *cdata, *pi, *declaration, *entity;
    // Reported by a tree alone, and never counted.
    PyObject *start_ns, *end_ns;
};
constexpr std::size_t kind_count = 8;
extern Kinds kinds;

// The kinds in the order of State::counts.
inline constexpr PyObject *Kinds::*kind_fields[] = {&Kinds::start,       &Kinds::end,   &Kinds::text,
                                                    &Kinds::comment,     &Kinds::cdata, &Kinds::pi,
                                                    &Kinds::declaration, &Kinds::entity};
static_assert(sizeof(kind_fields) / sizeof(kind_fields[0]) == kind_count);

// The type of the events, made once the module is loaded: a struct
// sequence of three fields, all of them visible.
extern PyTypeObject *event_type;
constexpr Py_ssize_t kEventFields = 3;
// The events of a collector asked for positions: the same three fields in
// the sequence, and the line and column of where the event's construct
// begins as attributes past it, so that code that unpacks an event reads
// both forms alike.
extern PyTypeObject *positioned_event_type;
constexpr Py_ssize_t kPositionedFields = 5;

// The empty str, made once the module is loaded.
extern PyObject *empty;
inline PyObject *empty_str() { return empty; }

// How far entity expansion may go: it is refused once it has produced more
// than max_expansion characters and more than max_amplification times the
// characters of input read. 0 turns a limit off.
struct Budget {
    Py_ssize_t max_expansion = 8 * 1024 * 1024;
    Py_ssize_t max_amplification = 100;
};

// Where the reports stand in a document type declaration: inside its
// internal subset, or between the subset's "]" and the ">" that closes it.
enum class Doctype : std::uint8_t { Outside, Subset, Closing };

struct State {
    // Configuration.
    bool tree = false;
    bool xml = true;
    bool normalise = false;
    Py_ssize_t text_limit = 0;
    Ref entities;  // the caller's dict of names to plain text, or null
    // The document's own general entities, filled in as they are declared:
    // name to replacement text, or to None for one declared external, which
    // is never read. Expanded where referenced, unless `resolve` is off.
    Ref declared;
    bool resolve = true;
    Budget budget;
    Ref voids;                          // set of element names closed at once, or null
    Ref start, end, data, comment, pi;  // the builder's methods (tree only)
    // The document type's declarations go to `declarations`, which fills
    // in `defaults` (element name to (attribute, value) pairs) and
    // `tokenized` (element name to the attributes whose values are tokens).
    Ref declarations, defaults, tokenized;
    bool report_start = false, report_end = false;
    // A tree's further reports: the namespace declarations as their
    // elements open and close, and comments and processing instructions as
    // elements made by these factories wherever they stand.
    bool report_start_ns = false, report_end_ns = false;
    Ref comment_factory, pi_factory;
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

    // Positions: the lines of the text fed, and where the pending run of
    // text began. Without positions the lines are still counted, once per
    // piece up to the text the parser holds back, so that an error can say
    // where it stands. The HTML reading hands parts of the page round the
    // parser: its feeder gives the lines the whole page, keeps `drift` from
    // the parser's offsets to the page's, and sets `direct` to the page
    // offset of what it reports itself while it does (else -1).
    bool positions = false;
    Lines lines;
    Drift drift;
    Py_ssize_t direct = -1;
    Place run_place;
    // A run of text has begun and not ended yet, though the text limit may
    // have handed all of it out.
    bool in_run = false;
    // The int of the line told last, given again while the events stay on
    // it: most lines hold several.
    Ref line_number;

    // The reports the parser made, and the element whose start tag was
    // reported when `opened_at` of them had been made: the host asks
    // whether the last report opened an element whose content HTML reads
    // as text.
    std::size_t reports = 0, opened_at = 0;
    Ref opened;

    // The collector object itself (borrowed), which parsers of replacement
    // text report to.
    PyObject *owner = nullptr;
    // Expansion: characters of input read and characters produced so far,
    // the entities being expanded (outermost first), a parser for each
    // depth of replacement text with markup, and the default attribute
    // values as made from their literals.
    Py_ssize_t input = 0;
    Py_ssize_t expanded = 0;
    Array<Ref> expanding;
    Array<Ref> nested;
    Ref default_values;
    Doctype doctype = Doctype::Outside;

    // Work in hand. Counting keeps only the length of the pending text.
    Pieces text;
    Py_ssize_t counted_text = 0;
    bool in_tag = false;
    Pieces value;
    Array<std::pair<Ref, Ref>> attributes;
    OpenElements open;  // while a tree is built or namespaces are tracked
    bool root_closed = false;
    // A tree's first element, and whether its end has been reported: at
    // its end tag, though the builder keeps it open for what follows.
    Ref root;
    bool root_reported = false;
    // The element the builder last started, ended or inserted: the text
    // that follows belongs to it, as its text if it is open (last_open),
    // else its tail.
    Ref last;
    bool last_open = false;
    // With ElementTree's own builder (place_text), the text goes to its
    // place here rather than through the builder's data(), which would put
    // it in the same place a call later; `fields` reaches it there, and the
    // sourceline of a tree with positions.
    bool place_text = false;
    Fields fields;
    // The builder holds text given since it last made or ended an element.
    bool builder_has_text = false;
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

// ---- collector.cpp: the type's glue ------------------------------------------

// Where the construct being reported now begins, or the code point
// `within` characters into it.
Place reported_place(State &s, Py_ssize_t within = 0);
// The collector's state, or null when op is no collector.
State *collector_state(PyObject *op);
// The page's next piece as the HTML reading's feeder takes it, before
// cutting it: counted as input and kept for its lines. The text from
// `settled` on (a page offset; `parser_settled` as the parser counts it)
// is all that a report may still stand in.
bool page_fed(State &s, PyObject *piece, Py_ssize_t settled, Py_ssize_t parser_settled);

// ---- output.cpp: events, counts and text runs -------------------------------

// An event of the three fields; value may be null for None.
int emit(State &s, PyObject *kind, PyObject *name, PyObject *value);
// Counts an event instead of making it.
int count(State &s, PyObject *kind, PyObject *name);
int append(State &s, PyObject *item);
// A piece of text joins the pending run.
int add_text(State &s, PyObject *piece);
// A piece joins the attribute value being read; literal text has its tabs
// and line ends made spaces where XML asks for it.
int add_value(State &s, Ref piece, bool literal);
// The pending run goes out: as text events, or to the builder.
int flush(State &s);
// The end mark, the last code point of the pending run, is dropped.
int drop_mark(State &s);

// ---- elements.cpp: start tags, end tags and the open elements ---------------

bool tracks_open(const State &s);
int start_element(State &s, PyObject *raw);
int end_element(State &s, PyObject *raw);
int close_top(State &s);
// A comment or processing instruction handed to the builder's fn, and
// reported as `kind` when the factory for its events is there.
int tree_insert(State &s, PyObject *fn, PyObject *factory, PyObject *kind, PyObject *const *args,
                std::size_t nargs);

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

// ---- entities.cpp: references and the expansion of entities -----------------

// Counts n more characters of expansion for entity `name`, or refuses them
// with LimitError, before anything is made of them.
int charge(State &s, PyObject *name, Py_ssize_t n);
// The character a numeric reference to `number` stands for in the mode:
// U+FFFD for one that names no character the mode allows, and for HTML the
// character html_character reads it as.
Py_UCS4 referenced_character(std::uint64_t number, bool xml, bool html);
// The number of a reference's digits from `from` on ("x" and hexadecimal
// digits, or decimal ones), read as the parser reads them but without
// wrapping round: anything past Unicode reads as 0x110000.
std::uint64_t reference_number(PyObject *body, Py_ssize_t from, bool html);
// A numeric reference, its digits in body from `from` on.
int character_reference(State &s, PyObject *body, Py_ssize_t from);
// The character a reference in an attribute value stood for, as the parser
// reported it (`how` from its record).
// `number`: what the parser read after "&#X", when `how` says so.
int value_character(State &s, PyObject *text, std::uint8_t how, std::uint32_t number);
// A reference by name: expanded, looked up, or kept.
int entity_reference(State &s, PyObject *name);
// A default attribute value from its literal, made once per document.
Ref default_value(State &s, PyObject *literal);
// The module's function that tells the character of a numeric reference.
extern PyMethodDef reference_functions[];

}  // namespace sheaf
