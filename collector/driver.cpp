// A whole document read, decoded and fed in one native loop, and its events
// handed out as a native iterator. Between two pieces nothing returns to
// Python bytecode on the common path (a file or bytes, a codec whose work is
// done by a native function, a native stream): the interpreter runs its
// pending collections only where bytecode runs, and a collection there
// walks the whole tree grown so far, so a loop that returned to Python per
// piece paid one each time. Uncommon paths (a decompressor, a codec written
// in Python, a byte that does not decode) go through the document's own
// Python methods, piece by piece, until the decoder says it is plain again.

#include "feeding.hpp"

#include <csignal>
#include <utility>

namespace sheaf {
namespace {

struct Calls {
    PyObject *decode, *close, *take, *finish, *error, *bytes_in, *resume, *native, *place, *line, *column, *root;
} calls;

struct Driving {
    Ref feeder, collector;
    // The document, and whether it is closed at the end.
    Ref document;
    bool owned = false;
    // Text decoded while the encoding was named, fed first.
    Ref pending;
    Py_ssize_t pending_at = 0;
    // read(size), or read() when size is null.
    Ref read, size;
    // The document's TextDecoder: the decoding of the uncommon paths, the
    // errors, and the count of bytes read.
    Ref decoder;
    // Decoding here, as the decoder's plan says: text = fn(bytes, *args)
    // [0], or for a codec with state, fn(carry + bytes, *args, final) with
    // what it leaves unconsumed carried to the next piece. Null fn: the
    // decoder decodes.
    Ref fn, args, carry;
    // An HTML page that named no encoding: whether it has been ASCII so
    // far, which the decoder needs if a byte turns out not to be UTF-8.
    bool sniffing = false;
    bool ascii = true;
    Py_ssize_t bytes_in = 0;
    bool input_ended = false;  // read gave no more bytes
    bool finished = false;     // nothing more is read or fed
    bool busy = false;
    // Output: the events taken from the collector and the next to hand
    // out; the error that ended the reading, raised after them.
    Ref events;
    Py_ssize_t next = 0;
    Ref error;
};

struct Driver {
    PyObject_HEAD
    Driving *d;
};

Driving &driving(PyObject *op) { return *reinterpret_cast<Driver *>(op)->d; }

int close_document(Driving &d) {
    if (!d.owned || !d.document)
        return 0;
    d.owned = false;
    return Ref(PyObject_CallMethodNoArgs(d.document.get(), calls.close)) ? 0 : -1;
}

// Takes the decoder's plan for decoding here: (fn, args, carry or None,
// sniffing, ascii), or None when the decoder must decode.
int take_plan(Driving &d, PyObject *plan) {
    d.fn.reset();
    if (plan == Py_None)
        return 0;
    int sniffing, ascii;
    PyObject *fn, *args, *carry;
    if (!PyArg_ParseTuple(plan, "OO!Opp:plan", &fn, &PyTuple_Type, &args, &carry, &sniffing, &ascii))
        return -1;
    if (PyTuple_GET_SIZE(args) > 2 || (carry != Py_None && !PyBytes_Check(carry))) {
        PyErr_SetString(PyExc_TypeError, "a plan takes at most two arguments and bytes carried, or None");
        return -1;
    }
    d.fn = Ref::borrow(fn);
    d.args = Ref::borrow(args);
    d.carry = carry == Py_None ? Ref() : Ref::borrow(carry);
    d.sniffing = sniffing;
    d.ascii = ascii;
    return 0;
}

// Hands the decoding back to the decoder, as it would stand had it decoded
// everything so far itself.
int hand_back(Driving &d) {
    d.fn.reset();
    Ref carry(d.carry ? Ref::borrow(d.carry.get()) : Ref(PyBytes_FromStringAndSize(nullptr, 0)));
    Ref bytes_in(PyLong_FromSsize_t(d.bytes_in));
    if (!carry || !bytes_in)
        return -1;
    return Ref(PyObject_CallMethodObjArgs(d.decoder.get(), calls.resume, carry.get(), d.ascii ? Py_True : Py_False,
                                          bytes_in.get(), nullptr))
               ? 0
               : -1;
}

// The bytes decoded by the plan. Null with no exception set when they do
// not decode: the decoder then reads them again, for its error or its
// fallback.
Ref decode_here(Driving &d, PyObject *chunk, bool final) {
    Ref data = Ref::borrow(chunk);
    if (d.carry && PyBytes_GET_SIZE(d.carry.get()) > 0) {
        PyObject *joined = Py_NewRef(d.carry.get());
        PyBytes_Concat(&joined, chunk);
        data.reset(joined);
        if (!data)
            return Ref();
    }
    PyObject *argv[4] = {data.get()};
    std::size_t n = 1;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(d.args.get()); ++i)
        argv[n++] = PyTuple_GET_ITEM(d.args.get(), i);
    if (d.carry)
        argv[n++] = final ? Py_True : Py_False;
    Ref result(PyObject_Vectorcall(d.fn.get(), argv, n, nullptr));
    if (!result) {
        if (PyErr_ExceptionMatches(PyExc_UnicodeError))
            PyErr_Clear();
        return Ref();
    }
    if (!PyTuple_Check(result.get()) || PyTuple_GET_SIZE(result.get()) != 2 ||
        !PyUnicode_Check(PyTuple_GET_ITEM(result.get(), 0))) {
        PyErr_SetString(PyExc_TypeError, "a codec's function gave no (str, count)");
        return Ref();
    }
    if (d.carry) {
        const Py_ssize_t consumed = PyLong_AsSsize_t(PyTuple_GET_ITEM(result.get(), 1));
        const Py_ssize_t size = PyBytes_GET_SIZE(data.get());
        if (consumed < 0 || consumed > size) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_ValueError, "a codec consumed more than it was given");
            return Ref();
        }
        d.carry.reset(PyBytes_FromStringAndSize(PyBytes_AS_STRING(data.get()) + consumed, size - consumed));
        if (!d.carry)
            return Ref();
    }
    return Ref::borrow(PyTuple_GET_ITEM(result.get(), 0));
}

// The text of the next bytes read, "" when they complete nothing.
Ref decode(Driving &d, PyObject *chunk, bool final) {
    if (d.fn) {
        Ref text = decode_here(d, chunk, final);
        if (text) {
            d.bytes_in += PyBytes_GET_SIZE(chunk);
            Ref count(PyLong_FromSsize_t(d.bytes_in));
            if (!count || PyObject_SetAttr(d.decoder.get(), calls.bytes_in, count.get()) < 0)
                return Ref();
            if (d.sniffing && d.ascii)
                d.ascii = PyUnicode_IS_ASCII(text.get());
            return text;
        }
        if (PyErr_Occurred() || hand_back(d) < 0)
            return Ref();
    }
    Ref text(PyObject_CallMethodObjArgs(d.decoder.get(), calls.decode, chunk, final ? Py_True : Py_False, nullptr));
    if (!text)
        return text;
    // A decoder that fell back to another codec may be plain again.
    Ref bytes_in(PyObject_GetAttr(d.decoder.get(), calls.bytes_in));
    d.bytes_in = bytes_in ? PyLong_AsSsize_t(bytes_in.get()) : -1;
    if (d.bytes_in < 0)
        return Ref();
    Ref plan(PyObject_CallMethodNoArgs(d.decoder.get(), calls.native));
    return plan && take_plan(d, plan.get()) == 0 ? std::move(text) : Ref();
}

// The error the decoder met, once the text before it has gone out: with
// positions, the line and column where that text ends.
int raise_decoder_error(Driving &d) {
    Ref error(PyObject_GetAttr(d.decoder.get(), calls.error));
    if (!error)
        return -1;
    if (error.get() == Py_None)
        return 0;
    Ref where(PyObject_CallMethodOneArg(d.collector.get(), calls.place, Py_None));
    if (!where)
        return -1;
    if (PyTuple_GET_ITEM(where.get(), 1) != Py_None &&
        (PyObject_SetAttr(error.get(), calls.line, PyTuple_GET_ITEM(where.get(), 1)) < 0 ||
         PyObject_SetAttr(error.get(), calls.column, PyTuple_GET_ITEM(where.get(), 2)) < 0))
        return -1;
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.get())), error.get());
    return -1;
}

Ref read_some(Driving &d) {
    Ref chunk(d.size ? PyObject_CallOneArg(d.read.get(), d.size.get()) : PyObject_CallNoArgs(d.read.get()));
    if (!chunk || PyBytes_CheckExact(chunk.get()))
        return chunk;
    return Ref(PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyBytes_Type), chunk.get()));
}

// An interrupt is taken between pieces, as Python code would take it.
// Checking for signals in general would also run the collections that the
// allocations scheduled, which this loop is here to put off; only when
// there is an interrupt is it handed back to the interpreter, whose
// handler (KeyboardInterrupt, or the program's own) then runs.
int interrupted() {
    if (!PyOS_InterruptOccurred())
        return 0;
    PyErr_SetInterruptEx(SIGINT);
    return PyErr_CheckSignals();
}

// One more piece of the document through the feeder, or its end: 0, or -1
// with the exception that stops the reading.
int step(Driving &d) {
    if (interrupted() < 0)
        return -1;
    if (d.pending_at < PyList_GET_SIZE(d.pending.get())) {
        Ref text = Ref::borrow(PyList_GET_ITEM(d.pending.get(), d.pending_at++));
        return feeder_feed(d.feeder.get(), text.get());
    }
    if (raise_decoder_error(d) < 0)
        return -1;
    if (d.input_ended) {
        d.finished = true;
        return feeder_close(d.feeder.get());
    }
    Ref chunk = read_some(d);
    if (!chunk)
        return -1;
    d.input_ended = PyBytes_GET_SIZE(chunk.get()) == 0;
    Ref text = decode(d, chunk.get(), d.input_ended);
    if (!text)
        return -1;
    if (!PyUnicode_Check(text.get())) {
        PyErr_SetString(PyExc_TypeError, "the decoder gave no str");
        return -1;
    }
    if (PyUnicode_GET_LENGTH(text.get()) > 0 && feeder_feed(d.feeder.get(), text.get()) < 0)
        return -1;
    return d.fn ? 0 : raise_decoder_error(d);
}

int take_events(Driving &d) {
    d.events.reset(PyObject_CallMethodNoArgs(d.collector.get(), calls.take));
    d.next = 0;
    if (d.events && !PyList_Check(d.events.get())) {
        d.events.reset();
        PyErr_SetString(PyExc_TypeError, "the collector's events are not a list");
    }
    return d.events ? 0 : -1;
}

// Ends the input at an error: what came before it goes out with the
// pending text. Whatever finishing meets on the way is a consequence of
// that error, which is the one the caller sees.
void fail(Driving &d) {
    PyObject *exc = PyErr_GetRaisedException();
    if (!Ref(PyObject_CallMethodNoArgs(d.collector.get(), calls.finish)))
        PyErr_Clear();
    PyErr_SetRaisedException(exc);
}

// Reads on until there are events to hand out or the document has ended.
// -1 with an exception set when the reading stopped at one that is not the
// document's (an interrupt, an error of the stream or the interpreter):
// it is raised at once.
int advance(Driving &d) {
    if (d.busy) {
        PyErr_SetString(PyExc_ValueError, "the document is being read already");
        return -1;
    }
    d.busy = true;
    int status = step(d);
    if (status < 0) {
        d.finished = true;
        const bool markup = markup_error_set();
        if (markup) {
            fail(d);
            d.error.reset(PyErr_GetRaisedException());
            status = take_events(d);
        }
        // Closing the document must not hide the error that stopped it.
        PyObject *exc = PyErr_GetRaisedException();
        if (close_document(d) < 0)
            PyErr_WriteUnraisable(d.document.get());
        PyErr_SetRaisedException(exc);
        d.busy = false;
        return markup && status == 0 ? 0 : -1;
    }
    status = take_events(d);
    if (status == 0 && d.finished)
        status = close_document(d);
    d.busy = false;
    return status;
}

// ---- the type ----------------------------------------------------------------

PyObject *driver_new(PyTypeObject *type, PyObject *args, PyObject *) {
    PyObject *feeder, *document, *pending, *read, *size, *decoder, *plan;
    int owned = 0, ended = 0;
    Py_ssize_t bytes_in = 0;
    if (!PyArg_ParseTuple(args, "OOpO!pOOOnO:Driver", &feeder, &document, &owned, &PyList_Type, &pending, &ended,
                          &read, &size, &decoder, &bytes_in, &plan))
        return nullptr;
    if (!is_feeder(feeder)) {
        PyErr_Format(PyExc_TypeError, "expected a Feeder, not %.100s", Py_TYPE(feeder)->tp_name);
        return nullptr;
    }
    Ref self(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    void *block = PyMem_Malloc(sizeof(Driving));
    if (!block)
        return PyErr_NoMemory();
    Driving *d = new (block) Driving();
    reinterpret_cast<Driver *>(self.get())->d = d;
    d->feeder = Ref::borrow(feeder);
    d->collector = Ref::borrow(feeder_collector(feeder));
    d->document = Ref::borrow(document);
    d->owned = owned;
    d->pending = Ref(PyList_GetSlice(pending, 0, PyList_GET_SIZE(pending)));
    if (!d->pending)
        return nullptr;
    d->read = Ref::borrow(read);
    if (size != Py_None)
        d->size = Ref::borrow(size);
    d->decoder = Ref::borrow(decoder);
    d->input_ended = ended;
    d->bytes_in = bytes_in;
    if (take_plan(*d, plan) < 0)
        return nullptr;
    return self.release();
}

// Once the events before it are out: 1 when reading is over (-1 with the
// error that ended it raised), 0 when it goes on.
int ended(Driving &d) {
    d.events.reset();
    if (d.error) {
        Ref error(d.error.release());
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.get())), error.get());
        return -1;
    }
    return d.finished ? 1 : 0;
}

PyObject *driver_next(PyObject *self) {
    Driving &d = driving(self);
    for (;;) {
        if (d.events && d.next < PyList_GET_SIZE(d.events.get()))
            return Py_NewRef(PyList_GET_ITEM(d.events.get(), d.next++));
        if (ended(d) != 0 || advance(d) < 0)
            return nullptr;
    }
}

// The whole document at once, its events dropped: what a tree needs.
PyObject *run(PyObject *self, PyObject *) {
    Driving &d = driving(self);
    for (;;) {
        const int over = ended(d);
        if (over < 0)
            return nullptr;
        if (over)
            Py_RETURN_NONE;
        if (advance(d) < 0)
            return nullptr;
    }
}

PyObject *close(PyObject *self, PyObject *) {
    Driving &d = driving(self);
    if (d.busy) {
        PyErr_SetString(PyExc_ValueError, "the document is being read already");
        return nullptr;
    }
    d.finished = true;
    d.events.reset();
    d.error.reset();
    if (close_document(d) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef driver_methods[] = {
    {"run", run, METH_NOARGS, "Reads the whole document, dropping its events."},
    {"close", close, METH_NOARGS, "Stops reading, and closes the document if it was opened for the reading."},
    {nullptr, nullptr, 0, nullptr},
};

// The tree's root as the collector has it: the iterator of a tree is where
// a reader looks for it.
PyObject *get_root(PyObject *op, void *) {
    Driving *d = reinterpret_cast<Driver *>(op)->d;
    if (!d || !d->collector)
        Py_RETURN_NONE;
    return PyObject_GetAttr(d->collector.get(), calls.root);
}

PyGetSetDef driver_getset[] = {
    {"root", get_root, nullptr, "The root element once it has started, when a tree is built; else None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A reader dropped before its end closes the document it opened.
void driver_finalize(PyObject *self) {
    Driving *d = reinterpret_cast<Driver *>(self)->d;
    if (!d || !d->owned)
        return;
    PyObject *exc = PyErr_GetRaisedException();
    if (close_document(*d) < 0)
        PyErr_WriteUnraisable(self);
    PyErr_SetRaisedException(exc);
}

int driver_traverse(PyObject *op, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(op));
    if (Driving *d = reinterpret_cast<Driver *>(op)->d) {
        for (Ref *r : {&d->feeder, &d->collector, &d->document, &d->pending, &d->read, &d->size, &d->decoder,
                       &d->fn, &d->args, &d->carry, &d->events, &d->error})
            Py_VISIT(r->get());
    }
    return 0;
}

int driver_clear(PyObject *op) {
    if (Driving *d = reinterpret_cast<Driver *>(op)->d) {
        for (Ref *r : {&d->feeder, &d->collector, &d->document, &d->pending, &d->read, &d->size, &d->decoder,
                       &d->fn, &d->args, &d->carry, &d->events, &d->error}) {
            Ref gone = std::move(*r);
        }
    }
    return 0;
}

void driver_dealloc(PyObject *op) {
    if (PyObject_CallFinalizerFromDealloc(op) < 0)
        return;
    PyTypeObject *type = Py_TYPE(op);
    PyObject_GC_UnTrack(op);
    if (Driving *d = std::exchange(reinterpret_cast<Driver *>(op)->d, nullptr)) {
        d->~Driving();
        PyMem_Free(d);
    }
    type->tp_free(op);
    Py_DECREF(type);
}

PyType_Slot driver_slots[] = {
    {Py_tp_doc, const_cast<char *>("The events of a document, read, decoded and fed as they are pulled.")},
    {Py_tp_new, reinterpret_cast<void *>(driver_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(driver_dealloc)},
    {Py_tp_finalize, reinterpret_cast<void *>(driver_finalize)},
    {Py_tp_traverse, reinterpret_cast<void *>(driver_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(driver_clear)},
    {Py_tp_iter, reinterpret_cast<void *>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void *>(driver_next)},
    {Py_tp_methods, driver_methods},
    {Py_tp_getset, driver_getset},
    {0, nullptr},
};

PyType_Spec driver_spec = {
    "_sheaf.Driver", sizeof(Driver), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, driver_slots,
};

int intern(PyObject *&slot, const char *text) {
    if (!slot)
        slot = PyUnicode_InternFromString(text);
    return slot ? 0 : -1;
}

}  // namespace

int add_driver_type(PyObject *module) {
    if (intern(calls.decode, "decode") < 0 || intern(calls.close, "close") < 0 || intern(calls.take, "take") < 0 ||
        intern(calls.finish, "finish") < 0 || intern(calls.error, "_error") < 0 ||
        intern(calls.place, "place") < 0 || intern(calls.line, "line") < 0 || intern(calls.column, "column") < 0 ||
        intern(calls.bytes_in, "_bytes_in") < 0 || intern(calls.resume, "_resume") < 0 ||
        intern(calls.native, "_native") < 0 || intern(calls.root, "root") < 0)
        return -1;
    Ref type(PyType_FromModuleAndSpec(module, &driver_spec, nullptr));
    return type ? PyModule_AddObjectRef(module, "Driver", type.get()) : -1;
}

}  // namespace sheaf
