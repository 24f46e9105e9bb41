// The open elements: a stack, and beside it a table from each name to the
// innermost open element of that name, so that an end tag finds the element
// it closes at once, however many are open and whatever their names.
#pragma once

#include "array.hpp"

#include <cstddef>

namespace sheaf {

using corvane_common::Ref;

// An open element: its final name, how many namespace declarations it
// made, and the next open element of the same name below it.
struct Open {
    Ref name;
    std::size_t bindings;
    std::size_t below;
};

class OpenElements {
public:
    static constexpr std::size_t none = std::size_t(-1);

    OpenElements() = default;
    OpenElements(const OpenElements &) = delete;
    OpenElements &operator=(const OpenElements &) = delete;
    ~OpenElements() { PyMem_Free(slots_); }

    std::size_t size() const { return stack_.size(); }
    bool empty() const { return stack_.empty(); }
    const Open &operator[](std::size_t i) const { return stack_[i]; }

    // Room for one more element, so that the push that follows cannot
    // fail; false, with MemoryError set, when there is none.
    bool reserve();
    // After reserve(): name is open, innermost.
    void push(Ref name, std::size_t bindings);
    // The innermost element leaves the stack and the table before it is
    // handed back, so that code its release runs finds both whole.
    Open pop();
    // The index of the innermost open element named name, or none.
    std::size_t find(PyObject *name) const;

private:
    // A name's slot: the name of the innermost open element of that name
    // (borrowed from the stack), its hash, and its index; name null when
    // the slot is free. Open addressing with linear probing.
    struct Slot {
        PyObject *name;
        Py_hash_t hash;
        std::size_t top;
    };

    std::size_t slot_of(PyObject *name, Py_hash_t hash) const;
    void remove(std::size_t i);
    bool grow();

    Array<Open> stack_;
    Slot *slots_ = nullptr;
    std::size_t mask_ = 0;  // capacity - 1, a power of two less one; 0 with no table
    std::size_t used_ = 0;
};

}  // namespace sheaf
