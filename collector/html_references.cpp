// HTML's reading of references by name: the whole name when ";" closed
// it, else the longest of the old names that may go without ";", with the
// rule of attribute values, and the numeric references such a name holds.

#include "state.hpp"

#include <algorithm>

namespace sheaf {
namespace {

// The characters that the bytes 0x80 to 0x9F stand for in windows-1252,
// which HTML reads a numeric reference to a C1 control as; the five bytes
// that windows-1252 leaves undefined stay controls.
constexpr Py_UCS4 kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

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

}  // namespace sheaf
