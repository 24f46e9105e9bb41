// The fields of a tree's elements that the collector sets itself: the text
// and tail of ElementTree's elements, and the line of a tree with positions.
#pragma once

#include "pyhandle.hpp"

namespace sheaf {

using corvane_common::Ref;

// Reaches the fields through the functions that the descriptors of the
// element's type hold, found once per type: setting them by name looked
// each descriptor up in the type again for every element. A type whose
// field is not such a descriptor (a property, a class written in Python)
// is reached by name, as before.
class Fields {
public:
    // The run goes after what the element's text, or its tail, holds
    // already, as ElementTree's builder joins what it is given.
    int extend(PyObject *element, bool tail, PyObject *run);
    // The element's sourceline.
    int place(PyObject *element, PyObject *line);

    // For the collector's traverse and clear.
    Ref *begin() { return refs_; }
    Ref *end() { return refs_ + kRefs; }

private:
    static constexpr int kRefs = 4;
    // False, with an exception set, when the type's descriptors cannot be
    // looked up.
    bool learn(PyTypeObject *type);

    // The type last learnt, then its descriptors of text, tail and
    // sourceline, each null where it is not of the kind called here.
    Ref refs_[kRefs];
};

// The module's function that makes an element factory for a tree builder.
extern PyMethodDef element_functions[];

}  // namespace sheaf
