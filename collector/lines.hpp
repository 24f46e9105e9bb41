// Lines and columns of the text a parser was fed: the reports give offsets
// in code points, and this turns them into where a reader of the text
// finds them, for the events when the layer asks for positions and for an
// error always.
#pragma once

#include "array.hpp"
#include "pyhandle.hpp"

#include <cstddef>

namespace sheaf {

using corvane_common::Ref;

struct Place {
    Py_ssize_t line = 1;    // from 1
    Py_ssize_t column = 0;  // characters before it on its line, as ElementTree counts
};

// The pieces fed since the last place asked for, and a cursor that moves
// forward through them. The parser reports in the order of the text, so
// the places asked for never go back, and each code point is read for line
// ends once; a piece is let go once the cursor has passed it. What is kept
// is at most the text the parser holds back and the piece in hand.
class Lines {
public:
    // False, with MemoryError set, when the piece cannot be kept.
    bool add(Ref piece);
    // Where the code point at `offset` (from the start of the text) stands.
    // An offset past the text fed stands at its end; one before the cursor
    // on the cursor's line, whose start it cannot be before.
    Place at(Py_ssize_t offset);
    // The whole text fed so far, in code points.
    Py_ssize_t fed() const { return fed_; }

private:
    Array<Ref> pieces_;
    std::size_t first_ = 0;       // the piece the cursor is in
    Py_ssize_t first_start_ = 0;  // its offset in the text
    Py_ssize_t cursor_ = 0;       // the offset counted up to
    Py_ssize_t line_ = 1;
    Py_ssize_t line_start_ = 0;
    Py_ssize_t fed_ = 0;
};

}  // namespace sheaf
