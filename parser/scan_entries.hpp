// The entry points of one instruction set's scanner: an instantiation for
// each width a piece can have and each mode, and the held-text forms.
// Included by each instruction set's source, after scanner.hpp.

namespace corvane_parser::CORVANE_ISA_NS {
namespace {

template <typename Scan, typename P>
Outcome outcome(const Scan &scan, typename Scan::Stop stop, P base) {
    Outcome o;
    o.stop = stop.at - base;
    o.failed = stop.failed;
    if (!stop.failed && scan.reached_at == stop.at) {
        o.progressed = true;
        o.progress = scan.reached;
    }
    if (scan.lowered_begin) {
        o.lowered_begin = scan.lowered_begin - base;
        o.lowered_end = scan.lowered_end - base;
    }
    return o;
}

// A wide XML piece is read a stretch at a time, and each stretch whose code
// points all fit in a byte is narrowed to bytes and read there: most wide
// documents are wide for a few characters, and the byte scanner reads
// markup faster than the wide ones by more than the narrowing costs. Long
// runs of text it reads no faster, so the stretches go in rounds, and a
// round whose first units hold few "<" is read in place, as one stretch.
// Stretches are a few pages, to stay in the first-level cache while
// narrowed and read.
#ifndef CORVANE_STRETCH
#define CORVANE_STRETCH 8192
#endif
constexpr Py_ssize_t kStretch = CORVANE_STRETCH;
static_assert(kStretch >= 64);
constexpr Py_ssize_t kRound = 16;  // stretches
constexpr Py_ssize_t kSample = std::min<Py_ssize_t>(2048, kStretch / 4);
constexpr Py_ssize_t kFewOpeners = std::max<Py_ssize_t>(1, kSample / 200);

// Narrows [p, p + n) into out, unless a unit does not fit in a byte. Checked
// a block at a time, so that a stretch that does not fit costs little.
template <typename Unit>
bool narrow(const Unit *p, Py_ssize_t n, Py_UCS1 *out, bool &ascii) {
    constexpr Py_ssize_t kBlock = 1024;
    Unit seen = 0;
    for (Py_ssize_t i = 0; i < n; i += kBlock) {
        const Unit any = narrow_units(p + i, std::min(n - i, kBlock), out + i);
        if (any > 0xFF)
            return false;
        seen |= any;
    }
    ascii = seen < 0x80;
    return true;
}

template <typename Unit>
bool few_openers(const Unit *p, Py_ssize_t n) {
    Py_ssize_t count = 0;
    for (Py_ssize_t i = 0; i < std::min(n, kSample); ++i)
        count += p[i] == '<';
    return count < kFewOpeners;
}

// Reads [from, to) of the piece, narrowed into `bytes` when it fits and
// `bytes` is given, else in place; `last` when nothing follows it.
template <typename Unit>
Outcome stretch(FastParser *self, const Unit *data, Py_ssize_t from, Py_ssize_t to, bool last, Py_UCS1 *bytes) {
    bool ascii;
    if (bytes && narrow(data + from, to - from, bytes, ascii)) {
        Scanner<Py_UCS1, true, false> scan(self, bytes, bytes + (to - from), Strings<Py_UCS1, false, true>{ascii});
        scan.origin = self->piece_origin + from;
        scan.open_end = !last;
        Outcome o = outcome(scan, scan.run(bytes), bytes);
        o.stop += from;
        return o;
    }
    Scanner<Unit, true, false> scan(self, data + from, data + to);
    scan.origin = self->piece_origin + from;
    scan.open_end = !last;
    return outcome(scan, scan.run(data + from), data);
}

template <typename Unit>
Outcome wide_xml_piece(FastParser *self, const Unit *data, Py_ssize_t from, Py_ssize_t n) {
    // Without the buffer the piece is read in place: slower, not wrong.
    struct Release {
        void operator()(Py_UCS1 *p) const { PyMem_Free(p); }
    };
    const auto room = std::size_t(std::min(kStretch, n - from));
    std::unique_ptr<Py_UCS1[], Release> bytes(static_cast<Py_UCS1 *>(PyMem_Malloc(room)));
    Py_UCS1 *narrowed = nullptr;
    for (Py_ssize_t at = from, left = 0;;) {
        if (left == 0) {
            narrowed = few_openers(data + at, n - at) ? nullptr : bytes.get();
            left = kRound;
        }
        const Py_ssize_t length = narrowed ? kStretch : left * kStretch;
        const bool last = n - at <= length;
        Outcome o = stretch(self, data, at, last ? n : at + length, last, narrowed);
        if (last || o.failed)
            return o;
        // A run of text or a construct as long as a stretch: the rest is
        // read in place, in one go.
        if (o.stop == at)
            return stretch<Unit>(self, data, at, n, true, nullptr);
        left = narrowed ? left - 1 : 0;
        at = o.stop;
    }
}

template <typename Unit, bool Xml>
Outcome piece(FastParser *self, PyObject *text, Py_ssize_t from) {
    const Unit *data = static_cast<const Unit *>(PyUnicode_DATA(text));
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if constexpr (Xml && sizeof(Unit) > 1)
        return wide_xml_piece(self, data, from, n);
    Strings<Unit, false, Xml> strings{sizeof(Unit) == 1 && PyUnicode_IS_ASCII(text)};
    Scanner<Unit, Xml, false> scan(self, data + from, data + n, strings);
    scan.origin = self->piece_origin + from;
    return outcome(scan, scan.run(data + from), data);
}

template <typename Unit>
Outcome piece_in_mode(FastParser *self, PyObject *text, Py_ssize_t from) {
    return self->xml_mode ? piece<Unit, true>(self, text, from) : piece<Unit, false>(self, text, from);
}

Outcome scan_piece(FastParser *self, PyObject *text, Py_ssize_t from) {
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
        return piece_in_mode<Py_UCS1>(self, text, from);
    case PyUnicode_2BYTE_KIND:
        return piece_in_mode<Py_UCS2>(self, text, from);
    case PyUnicode_4BYTE_KIND:
        return piece_in_mode<Py_UCS4>(self, text, from);
    default:
        Py_UNREACHABLE();
    }
}

template <bool Xml>
Outcome held(FastParser *self, Py_UCS4 *text, Py_ssize_t from, Py_ssize_t length, Progress resumed) {
    Scanner<Py_UCS4, Xml, true> scan(self, text + from, text + length);
    scan.origin = self->held_origin + from;
    scan.resumed = resumed;
    return outcome(scan, scan.run(text + from), text);
}

Outcome scan_held(FastParser *self, Py_UCS4 *text, Py_ssize_t from, Py_ssize_t length, Progress resumed) {
    return self->xml_mode ? held<true>(self, text, from, length, resumed)
                          : held<false>(self, text, from, length, resumed);
}

template <bool Xml>
HeldStep finish(FastParser *self, Py_UCS4 *text, Py_ssize_t length, Progress resumed) {
    Scanner<Py_UCS4, Xml, true> scan(self, text, text + length);
    scan.resumed = resumed;
    HeldStep step;
    if (!scan.opens(*text)) {
        step.what = HeldConstruct::NotMarkup;
        return step;
    }
    Token<Py_UCS4 *> t;
    switch (scan.construct(text, t)) {
    case Step::NotMarkup:
        step.what = HeldConstruct::NotMarkup;
        break;
    case Step::Incomplete:
        step.what = HeldConstruct::Incomplete;
        if (scan.reached_at == text) {
            step.progressed = true;
            step.progress = scan.reached;
        }
        break;
    case Step::Complete:
        scan.origin = self->held_origin;
        step.what = scan.report(text, t) < 0 ? HeldConstruct::Failed : HeldConstruct::Reported;
        step.resume = t.resume - text;
        break;
    }
    return step;
}

HeldStep finish_held(FastParser *self, Py_UCS4 *text, Py_ssize_t length, Progress resumed) {
    return self->xml_mode ? finish<true>(self, text, length, resumed) : finish<false>(self, text, length, resumed);
}

void lower_names(FastParser *self, Py_UCS4 *text, Py_ssize_t from, Py_ssize_t length, Py_ssize_t until) {
    if (self->xml_mode)
        return;
    Scanner<Py_UCS4, false, true, true> scan(self, text + from, text + length);
    scan.dry_until = text + until;
    scan.run(text + from);
}

}  // namespace

inline constexpr Scans kScans = {scan_piece, scan_held, finish_held, lower_names};

}  // namespace corvane_parser::CORVANE_ISA_NS
