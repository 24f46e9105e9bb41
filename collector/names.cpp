// Names of elements and attributes: shared, lower-cased, or resolved into
// "{uri}local" form against the namespace declarations in scope.

#include "sheaf.hpp"

namespace sheaf {
namespace {

// A cache starts afresh past this many names or this many characters held,
// so that a document made of ever new names, or of very long ones, cannot
// grow it without bound; a name longer than kLongName is not kept at all,
// as it would push out many short ones that repeat.
constexpr Py_ssize_t kCacheLimit = 1 << 14;
constexpr Py_ssize_t kCacheCharacters = 1 << 18;
constexpr Py_ssize_t kLongName = 1 << 12;

constexpr const char *kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

bool starts_with_ascii(PyObject *s, const char *prefix, Py_ssize_t n) {
    if (PyUnicode_GET_LENGTH(s) < n)
        return false;
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyUnicode_READ(kind, data, i) != Py_UCS4(prefix[i]))
            return false;
    return true;
}

// The characters an entry holds: the resolved name only when it is a str
// of its own.
Py_ssize_t weight(PyObject *raw, PyObject *name) {
    return PyUnicode_GET_LENGTH(raw) + (name == raw ? 0 : PyUnicode_GET_LENGTH(name));
}

// Keeps an exception in flight through work that must not fail on its
// account, and drops any that the work itself meets.
class Undisturbed {
public:
    Undisturbed() : saved_(PyErr_GetRaisedException()) {}
    ~Undisturbed() {
        PyErr_Clear();
        PyErr_SetRaisedException(saved_);
    }
    Undisturbed(const Undisturbed &) = delete;
    Undisturbed &operator=(const Undisturbed &) = delete;

private:
    PyObject *saved_;
};

}  // namespace

bool Names::Cache::init() {
    dependents.reset(PyDict_New());
    return bool(dependents);
}

void Names::Cache::clear() {
    names.clear();
    PyDict_Clear(dependents.get());
    characters = 0;
}

void Names::Cache::forget(PyObject *prefix) {
    Undisturbed undisturbed;
    PyObject *found = PyDict_GetItemWithError(dependents.get(), prefix);
    if (!found) {
        if (PyErr_Occurred())
            clear();
        return;
    }
    Ref raws = Ref::borrow(found);
    if (PyDict_DelItem(dependents.get(), prefix) < 0) {
        clear();
        return;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(raws.get()); ++i) {
        PyObject *raw = PyList_GET_ITEM(raws.get(), i);
        Ref name;
        names.remove(raw, name);
        if (name)
            characters -= weight(raw, name.get());
    }
}

int Names::Cache::keep(PyObject *raw, PyObject *name, PyObject *prefix) {
    if (PyUnicode_GET_LENGTH(raw) > kLongName)
        return 0;
    const Py_ssize_t held = weight(raw, name);
    if (names.size() >= kCacheLimit || characters + held > kCacheCharacters)
        clear();
    if (prefix) {
        PyObject *raws = PyDict_GetItemWithError(dependents.get(), prefix);
        if (!raws) {
            if (PyErr_Occurred())
                return -1;
            Ref fresh(PyList_New(0));
            if (!fresh || PyDict_SetItem(dependents.get(), prefix, fresh.get()) < 0)
                return -1;
            raws = fresh.get();
        }
        if (PyList_Append(raws, raw) < 0)
            return -1;
    }
    const int kept = names.put(raw, name);
    if (kept > 0)
        characters += held;
    return kept < 0 ? -1 : 0;
}

bool Names::init(bool lower_attributes, bool namespaces) {
    lower_attributes_ = lower_attributes;
    namespaces_ = namespaces;
    scopes_.reset(PyDict_New());
    return scopes_ && elements_.init() && attributes_.init();
}

int Names::declaration_prefix(PyObject *raw, Ref &prefix) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(raw);
    if (!starts_with_ascii(raw, "xmlns", 5) || (n > 5 && PyUnicode_READ_CHAR(raw, 5) != ':'))
        return 0;
    prefix.reset(n == 5 ? PyUnicode_New(0, 0) : PyUnicode_Substring(raw, 6, n));
    return prefix ? 1 : -1;
}

bool Names::bind(Ref prefix, Ref uri) {
    if (!bound_.reserve(bound_.size() + 1))
        return false;
    PyObject *found = PyDict_GetItemWithError(scopes_.get(), prefix.get());
    if (!found && PyErr_Occurred())
        return false;
    Ref shadowed = Ref::borrow(found);
    if (PyDict_SetItem(scopes_.get(), prefix.get(), uri.get()) < 0)
        return false;
    elements_.forget(prefix.get());
    attributes_.forget(prefix.get());
    bound_.push(std::move(prefix), std::move(shadowed));
    return true;
}

void Names::unbind(std::size_t count) {
    Undisturbed undisturbed;
    for (; count > 0 && !bound_.empty(); --count) {
        auto &[prefix, shadowed] = bound_.back();
        // Neither can fail: the prefix is in the dict, and putting back a
        // value under a key that is there needs no room.
        if (shadowed)
            PyDict_SetItem(scopes_.get(), prefix.get(), shadowed.get());
        else
            PyDict_DelItem(scopes_.get(), prefix.get());
        elements_.forget(prefix.get());
        attributes_.forget(prefix.get());
        bound_.pop_back();
    }
}

Ref Names::resolve(PyObject *raw, bool is_element, Ref &depends) {
    if (!namespaces_) {
        if (is_element || !lower_attributes_)
            return Ref::borrow(raw);
        return Ref(PyObject_CallMethod(raw, "lower", nullptr));
    }
    const Py_ssize_t n = PyUnicode_GET_LENGTH(raw);
    const Py_ssize_t colon = PyUnicode_FindChar(raw, ':', 0, n, 1);
    if (colon == -2)
        return Ref();
    // Unprefixed attributes are in no namespace; unprefixed elements are in
    // the default one, if any is declared.
    if (colon < 0 && !is_element)
        return Ref::borrow(raw);
    Ref prefix(colon < 0 ? PyUnicode_New(0, 0) : PyUnicode_Substring(raw, 0, colon));
    if (!prefix)
        return Ref();
    Ref uri;
    if (PyUnicode_CompareWithASCIIString(prefix.get(), "xml") == 0) {
        uri.reset(PyUnicode_FromString(kXmlNamespace));
        if (!uri)
            return Ref();
    } else {
        PyObject *found = PyDict_GetItemWithError(scopes_.get(), prefix.get());
        if (!found && PyErr_Occurred())
            return Ref();
        uri = Ref::borrow(found);
        depends = std::move(prefix);
    }
    // An undeclared prefix, or a default namespace declared empty, leaves
    // the name as written.
    if (!uri || PyUnicode_GET_LENGTH(uri.get()) == 0)
        return Ref::borrow(raw);
    Ref local(colon < 0 ? Ref::borrow(raw) : Ref(PyUnicode_Substring(raw, colon + 1, n)));
    if (!local)
        return Ref();
    return Ref(PyUnicode_FromFormat("{%U}%U", uri.get(), local.get()));
}

Ref Names::lookup(Cache &cache, PyObject *raw, bool is_element) {
    if (PyObject *known = cache.names.find(raw))
        return Ref::borrow(known);
    Ref depends;
    Ref name = resolve(raw, is_element, depends);
    if (!name || cache.keep(raw, name.get(), depends.get()) < 0)
        return Ref();
    return name;
}

}  // namespace sheaf
