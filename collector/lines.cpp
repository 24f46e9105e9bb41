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

template <typename Unit>
Ends line_feeds(const Unit *units, Py_ssize_t from, Py_ssize_t to) {
    Ends ends;
    if constexpr (sizeof(Unit) == 1) {
        const void *p = units + from;
        const Unit *end = units + to;
        while ((p = std::memchr(p, '\n', std::size_t(end - static_cast<const Unit *>(p))))) {
            const Unit *found = static_cast<const Unit *>(p);
            ++ends.count;
            ends.last = found - units;
            p = found + 1;
        }
    } else {
        for (Py_ssize_t i = from; i < to; ++i)
            if (units[i] == '\n') {
                ++ends.count;
                ends.last = i;
            }
    }
    return ends;
}

Ends line_feeds(PyObject *s, Py_ssize_t from, Py_ssize_t to) {
    switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND:
        return line_feeds(PyUnicode_1BYTE_DATA(s), from, to);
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
