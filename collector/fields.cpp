// The fields of a tree's elements, and the making of the elements of a
// subclass, through the functions their type's descriptors hold.

#include "fields.hpp"

#include <cstring>
#include <utility>

namespace sheaf {
namespace {

struct FieldNames {
    PyObject *text, *tail, *sourceline, *tag, *attrib;
} field_names;

// Interned once, at the first use (a static with an initializer would need
// the C++ runtime's guard).
bool interned() {
    if (field_names.attrib)
        return true;
    for (auto [slot, text] : {std::pair{&field_names.text, "text"},
                              {&field_names.tail, "tail"},
                              {&field_names.sourceline, "sourceline"},
                              {&field_names.tag, "tag"},
                              {&field_names.attrib, "attrib"}})
        if (!*slot && !(*slot = PyUnicode_InternFromString(text)))
            return false;
    return true;
}

// The type's descriptor of `name` if it is of `kind`, was made for a base
// of the type (so that its function may be handed an instance) and, for a
// getset, can set; else null. Only a failure other than the name's absence
// is an error.
Ref descriptor(PyTypeObject *type, PyObject *name, PyTypeObject *kind, bool &failed) {
    Ref found(PyObject_GetAttr(reinterpret_cast<PyObject *>(type), name));
    if (!found) {
        failed = !PyErr_ExceptionMatches(PyExc_AttributeError);
        if (!failed)
            PyErr_Clear();
        return found;
    }
    if (!Py_IS_TYPE(found.get(), kind))
        return Ref();
    auto *common = reinterpret_cast<PyDescrObject *>(found.get());
    if (!common->d_type || !PyType_IsSubtype(type, common->d_type))
        return Ref();
    if (kind == &PyGetSetDescr_Type && !reinterpret_cast<PyGetSetDescrObject *>(found.get())->d_getset->set)
        return Ref();
    return found;
}

PyGetSetDef *getset(PyObject *descr) { return reinterpret_cast<PyGetSetDescrObject *>(descr)->d_getset; }

}  // namespace

bool Fields::learn(PyTypeObject *type) {
    if (refs_[0].get() == reinterpret_cast<PyObject *>(type))
        return true;
    if (!interned())
        return false;
    for (Ref &r : refs_)
        r.reset();
    bool failed = false;
    Ref text = descriptor(type, field_names.text, &PyGetSetDescr_Type, failed);
    Ref tail = failed ? Ref() : descriptor(type, field_names.tail, &PyGetSetDescr_Type, failed);
    Ref line = failed ? Ref() : descriptor(type, field_names.sourceline, &PyMemberDescr_Type, failed);
    if (failed)
        return false;
    refs_[0] = Ref::borrow(reinterpret_cast<PyObject *>(type));
    refs_[1] = std::move(text);
    refs_[2] = std::move(tail);
    refs_[3] = std::move(line);
    return true;
}

int Fields::extend(PyObject *element, bool tail, PyObject *run) {
    if (!learn(Py_TYPE(element)))
        return -1;
    const Ref &descr = refs_[tail ? 2 : 1];
    PyObject *name = tail ? field_names.tail : field_names.text;
    PyGetSetDef *def = descr ? getset(descr.get()) : nullptr;
    Ref had(def ? def->get(element, def->closure) : PyObject_GetAttr(element, name));
    if (!had)
        return -1;
    Ref joined = had.get() == Py_None ? Ref::borrow(run) : Ref(PySequence_Concat(had.get(), run));
    if (!joined)
        return -1;
    return def ? def->set(element, joined.get(), def->closure) : PyObject_SetAttr(element, name, joined.get());
}

int Fields::place(PyObject *element, PyObject *line) {
    if (!learn(Py_TYPE(element)))
        return -1;
    if (const Ref &descr = refs_[3])
        return PyMember_SetOne(reinterpret_cast<char *>(element),
                               reinterpret_cast<PyMemberDescrObject *>(descr.get())->d_member, line);
    return PyObject_SetAttr(element, field_names.sourceline, line);
}

namespace {

// The function's self: (type, its tag descriptor, its attrib descriptor).
// Made as the type's call makes it, but with the attribute dict kept where
// the type's init would copy it: the builder hands over a dict that the
// collector made for this element alone and lets go.
PyObject *make_element(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    PyObject *cls = PyTuple_GET_ITEM(self, 0);
    if (nargs != 2 || !PyDict_CheckExact(args[1]))
        return PyObject_Vectorcall(cls, args, std::size_t(nargs), nullptr);
    Ref no_args(PyTuple_New(0));
    if (!no_args)
        return nullptr;
    auto *type = reinterpret_cast<PyTypeObject *>(cls);
    Ref element(type->tp_new(type, no_args.get(), nullptr));
    if (!element)
        return nullptr;
    PyGetSetDef *tag = getset(PyTuple_GET_ITEM(self, 1));
    PyGetSetDef *attrib = getset(PyTuple_GET_ITEM(self, 2));
    if (tag->set(element.get(), args[0], tag->closure) < 0)
        return nullptr;
    // Like the type's init, an empty dict is not kept: the element makes
    // one when it is asked for.
    if (PyDict_GET_SIZE(args[1]) > 0 && attrib->set(element.get(), args[1], attrib->closure) < 0)
        return nullptr;
    return element.release();
}

PyMethodDef make_element_def = {"make_element",
                                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(make_element)),
                                METH_FASTCALL, "Makes an element of the factory's type from a tag and a dict."};

// A factory for a builder's elements of `cls`: a function that makes them
// without copying their attribute dicts, where the class is one of
// ElementTree's native Element with neither its making nor its tag and
// attrib its own; else the class itself.
PyObject *element_factory(PyObject *, PyObject *cls) {
    if (!PyType_Check(cls)) {
        PyErr_Format(PyExc_TypeError, "expected a type, not %.100s", Py_TYPE(cls)->tp_name);
        return nullptr;
    }
    if (!interned())
        return nullptr;
    auto *type = reinterpret_cast<PyTypeObject *>(cls);
    bool failed = false;
    Ref tag = descriptor(type, field_names.tag, &PyGetSetDescr_Type, failed);
    Ref attrib = failed ? Ref() : descriptor(type, field_names.attrib, &PyGetSetDescr_Type, failed);
    if (failed)
        return nullptr;
    PyTypeObject *base = tag ? reinterpret_cast<PyDescrObject *>(tag.get())->d_type : nullptr;
    const bool native = base && attrib && reinterpret_cast<PyDescrObject *>(attrib.get())->d_type == base &&
                        std::strcmp(base->tp_name, "xml.etree.ElementTree.Element") == 0 && base->tp_new &&
                        type->tp_new == base->tp_new && type->tp_init == base->tp_init;
    if (!native)
        return Py_NewRef(cls);
    Ref self(PyTuple_Pack(3, cls, tag.get(), attrib.get()));
    return self ? PyCFunction_New(&make_element_def, self.get()) : nullptr;
}

}  // namespace

PyMethodDef element_functions[] = {
    {"element_factory", element_factory, METH_O,
     "A factory for a tree builder's elements of the given Element subclass: they are made as the class makes "
     "them, but with the attribute dict handed in kept rather than copied. The class itself when that cannot be "
     "done for it."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace sheaf
