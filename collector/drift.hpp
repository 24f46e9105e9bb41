// Where the text a parser read stands in the page it came from. The HTML
// reading hands parts of the page to the collector round the parser (the
// content of raw-text elements, the constructs HTML ends at their first
// ">") and now and then feeds the parser a space the page does not have,
// so the parser's offsets drift from the page's by a step wherever that
// happened. Each step is kept as the parser offset from which it holds.
// The reports come in the order of the text, so a cursor moves forward
// through the steps and the ones it has passed are let go: what is kept is
// the steps since the text the parser holds back, whatever the page's size.
#pragma once

#include "array.hpp"

#include <cstddef>

namespace sheaf {

class Drift {
public:
    // From parser offset `from` on, the page's offsets stand at `page` and
    // on. False, with MemoryError set, when the step cannot be kept.
    bool add(Py_ssize_t from, Py_ssize_t page) {
        const Py_ssize_t shift = page - from;
        if (steps_.empty() ? shift == 0 : shift == steps_.back().shift)
            return true;
        // Nothing was fed since the last step: it is moved, not followed.
        if (!steps_.empty() && steps_.back().from == from) {
            steps_.back().shift = shift;
            return true;
        }
        if (first_ > 0 && first_ * 2 >= steps_.size()) {
            for (std::size_t i = first_; i < steps_.size(); ++i)
                steps_[i - first_] = steps_[i];
            steps_.truncate(steps_.size() - first_);
            first_ = 0;
            passed_ = true;
        }
        return steps_.push(Step{from, shift});
    }

    // The page offset of the parser's `offset`. The cursor stays on the
    // step that holds it, and one before the cursor is taken by that step.
    Py_ssize_t page(Py_ssize_t offset) {
        if (steps_.empty())
            return offset;
        while (first_ + 1 < steps_.size() && steps_[first_ + 1].from <= offset)
            ++first_;
        // Before the first step ever made the page and the parser agree.
        if (!passed_ && offset < steps_[0].from)
            return offset;
        return offset + steps_[first_].shift;
    }

private:
    struct Step {
        Py_ssize_t from;
        Py_ssize_t shift;  // page offset less parser offset
    };

    Array<Step> steps_;
    std::size_t first_ = 0;
    bool passed_ = false;  // whether steps have been let go
};

}  // namespace sheaf
