// The vector primitives of the scanner for one instruction set: searches
// for a few code units, and the classing of a whole block of units at
// once. The scanner is compiled once for each set that the processor may
// offer, in its own namespace, and the one it offers is chosen when the
// module is initialised: CORVANE_ISA is 0 for the baseline (SSE2 on
// x86-64, NEON on AArch64, plain loops otherwise), 1 for AVX2 and 2 for
// AVX-512BW, and CORVANE_ISA_NS names the namespace. Block is the set's
// block for searches that mostly end in their first block, WideBlock the
// widest block, for reading on.
//
// Every block primitive answers with masks of one bit per unit: the unit at
// index i of the block owns bit i * kBitsPerUnit, and no other bit is set.

#include "simd.hpp"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <type_traits>

#if !defined(CORVANE_ISA) || !defined(CORVANE_ISA_NS)
#error "the scanner's instruction set is not chosen"
#endif

#if CORVANE_SIMD_X86 || CORVANE_SIMD_NEON
#define CORVANE_ISA_BLOCKS 1
#endif

namespace corvane_parser::CORVANE_ISA_NS {

using corvane_common::simd::first_bit;

// The code units searched for: N of them, all below 128.
template <typename Unit, int N>
struct Needles {
    Unit c[N];

    bool match(Unit x) const {
        bool hit = false;
        for (int i = 0; i < N; ++i)
            hit |= x == c[i];
        return hit;
    }
};

template <typename Unit, typename... C>
constexpr Needles<Unit, int(sizeof...(C))> needles(C... c) {
    return {{static_cast<Unit>(c)...}};
}

#if CORVANE_ISA_BLOCKS

// The lowest bit of each unit's share of a block's mask.
constexpr std::uint64_t lowest_bits(std::ptrdiff_t units, int bits_per_unit) {
    std::uint64_t m = 0;
    for (std::ptrdiff_t i = 0; i < units; ++i)
        m |= std::uint64_t(1) << (i * bits_per_unit);
    return m;
}

#if CORVANE_ISA == 2
// A whole cache line at a time. A search of one-byte units, which starts
// anywhere in the text and mostly ends in its first block, is quicker with
// half a line: a line's load reaches into the next line wherever it
// starts. The wide blocks serve wider units, and wherever reading goes on
// from block to block: long runs, long tags, and the marks kept of the
// units after a hit.
template <typename Unit>
struct WideLanes {
    static constexpr std::ptrdiff_t kBytes = 64;
    static constexpr std::ptrdiff_t kUnits = kBytes / std::ptrdiff_t(sizeof(Unit));
    static constexpr int kBitsPerUnit = 1;
    static constexpr std::uint64_t kLowest = lowest_bits(kUnits, kBitsPerUnit);
    using Reg = __m512i;

    static Reg load(const Unit *p) { return _mm512_loadu_si512(p); }
    static Reg splat(Unit c) {
        if constexpr (sizeof(Unit) == 1)
            return _mm512_set1_epi8(static_cast<char>(c));
        else if constexpr (sizeof(Unit) == 2)
            return _mm512_set1_epi16(static_cast<short>(c));
        else
            return _mm512_set1_epi32(static_cast<int>(c));
    }
    static std::uint64_t equal(Reg v, Reg s) {
        if constexpr (sizeof(Unit) == 1)
            return _mm512_cmpeq_epi8_mask(v, s);
        else if constexpr (sizeof(Unit) == 2)
            return _mm512_cmpeq_epi16_mask(v, s);
        else
            return _mm512_cmpeq_epi32_mask(v, s);
    }
    static std::uint64_t either(std::uint64_t a, std::uint64_t b) { return a | b; }
    static std::uint64_t mask(std::uint64_t m) { return m; }
    // The units below "!" or beyond ASCII. Compared as signed numbers, the
    // units with the top bit set are below "!" too.
    static std::uint64_t unprintable(Reg v) {
        if constexpr (sizeof(Unit) == 1)
            return _mm512_cmplt_epi8_mask(v, splat(0x21));
        else if constexpr (sizeof(Unit) == 2)
            return _mm512_cmplt_epi16_mask(v, splat(0x21)) | _mm512_cmpgt_epi16_mask(v, splat(0x7F));
        else
            return _mm512_cmplt_epi32_mask(v, splat(0x21)) | _mm512_cmpgt_epi32_mask(v, splat(0x7F));
    }
};

// A whole line of units of every width: wider units are narrowed to bytes
// as they are loaded, those beyond a byte becoming 0xFF, which no mark
// equals and which stays beyond ASCII. The masks then cover 64 units of
// any width, as many as a line of one-byte units.
template <typename Unit>
struct NarrowLanes : WideLanes<std::uint8_t> {
    static constexpr std::ptrdiff_t kUnits = 64;

    // The masked forms, with every lane kept, leave no lane undefined.
    static Reg load(const Unit *p) {
        if constexpr (sizeof(Unit) == 1) {
            return _mm512_loadu_si512(p);
        } else if constexpr (sizeof(Unit) == 2) {
            const __m256i low = _mm512_maskz_cvtusepi16_epi8(~__mmask32(0), _mm512_loadu_si512(p));
            const __m256i high = _mm512_maskz_cvtusepi16_epi8(~__mmask32(0), _mm512_loadu_si512(p + 32));
            const __m512i v = _mm512_castsi256_si512(low);
            return _mm512_mask_inserti64x4(v, ~__mmask8(0), v, high, 1);
        } else {
            auto quarter = [p](int i) {
                return _mm512_maskz_cvtusepi32_epi8(~__mmask16(0), _mm512_loadu_si512(p + 16 * i));
            };
            __m512i v = _mm512_castsi128_si512(quarter(0));
            v = _mm512_mask_inserti32x4(v, ~__mmask16(0), v, quarter(1), 1);
            v = _mm512_mask_inserti32x4(v, ~__mmask16(0), v, quarter(2), 2);
            return _mm512_mask_inserti32x4(v, ~__mmask16(0), v, quarter(3), 3);
        }
    }
    static Reg splat(Unit c) { return WideLanes<std::uint8_t>::splat(std::uint8_t(c)); }
};
#endif

// AVX2 serves the AVX-512 scanner too, for the short searches.
#if CORVANE_ISA >= 1
template <typename Unit>
struct Lanes {
    static constexpr std::ptrdiff_t kBytes = 32;
    static constexpr std::ptrdiff_t kUnits = kBytes / std::ptrdiff_t(sizeof(Unit));
    static constexpr int kBitsPerUnit = int(sizeof(Unit));
    static constexpr std::uint64_t kLowest = lowest_bits(kUnits, kBitsPerUnit);
    using Reg = __m256i;

    static Reg load(const Unit *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static Reg splat(Unit c) {
        if constexpr (sizeof(Unit) == 1)
            return _mm256_set1_epi8(static_cast<char>(c));
        else if constexpr (sizeof(Unit) == 2)
            return _mm256_set1_epi16(static_cast<short>(c));
        else
            return _mm256_set1_epi32(static_cast<int>(c));
    }
    static Reg equal(Reg v, Reg s) {
        if constexpr (sizeof(Unit) == 1)
            return _mm256_cmpeq_epi8(v, s);
        else if constexpr (sizeof(Unit) == 2)
            return _mm256_cmpeq_epi16(v, s);
        else
            return _mm256_cmpeq_epi32(v, s);
    }
    static Reg either(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    static Reg unprintable(Reg v) {
        if constexpr (sizeof(Unit) == 1)
            return _mm256_cmpgt_epi8(splat(0x21), v);
        else if constexpr (sizeof(Unit) == 2)
            return _mm256_or_si256(_mm256_cmpgt_epi16(splat(0x21), v), _mm256_cmpgt_epi16(v, splat(0x7F)));
        else
            return _mm256_or_si256(_mm256_cmpgt_epi32(splat(0x21), v), _mm256_cmpgt_epi32(v, splat(0x7F)));
    }
    static std::uint64_t mask(Reg h) { return std::uint32_t(_mm256_movemask_epi8(h)) & kLowest; }
};

#elif CORVANE_SIMD_X86
template <typename Unit>
struct Lanes {
    static constexpr std::ptrdiff_t kBytes = 16;
    static constexpr std::ptrdiff_t kUnits = kBytes / std::ptrdiff_t(sizeof(Unit));
    static constexpr int kBitsPerUnit = int(sizeof(Unit));
    static constexpr std::uint64_t kLowest = lowest_bits(kUnits, kBitsPerUnit);
    using Reg = __m128i;

    static Reg load(const Unit *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static Reg splat(Unit c) {
        if constexpr (sizeof(Unit) == 1)
            return _mm_set1_epi8(static_cast<char>(c));
        else if constexpr (sizeof(Unit) == 2)
            return _mm_set1_epi16(static_cast<short>(c));
        else
            return _mm_set1_epi32(static_cast<int>(c));
    }
    static Reg equal(Reg v, Reg s) {
        if constexpr (sizeof(Unit) == 1)
            return _mm_cmpeq_epi8(v, s);
        else if constexpr (sizeof(Unit) == 2)
            return _mm_cmpeq_epi16(v, s);
        else
            return _mm_cmpeq_epi32(v, s);
    }
    static Reg either(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg unprintable(Reg v) {
        if constexpr (sizeof(Unit) == 1)
            return _mm_cmplt_epi8(v, splat(0x21));
        else if constexpr (sizeof(Unit) == 2)
            return _mm_or_si128(_mm_cmplt_epi16(v, splat(0x21)), _mm_cmpgt_epi16(v, splat(0x7F)));
        else
            return _mm_or_si128(_mm_cmplt_epi32(v, splat(0x21)), _mm_cmpgt_epi32(v, splat(0x7F)));
    }
    static std::uint64_t mask(Reg h) { return unsigned(_mm_movemask_epi8(h)) & kLowest; }
};

#else  // NEON
template <typename Unit>
struct Lanes {
    static constexpr std::ptrdiff_t kBytes = 16;
    // The shift-and-narrow idiom that stands in for a byte mask here gives
    // four bits per byte.
    static constexpr std::ptrdiff_t kUnits = kBytes / std::ptrdiff_t(sizeof(Unit));
    static constexpr int kBitsPerUnit = 4 * int(sizeof(Unit));
    static constexpr std::uint64_t kLowest = lowest_bits(kUnits, kBitsPerUnit);
    using Reg = uint8x16_t;

    static Reg load(const Unit *p) { return vld1q_u8(reinterpret_cast<const std::uint8_t *>(p)); }
    static Reg splat(Unit c) {
        if constexpr (sizeof(Unit) == 1)
            return vdupq_n_u8(c);
        else if constexpr (sizeof(Unit) == 2)
            return vreinterpretq_u8_u16(vdupq_n_u16(c));
        else
            return vreinterpretq_u8_u32(vdupq_n_u32(c));
    }
    static Reg equal(Reg v, Reg s) {
        if constexpr (sizeof(Unit) == 1)
            return vceqq_u8(v, s);
        else if constexpr (sizeof(Unit) == 2)
            return vreinterpretq_u8_u16(vceqq_u16(vreinterpretq_u16_u8(v), vreinterpretq_u16_u8(s)));
        else
            return vreinterpretq_u8_u32(vceqq_u32(vreinterpretq_u32_u8(v), vreinterpretq_u32_u8(s)));
    }
    static Reg either(Reg a, Reg b) { return vorrq_u8(a, b); }
    static Reg unprintable(Reg v) {
        if constexpr (sizeof(Unit) == 1) {
            return vcltq_s8(vreinterpretq_s8_u8(v), vdupq_n_s8(0x21));
        } else if constexpr (sizeof(Unit) == 2) {
            int16x8_t w = vreinterpretq_s16_u8(v);
            return vreinterpretq_u8_u16(
                vorrq_u16(vcltq_s16(w, vdupq_n_s16(0x21)), vcgtq_s16(w, vdupq_n_s16(0x7F))));
        } else {
            int32x4_t w = vreinterpretq_s32_u8(v);
            return vreinterpretq_u8_u32(
                vorrq_u32(vcltq_s32(w, vdupq_n_s32(0x21)), vcgtq_s32(w, vdupq_n_s32(0x7F))));
        }
    }
    static std::uint64_t mask(Reg h) {
        uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(h), 4);
        return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & kLowest;
    }
};

#endif

#if CORVANE_ISA != 2
template <typename Unit>
using WideLanes = Lanes<Unit>;
template <typename Unit>
using NarrowLanes = Lanes<Unit>;
#endif

// The primitives over a block of units, built on the lanes of one register
// width.
template <typename Unit, typename L>
struct BlockOf : L {
    using L::either;
    using L::equal;
    using L::kBitsPerUnit;
    using L::kUnits;
    using L::load;
    using L::mask;
    using L::splat;
    using L::unprintable;
    using typename L::Reg;

    static constexpr int kMaskBits = int(kUnits) * kBitsPerUnit;
    using L::kLowest;
    // The bit of the block's last unit.
    static constexpr int kLastBit = int(kUnits - 1) * kBitsPerUnit;

    static const Unit *at(const Unit *block, std::uint64_t m) { return block + first_bit(m) / kBitsPerUnit; }

    // The units of the block at p that equal any of the set.
    template <int N>
    static std::uint64_t hits(const Unit *p, const Reg (&s)[N]) {
        Reg v = load(p);
        auto h = equal(v, s[0]);
        for (int i = 1; i < N; ++i)
            h = either(h, equal(v, s[i]));
        return mask(h);
    }

    // The units of the block at p that are unprintable or equal any of
    // the set.
    template <int N>
    static std::uint64_t suspects(const Unit *p, const Reg (&s)[N]) {
        Reg v = load(p);
        auto h = unprintable(v);
        for (int i = 0; i < N; ++i)
            h = either(h, equal(v, s[i]));
        return mask(h);
    }

    // The units of the block at p that equal the first mark, those that
    // equal the second, and those that equal any of the others.
    template <int N>
    static void classify(const Unit *p, const Reg (&s)[N], std::uint64_t &first, std::uint64_t &second,
                         std::uint64_t &rest) {
        Reg v = load(p);
        first = mask(equal(v, s[0]));
        second = mask(equal(v, s[1]));
        auto h = equal(v, s[2]);
        for (int i = 3; i < N; ++i)
            h = either(h, equal(v, s[i]));
        rest = mask(h);
    }

    // The bits of a mask strictly above `bit`.
    static std::uint64_t above(std::size_t bit) { return ~std::uint64_t(1) << bit; }

    // Each bit becomes the parity of itself and all the bits below it: for
    // the mask of a block's quotes, the units that lie inside a quote
    // opened in the block (the opening quote included).
    static std::uint64_t prefix_parity(std::uint64_t m) {
        m ^= m << 1;
        m ^= m << 2;
        m ^= m << 4;
        m ^= m << 8;
        if constexpr (kMaskBits > 16)
            m ^= m << 16;
        if constexpr (kMaskBits > 32)
            m ^= m << 32;
        return m;
    }
};

// Half a line holds enough units of one byte for most searches, not of two
// or four.
template <typename Unit>
using Block = BlockOf<Unit, std::conditional_t<sizeof(Unit) == 1, Lanes<Unit>, WideLanes<Unit>>>;
template <typename Unit>
using WideBlock = BlockOf<Unit, NarrowLanes<Unit>>;

#endif  // CORVANE_ISA_BLOCKS

template <typename Unit, int N>
const Unit *find_plain(const Unit *p, const Unit *end, const Needles<Unit, N> &set) {
    for (; p < end; ++p)
        if (set.match(*p))
            return p;
    return end;
}

#if CORVANE_ISA_BLOCKS
// The first unit of [p, end) in the set whose splats are s, a block at a
// time. At least a block's units lie before end, and those before p hold
// no hit: the last block may overlap them.
template <typename B, typename Unit, int N>
CORVANE_INLINE const Unit *to_end(const Unit *p, const Unit *end, const typename B::Reg (&s)[N]) {
    for (; end - p >= B::kUnits; p += B::kUnits)
        if (std::uint64_t h = B::hits(p, s))
            return B::at(p, h);
    if (p == end)
        return end;
    const Unit *last = end - B::kUnits;
    if (std::uint64_t h = B::hits(last, s))
        return B::at(last, h);
    return end;
}

// find_first past its first block, with at least a wide block's units
// left: a long run, read in wide blocks that lie on the boundaries of
// cache lines, so that no load reaches into two lines.
template <typename Unit, int N>
CORVANE_NOINLINE const Unit *read_on(const Unit *p, const Unit *end, const Needles<Unit, N> &set) {
    using W = WideBlock<Unit>;
    typename W::Reg s[N];
    for (int i = 0; i < N; ++i)
        s[i] = W::splat(set.c[i]);
    if (std::uint64_t h = W::hits(p, s))
        return W::at(p, h);
    // The last boundary of a line (or of a block, when blocks are shorter)
    // before the block's end: the units between it and that end hold no
    // hit either.
    constexpr std::uintptr_t kAlign = std::min<std::uintptr_t>(64, W::kUnits * sizeof(Unit));
    return to_end<W>(reinterpret_cast<const Unit *>(std::uintptr_t(p + W::kUnits) & ~(kAlign - 1)), end, s);
}
#endif

// The first unit at or after p that is in the set, or end: the fast path
// over plain text, and over the insides of comments, CDATA sections and
// quoted values.
template <typename Unit, int N>
CORVANE_INLINE const Unit *find_first(const Unit *p, const Unit *end, const Needles<Unit, N> &set) {
#if CORVANE_ISA_BLOCKS
    using B = Block<Unit>;
    if (end - p >= B::kUnits) {
        typename B::Reg s[N];
        for (int i = 0; i < N; ++i)
            s[i] = B::splat(set.c[i]);
        if (std::uint64_t h = B::hits(p, s))
            return B::at(p, h);
        p += B::kUnits;
        if (end - p >= WideBlock<Unit>::kUnits)
            return read_on(p, end, set);
        return to_end<B>(p, end, s);
    }
#if CORVANE_ISA >= 1
    // Shorter than a block: the baseline's 16 bytes at a time may still
    // fit, the last ones overlapping those before them.
    constexpr std::ptrdiff_t kSmall = 16 / sizeof(Unit);
    if (end - p >= kSmall) {
        auto hits = [&set](const Unit *q) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
            __m128i h = _mm_setzero_si128();
            for (int i = 0; i < N; ++i) {
                if constexpr (sizeof(Unit) == 1)
                    h = _mm_or_si128(h, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(set.c[i]))));
                else if constexpr (sizeof(Unit) == 2)
                    h = _mm_or_si128(h, _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(set.c[i]))));
                else
                    h = _mm_or_si128(h, _mm_cmpeq_epi32(v, _mm_set1_epi32(static_cast<int>(set.c[i]))));
            }
            return unsigned(_mm_movemask_epi8(h));
        };
        for (; end - p >= kSmall; p += kSmall)
            if (unsigned h = hits(p))
                return p + first_bit(h) / sizeof(Unit);
        if (p == end)
            return end;
        if (unsigned h = hits(end - kSmall))
            return end - kSmall + first_bit(h) / sizeof(Unit);
        return end;
    }
#endif
#endif
    return find_plain(p, end, set);
}

// The first unit at or after p that is below "!" (control codes, space),
// beyond ASCII, or in the set: a superset of a class of stops, for the
// caller to test exactly. It ends names and references, which are short, so
// the end of the text stops the search at the last whole block.
template <typename Unit, int N>
CORVANE_INLINE const Unit *find_suspect(const Unit *p, const Unit *end, const Needles<Unit, N> &set) {
#if CORVANE_ISA_BLOCKS
    using B = Block<Unit>;
    if (end - p >= B::kUnits) {
        typename B::Reg s[N];
        for (int i = 0; i < N; ++i)
            s[i] = B::splat(set.c[i]);
        for (; end - p >= B::kUnits; p += B::kUnits)
            if (std::uint64_t h = B::suspects(p, s))
                return B::at(p, h);
    }
#endif
    for (; p < end; ++p)
        if (*p < 0x21 || *p > 0x7F || set.match(*p))
            return p;
    return end;
}

// Copies [p, p + n) to out a byte per unit and returns a unit above 0xFF if
// any was, else one at or above 0x80 if any was, else one below; units that
// do not fit come out as anything. Two-byte units are packed a register at
// a time: the compiler's own loop truncates them, with twice the shuffles.
template <typename Unit>
Unit narrow_units(const Unit *p, std::ptrdiff_t n, std::uint8_t *out) {
    Unit seen = 0;
    std::ptrdiff_t i = 0;
#if CORVANE_SIMD_X86 && CORVANE_ISA >= 1
    if constexpr (sizeof(Unit) == 2) {
#if CORVANE_ISA == 2
        // The pack interleaves the two registers' 128-bit lanes. The masked
        // form, with every lane kept, leaves no lane undefined.
        const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
        __m512i any = _mm512_setzero_si512();
        for (; n - i >= 64; i += 64) {
            const __m512i a = _mm512_loadu_si512(p + i), b = _mm512_loadu_si512(p + i + 32);
            any = _mm512_ternarylogic_epi64(any, a, b, 0xFE);
            _mm512_storeu_si512(out + i, _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(a, b)));
        }
        if (_mm512_test_epi16_mask(any, _mm512_set1_epi16(short(0xFF00))))
            seen = 0x100;
        else if (_mm512_test_epi16_mask(any, _mm512_set1_epi16(0x80)))
            seen = 0x80;
#else
        __m256i any = _mm256_setzero_si256();
        for (; n - i >= 32; i += 32) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 16));
            any = _mm256_or_si256(any, _mm256_or_si256(a, b));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
        }
        if (!_mm256_testz_si256(any, _mm256_set1_epi16(short(0xFF00))))
            seen = 0x100;
        else if (!_mm256_testz_si256(any, _mm256_set1_epi16(0x80)))
            seen = 0x80;
#endif
    }
#endif
    for (; i < n; ++i) {
        seen |= p[i];
        out[i] = std::uint8_t(p[i]);
    }
    return seen;
}

}  // namespace corvane_parser::CORVANE_ISA_NS
