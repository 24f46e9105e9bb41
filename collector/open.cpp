// The open elements and the table that finds them by name.

#include "open.hpp"

#include <utility>

namespace sheaf {
namespace {

// Names are strs, whose hash is kept in the object once it is known and
// never fails.
Py_hash_t hash_of(PyObject *name) { return PyObject_Hash(name); }

bool same(PyObject *a, Py_hash_t a_hash, PyObject *b, Py_hash_t b_hash) {
    return a == b || (a_hash == b_hash && PyUnicode_Compare(a, b) == 0);
}

}  // namespace

bool OpenElements::reserve() {
    if (!stack_.reserve(stack_.size() + 1))
        return false;
    // At most half the slots in use, so that probes stay short.
    return 2 * (used_ + 1) <= mask_ || grow();
}

bool OpenElements::grow() {
    const std::size_t capacity = mask_ ? 2 * (mask_ + 1) : 16;
    if (capacity > std::size_t(PY_SSIZE_T_MAX) / sizeof(Slot)) {
        PyErr_NoMemory();
        return false;
    }
    auto *slots = static_cast<Slot *>(PyMem_Calloc(capacity, sizeof(Slot)));
    if (!slots) {
        PyErr_NoMemory();
        return false;
    }
    Slot *old = std::exchange(slots_, slots);
    const std::size_t old_capacity = mask_ ? mask_ + 1 : 0;
    mask_ = capacity - 1;
    for (std::size_t i = 0; i < old_capacity; ++i)
        if (old[i].name) {
            std::size_t j = std::size_t(old[i].hash) & mask_;
            while (slots_[j].name)
                j = (j + 1) & mask_;
            slots_[j] = old[i];
        }
    PyMem_Free(old);
    return true;
}

std::size_t OpenElements::slot_of(PyObject *name, Py_hash_t hash) const {
    std::size_t i = std::size_t(hash) & mask_;
    while (slots_[i].name && !same(slots_[i].name, slots_[i].hash, name, hash))
        i = (i + 1) & mask_;
    return i;
}

void OpenElements::push(Ref name, std::size_t bindings) {
    const Py_hash_t hash = hash_of(name.get());
    Slot &slot = slots_[slot_of(name.get(), hash)];
    std::size_t below = none;
    if (slot.name)
        below = slot.top;
    else
        ++used_;
    slot = {name.get(), hash, stack_.size()};
    stack_.push(std::move(name), bindings, below);
}

Open OpenElements::pop() {
    Open &top = stack_.back();
    const std::size_t i = slot_of(top.name.get(), hash_of(top.name.get()));
    if (top.below == none) {
        remove(i);
    } else {
        // The slot now names the element below, which outlives this one.
        slots_[i].name = stack_[top.below].name.get();
        slots_[i].top = top.below;
    }
    Open out = std::move(top);
    stack_.pop_back();
    return out;
}

// Frees slot i, moving back each later slot of the run that would no longer
// be found past the gap.
void OpenElements::remove(std::size_t i) {
    --used_;
    for (std::size_t j = (i + 1) & mask_; slots_[j].name; j = (j + 1) & mask_) {
        const std::size_t home = std::size_t(slots_[j].hash) & mask_;
        // The slot stays where it is when its home lies cyclically in (i, j].
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!stays) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i].name = nullptr;
}

std::size_t OpenElements::find(PyObject *name) const {
    if (stack_.empty())
        return none;
    // Most end tags close the innermost element, named by the same str.
    if (stack_.back().name.get() == name)
        return stack_.size() - 1;
    const Slot &slot = slots_[slot_of(name, hash_of(name))];
    return slot.name ? slot.top : none;
}

}  // namespace sheaf
