// Text gathered from many reports and handed on as one str.

#include "sheaf.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

using corvane_common::with_units;

namespace sheaf {

Ref join(const Array<Ref> &parts, Py_ssize_t length) {
    if (parts.size() == 1)
        return Ref::borrow(parts.front().get());
    Py_UCS4 top = 0;
    for (const Ref &part : parts)
        top = std::max(top, PyUnicode_MAX_CHAR_VALUE(part.get()));
    // The parts are canonical strs, so the largest class among them is the
    // class of the largest code point: the result is canonical too.
    Ref out(PyUnicode_New(length, top));
    if (!out)
        return out;
    Py_ssize_t at = 0;
    for (const Ref &part : parts) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(part.get());
        if (PyUnicode_CopyCharacters(out.get(), at, part.get(), 0, n) < 0)
            return Ref();
        at += n;
    }
    return out;
}

Ref Pieces::take() {
    // Most runs, and nearly every attribute value, come as one piece: it
    // is handed on as it is.
    Ref out = parts_.size() == 1 ? std::move(parts_.front()) : join(parts_, length_);
    clear();
    return out;
}

bool Pieces::drop_last() {
    if (parts_.empty())
        return false;
    PyObject *last = parts_.back().get();
    Py_ssize_t n = PyUnicode_GET_LENGTH(last);
    length_ -= 1;
    if (n <= 1) {
        parts_.pop_back();
        return true;
    }
    Ref shorter(PyUnicode_Substring(last, 0, n - 1));
    if (!shorter)
        return false;
    parts_.back() = std::move(shorter);
    return true;
}

bool all_space(PyObject *s) {
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, i)))
            return false;
    return true;
}

namespace {

// Most values hold no break at all: one test per unit rules out all but the
// control characters.
template <typename Unit>
bool is_break(Unit c) {
    return c <= '\r' && (c == '\t' || c == '\n' || c == '\r');
}

// Whether some unit of the word is below 14, the first above the breaks.
template <typename Word>
bool has_control(Word w) {
    constexpr Word ones = Word(~Word(0)) / 0xFF;
    return ((w - ones * 0x0E) & ~w & ones * 0x80) != 0;
}

template <typename Word>
Word load(const Py_UCS1 *at) {
    Word w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

// Whether a one-byte str may hold a break: a word of units at a time, the
// last one overlapping the one before, where the test of each unit made up
// most of a short value's cost. Another control character (rare in a value)
// only sends it on to the exact search.
bool may_break(const Py_UCS1 *units, Py_ssize_t n) {
    if (n >= 8) {
        for (Py_ssize_t i = 0; i + 8 <= n; i += 8)
            if (has_control(load<std::uint64_t>(units + i)))
                return true;
        return has_control(load<std::uint64_t>(units + n - 8));
    }
    if (n >= 4)
        return has_control(load<std::uint32_t>(units)) || has_control(load<std::uint32_t>(units + n - 4));
    for (Py_ssize_t i = 0; i < n; ++i)
        if (units[i] < 14)
            return true;
    return false;
}

}  // namespace

Ref normalise_space(Ref s) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s.get());
    if (PyUnicode_KIND(s.get()) == PyUnicode_1BYTE_KIND && !may_break(PyUnicode_1BYTE_DATA(s.get()), n))
        return s;
    const Py_ssize_t first = with_units(s.get(), [n](const auto *units) {
        Py_ssize_t i = 0;
        while (i < n && !is_break(units[i]))
            ++i;
        return i;
    });
    if (first == n)
        return s;
    // Spaces are ASCII like what they replace: the class stays the same.
    Ref out(PyUnicode_New(n, PyUnicode_MAX_CHAR_VALUE(s.get())));
    if (!out || PyUnicode_CopyCharacters(out.get(), 0, s.get(), 0, n) < 0)
        return Ref();
    with_units<true>(out.get(), [first, n](auto *units) {
        for (Py_ssize_t i = first; i < n; ++i)
            if (is_break(units[i]))
                units[i] = ' ';
    });
    return out;
}

Ref collapse_space(Ref s) {
    const int kind = PyUnicode_KIND(s.get());
    const void *data = PyUnicode_DATA(s.get());
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s.get());
    bool tidy = n == 0 || (PyUnicode_READ(kind, data, 0) != ' ' && PyUnicode_READ(kind, data, n - 1) != ' ');
    for (Py_ssize_t i = 1; tidy && i < n; ++i)
        tidy = !(PyUnicode_READ(kind, data, i) == ' ' && PyUnicode_READ(kind, data, i - 1) == ' ');
    if (tidy)
        return s;
    Ref space(PyUnicode_FromOrdinal(' '));
    Ref parts(space ? PyUnicode_Split(s.get(), space.get(), -1) : nullptr);
    if (!parts)
        return Ref();
    Ref words(PyList_New(0));
    if (!words)
        return Ref();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
        PyObject *word = PyList_GET_ITEM(parts.get(), i);
        if (PyUnicode_GET_LENGTH(word) > 0 && PyList_Append(words.get(), word) < 0)
            return Ref();
    }
    return Ref(PyUnicode_Join(space.get(), words.get()));
}

}  // namespace sheaf
