// The feeding engine's seams: the feeder that puts text into one parser
// (feeder.cpp) and the driver that reads, decodes and feeds a whole document
// without returning to Python between pieces (driver.cpp).
#pragma once

#include "sheaf.hpp"

namespace sheaf {

// The feeder type, made once the module is loaded; a subclass (the HTML
// reading's, whose raw-text cutter is written in Python) is one too.
extern PyTypeObject *feeder_type;

bool is_feeder(PyObject *op);
// Takes the next piece of the text: 0, or -1 with an exception set, a
// MarkupError naming the document.
int feeder_feed(PyObject *feeder, PyObject *text);
// Ends the text: what the end completes is reported, the parser closed and
// the collector finished; UnfinishedError when a construct stays open.
int feeder_close(PyObject *feeder);
// The collector the feeder reports to (borrowed).
PyObject *feeder_collector(PyObject *feeder);

// Raises corvane_markup's exception `type` with the arguments in args (a
// tuple, stolen); always -1.
int raise_markup(const char *type, PyObject *args);
// Whether the exception set is an instance of corvane_markup's `type`.
bool markup_error_set(const char *type = "MarkupError");

int add_feeder_type(PyObject *module);
int add_driver_type(PyObject *module);

}  // namespace sheaf
