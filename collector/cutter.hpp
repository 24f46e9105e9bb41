// The HTML reading's raw-text cutter. The parser reads every "<" as markup,
// as SGML wants; HTML reads the content of a few elements as text up to
// their end tag instead. So the text fed to the parser is cut right after
// each start tag that may open such an element; once the parser has
// reported that start tag and holds nothing, the content goes to the
// collector as text, and feeding goes on from the end tag. The parser and
// the collector see the same whatever the pieces. An opening counts only
// outside every construct: not inside a comment or a quoted value. The
// content of a raw-text element that never ends runs to the end of the text.
#pragma once

#include "raw_text.hpp"

namespace sheaf {

// The feeder's state (feeder.cpp).
struct Feeding;

// What the cutter asks of the feeder it cuts for (defined in feeder.cpp;
// plain functions, not virtual ones, which would need the C++ runtime).
class CutterHost {
public:
    explicit CutterHost(Feeding &f) : f_(f) {}

    // Feeds text to the parser; how much of it is held, or -1.
    Py_ssize_t markup(PyObject *text);
    // Hands the collector text as it is.
    int text(PyObject *text);
    // The parser holds a lone "<": it becomes text.
    int release();
    // The parser holds a lone "<": it is taken back, as the start of a
    // construct that the cutter hands on itself.
    int withdraw();
    // Hands the collector a declaration (its text after "<!"), a comment
    // or an end tag, `length` characters as written.
    int declaration(PyObject *text, Py_ssize_t length);
    int comment(PyObject *text, Py_ssize_t length);
    int end_tag(PyObject *name, Py_ssize_t length);
    // Passes over `length` characters that HTML reads as nothing.
    void skip(Py_ssize_t length);
    // The element whose start tag was the parser's last report, or None;
    // null with an exception set.
    Ref opened();

private:
    int report(PyObject *method, PyObject *arg, Py_ssize_t length);

    Feeding &f_;
};

class Cutter {
public:
    // `names`: a tuple of the elements whose content is text; `escapable`:
    // a set of those among them whose references are read.
    bool init(PyObject *names, PyObject *escapable);
    // Takes the text in pieces of any size: 0, or -1 with an exception set.
    int cut(CutterHost &host, PyObject *piece);
    // Hands on what is pending, read as the end of the text leaves it: the
    // content of a raw-text element that has not ended is text; anything
    // else is the parser's to finish.
    int cut_end(CutterHost &host);

private:
    enum class State { Markup, StartTag, Content, Construct };

    int markup_fed(CutterHost &host, PyObject *text);
    int markup_fed(CutterHost &host, PyObject *text, Py_ssize_t from, Py_ssize_t to);
    int at_top(CutterHost &host);
    int less_than_as_text(CutterHost &host);
    int withdraw(CutterHost &host);
    int content_text(CutterHost &host, PyObject *text);
    Py_ssize_t in_markup(CutterHost &host, PyObject *text, Py_ssize_t pos);
    Py_ssize_t in_start_tag(CutterHost &host, PyObject *text, Py_ssize_t pos);
    Py_ssize_t in_content(CutterHost &host, PyObject *text, Py_ssize_t pos);
    Py_ssize_t in_construct(CutterHost &host, PyObject *text, Py_ssize_t pos);
    int keep(PyObject *text, Py_ssize_t from);

    Ref names_tuple_, escapable_;
    RawNames names_;
    // Text not handed on yet: the start of what may be an opening or an
    // end tag, or a construct not complete yet.
    Ref pending_;
    State state_ = State::Markup;
    Py_ssize_t held_ = 0;  // what the parser held after the last markup fed
    // The element, or the construct ("<!" or "</"), being read.
    Py_ssize_t which_ = 0;
    Ref name_;
    Py_ssize_t tag_ = 0;  // how much of that element's start tag was fed
    bool final_ = false;  // the text has ended: nothing is held back
};

}  // namespace sheaf
