// Where the host cuts the text of an HTML page so that the content of a
// raw-text element never reaches the parser as markup: the openings that
// HTML reads otherwise than the parser, and the end tags of raw text.

#include "raw_text.hpp"
#include "state.hpp"

#include <cstdint>
#include <cstring>
#include <iterator>

namespace sheaf {
namespace {

using corvane_common::with_units;

// What the parser reads as part of an SGML name, so that "<scripts>" is no
// script element.
bool name_continues(Py_UCS4 c) {
    if (c < 128)
        return ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '?';
    return Py_UNICODE_ISALNUM(c);
}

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

// Whether the units at p, after a "<", open one of `names`: 1 with its
// index in which, 0 if not, -1 if the text ends before that is known.
template <typename Unit>
int opens_name(const Unit *p, const Unit *end, const RawNames &names, Py_ssize_t &which) {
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
Cut find_opening(const Unit *text, Py_ssize_t start, Py_ssize_t n, const RawNames &names, bool final,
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
    RawNames names;
    if (!names.take(tuple))
        return nullptr;
    const int final = nargs == 4 ? PyObject_IsTrue(args[3]) : 0;
    if (final < 0)
        return nullptr;
    Py_ssize_t which = 0;
    const Cut cut = opening_in(args[0], start, names, final, which);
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
    return cut_result(end_tag_in(args[0], start, name, length), args[2]);
}

}  // namespace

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

bool RawNames::take(PyObject *tuple) {
    if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) > Py_ssize_t(std::size(name))) {
        PyErr_SetString(PyExc_TypeError, "the names must be a tuple of at most 16 names");
        return false;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) {
        if (!ascii_name(PyTuple_GET_ITEM(tuple, i), name[i], length[i]))
            return false;
        ++count;
        if (ascii_letter(Py_UCS4(name[i][0])))
            initials |= std::uint32_t(1) << (name[i][0] - 'a');
    }
    return true;
}

Cut opening_in(PyObject *text, Py_ssize_t start, const RawNames &names, bool final, Py_ssize_t &which) {
    return with_units(text, [&](auto *units) {
        return find_opening(units, start, PyUnicode_GET_LENGTH(text), names, final, which);
    });
}

Cut end_tag_in(PyObject *text, Py_ssize_t start, const char *name, std::size_t length) {
    return with_units(
        text, [&](auto *units) { return find_end_tag(units, start, PyUnicode_GET_LENGTH(text), name, length); });
}

PyMethodDef raw_text_functions[] = {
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
