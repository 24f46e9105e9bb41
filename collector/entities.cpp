// References: the characters that numeric references stand for, and the
// document's own entities expanded where they are referenced, all of it
// within one budget per document so that a few hundred bytes of hostile
// declarations cannot grow into gigabytes.

#include "state.hpp"

#include "../parser/corvane.hpp"

#include <algorithm>

namespace sheaf {

namespace {

// Expansion that goes deeper than this is refused: each level of markup
// parsed in place costs a parser's call on the C stack.
constexpr std::size_t kMaxDepth = 64;

constexpr Py_UCS4 kReplacement = 0xFFFD;
// What any number past Unicode reads as: it need not grow further to be
// refused, and cannot wrap round.
constexpr std::uint64_t kBeyondUnicode = 0x110000;

bool is_space(Py_UCS4 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An exception of corvane_markup's own, with message.
int raise(const char *type, Ref message) {
    if (!message)
        return -1;
    Ref module(PyImport_ImportModule("corvane_markup.errors"));
    Ref cls(module ? PyObject_GetAttrString(module.get(), type) : nullptr);
    if (!cls)
        return -1;
    PyErr_SetObject(cls.get(), message.get());
    return -1;
}

int add_character(State &s, Py_UCS4 c) {
    Ref piece(PyUnicode_FromOrdinal(int(c)));
    if (!piece)
        return -1;
    // A character written as a reference is spared the white-space rule of
    // attribute values.
    if (s.in_tag)
        return add_value(s, std::move(piece), false);
    return add_text(s, piece.get());
}

// Text of a replacement or of the caller's table: in an attribute value it
// is literal, and its white space is normalised.
int add_literal(State &s, PyObject *text) {
    if (s.in_tag)
        return add_value(s, Ref::borrow(text), true);
    return add_text(s, text);
}

}  // namespace

// ---- the budget ---------------------------------------------------------

int charge(State &s, PyObject *name, Py_ssize_t n) {
    const Py_ssize_t after = s.expanded + n;
    const Budget &b = s.budget;
    // Refused only past both limits; either one set to 0 lets everything
    // through. after > factor * input, without the product's overflow:
    if (b.max_expansion > 0 && b.max_amplification > 0 && after > b.max_expansion &&
        (after - 1) / b.max_amplification >= s.input)
        return raise("LimitError",
                     Ref(PyUnicode_FromFormat(
                         "entity %R would bring expansion to %zd characters from %zd characters of input, past "
                         "max_entity_expansion (%zd) and max_amplification (%zd times the input); raise either "
                         "limit, or turn it off, to read this document",
                         name, after, s.input, b.max_expansion, b.max_amplification)));
    s.expanded = after;
    return 0;
}

namespace {

// ---- replacement text -----------------------------------------------------

int reference(State &s, PyObject *name);

// Replacement text without markup, read as the parser reads references: the
// text around them goes out as literal text, each "&name;" and "&#digits;"
// as the reference it is. An "&" that begins no such reference is text.
int scan_references(State &s, PyObject *text) {
    const int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (PyUnicode_FindChar(text, '&', 0, n, 1) < 0)
        return add_literal(s, text);
    auto literal = [&](Py_ssize_t from, Py_ssize_t to) {
        if (from == to)
            return 0;
        Ref piece(PyUnicode_Substring(text, from, to));
        return piece ? add_literal(s, piece.get()) : -1;
    };
    Py_ssize_t start = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (PyUnicode_READ(kind, data, i) != '&')
            continue;
        Py_ssize_t end = i + 1;
        for (; end < n; ++end) {
            Py_UCS4 c = PyUnicode_READ(kind, data, end);
            if (c == ';' || c == '&' || c == '<' || c == '>' || is_space(c))
                break;
        }
        if (end == n || end == i + 1 || PyUnicode_READ(kind, data, end) != ';')
            continue;
        if (literal(start, i) < 0)
            return -1;
        Ref body(PyUnicode_Substring(text, i + 1, end));
        if (!body)
            return -1;
        int status = PyUnicode_READ(kind, data, i + 1) == '#' ? character_reference(s, body.get(), 1)
                                                              : reference(s, body.get());
        if (status < 0)
            return -1;
        start = i = end;
        ++start;
    }
    return literal(start, n);
}

const char *const kEndMark = "\xef\xbf\xbf";  // U+FFFF, as the layer's end mark

// A parser's method called by an interned name, made once.
PyObject *call_method(PyObject *parser, const char *name, PyObject *&interned, PyObject *arg) {
    if (!interned && !(interned = PyUnicode_InternFromString(name)))
        return nullptr;
    PyObject *args[] = {parser, arg};
    return PyObject_VectorcallMethod(interned, args, arg ? 2 : 1, nullptr);
}

PyObject *feed_name = nullptr, *close_name = nullptr;

Py_ssize_t feed(PyObject *parser, PyObject *text) {
    Ref held(call_method(parser, "feed", feed_name, text));
    return held ? PyLong_AsSsize_t(held.get()) : -1;
}

// The whole replacement text through `parser`, with what its end completes
// completed as the layer completes a document's end. A construct that stays
// unfinished is text as written.
int feed_whole(State &s, PyObject *parser, PyObject *text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    Py_ssize_t held = feed(parser, text);
    if (held < 0)
        return -1;
    if (held > 0 && PyUnicode_READ_CHAR(text, n - held) == '&') {
        // A reference cut off by the end ends there; "&" alone is text.
        if (held == 1) {
            Ref amp(PyUnicode_Substring(text, n - 1, n));
            if (!amp || add_text(s, amp.get()) < 0)
                return -1;
            held = 0;
        } else {
            Ref semicolon(PyUnicode_FromString(";"));
            if (!semicolon || (held = feed(parser, semicolon.get())) < 0)
                return -1;
        }
    } else if (held > 0) {
        Ref mark(PyUnicode_FromString(kEndMark));
        if (!mark)
            return -1;
        const bool was = std::exchange(s.marking, true);
        Py_ssize_t rest = feed(parser, mark.get());
        s.marking = was;
        if (rest < 0)
            return -1;
        if (rest == 0) {
            if (drop_mark(s) < 0)
                return -1;
            held = 0;
        }
    }
    if (held > 0) {
        Ref tail(PyUnicode_Substring(text, n - held, n));
        if (!tail || add_text(s, tail.get()) < 0)
            return -1;
    }
    Ref closed(call_method(parser, "close", close_name, nullptr));
    return closed ? 0 : -1;
}

// A parser of the document's mode that reports to this collector, kept for
// each depth of expansion.
PyObject *nested_parser(State &s, std::size_t depth) {
    while (s.nested.size() <= depth)
        if (!s.nested.push(Ref()))
            return nullptr;
    Ref &slot = s.nested[depth];
    if (!slot) {
        Ref corvane(PyImport_ImportModule("corvane"));
        Ref parser(corvane ? PyObject_CallMethod(corvane.get(), s.xml ? "XMLParser" : "SGMLParser", nullptr)
                           : nullptr);
        if (!parser || !Ref(PyObject_CallMethod(parser.get(), "register", "O", s.owner)))
            return nullptr;
        slot = std::move(parser);
    }
    return slot.get();
}

// Replacement text with markup, parsed in place: its elements, text,
// comments and the rest reach the collector as the document's own would.
int parse_in_place(State &s, PyObject *text) {
    const std::size_t depth = s.expanding.size() - 1;
    PyObject *found = nested_parser(s, depth);
    if (!found)
        return -1;
    Ref parser = Ref::borrow(found);
    // The collector reads the record of the parser that reports to it.
    Ref outer = std::exchange(s.parser, Ref::borrow(parser.get()));
    const int status = feed_whole(s, parser.get(), text);
    s.parser = std::move(outer);
    // A parser whose feed failed holds what failed; it is not used again.
    if (status < 0 && depth < s.nested.size())
        s.nested[depth].reset();
    return status;
}

// The path of entities that leads back to `name`, for the message.
Ref cycle(State &s, PyObject *name) {
    Ref arrow(PyUnicode_FromString(" -> "));
    Ref names(PyList_New(0));
    if (!arrow || !names)
        return Ref();
    bool on = false;
    for (const Ref &open : s.expanding) {
        on = on || PyUnicode_Compare(open.get(), name) == 0;
        if (on && PyList_Append(names.get(), open.get()) < 0)
            return Ref();
    }
    if (PyList_Append(names.get(), name) < 0)
        return Ref();
    return Ref(PyUnicode_Join(arrow.get(), names.get()));
}

int expand(State &s, PyObject *name, PyObject *text) {
    for (const Ref &open : s.expanding)
        if (PyUnicode_Compare(open.get(), name) == 0) {
            Ref path = cycle(s, name);
            return path ? raise("MarkupError",
                                Ref(PyUnicode_FromFormat("entity %R refers to itself (%U)", name, path.get())))
                        : -1;
        }
    if (s.expanding.size() >= kMaxDepth)
        return raise("MarkupError",
                     Ref(PyUnicode_FromFormat("entity %R is nested more than %zu entities deep", name, kMaxDepth)));
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (charge(s, name, n) < 0 || !s.expanding.push(Ref::borrow(name)))
        return -1;
    // In an attribute value "<" is only a character.
    const Py_ssize_t markup = s.in_tag ? -1 : PyUnicode_FindChar(text, '<', 0, n, 1);
    const int status = markup >= 0 ? parse_in_place(s, text) : scan_references(s, text);
    s.expanding.pop_back();
    return status;
}

int predefined(PyObject *name) {
    static const struct {
        const char *name;
        char c;
    } table[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    if (PyUnicode_GET_LENGTH(name) > 4)
        return 0;
    for (const auto &entry : table)
        if (PyUnicode_CompareWithASCIIString(name, entry.name) == 0)
            return entry.c;
    return 0;
}

// Where no event can carry an unresolved reference, it stays as written.
int unresolved(State &s, PyObject *name) {
    if (s.in_tag || s.tree) {
        Ref written(PyUnicode_FromFormat("&%U;", name));
        return written ? add_literal(s, written.get()) : -1;
    }
    if (flush(s) < 0)
        return -1;
    return emit(s, kinds.entity, name, nullptr);
}

int reference(State &s, PyObject *name) {
    // A number the parser could not make a character of.
    if (PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '#')
        return character_reference(s, name, 1);
    if (int c = predefined(name))
        return add_character(s, Py_UCS4(c));
    if (s.resolve && s.declared) {
        PyObject *found = PyDict_GetItemWithError(s.declared.get(), name);
        if (found && PyUnicode_Check(found)) {
            Ref hold = Ref::borrow(found);
            return expand(s, name, found);
        }
        if (PyErr_Occurred())
            return -1;
        // Declared external: never read, so it stays a reference.
        if (found)
            return unresolved(s, name);
    }
    if (s.entities) {
        PyObject *found = PyDict_GetItemWithError(s.entities.get(), name);
        if (found && PyUnicode_Check(found)) {
            Ref hold = Ref::borrow(found);
            if (charge(s, name, PyUnicode_GET_LENGTH(found)) < 0)
                return -1;
            return add_literal(s, found);
        }
        if (PyErr_Occurred())
            return -1;
    }
    return unresolved(s, name);
}

}  // namespace

// ---- characters -------------------------------------------------------------

Py_UCS4 referenced_character(std::uint64_t number, bool xml, bool html) {
    if (xml) {
        const bool allowed = number == 0x9 || number == 0xA || number == 0xD ||
                             (number >= 0x20 && number <= 0xD7FF) || (number >= 0xE000 && number <= 0xFFFD) ||
                             (number >= 0x10000 && number <= 0x10FFFF);
        return allowed ? Py_UCS4(number) : kReplacement;
    }
    if (html)
        return html_character(Py_UCS4(std::min(number, kBeyondUnicode)));
    if (number == 0 || (number >= 0xD800 && number <= 0xDFFF) || number > 0x10FFFF)
        return kReplacement;
    return Py_UCS4(number);
}

std::uint64_t reference_number(PyObject *digits, Py_ssize_t from, bool html) {
    const int kind = PyUnicode_KIND(digits);
    const void *data = PyUnicode_DATA(digits);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(digits);
    // HTML takes "X" for "x" as well; the parser and XML do not.
    const Py_UCS4 first = from < n ? PyUnicode_READ(kind, data, from) : 0;
    const bool hex = first == 'x' || (html && first == 'X');
    std::uint64_t value = 0;
    for (Py_ssize_t i = from + (hex ? 1 : 0); i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = int(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = int(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = int(c - 'A' + 10);
        if (digit < 0)
            break;
        value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + std::uint64_t(digit), kBeyondUnicode);
    }
    return value;
}

int character_reference(State &s, PyObject *body, Py_ssize_t from) {
    return add_character(s, referenced_character(reference_number(body, from, s.html), s.xml, s.html));
}

int value_character(State &s, PyObject *text, std::uint8_t how, std::uint32_t number) {
    if (how == corvane_parser::kCharacterOfWrappedNumber)
        return add_character(s, kReplacement);
    // HTML reads "&#X41;" as "&#x41;"; XML and SGML have no such reference.
    if (how == corvane_parser::kCharacterOfUpperHex && s.html)
        return add_character(s, referenced_character(number, false, true));
    if (PyUnicode_GET_LENGTH(text) == 1) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(text, 0);
        const Py_UCS4 meant = referenced_character(c, s.xml, s.html);
        if (meant != c)
            return add_character(s, meant);
    }
    return add_value(s, Ref::borrow(text), false);
}

// ---- entities -----------------------------------------------------------------

int entity_reference(State &s, PyObject *name) { return reference(s, name); }

Ref default_value(State &s, PyObject *literal) {
    if (!s.default_values) {
        s.default_values.reset(PyDict_New());
        if (!s.default_values)
            return Ref();
    }
    PyObject *known = PyDict_GetItemWithError(s.default_values.get(), literal);
    if (known)
        return Ref::borrow(known);
    if (PyErr_Occurred())
        return Ref();
    // The literal is read as a value of a tag, once for the document.
    const bool was = std::exchange(s.in_tag, true);
    s.value.clear();
    int status = scan_references(s, literal);
    s.in_tag = was;
    Ref value = status < 0 ? Ref() : s.value.empty() ? Ref::borrow(empty_str()) : s.value.take();
    s.value.clear();
    if (!value || PyDict_SetItem(s.default_values.get(), literal, value.get()) < 0)
        return Ref();
    return value;
}

// ---- the module's function --------------------------------------------------

namespace {

// The character of a numeric reference, for the replacement text that the
// layer forms from an entity's literal.
PyObject *character(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 2 || !PyUnicode_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "character takes the digits of a reference and whether it is XML");
        return nullptr;
    }
    const int xml = PyObject_IsTrue(args[1]);
    if (xml < 0)
        return nullptr;
    return PyUnicode_FromOrdinal(int(referenced_character(reference_number(args[0], 0, false), xml, false)));
}

}  // namespace

PyMethodDef reference_functions[] = {
    {"character", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(character)), METH_FASTCALL,
     "character(digits, xml): what the numeric reference \"&#\" + digits + \";\" stands for in the mode."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace sheaf
