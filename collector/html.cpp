// HTML's own reading of SGML-mode text, where the collector needs it: its
// references by name, and the places where the host cuts the text so that
// the content of a raw-text element never reaches the parser as markup.

#include "state.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace sheaf {
namespace {

using corvane_common::with_units;

bool ascii_alnum(Py_UCS4 c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

Py_UCS4 ascii_lower(Py_UCS4 c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; }

// What the parser reads as part of an SGML name, so that "<scripts>" is no
// script element.
bool name_continues(Py_UCS4 c) {
    if (c < 128)
        return ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '?';
    return Py_UNICODE_ISALNUM(c);
}

// The characters that the bytes 0x80 to 0x9F stand for in windows-1252,
// which HTML reads a numeric reference to a C1 control as; the five bytes
// that windows-1252 leaves undefined stay controls.
constexpr Py_UCS4 kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool ascii_letter(Py_UCS4 c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// A piece just made, or null with an exception set.
bool add(Pieces &out, Ref piece) { return piece && out.add(std::move(piece)); }

// A reference as written: "&", the name, and its ";" if it had one.
bool add_literal(Pieces &out, PyObject *name, Py_ssize_t b, Py_ssize_t e, bool closed) {
    Ref part(PyUnicode_Substring(name, b, e));
    return part && add(out, Ref(PyUnicode_FromFormat("&%U%s", part.get(), closed ? ";" : "")));
}

bool add_slice(Pieces &out, PyObject *name, Py_ssize_t b, Py_ssize_t e, bool closed) {
    if (b < e && !add(out, Ref(PyUnicode_Substring(name, b, e))))
        return false;
    return !closed || add(out, Ref(PyUnicode_FromOrdinal(';')));
}

// "&#" and what follows it, [b, e) starting at the "#": the digits up to
// the first that is not one, and the rest as written.
bool add_numeric(Pieces &out, PyObject *name, Py_ssize_t b, Py_ssize_t e, bool closed) {
    Py_ssize_t i = b + 1;
    const bool hex = i < e && ascii_lower(PyUnicode_READ_CHAR(name, i)) == 'x';
    if (hex)
        ++i;
    const Py_ssize_t digits = i;
    Py_UCS4 value = 0;
    for (; i < e; ++i) {
        const Py_UCS4 c = ascii_lower(PyUnicode_READ_CHAR(name, i));
        Py_UCS4 digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            break;
        // Past the last code point the value no longer matters.
        value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + digit;
    }
    if (i == digits)
        return add_literal(out, name, b, e, closed);
    if (!add(out, Ref(PyUnicode_FromOrdinal(int(html_character(value))))))
        return false;
    // A ";" right after the digits is the reference's own.
    return i == e ? true : add_slice(out, name, i, e, closed);
}

// One reference, [b, e) of name after its "&": by the whole name when ";"
// closed it, else by the longest name that HTML lets go without ";".
bool add_reference(State &s, Pieces &out, PyObject *name, Py_ssize_t b, Py_ssize_t e, bool closed, bool in_value) {
    if (b < e && PyUnicode_READ_CHAR(name, b) == '#')
        return add_numeric(out, name, b, e, closed);
    if (!s.entities)
        return add_literal(out, name, b, e, closed);
    if (closed) {
        Ref whole(PyUnicode_Substring(name, b, e));
        if (!whole)
            return false;
        PyObject *found = PyDict_GetItemWithError(s.entities.get(), whole.get());
        if (found && PyUnicode_Check(found))
            return out.add(Ref::borrow(found));
        if (PyErr_Occurred())
            return false;
    }
    for (Py_ssize_t n = std::min(e - b, s.legacy_longest); n > 0; --n) {
        Ref prefix(PyUnicode_Substring(name, b, b + n));
        if (!prefix)
            return false;
        const int legacy = PySet_Contains(s.legacy.get(), prefix.get());
        if (legacy < 0)
            return false;
        PyObject *found = legacy ? PyDict_GetItemWithError(s.entities.get(), prefix.get()) : nullptr;
        if (!found && PyErr_Occurred())
            return false;
        if (!found || !PyUnicode_Check(found))
            continue;
        // In an attribute value "&copy=1" and "&copyx" are left as written,
        // so that the query strings of URLs survive.
        if (in_value && b + n < e) {
            const Py_UCS4 next = PyUnicode_READ_CHAR(name, b + n);
            if (next == '=' || ascii_alnum(next))
                break;
        }
        return out.add(Ref::borrow(found)) && add_slice(out, name, b + n, e, closed);
    }
    return add_literal(out, name, b, e, closed);
}

// -- where the host cuts the text -------------------------------------------

struct Cut {
    Py_ssize_t at;
    bool found;
};

// Whether the units at p, up to end, begin with the ASCII name, in any
// case: 1 if they do, 0 if they do not, -1 if they end first while they
// still could.
template <typename Unit>
int begins_with(const Unit *p, const Unit *end, const char *name, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        if (p + k == end)
            return -1;
        if (ascii_lower(p[k]) != Py_UCS4(name[k]))
            return 0;
    }
    return 1;
}

template <typename Unit>
const Unit *find_lt(const Unit *p, const Unit *end) {
    if constexpr (sizeof(Unit) == 1)
        return p < end ? static_cast<const Unit *>(std::memchr(p, '<', std::size_t(end - p))) : nullptr;
    for (; p < end; ++p)
        if (*p == '<')
            return p;
    return nullptr;
}

struct Names {
    const char *name[16];
    std::size_t length[16];
    std::size_t count = 0;
    std::uint32_t initials = 0;  // a bit for each letter a name begins with

    bool may_begin(Py_UCS4 letter) const { return (initials >> ((letter | 0x20) - 'a')) & 1; }
};

// Where the cutter must step in, what HTML reads otherwise than the parser.
enum Opening : Py_ssize_t {
    kDeclaration = -1,  // "<!" and a letter
    kLessThan = -2,     // "<" and what cannot begin a tag name in HTML: text
    kNoName = -3,       // "</" and what cannot begin one: a comment, or nothing
};

// Whether the units at p, after a "<", open one of `names`: 1 with its
// index in which, 0 if not, -1 if the text ends before that is known.
template <typename Unit>
int opens_name(const Unit *p, const Unit *end, const Names &names, Py_ssize_t &which) {
    if (!names.may_begin(*p))
        return 0;
    for (std::size_t i = 0; i < names.count; ++i) {
        const int begins = begins_with(p, end, names.name[i], names.length[i]);
        if (begins <= 0) {
            if (begins < 0)
                return -1;
            continue;
        }
        const Unit *after = p + names.length[i];
        if (after == end)
            return -1;
        if (!name_continues(*after)) {
            which = Py_ssize_t(i);
            return 1;
        }
    }
    return 0;
}

// The first "<" at or after `start` that opens one of `names` (followed by
// a code point that ends the name), or is an Opening; when none is, where
// one may still begin once more text comes. When the text is `final`,
// nothing waits: a "<" or "</" that ends it is text, and what the end cuts
// short is the parser's.
template <typename Unit>
Cut find_opening(const Unit *text, Py_ssize_t start, Py_ssize_t n, const Names &names, bool final,
                 Py_ssize_t &which) {
    const Unit *end = text + n;
    for (const Unit *p = find_lt(text + start, end); p; p = find_lt(p + 1, end)) {
        const Py_ssize_t at = p - text;
        const Cut hold = {at, false};
        if (p + 1 == end || (end - p == 2 && p[1] == '/')) {
            if (!final)
                return hold;
            which = kLessThan;
            return {at, true};
        }
        const Unit c = p[1];
        if (c == '!' || c == '/') {
            if (end - p == 2) {
                if (!final)
                    return hold;
                continue;
            }
            if (ascii_letter(p[2])) {
                if (c == '/')
                    continue;
                which = kDeclaration;
                return {at, true};
            }
            if (c == '!')
                continue;
            which = kNoName;
            return {at, true};
        }
        if (c == '?' || Py_UNICODE_ISSPACE(c))
            continue;
        if (!ascii_letter(c)) {
            which = kLessThan;
            return {at, true};
        }
        const int opens = opens_name(p + 1, end, names, which);
        if (opens > 0)
            return {at, true};
        if (opens < 0 && !final)
            return hold;
    }
    return {n, false};
}

// The end tag of a raw-text element as HTML finds it: "</", the name in
// any case, and white space, "/" or ">".
template <typename Unit>
Cut find_end_tag(const Unit *text, Py_ssize_t start, Py_ssize_t n, const char *name, std::size_t length) {
    const Unit *end = text + n;
    for (const Unit *p = find_lt(text + start, end); p; p = find_lt(p + 1, end)) {
        const Py_ssize_t at = p - text;
        if (p + 1 == end)
            return {at, false};
        if (p[1] != '/')
            continue;
        const int begins = begins_with(p + 2, end, name, length);
        if (begins < 0)
            return {at, false};
        if (begins == 0)
            continue;
        const Unit *after = p + 2 + length;
        if (after == end)
            return {at, false};
        const Unit c = *after;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>')
            return {at, true};
    }
    return {n, false};
}

// An ASCII name, lower-case, as the cut functions compare it.
bool ascii_name(PyObject *name, const char *&out, std::size_t &length) {
    if (!PyUnicode_Check(name) || !PyUnicode_IS_ASCII(name) || PyUnicode_GET_LENGTH(name) == 0) {
        PyErr_SetString(PyExc_ValueError, "element names must be non-empty ASCII strs");
        return false;
    }
    out = reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(name));
    length = std::size_t(PyUnicode_GET_LENGTH(name));
    for (std::size_t k = 0; k < length; ++k)
        if (ascii_lower(Py_UCS4(out[k])) != Py_UCS4(out[k])) {
            PyErr_SetString(PyExc_ValueError, "element names must be lower-case");
            return false;
        }
    return true;
}

bool text_and_start(PyObject *const *args, Py_ssize_t nargs, const char *fn, Py_ssize_t &start) {
    if (nargs != 3 && !(nargs == 4 && fn[0] == 'o')) {
        PyErr_Format(PyExc_TypeError, "%s takes a text, a position and names", fn);
        return false;
    }
    if (!PyUnicode_Check(args[0])) {
        PyErr_Format(PyExc_TypeError, "expected a str, not %.100s", Py_TYPE(args[0])->tp_name);
        return false;
    }
    start = PyLong_AsSsize_t(args[1]);
    if (start == -1 && PyErr_Occurred())
        return false;
    if (start < 0 || start > PyUnicode_GET_LENGTH(args[0])) {
        PyErr_SetString(PyExc_IndexError, "the position lies outside the text");
        return false;
    }
    return true;
}

PyObject *cut_result(Cut cut, PyObject *name) { return Py_BuildValue("nO", cut.at, cut.found ? name : Py_None); }

// An Opening by the text that opens it, made once.
PyObject *opening_name(Py_ssize_t which) {
    static PyObject *made[3];
    static const char *const text[3] = {"<!", "<", "</"};
    PyObject *&name = made[-which - 1];
    if (!name)
        name = PyUnicode_InternFromString(text[-which - 1]);
    return name;
}

PyObject *opening(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    Py_ssize_t start;
    if (!text_and_start(args, nargs, "opening", start))
        return nullptr;
    PyObject *tuple = args[2];
    Names names;
    if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) > Py_ssize_t(std::size(names.name))) {
        PyErr_SetString(PyExc_TypeError, "the names must be a tuple of at most 16 names");
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) {
        if (!ascii_name(PyTuple_GET_ITEM(tuple, i), names.name[i], names.length[i]))
            return nullptr;
        ++names.count;
        if (ascii_letter(Py_UCS4(names.name[i][0])))
            names.initials |= std::uint32_t(1) << (names.name[i][0] - 'a');
    }
    const int final = nargs == 4 ? PyObject_IsTrue(args[3]) : 0;
    if (final < 0)
        return nullptr;
    PyObject *text = args[0];
    Py_ssize_t which = 0;
    const Cut cut = with_units(text, [&](auto *units) {
        return find_opening(units, start, PyUnicode_GET_LENGTH(text), names, final, which);
    });
    PyObject *name = which < 0 ? opening_name(which) : PyTuple_GET_ITEM(tuple, which);
    return name ? cut_result(cut, name) : nullptr;
}

PyObject *end_tag(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    Py_ssize_t start;
    if (!text_and_start(args, nargs, "end_tag", start))
        return nullptr;
    const char *name;
    std::size_t length;
    if (!ascii_name(args[2], name, length))
        return nullptr;
    PyObject *text = args[0];
    const Cut cut = with_units(
        text, [&](auto *units) { return find_end_tag(units, start, PyUnicode_GET_LENGTH(text), name, length); });
    return cut_result(cut, args[2]);
}

}  // namespace

Py_UCS4 html_character(Py_UCS4 value) {
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F)
        return kWindows1252[value - 0x80];
    return value;
}

Ref html_reference(State &s, PyObject *name, bool closed, bool in_value) {
    // The usual reference, "&name;" with a known name, is one lookup.
    if (closed && s.entities) {
        PyObject *found = PyDict_GetItemWithError(s.entities.get(), name);
        if (found && PyUnicode_Check(found))
            return Ref::borrow(found);
        if (PyErr_Occurred())
            return Ref();
    }
    // The parser reads a name up to white space, "<", ">" or ";", so it may
    // hold more references after the first: "&a&b;" is "&a" and "&b;".
    Pieces out;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    Py_ssize_t b = 0;
    while (true) {
        const Py_ssize_t amp = PyUnicode_FindChar(name, '&', b, n, 1);
        if (amp == -2)
            return Ref();
        const bool last = amp < 0;
        const Py_ssize_t e = last ? n : amp;
        if (!add_reference(s, out, name, b, e, last && closed, in_value))
            return Ref();
        if (last)
            break;
        b = amp + 1;
    }
    return out.take();
}

PyMethodDef html_functions[] = {
    {"opening", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(opening)), METH_FASTCALL,
     "opening(text, start, names[, final]) -> (position, name): the first \"<\" at or after start that opens "
     "one of the elements named (lower-case ASCII), or is \"<!\" and a letter (named \"<!\"), \"<\" and what "
     "cannot begin a tag name (\"<\"), or \"</\" and the same (\"</\"); with the name None, where one may still "
     "begin once more text comes (the text's length if nowhere, and always when the text is final)."},
    {"end_tag", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(end_tag)), METH_FASTCALL,
     "end_tag(text, start, name) -> (position, name): the first end tag of the element named, found as HTML "
     "finds the end of a raw-text element; with None instead of the name, where one may still begin."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace sheaf
