#include "TextConversion.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the compiler can build it, the plain ASCII of long texts is narrowed
// with AVX-512 or AVX2 on processors that have them (chosen when first needed).
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define OSKIVA_NARROW_AVX2 1
#include <immintrin.h>
#endif

#include "CodePageConverter.h"

namespace oskiva {
namespace {

// UTF-16 units before the terminator, found a block at a time. The blocks are
// aligned, and an aligned block never crosses into another page, so reading
// the units of the terminator's block that lie behind it is safe; but they
// may lie outside the text's allocation, which AddressSanitizer reports, or
// be written by another thread meanwhile, which ThreadSanitizer reports.
// That is why neither instruments this function (C libraries' strlen does
// the same).
#if defined(__GNUC__) || defined(__clang__)
__attribute__((no_sanitize("address", "thread")))
#endif
size_t WideLength(const char16_t* text) noexcept {
    const uintptr_t address = reinterpret_cast<uintptr_t>(text);
#if defined(__SSE2__)
    if ((address & 1) == 0) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i* block = reinterpret_cast<const __m128i*>(address & ~static_cast<uintptr_t>(15));
        // Units before the text in its first block do not count.
        unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
        zeros &= ~0u << (address & 15);
        // Block by block up to a 64-byte boundary, then four blocks a step
        // (still inside one page) until the step that holds the terminator.
        while (zeros == 0 && (reinterpret_cast<uintptr_t>(block + 1) & 63) != 0) {
            ++block;
            zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
        }
        if (zeros == 0) {
            ++block;
            for (;; block += 4) {
                const __m128i any = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi16(_mm_load_si128(block), zero), _mm_cmpeq_epi16(_mm_load_si128(block + 1), zero)),
                    _mm_or_si128(_mm_cmpeq_epi16(_mm_load_si128(block + 2), zero), _mm_cmpeq_epi16(_mm_load_si128(block + 3), zero)));
                if (_mm_movemask_epi8(any) != 0) break;
            }
            while ((zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)))) == 0) {
                ++block;
            }
        }
        const uintptr_t end = reinterpret_cast<uintptr_t>(block) + static_cast<unsigned>(__builtin_ctz(zeros));
        return (end - address) / 2;
    }
#else
    // Four units in a 64-bit word: a word with a zero unit is looked at unit
    // by unit.
    if ((address & 1) == 0) {
        const char16_t* p = text;
        while ((reinterpret_cast<uintptr_t>(p) & 7) != 0) {
            if (*p == 0) return static_cast<size_t>(p - text);
            ++p;
        }
        constexpr uint64_t Ones = 0x0001000100010001u;
        constexpr uint64_t Highs = 0x8000800080008000u;
        for (;; p += 4) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);  // an aligned load
            if (((word - Ones) & ~word & Highs) != 0) break;
        }
        while (*p != 0) ++p;
        return static_cast<size_t>(p - text);
    }
#endif
    size_t units = 0;
    while (text[units] != 0) ++units;
    return units;
}

#if defined(OSKIVA_NARROW_AVX2)
// NarrowAsciiToEnd's step of 32 units, text + i aligned to 64 bytes: the
// same test on bytes, two 32-byte blocks a step. Returns where it stopped.
__attribute__((target("avx2"), no_sanitize("address", "thread")))
size_t NarrowAscii32Avx2(const char16_t* text, size_t i, size_t room, char* out) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 32 <= room; i += 32) {
        const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(text + i + 16));
        // Packed within each 128-bit lane: the quarters put back in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        const __m256i bad = _mm256_or_si256(bytes, _mm256_cmpeq_epi8(bytes, zero));
        if (_mm256_movemask_epi8(bad) != 0) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    return i;
}

bool HasAvx2() noexcept {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The same with AVX-512, 64 units a step from a 128-byte boundary (so that
// the two blocks of a step lie in one page), the step before it as above:
// plain bytes are 1 to 0x7F, so less one they are below 0x7F.
__attribute__((target("avx2,avx512f,avx512bw"), no_sanitize("address", "thread")))
size_t NarrowAscii64Avx512(const char16_t* text, size_t i, size_t room, char* out) noexcept {
    if ((reinterpret_cast<uintptr_t>(text + i) & 127) != 0) {
        const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(text + i + 16));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        const __m256i bad = _mm256_or_si256(bytes, _mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()));
        if (_mm256_movemask_epi8(bad) != 0) return i;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
        i += 32;
    }
    const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i limit = _mm512_set1_epi8(0x7F);
    for (; i + 64 <= room; i += 64) {
        const __m512i a = _mm512_load_si512(text + i);
        const __m512i b = _mm512_load_si512(text + i + 32);
        // Packed within each 128-bit lane: the lanes put back in order (the
        // masked form: the plain one warns of an undefined operand in GCC 12).
        const __m512i bytes = _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(a, b));
        if (_mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, one), limit) != ~__mmask64{0}) break;
        _mm512_storeu_si512(out + i, bytes);
    }
    return i;
}

bool HasAvx512() noexcept {
    static const bool has = __builtin_cpu_supports("avx512bw");
    return has;
}
#endif

#if defined(__SSE2__)
// The aligned block at units, for NarrowAsciiToEnd below: not instrumented
// either, as it would be if it were not inlined there.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((no_sanitize("address", "thread"), always_inline))
#endif
inline __m128i Block(const char16_t* units) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(units));
}
#endif

// Narrows the units of plain ASCII at the start of text into bytes, up to
// its terminator and at most room of them; returns how many. Finding the
// terminator on the way, it reads the text once. Like WideLength it reads
// aligned blocks that may hold units behind the terminator, and so is not
// instrumented either; it writes only the units before the terminator.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((no_sanitize("address", "thread")))
#endif
size_t NarrowAsciiToEnd(const char16_t* text, size_t room, char* out) noexcept {
    size_t i = 0;
    const auto plain = [](char16_t unit) { return unit != 0 && unit < 0x80; };
#if defined(__SSE2__)
    const uintptr_t address = reinterpret_cast<uintptr_t>(text);
    if ((address & 1) == 0) {
        // Unit by unit to a block boundary. Each block read then begins
        // before the terminator or at it, and an aligned block never
        // crosses into another page.
        for (; ((address + 2 * i) & 15) != 0; ++i) {
            if (i == room || !plain(text[i])) return i;
            out[i] = static_cast<char>(text[i]);
        }
        // Units narrowed with unsigned saturation: a unit of 0 becomes 0, one
        // of 0x80 to 0x7FFF a byte with its top bit set, and one of 0x8000 or
        // more (negative to the instruction) 0 again; plain ASCII neither.
        // So one test finds the terminator and what is not ASCII, in bytes.
        const __m128i zero = _mm_setzero_si128();
        const auto plainBytes = [&](__m128i bytes, __m128i more) {
            return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(bytes, more),
                                                  _mm_cmpeq_epi8(_mm_min_epu8(bytes, more), zero))) == 0;
        };
        // Block by block to a 64-byte boundary, then four blocks a step
        // (still inside one page).
        for (; i + 8 <= room && ((address + 2 * i) & 63) != 0; i += 8) {
            const __m128i a = Block(text + i);
            const __m128i bytes = _mm_packus_epi16(a, a);
            if (!plainBytes(bytes, bytes)) break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
        }
        if (((address + 2 * i) & 63) == 0) {
#if defined(OSKIVA_NARROW_AVX2)
            if (room - i >= 256 && HasAvx512()) i = NarrowAscii64Avx512(text, i, room, out);
            if (room - i >= 256 && HasAvx2()) i = NarrowAscii32Avx2(text, i, room, out);
#endif
            for (; i + 32 <= room; i += 32) {
                const __m128i low = _mm_packus_epi16(Block(text + i), Block(text + i + 8));
                const __m128i high = _mm_packus_epi16(Block(text + i + 16), Block(text + i + 24));
                if (!plainBytes(low, high)) break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), low);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), high);
            }
            for (; i + 8 <= room; i += 8) {
                const __m128i a = Block(text + i);
                const __m128i bytes = _mm_packus_epi16(a, a);
                if (!plainBytes(bytes, bytes)) break;
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
            }
        }
    }
#endif
    for (; i < room && plain(text[i]); ++i) out[i] = static_cast<char>(text[i]);
    return i;
}

// Widens the bytes of plain ASCII at the start of text into units; returns
// how many there are, up to bytes.
size_t WidenAscii(const char* text, size_t bytes, char16_t* out) noexcept {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (_mm_movemask_epi8(block) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(block, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(block, zero));
    }
#endif
    for (; i < bytes && static_cast<unsigned char>(text[i]) < 0x80; ++i) out[i] = static_cast<unsigned char>(text[i]);
    return i;
}

bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Well-formed UTF-16 into UTF-8, here rather than through the platform's
// converter. Returns the bytes written with the terminator, 0 when the text
// does not fit, or -1 at a lone surrogate, which is left to the platform's
// converter and its substitution rules. A text that does not fit returns 0
// as soon as it is known, even with a lone surrogate behind: the platform
// converts the part before it the same way and cannot fit either. What was
// written by a -1 is the start of what the platform writes.
int Utf16ToUtf8(const char16_t* text, char* out, int capacity) noexcept {
    size_t i = NarrowAsciiToEnd(text, static_cast<size_t>(capacity) - 1, out);
    if (text[i] == 0) {
        out[i] = 0;
        return static_cast<int>(i) + 1;
    }
    const size_t units = i + WideLength(text + i);
    // UTF-8 never takes fewer bytes than UTF-16 takes units: a text this long
    // does not fit whatever it holds.
    if (units + 1 > static_cast<size_t>(capacity)) return 0;
    unsigned char* o = reinterpret_cast<unsigned char*>(out) + i;
    const unsigned char* const end = reinterpret_cast<unsigned char*>(out) + capacity - 1;  // the terminator's byte
    for (; i < units; ++i) {
        const uint32_t unit = text[i];
        if (unit < 0x80) {
            if (o == end) return 0;
            *o++ = static_cast<unsigned char>(unit);
        } else if (unit < 0x800) {
            if (end - o < 2) return 0;
            o[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
            o[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            o += 2;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            if (end - o < 3) return 0;
            o[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
            o[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
            o[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            o += 3;
        } else {
            const uint32_t next = i + 1 < units ? text[i + 1] : 0;
            if (unit > 0xDBFF || next < 0xDC00 || next > 0xDFFF) return -1;
            if (end - o < 4) return 0;
            const uint32_t code = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            o[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
            o[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            o[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            o[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            o += 4;
            ++i;
        }
    }
    *o = 0;
    return static_cast<int>(o - reinterpret_cast<unsigned char*>(out)) + 1;
}

// Well-formed UTF-8 into UTF-16, as above: the count written with the
// terminator, 0 when it does not fit, or -1 at the first byte that does not
// start a well-formed sequence (a continuation byte, an overlong form, a
// surrogate, beyond U+10FFFF, or cut short), left to the platform.
int Utf8ToUtf16(const char* text, size_t bytes, char16_t* out, int capacity) noexcept {
    const size_t room = static_cast<size_t>(capacity) - 1;  // units before the terminator
    size_t i = WidenAscii(text, bytes < room ? bytes : room, out);
    // Every byte left makes at least one unit, whatever the converter.
    if (i == room && i < bytes) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text) + i;
    const unsigned char* const last = reinterpret_cast<const unsigned char*>(text) + bytes;
    char16_t* o = out + i;
    char16_t* const end = out + room;
    // The text ends in a zero byte, which is no continuation byte: each byte
    // of a sequence is read only after the one before it was a lead or
    // continuation byte, so no read goes past the terminator.
    while (p < last) {
        const uint32_t lead = *p;
        if (o == end) return 0;
        if (lead < 0x80) {
            *o++ = static_cast<char16_t>(lead);
            ++p;
        } else if (lead < 0xC2) {
            return -1;  // a continuation byte, or an overlong two-byte form
        } else if (lead < 0xE0) {
            if (!IsContinuation(p[1])) return -1;
            *o++ = static_cast<char16_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (lead < 0xF0) {
            // E0 needs A0 or more (no overlong form), ED at most 9F (no surrogate).
            const unsigned char second = p[1];
            const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
            if (second < low || second > high || !IsContinuation(p[2])) return -1;
            *o++ = static_cast<char16_t>(((lead & 0x0F) << 12) | ((second & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else if (lead < 0xF5) {
            // F0 needs 90 or more (no overlong form), F4 at most 8F (U+10FFFF).
            const unsigned char second = p[1];
            const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
            if (second < low || second > high || !IsContinuation(p[2]) || !IsContinuation(p[3])) return -1;
            if (end - o < 2) return 0;
            const uint32_t code = ((lead & 0x07) << 18) | ((second & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            o[0] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            o[1] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            o += 2;
            p += 4;
        } else {
            return -1;
        }
    }
    *o = 0;
    return static_cast<int>(o - out) + 1;
}

}  // namespace

int WideToCodePage(int32_t codePage, const char16_t* text, char* out, int capacity) noexcept {
    if (out == nullptr || capacity < 1) return 0;
    out[0] = 0;
    int written = codePage == Utf8CodePage && text != nullptr ? Utf16ToUtf8(text, out, capacity) : -1;
    if (written < 0) written = PlatformWideToCodePage(codePage, text, out, capacity);
    if (written == 0) {
        // The converter may have written part of the text before giving up;
        // callers rely on every byte behind a stored text being zero.
        std::memset(out, 0, static_cast<size_t>(capacity));
        return 0;
    }
    if (written < capacity) out[written] = 0;
    return written;
}

int CodePageToWide(int32_t codePage, const char* text, size_t length, char16_t* out, int capacity) noexcept {
    if (out == nullptr || capacity < 1) return 0;
    out[0] = 0;
    int written = codePage == Utf8CodePage && text != nullptr ? Utf8ToUtf16(text, length, out, capacity) : -1;
    if (written < 0) written = PlatformCodePageToWide(codePage, text, out, capacity);
    // A converter that takes the terminator into a cut sequence at the end
    // of the text (Wine's UTF-8 one does) leaves no terminator: supply it, or
    // fail when there is no room for it, so no reader runs past the text.
    if (written > 0 && out[written - 1] != 0) {
        if (written < capacity) {
            out[written++] = 0;
        } else {
            written = 0;
        }
    }
    if (written == 0) out[0] = 0;
    return written;
}

int CodePageToWide(int32_t codePage, const char* text, char16_t* out, int capacity) noexcept {
    return CodePageToWide(codePage, text, text != nullptr ? std::strlen(text) : 0, out, capacity);
}

size_t Utf16Length(const char16_t* text) noexcept { return text != nullptr ? WideLength(text) : 0; }

bool NarrowUnits(const char16_t* text, size_t units, char* out) noexcept {
    size_t i = 0;
    unsigned beyond = 0;  // the bits of the units above ASCII's
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i other = _mm_set1_epi16(0x80);
    __m128i any = zero;
    for (; i + 8 <= units; i += 8) {
        const __m128i unit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(unit, high), zero);
        any = _mm_or_si128(any, _mm_andnot_si128(ascii, other));
        const __m128i bytes = _mm_or_si128(_mm_and_si128(ascii, unit), _mm_andnot_si128(ascii, other));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(bytes, bytes));
    }
    beyond = static_cast<unsigned>(_mm_movemask_epi8(any));
#endif
    for (; i < units; ++i) {
        const unsigned unit = text[i];
        beyond |= unit & 0xFF80u;
        out[i] = unit < 0x80 ? static_cast<char>(unit) : static_cast<char>(0x80);
    }
    return beyond == 0;
}

}  // namespace oskiva
