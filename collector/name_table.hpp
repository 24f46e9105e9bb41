// Names seen before, found by their characters: the parser makes a new str
// for every name it reports, whose hash the interpreter would compute again
// for a dict lookup (a keyed hash, several times the cost of this one). The
// probes of a lookup are bounded, so that names made to collide cost a
// bounded number of comparisons each, not a scan of the table: a name that
// finds no free place near its hash is simply not kept.
#pragma once

#include "pyhandle.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sheaf {

using corvane_common::Ref;

class NameTable {
public:
    NameTable() = default;
    NameTable(const NameTable &) = delete;
    NameTable &operator=(const NameTable &) = delete;
    ~NameTable() { release(); }

    Py_ssize_t size() const { return Py_ssize_t(used_); }

    // The name kept for raw's characters (borrowed), or null.
    // A parser that hands out the same str for a name again is answered by
    // identity: a slot that holds this very str is its entry. A slot found
    // by the characters takes the str it was asked with, which is the one
    // that comes again.
    PyObject *find(PyObject *raw) {
        if (PyObject *known = same_as_before(raw))
            return known;
        if (!slots_)
            return nullptr;
        std::size_t &seen = seen_[seen_index(raw)];
        const std::uint64_t h = hash(raw);
        for (std::size_t i = h & mask_, probes = 0; probes < kProbes; i = (i + 1) & mask_, ++probes) {
            Slot &slot = slots_[i];
            if (!slot.raw && !slot.gone)
                return nullptr;
            if (slot.raw && slot.hash == h && same(slot.raw, raw)) {
                Py_SETREF(slot.raw, Py_NewRef(raw));
                seen = i;
                return slot.name;
            }
        }
        return nullptr;
    }

    // The name kept for this very str (borrowed), found by its address
    // alone; null when the table must look further.
    PyObject *same_as_before(PyObject *raw) const {
        const std::size_t seen = seen_[seen_index(raw)];
        return slots_ && seen <= mask_ && slots_[seen].raw == raw ? slots_[seen].name : nullptr;
    }

    // Keeps name for raw's characters, which the table does not hold yet:
    // 1 when kept, 0 when its probes found no place, -1 with MemoryError.
    int put(PyObject *raw, PyObject *name) {
        if ((used_ + gone_ + 1) * 2 > capacity() && !rebuild(used_ * 4 > capacity() ? capacity() * 2 : capacity()))
            return -1;
        const std::uint64_t h = hash(raw);
        for (std::size_t i = h & mask_, probes = 0; probes < kProbes; i = (i + 1) & mask_, ++probes) {
            Slot &slot = slots_[i];
            if (slot.raw)
                continue;
            gone_ -= slot.gone;
            slot = Slot{Py_NewRef(raw), Py_NewRef(name), h, false};
            ++used_;
            return 1;
        }
        return 0;
    }

    // The name kept for raw's characters, if any, is let go: handed to
    // `out` so that its release runs once the table is whole again.
    void remove(PyObject *raw, Ref &out) {
        if (!slots_)
            return;
        const std::uint64_t h = hash(raw);
        for (std::size_t i = h & mask_, probes = 0; probes < kProbes; i = (i + 1) & mask_, ++probes) {
            Slot &slot = slots_[i];
            if (!slot.raw && !slot.gone)
                return;
            if (slot.raw && slot.hash == h && same(slot.raw, raw)) {
                Ref gone_raw(slot.raw);
                out.reset(slot.name);
                slot = Slot{nullptr, nullptr, 0, true};
                --used_;
                ++gone_;
                return;
            }
        }
    }

    void clear() { release(); }

private:
    struct Slot {
        PyObject *raw;  // owned; null when free
        PyObject *name;
        std::uint64_t hash;
        bool gone;  // freed by remove: lookups probe on past it
    };

    static constexpr std::size_t kProbes = 32;
    static constexpr std::size_t kSeen = 64;
    static constexpr std::size_t kFirst = 64;

    std::size_t capacity() const { return slots_ ? mask_ + 1 : 0; }
    static std::size_t seen_index(PyObject *raw) {
        return (reinterpret_cast<std::uintptr_t>(raw) >> 4) & (kSeen - 1);
    }

    static std::uint64_t hash(PyObject *s) {
        const auto *p = static_cast<const unsigned char *>(PyUnicode_DATA(s));
        std::size_t n = std::size_t(PyUnicode_GET_LENGTH(s)) * std::size_t(PyUnicode_KIND(s));
        std::uint64_t h = (0x9E3779B97F4A7C15ull ^ n) * 0xff51afd7ed558ccdull + std::uint64_t(PyUnicode_KIND(s));
        auto mix = [&h](std::uint64_t w) {
            h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
            h ^= h >> 31;
        };
        for (; n >= 8; n -= 8, p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            mix(w);
        }
        if (n) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, n);
            mix(w);
        }
        return h ^ (h >> 29);
    }

    // Equal strs are stored alike: the same kind and the same units.
    static bool same(PyObject *a, PyObject *b) {
        if (a == b)
            return true;
        const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
        const std::size_t bytes = std::size_t(n) * std::size_t(PyUnicode_KIND(a));
        return n == PyUnicode_GET_LENGTH(b) && PyUnicode_KIND(a) == PyUnicode_KIND(b) &&
               std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), bytes) == 0;
    }

    // Into a table of `wanted` slots (the first size when 0), keeping what
    // finds a place there.
    bool rebuild(std::size_t wanted) {
        if (wanted < kFirst)
            wanted = kFirst;
        auto *fresh = static_cast<Slot *>(PyMem_Calloc(wanted, sizeof(Slot)));
        if (!fresh) {
            PyErr_NoMemory();
            return false;
        }
        Slot *old = slots_;
        const std::size_t old_capacity = capacity();
        slots_ = fresh;
        mask_ = wanted - 1;
        used_ = gone_ = 0;
        for (std::size_t k = 0; k < old_capacity; ++k) {
            Slot &slot = old[k];
            if (!slot.raw)
                continue;
            bool placed = false;
            for (std::size_t i = slot.hash & mask_, probes = 0; probes < kProbes && !placed;
                 i = (i + 1) & mask_, ++probes)
                if (!slots_[i].raw) {
                    slots_[i] = slot;
                    ++used_;
                    placed = true;
                }
            if (!placed) {
                Py_DECREF(slot.raw);
                Py_DECREF(slot.name);
            }
        }
        PyMem_Free(old);
        return true;
    }

    // The slots leave the table before their references are released, so
    // that code a release runs finds it empty and whole.
    void release() {
        Slot *old = slots_;
        const std::size_t old_capacity = capacity();
        slots_ = nullptr;
        mask_ = 0;
        used_ = gone_ = 0;
        for (std::size_t k = 0; k < old_capacity; ++k) {
            Py_XDECREF(old[k].raw);
            Py_XDECREF(old[k].name);
        }
        PyMem_Free(old);
    }

    Slot *slots_ = nullptr;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
    std::size_t gone_ = 0;
    // Where a str was last found, by its address: only ever compared with
    // what the slot holds now, so a stale place costs a probe, never a
    // wrong answer.
    std::size_t seen_[kSeen] = {};
};

}  // namespace sheaf
