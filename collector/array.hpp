// A growable array for the collector's work in hand, whose growth answers
// failure instead of throwing: the modules are built without C++
// exceptions, and a document too large for memory must end in MemoryError,
// not in the end of the process.
#pragma once

#include "pyhandle.hpp"

#include <cstddef>
#include <new>
#include <utility>

namespace sheaf {

template <typename T>
class Array {
public:
    Array() = default;
    Array(const Array &) = delete;
    Array &operator=(const Array &) = delete;
    ~Array() {
        clear();
        PyMem_Free(data_);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    T &front() { return data_[0]; }
    const T &front() const { return data_[0]; }
    T &back() { return data_[size_ - 1]; }
    const T &back() const { return data_[size_ - 1]; }
    T *begin() { return data_; }
    T *end() { return data_ + size_; }
    const T *begin() const { return data_; }
    const T *end() const { return data_ + size_; }

    // Appends a T made of args; false, with MemoryError set, when the array
    // cannot grow (it is then as it was).
    template <typename... Args>
    bool push(Args &&...args) {
        if (size_ == capacity_ && !grow(size_ + 1))
            return false;
        new (data_ + size_) T{std::forward<Args>(args)...};
        ++size_;
        return true;
    }

    // The last element leaves the array before it is destroyed: releasing
    // a reference may run Python code, which must find the array whole.
    void pop_back() {
        --size_;
        [[maybe_unused]] T gone(std::move(data_[size_]));
        data_[size_].~T();
    }

    // Room for n elements in all, so that pushes up to that size cannot
    // fail; false, with MemoryError set, when there is none.
    bool reserve(std::size_t n) { return n <= capacity_ || grow(n); }

    // Keeps the first n elements.
    void truncate(std::size_t n) {
        while (size_ > n)
            pop_back();
    }

    void clear() { truncate(0); }

private:
    bool grow(std::size_t least) {
        std::size_t capacity = capacity_ ? 2 * capacity_ : 8;
        if (capacity < least)
            capacity = least;
        if (capacity > std::size_t(PY_SSIZE_T_MAX) / sizeof(T)) {
            PyErr_NoMemory();
            return false;
        }
        T *data = static_cast<T *>(PyMem_Malloc(capacity * sizeof(T)));
        if (!data) {
            PyErr_NoMemory();
            return false;
        }
        for (std::size_t i = 0; i < size_; ++i) {
            new (data + i) T(std::move(data_[i]));
            data_[i].~T();
        }
        PyMem_Free(data_);
        data_ = data;
        capacity_ = capacity;
        return true;
    }

    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace sheaf
