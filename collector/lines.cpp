// Counting lines forward through the pieces of the text.

#include "lines.hpp"

#include <algorithm>
#include <cstring>

namespace sheaf {

namespace {

struct Ends {
    Py_ssize_t count = 0;
    Py_ssize_t last = -1;  // the offset in the piece of the last line feed
};

// Counted 64 bytes at a time into one counter per code unit of the row,
// each of the unit's own width, which the compiler keeps in vectors: a
// compare and a subtraction per vector, and the counters summed before
// the narrowest could overflow. std::count widens every unit to a 64-bit
// sum, several times the instructions, which every reading pays now that
// errors know their line.
template <typename Unit>
Py_ssize_t count_line_feeds(const Unit *from, const Unit *to) {
    constexpr Py_ssize_t row = 64 / sizeof(Unit);
    constexpr Py_ssize_t rows = 255;
    Py_ssize_t count = 0;
    while (to - from >= row) {
        Unit counters[row] = {};
        const Py_ssize_t n = std::min<Py_ssize_t>(rows, (to - from) / row);
        for (Py_ssize_t r = 0; r < n; ++r, from += row)
            for (Py_ssize_t i = 0; i < row; ++i)
                counters[i] += Unit(from[i] == Unit('\n'));
        for (const Unit c : counters)
            count += c;
    }
    for (; from < to; ++from)
        count += *from == Unit('\n');
    return count;
}

// Counted in one pass that the compiler can run on vectors, then the last
// one found from the end, which is seldom far.
template <typename Unit>
Ends line_feeds(const Unit *units, Py_ssize_t from, Py_ssize_t to) {
    Ends ends;
    // Most spans between two reports are short, and the vector loop's
    // set-up would cost more than it saves.
    if (to - from < 32) {
        for (Py_ssize_t i = from; i < to; ++i)
            if (units[i] == '\n') {
                ++ends.count;
                ends.last = i;
            }
        return ends;
    }
    ends.count = count_line_feeds(units + from, units + to);
    if (ends.count) {
        Py_ssize_t i = to - 1;
        while (units[i] != '\n')
            --i;
        ends.last = i;
    }
    return ends;
}

// One-byte units: the first few line feeds found one after the other by
// memchr, which the C library runs on vectors with little set-up, and the
// rest, if there are more, counted as above. A tree with positions asks
// where each start tag stands, and the span since the last one seldom
// holds more than a few lines, where the rows' set-up and the sum of their
// counters cost more than the span itself.
Ends few_line_feeds(const Py_UCS1 *units, Py_ssize_t from, Py_ssize_t to) {
    constexpr int kFew = 8;
    Ends ends;
    for (int k = 0; k < kFew; ++k) {
        const void *found = std::memchr(units + from, '\n', std::size_t(to - from));
        if (!found)
            return ends;
        ends.last = static_cast<const Py_UCS1 *>(found) - units;
        ++ends.count;
        from = ends.last + 1;
    }
    const Ends rest = line_feeds(units, from, to);
    ends.count += rest.count;
    if (rest.count)
        ends.last = rest.last;
    return ends;
}

Ends line_feeds(PyObject *s, Py_ssize_t from, Py_ssize_t to) {
    switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND:
        return few_line_feeds(PyUnicode_1BYTE_DATA(s), from, to);
    case PyUnicode_2BYTE_KIND:
        return line_feeds(PyUnicode_2BYTE_DATA(s), from, to);
    case PyUnicode_4BYTE_KIND:
        return line_feeds(PyUnicode_4BYTE_DATA(s), from, to);
    default:
        Py_UNREACHABLE();
    }
}

}  // namespace

bool Lines::add(Ref piece) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(piece.get());
    if (n == 0)
        return true;
    // The pieces already passed go first, so that the array holds only
    // what is still ahead of the cursor.
    if (first_ > 0 && first_ * 2 >= pieces_.size()) {
        for (std::size_t i = first_; i < pieces_.size(); ++i)
            std::swap(pieces_[i - first_], pieces_[i]);
        pieces_.truncate(pieces_.size() - first_);
        first_ = 0;
    }
    if (!pieces_.push(std::move(piece)))
        return false;
    fed_ += n;
    return true;
}

Place Lines::at(Py_ssize_t offset) {
    offset = std::min(offset, fed_);
    while (cursor_ < offset && first_ < pieces_.size()) {
        PyObject *piece = pieces_[first_].get();
        const Py_ssize_t n = PyUnicode_GET_LENGTH(piece);
        const Py_ssize_t to = std::min(offset, first_start_ + n) - first_start_;
        const Ends ends = line_feeds(piece, cursor_ - first_start_, to);
        line_ += ends.count;
        if (ends.count)
            line_start_ = first_start_ + ends.last + 1;
        cursor_ = first_start_ + to;
        if (to == n) {
            pieces_[first_].reset();
            ++first_;
            first_start_ += n;
        }
    }
    return {line_, std::max<Py_ssize_t>(offset, line_start_) - line_start_};
}

}  // namespace sheaf
