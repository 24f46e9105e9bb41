// The HTML reading's raw-text cutter: see cutter.hpp.

#include "cutter.hpp"

#include <algorithm>
#include <utility>

namespace sheaf {
namespace {

// A declaration, comment or end tag of the cutter's whose ">" does not come
// within this many characters is left to the parser.
constexpr Py_ssize_t kConstructLimit = 4096;

Py_ssize_t length(PyObject *s) { return PyUnicode_GET_LENGTH(s); }

Ref less_than() { return Ref(PyUnicode_FromOrdinal('<')); }

}  // namespace

bool Cutter::init(PyObject *names, PyObject *escapable) {
    if (!names_.take(names))
        return false;
    if (!PyAnySet_Check(escapable)) {
        PyErr_SetString(PyExc_TypeError, "the escapable raw-text elements must be a set");
        return false;
    }
    names_tuple_ = Ref::borrow(names);
    escapable_ = Ref::borrow(escapable);
    return true;
}

int Cutter::markup_fed(CutterHost &host, PyObject *text) {
    const Py_ssize_t held = host.markup(text);
    if (held < 0)
        return -1;
    held_ = held;
    return 0;
}

int Cutter::markup_fed(CutterHost &host, PyObject *text, Py_ssize_t from, Py_ssize_t to) {
    Ref part(PyUnicode_Substring(text, from, to));
    return part ? markup_fed(host, part.get()) : -1;
}

// Whether a "<" the cutter found stands outside every construct: 1, 0, or
// -1 on failure. While the parser holds one, the "<" is fed to it: if that
// ends or completes what it held (a reference, a tag, a comment that waits
// for one more character), the parser then holds the "<" alone.
int Cutter::at_top(CutterHost &host) {
    if (!held_)
        return 1;
    Ref lt = less_than();
    if (!lt || markup_fed(host, lt.get()) < 0)
        return -1;
    return held_ == 1;
}

int Cutter::less_than_as_text(CutterHost &host) {
    if (held_) {
        if (host.release() < 0)
            return -1;
        held_ = 0;
        return 0;
    }
    Ref lt = less_than();
    return lt ? host.text(lt.get()) : -1;
}

// Before a construct the cutter hands on itself, from its "<".
int Cutter::withdraw(CutterHost &host) {
    if (held_) {
        if (host.withdraw() < 0)
            return -1;
        held_ = 0;
    }
    return 0;
}

int Cutter::keep(PyObject *text, Py_ssize_t from) {
    pending_.reset(PyUnicode_Substring(text, from, length(text)));
    return pending_ ? 0 : -1;
}

int Cutter::cut(CutterHost &host, PyObject *piece) {
    Ref text(pending_ && length(pending_.get()) ? PyUnicode_Concat(pending_.get(), piece) : Py_NewRef(piece));
    pending_.reset();
    if (!text)
        return -1;
    const Py_ssize_t n = length(text.get());
    for (Py_ssize_t pos = 0; pos < n;) {
        switch (state_) {
        case State::Markup:
            pos = in_markup(host, text.get(), pos);
            break;
        case State::StartTag:
            pos = in_start_tag(host, text.get(), pos);
            break;
        case State::Content:
            pos = in_content(host, text.get(), pos);
            break;
        case State::Construct:
            pos = in_construct(host, text.get(), pos);
            break;
        }
        if (pos < 0)
            return -1;
    }
    return 0;
}

int Cutter::cut_end(CutterHost &host) {
    Ref text = pending_ ? std::move(pending_) : Ref(PyUnicode_New(0, 0));
    final_ = true;
    if (!text || cut(host, text.get()) < 0)
        return -1;
    Ref rest = std::move(pending_);
    if (!rest || length(rest.get()) == 0)
        return 0;
    if (state_ == State::Content)
        return content_text(host, rest.get());
    return markup_fed(host, rest.get());
}

Py_ssize_t Cutter::in_markup(CutterHost &host, PyObject *text, Py_ssize_t pos) {
    Py_ssize_t which = 0;
    const Cut cut = opening_in(text, pos, names_, final_, which);
    if (cut.at > pos && markup_fed(host, text, pos, cut.at) < 0)
        return -1;
    if (!cut.found)
        return keep(text, cut.at) < 0 ? -1 : length(text);
    const int top = at_top(host);
    if (top <= 0)
        // Inside a comment, a quoted value or the like: no opening.
        return top < 0 ? -1 : cut.at + 1;
    if (which == kLessThan)
        return less_than_as_text(host) < 0 ? -1 : cut.at + 1;
    which_ = which;
    if (which == kDeclaration || which == kNoName) {
        name_.reset();
        if (withdraw(host) < 0)
            return -1;
        state_ = State::Construct;
        return cut.at;
    }
    name_ = Ref::borrow(PyTuple_GET_ITEM(names_tuple_.get(), which));
    state_ = State::StartTag;
    tag_ = held_;
    return cut.at + held_;
}

// The tag ends at a ">" the parser does not read as quoted; each ">" is
// tried in turn.
Py_ssize_t Cutter::in_start_tag(CutterHost &host, PyObject *text, Py_ssize_t pos) {
    const Py_ssize_t n = length(text);
    const Py_ssize_t gt = PyUnicode_FindChar(text, '>', pos, n, 1);
    if (gt == -2)
        return -1;
    const Py_ssize_t end = gt < 0 ? n : gt + 1;
    if (markup_fed(host, text, pos, end) < 0)
        return -1;
    tag_ += end - pos;
    if (held_ == tag_)
        return end;
    state_ = State::Markup;
    if (held_ == 0) {
        Ref opened = host.opened();
        const int same = opened ? PyObject_RichCompareBool(opened.get(), name_.get(), Py_EQ) : -1;
        if (same < 0)
            return -1;
        if (same)
            state_ = State::Content;
    }
    return end;
}

Py_ssize_t Cutter::in_content(CutterHost &host, PyObject *text, Py_ssize_t pos) {
    const Cut cut = end_tag_in(text, pos, names_.name[which_], names_.length[which_]);
    if (cut.at > pos) {
        Ref part(PyUnicode_Substring(text, pos, cut.at));
        if (!part || content_text(host, part.get()) < 0)
            return -1;
    }
    if (!cut.found)
        return keep(text, cut.at) < 0 ? -1 : length(text);
    // The end tag too is HTML's to read: "</script/>" ends the element.
    const int top = at_top(host);
    if (top < 0 || (top && withdraw(host) < 0))
        return -1;
    state_ = State::Construct;
    return cut.at;
}

int Cutter::content_text(CutterHost &host, PyObject *text) {
    const int escapable = PySet_Contains(escapable_.get(), name_.get());
    if (escapable <= 0)
        return escapable < 0 ? -1 : host.text(text);
    // References are the parser's to read, as in any text; a "<" is handed
    // on as text, after the reference it may end.
    const Py_ssize_t n = length(text);
    Py_ssize_t start = 0;
    for (;;) {
        const Py_ssize_t lt = PyUnicode_FindChar(text, '<', start, n, 1);
        if (lt == -2)
            return -1;
        if (lt < 0)
            break;
        if (lt > start && markup_fed(host, text, start, lt) < 0)
            return -1;
        const int top = at_top(host);
        if (top < 0 || (top && less_than_as_text(host) < 0))
            return -1;
        start = lt + 1;
    }
    return start < n ? markup_fed(host, text, start, n) : 0;
}

// HTML ends a declaration, what it reads as a comment, and an end tag at
// their first ">", quoted or not.
Py_ssize_t Cutter::in_construct(CutterHost &host, PyObject *text, Py_ssize_t pos) {
    const Py_ssize_t n = length(text);
    const Py_ssize_t gt = PyUnicode_FindChar(text, '>', pos, std::min(n, pos + kConstructLimit), 1);
    if (gt == -2)
        return -1;
    if (gt >= 0) {
        Ref inside(PyUnicode_Substring(text, std::min(pos + 2, gt), gt));
        if (!inside)
            return -1;
        const Py_ssize_t written = gt + 1 - pos;
        int status = 0;
        if (which_ == kDeclaration)
            status = host.declaration(inside.get(), written);
        else if (which_ != kNoName)
            status = host.end_tag(name_.get(), written);
        else if (length(inside.get()))
            status = host.comment(inside.get(), written);
        else
            host.skip(written);
        if (status < 0)
            return -1;
        state_ = State::Markup;
        return gt + 1;
    }
    if (n - pos < kConstructLimit)
        return keep(text, pos) < 0 ? -1 : n;
    state_ = State::Markup;
    return markup_fed(host, text, pos, pos + 1) < 0 ? -1 : pos + 1;
}

}  // namespace sheaf
