// _benchnoop: functions that parse their arguments exactly as the measured
// module functions do and then return None. Timing a measured function beside
// its twin here shows what the function's own work costs on top of the
// interpreter's call and argument parsing. Built only by the benchmark suite.

#include <cstring>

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
PyObject *fresh_copies(PyObject *, PyObject *args) {
    PyObject *strings;
    PyObject *handler;
    if (!PyArg_ParseTuple(args, "O!O:fresh_copies", &PyList_Type, &strings, &handler))
        return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(strings); ++i) {
        PyObject *item = PyList_GET_ITEM(strings, i);
        if (!PyUnicode_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "fresh_copies() takes a list of str");
            return nullptr;
        }
        Py_ssize_t n = PyUnicode_GET_LENGTH(item);
        corvane_common::Ref copy(n == 1 ? PyUnicode_FromOrdinal(int(PyUnicode_READ_CHAR(item, 0)))
                                        : PyUnicode_New(n, PyUnicode_MAX_CHAR_VALUE(item)));
        if (!copy)
            return nullptr;
        if (n > 1)
            std::memcpy(PyUnicode_DATA(copy.get()), PyUnicode_DATA(item), size_t(n) * PyUnicode_KIND(item));
        PyObject *arg = copy.get();
        corvane_common::Ref result(PyObject_Vectorcall(handler, &arg, 1, nullptr));
        if (!result)
            return nullptr;
    }
    Py_RETURN_NONE;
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
    {"object_flag", object_flag, METH_VARARGS, nullptr},   {"two_str_flag", two_str_flag, METH_VARARGS, nullptr},
    {"two_ints", two_ints, METH_VARARGS, nullptr},         {"one_str", one_str, METH_VARARGS, nullptr},
    {"fresh_copies", fresh_copies, METH_VARARGS, nullptr}, {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = corvane_common::multi_phase_module("_benchnoop", nullptr, methods);

}  // namespace

PyMODINIT_FUNC PyInit__benchnoop() { return PyModuleDef_Init(&module); }
