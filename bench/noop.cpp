// _benchnoop: functions that parse their arguments exactly as the measured
// module functions do and then return None. Timing a measured function beside
// its twin here shows what the function's own work costs on top of the
// interpreter's call and argument parsing. Built only by the benchmark suite.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../common/pyhandle.hpp"

namespace {

// Same format as detectencoding.
PyObject *object_flag(PyObject *, PyObject *args) {
    PyObject *obj;
    int final = 0;
    if (!PyArg_ParseTuple(args, "O|i:object_flag", &obj, &final))
        return nullptr;
    Py_RETURN_NONE;
}

// Same format as fixencoding.
PyObject *two_str_flag(PyObject *, PyObject *args) {
    PyObject *text;
    PyObject *name;
    int final = 0;
    if (!PyArg_ParseTuple(args, "O!O!|i:two_str_flag", &PyUnicode_Type, &text, &PyUnicode_Type, &name, &final))
        return nullptr;
    Py_RETURN_NONE;
}

// Same format as FastParser.feed: feeding in pieces pays this per piece.
PyObject *one_str(PyObject *, PyObject *args) {
    PyObject *text;
    if (!PyArg_ParseTuple(args, "O!:one_str", &PyUnicode_Type, &text))
        return nullptr;
    Py_RETURN_NONE;
}

// The least a callback costs a scanner: a new str of the reported units,
// allocated at its final size and filled, passed to the handler and released.
// Each item of `strings` is copied so; the copies are not kept here, so that
// a handler that keeps them (a list's append) frees them later, as it does
// the strs of a parse.
PyObject *fresh_copy(PyObject *item, const char *caller) {
    if (!PyUnicode_Check(item)) {
        PyErr_Format(PyExc_TypeError, "%s() takes a list of str", caller);
        return nullptr;
    }
    Py_ssize_t n = PyUnicode_GET_LENGTH(item);
    PyObject *copy = n == 1 ? PyUnicode_FromOrdinal(int(PyUnicode_READ_CHAR(item, 0)))
                            : PyUnicode_New(n, PyUnicode_MAX_CHAR_VALUE(item));
    if (copy && n > 1)
        std::memcpy(PyUnicode_DATA(copy), PyUnicode_DATA(item), size_t(n) * PyUnicode_KIND(item));
    return copy;
}

PyObject *fresh_copies(PyObject *, PyObject *args) {
    PyObject *strings;
    PyObject *handler;
    if (!PyArg_ParseTuple(args, "O!O:fresh_copies", &PyList_Type, &strings, &handler))
        return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(strings); ++i) {
        corvane_common::Ref copy(fresh_copy(PyList_GET_ITEM(strings, i), "fresh_copies"));
        if (!copy)
            return nullptr;
        PyObject *arg = copy.get();
        corvane_common::Ref result(PyObject_Vectorcall(handler, &arg, 1, nullptr));
        if (!result)
            return nullptr;
    }
    Py_RETURN_NONE;
}

// What a tree builder pays for the strs of a tree beyond its names: a new
// str of each attribute value, text and tail, made as fresh_copies makes
// them, held in a list as the tree holds them, and freed with it.
PyObject *fresh_strs(PyObject *, PyObject *args) {
    PyObject *strings;
    if (!PyArg_ParseTuple(args, "O!:fresh_strs", &PyList_Type, &strings))
        return nullptr;
    const Py_ssize_t n = PyList_GET_SIZE(strings);
    corvane_common::Ref made(PyList_New(n));
    if (!made)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *copy = fresh_copy(PyList_GET_ITEM(strings, i), "fresh_strs");
        if (!copy)
            return nullptr;
        PyList_SET_ITEM(made.get(), i, copy);
    }
    return made.release();
}

// What holding an unfinished construct as 32-bit code points costs on its
// own: each piece widened onto the end of one block that at least doubles
// when it grows, as the parser's held text does, and the block freed at the
// end, as closing the parser frees it.
PyObject *hold_pieces(PyObject *, PyObject *args) {
    PyObject *pieces;
    if (!PyArg_ParseTuple(args, "O!:hold_pieces", &PyList_Type, &pieces))
        return nullptr;
    struct Free {
        void operator()(Py_UCS4 *p) const { std::free(p); }
    };
    std::unique_ptr<Py_UCS4[], Free> block;
    Py_ssize_t length = 0;
    Py_ssize_t capacity = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces); ++i) {
        PyObject *piece = PyList_GET_ITEM(pieces, i);
        if (!PyUnicode_Check(piece)) {
            PyErr_SetString(PyExc_TypeError, "hold_pieces() takes a list of str");
            return nullptr;
        }
        Py_ssize_t n = PyUnicode_GET_LENGTH(piece);
        if (n == 0)
            continue;
        if (length + n > capacity) {
            capacity = std::max(length + n, 2 * capacity);
            auto *grown = static_cast<Py_UCS4 *>(std::realloc(block.get(), size_t(capacity) * sizeof(Py_UCS4)));
            if (!grown)
                return PyErr_NoMemory();
            block.release();
            block.reset(grown);
        }
        if (!PyUnicode_AsUCS4(piece, block.get() + length, n, 0))
            return nullptr;
        length += n;
    }
    Py_RETURN_NONE;
}

// Reading a str's units once, as fast as a core reads memory, and nothing
// else: what any scan of a wider form of a text pays over its narrow form.
// Returns the OR of all the units' bytes, so that the reading is not left out.
PyObject *read_units(PyObject *, PyObject *args) {
    PyObject *text;
    if (!PyArg_ParseTuple(args, "O!:read_units", &PyUnicode_Type, &text))
        return nullptr;
    const auto *p = static_cast<const unsigned char *>(PyUnicode_DATA(text));
    const size_t n = size_t(PyUnicode_GET_LENGTH(text)) * PyUnicode_KIND(text);
    size_t i = 0;
    unsigned seen = 0;
#if defined(__SSE2__)
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (; n - i >= 64; i += 64) {
        a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
        b = _mm_or_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16)));
        c = _mm_or_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 32)));
        d = _mm_or_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 48)));
    }
    alignas(16) unsigned char lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    for (unsigned char lane : lanes)
        seen |= lane;
#endif
    for (; i < n; ++i)
        seen |= p[i];
    return PyLong_FromUnsignedLong(seen);
}

// Same format as switchcolor.
PyObject *two_ints(PyObject *, PyObject *args) {
    int current;
    int wanted;
    if (!PyArg_ParseTuple(args, "ii:two_ints", &current, &wanted))
        return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"object_flag", object_flag, METH_VARARGS, nullptr},
    {"two_str_flag", two_str_flag, METH_VARARGS, nullptr},
    {"two_ints", two_ints, METH_VARARGS, nullptr},
    {"one_str", one_str, METH_VARARGS, nullptr},
    {"fresh_copies", fresh_copies, METH_VARARGS, nullptr},
    {"fresh_strs", fresh_strs, METH_VARARGS, nullptr},
    {"hold_pieces", hold_pieces, METH_VARARGS, nullptr},
    {"read_units", read_units, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = corvane_common::multi_phase_module("_benchnoop", nullptr, methods);

}  // namespace

PyMODINIT_FUNC PyInit__benchnoop() { return PyModuleDef_Init(&module); }
