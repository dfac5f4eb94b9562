#include "TextConversion.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CodePageConverter.h"

namespace oskiva {
namespace {

// UTF-16 units before the terminator, found a block at a time. The blocks are
// aligned, and an aligned block never crosses into another page, so reading
// the units of the terminator's block that lie behind it is safe; but they
// may lie outside the text's allocation, which AddressSanitizer reports.
// That is why it does not instrument this function (C libraries' strlen does
// the same).
#if defined(__GNUC__) || defined(__clang__)
__attribute__((no_sanitize_address))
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

// Narrows units of plain ASCII into bytes; false at the first unit of 0x80 or
// more. What it wrote by then is the start of what the platform's converter
// writes for the same text.
bool NarrowAscii(const char16_t* text, size_t units, char* out) noexcept {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= units; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
        const __m128i wide = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, zero)) != 0xFFFF) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < units; ++i) {
        if (text[i] >= 0x80) return false;
        out[i] = static_cast<char>(text[i]);
    }
    return true;
}

// Widens bytes of plain ASCII into units; false at the first byte of 0x80 or
// more, as above.
bool WidenAscii(const char* text, size_t bytes, char16_t* out) noexcept {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (_mm_movemask_epi8(block) != 0) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(block, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(block, zero));
    }
#endif
    for (; i < bytes; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) return false;
        out[i] = byte;
    }
    return true;
}

bool IsAscii(const char* text, size_t bytes) noexcept {
    unsigned char bits = 0;
    for (size_t i = 0; i < bytes; ++i) bits = static_cast<unsigned char>(bits | static_cast<unsigned char>(text[i]));
    return bits < 0x80;
}

// Plain ASCII is the same in UTF-8 as in UTF-16, one byte a unit: converted
// here without the platform's converter. Returns the count written with the
// terminator, 0 when the text does not fit, or -1 when it is not all ASCII.
int AsciiToUtf8(const char16_t* text, char* out, int capacity) noexcept {
    const size_t units = WideLength(text);
    // UTF-8 never takes fewer bytes than UTF-16 takes units: a text this long
    // does not fit whatever it holds.
    if (units + 1 > static_cast<size_t>(capacity)) return 0;
    if (!NarrowAscii(text, units, out)) return -1;
    out[units] = 0;
    return static_cast<int>(units + 1);
}

int AsciiToWide(const char* text, char16_t* out, int capacity) noexcept {
    const size_t bytes = std::strlen(text);
    if (bytes + 1 > static_cast<size_t>(capacity)) {
        // UTF-16 may take fewer units than UTF-8 takes bytes: only plain
        // ASCII is known not to fit.
        return IsAscii(text, bytes) ? 0 : -1;
    }
    if (!WidenAscii(text, bytes, out)) return -1;
    out[bytes] = 0;
    return static_cast<int>(bytes + 1);
}

}  // namespace

int WideToCodePage(int32_t codePage, const char16_t* text, char* out, int capacity) noexcept {
    if (out == nullptr || capacity < 1) return 0;
    out[0] = 0;
    int written = codePage == Utf8CodePage && text != nullptr ? AsciiToUtf8(text, out, capacity) : -1;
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

int CodePageToWide(int32_t codePage, const char* text, char16_t* out, int capacity) noexcept {
    if (out == nullptr || capacity < 1) return 0;
    out[0] = 0;
    int written = codePage == Utf8CodePage && text != nullptr ? AsciiToWide(text, out, capacity) : -1;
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

}  // namespace oskiva
