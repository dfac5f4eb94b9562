#include "ResponseDecoder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ByteOrder.h"
#include "Decimal.h"
#include "FieldCodecs.h"
#include "LayoutCodes.h"

namespace oskiva {
namespace {

// The decimal text of a number loaded by format, as the value of a field:
// a signed value is two's complement in the format's Size bytes.
int WriteNumber(char* out, uint64_t raw, const NumericFormat& format, bool isSigned) noexcept {
    if (!isSigned) return WriteDecimal(out, raw, false);
    const int bits = 8 * format.Size;
    const uint64_t mask = ~0ull >> (64 - bits);
    const bool negative = ((raw >> (bits - 1)) & 1) != 0;
    return WriteDecimal(out, negative ? (0u - raw) & mask : raw, negative);
}

// A "char" value: the span bytes of from up to the first zero, and a
// terminator; returns the bytes of text. Reads and writes nothing past span
// bytes (and the terminator's byte).
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline int CopyText(char* out, const uint8_t* from, size_t span) noexcept {
#if defined(__SSE2__)
    // Blocks of 16 bytes, each stored before it is looked at. Short values
    // are the common case, and there a call to memchr and one to memcpy cost
    // more. Over a long value the C library's own are faster where they use
    // wider registers than SSE2 (glibc), so after 64 bytes they take over;
    // msvcrt's memchr goes a byte at a time, so on Windows the blocks run to
    // the end of the span, four a step.
#if defined(_WIN32)
    const size_t own = span;
#else
    const size_t own = span < 64 ? span : 64;
#endif
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 64 <= own; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 48), d);
        const __m128i any = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0) break;  // the blocks below find it
    }
    if (own >= 16 && i < own) {
        // Block by block to the end of own; where own is not a multiple of
        // 16, its last block overlaps the one before.
        if (i + 16 > own) i = own - 16;
        for (;;) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), block);
            const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)));
            if (zeros != 0) {
                i += static_cast<unsigned>(__builtin_ctz(zeros));
                out[i] = 0;
                return static_cast<int>(i);
            }
            if (i + 16 >= own) break;
            i = i + 32 <= own ? i + 16 : own - 16;
        }
        i = own;
    } else {
        for (; i < own; ++i) {
            if (from[i] == 0) {
                out[i] = 0;
                return static_cast<int>(i);
            }
            out[i] = static_cast<char>(from[i]);
        }
    }
#else
    size_t i = 0;
#endif
    // No zero in the first i bytes.
    const void* found = std::memchr(from + i, 0, span - i);
    const size_t length = found != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(found) - from) : span;
    std::memcpy(out + i, from + i, length - i);
    out[length] = 0;
    return static_cast<int>(length);
}

// A row the decoder cannot read: it and every row after it read empty.
void EmptyFrom(DecodedValues& response, int32_t row) noexcept {
    for (int32_t i = row; i < response.Count; ++i) {
        response.Offsets[i] = 0;
        response.Lengths[i] = 0;
        response.PendingWidths[i] = 0;
    }
}

template <typename Detail>
int32_t Refuse(DecodedValues& response, int32_t row, char* errText, int32_t code, const char* format,
               Detail detail) noexcept {
    EmptyFrom(response, row);
    return Fail(errText, code, format, detail);
}

// A row of a host record type that failed its checks when declared, or a
// decimal word with a bad scale: refused with the code it was given then.
int32_t RefuseChecked(DecodedValues& response, int32_t row, const FieldRow& field, char* errText) noexcept {
    EmptyFrom(response, row);
    return FailRowCheck(field, errText);
}

// Keeps the width bytes of a number at from, to be written as text when the
// row is first read; with at least 8 bytes left in the reply, 8 are copied
// in one move (the bytes past width are never read).
inline void KeepNumber(DecodedValues& response, int32_t row, const uint8_t* from, int32_t width,
                       int32_t left) noexcept {
    uint8_t* const to = response.PendingBytes[row];
    response.PendingWidths[row] = static_cast<uint8_t>(width);
    if (left >= 8) {
        std::memcpy(to, from, 8);
        return;
    }
    switch (width) {
    case 1: to[0] = from[0]; break;
    case 2: std::memcpy(to, from, 2); break;
    case 4: std::memcpy(to, from, 4); break;
    default: std::memcpy(to, from, 8); break;
    }
}

// An "int" or "uint" field read as "numeric" is: its bytes kept, its text
// written when it is first read, signed or unsigned at every width.
inline void KeepBinary(DecodedValues& response, int32_t row, const FieldRow& field, const uint8_t* from,
                       int32_t left) noexcept {
    KeepNumber(response, row, from, field.Width, left);
    response.PendingWidths[row] |=
        field.Kind == FieldKind::Int ? DecodedValues::PendingSigned : DecodedValues::PendingUnsigned;
}

// The text of a "text", "zoned", "packed" or "hex" field of which available
// bytes were received, written at out (room bytes); returns its length. Of
// "text" and "hex" the received part reads (at most 2,048 characters: the
// first 2,048 bytes of "text", 1,024 of "hex"); a decimal field reads only
// when it was received whole, and empty when its bytes are no such number,
// recorded for the trace. Nothing here fails the reply.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
int32_t DecodeTyped(DecodedValues& response, int32_t row, const FieldRow& field, const uint8_t* from,
                    int64_t available, char* out, int32_t room) noexcept {
    const FieldCodec codec = CodecOf(field);
    if (room > VarValueSize) room = VarValueSize;
    const int32_t width = field.Width;
    if (field.Kind == FieldKind::Text || field.Kind == FieldKind::Hex) {
        const int64_t most = field.Kind == FieldKind::Text ? room - 1 : (room - 1) / 2;
        const int32_t span = static_cast<int32_t>(available < most ? available : most);
        return DecodeCodecValue(codec, span, false, from, out, room).Length;
    }
    out[0] = 0;
    if (available < width) return 0;
    // A zoned field wider than any text it could read: its leading zero
    // digits are no part of the text.
    int32_t skip = 0;
    if (field.Kind == FieldKind::Zoned && DecodedCapacity(codec, width) > room) {
        const int32_t keep = codec.Scale > 1 ? codec.Scale : 1;
        while (width - skip > keep && DecodedCapacity(codec, width - skip) > room && from[skip] == '0') ++skip;
    }
    const ReadResult read = DecodeCodecValue(codec, width - skip, false, from + skip, out, room);
    if (read.Fault != ReadFault::None) {
        response.UnreadFields[response.UnreadCount++] = {row, read.Fault, read.Byte, read.Offset + skip};
    }
    return read.Length;
}

// The text of an "int" or "uint" field's bytes, by its width and whether it
// reads signed.
template <typename Unsigned>
inline int WriteBinary(char* out, const uint8_t* bytes, bool networkOrder, bool isSigned) noexcept {
    const Unsigned bits = static_cast<Unsigned>(byte_order::Load<Unsigned>(bytes, networkOrder));
    constexpr Unsigned signBit = static_cast<Unsigned>(Unsigned{1} << (8 * sizeof(Unsigned) - 1));
    const bool negative = isSigned && (bits & signBit) != 0;
    return WriteDecimalOf(out, static_cast<Unsigned>(negative ? 0 - bits : bits), negative);
}

}  // namespace

void DecodedValues::WritePendingNumber(int32_t row) const noexcept {
    const uint8_t pending = PendingWidths[row];
    if ((pending & (PendingSigned | PendingUnsigned)) != 0) {
        // "int" and "uint": their width and signedness are in pending.
        const bool isSigned = (pending & PendingSigned) != 0;
        const uint8_t* const bytes = PendingBytes[row];
        char* const out = Values + Offsets[row];
        int length;
        switch (pending & PendingWidthBits) {
        case 1: length = WriteBinary<uint8_t>(out, bytes, NetworkOrder, isSigned); break;
        case 2: length = WriteBinary<uint16_t>(out, bytes, NetworkOrder, isSigned); break;
        case 4: length = WriteBinary<uint32_t>(out, bytes, NetworkOrder, isSigned); break;
        default: length = WriteBinary<uint64_t>(out, bytes, NetworkOrder, isSigned); break;
        }
        Lengths[row] = static_cast<uint16_t>(length);
        PendingWidths[row] = 0;
        return;
    }
    const NumericFormat& format = *FindNumericFormat(pending & PendingWidthBits);
    // "numeric" by its width, "int" and "uint" as they say.
    const bool isSigned = (pending & PendingSigned) != 0 || (format.Signed && (pending & PendingUnsigned) == 0);
    const int length =
        WriteNumber(Values + Offsets[row], format.Load(PendingBytes[row], NetworkOrder), format, isSigned);
    Lengths[row] = static_cast<uint16_t>(length);
    PendingWidths[row] = 0;
}

int32_t CheckLayout(const FieldTable& layout, int32_t count, char* errText, int32_t& refusedRow) noexcept {
    refusedRow = -1;
    if (layout.Refused > 0 && count >= layout.Count) {
        refusedRow = layout.Count;
        return Fail(errText, ExceedVariablesField, ExceedVariablesFieldMessage, MaxFields);
    }
    // Rows that fit a full-size message passed these checks when declared.
    if (layout.ImageHoldsAllRows) return 0;
    for (int32_t i = 0; i < count && i < layout.Count; ++i) {
        const FieldRow& field = layout.Rows[i];
        refusedRow = i;
        // A field of a host record type fails as it did when it was declared,
        // as the encoder has it.
        if (field.Check != 0 && field.Check != UndefinedVarType) return FailRowCheck(field, errText);
        switch (field.Kind) {
        case FieldKind::Numeric:
            if (!IsNumericWidth(field.Width)) return Fail(errText, UndefinedVarLen, UndefinedVarLenMessage, field.Width);
            break;
        case FieldKind::Char:
            if (field.Width < 0) return Fail(errText, UndefinedVarLen, UndefinedVarLenMessage, field.Width);
            break;
        case FieldKind::Unknown: {
            char type[ErrTextSize];
            TypeAsUtf8(field, type, ErrTextSize);
            return Fail(errText, UndefinedVarType, UndefinedVarTypeMessage, static_cast<const char*>(type));
        }
        default: break;
        }
    }
    refusedRow = -1;
    return 0;
}

int32_t DecodeResponse(const FieldTable& request, bool networkOrder, const uint8_t* reply, int32_t replyLength,
                       DecodedValues& response, char* errText, bool shortIsData) noexcept {
    response.Count = request.Count;
    response.ValuesUsed = 1;
    response.NetworkOrder = networkOrder;
    response.UnreadCount = 0;
    if (request.Count <= 0) return 0;

    // Fields that lie beyond the received bytes read as zeros.
    const int64_t received = replyLength < 0 ? 0 : (replyLength > MaxMessageBytes ? MaxMessageBytes : replyLength);
    int64_t position = 0;
    // Counted here, where the compiler can keep it in a register, and stored
    // once at the end (only the decoder reads it).
    int32_t used = 1;
    if (request.ImageHoldsAllRows && request.ImageLength <= received) {
        // Every row has a valid type and width (see FieldTable), and every
        // field lies whole inside the reply: no checks are left to make.
        // Read once: the compiler cannot tell that the texts written below
        // leave them alone.
        const int32_t count = request.Count;
        const int32_t imageLength = request.ImageLength;
        const uint8_t* const end = reply + imageLength;
        const uint8_t* from = reply;
        for (int32_t i = 0; i < count; ++i) {
            const FieldRow& field = request.Rows[i];
            const int32_t width = field.Width;
            char* const out = response.Values + used;
            if (field.Kind == FieldKind::Numeric) {
                // Room for the longest text, written when the row is read.
                KeepNumber(response, i, from, width, static_cast<int32_t>(end - from));
                response.Offsets[i] = static_cast<uint16_t>(used);
                used += NumberTextSize;
            } else if (field.Kind == FieldKind::Int || field.Kind == FieldKind::Uint) {
                KeepBinary(response, i, field, from, static_cast<int32_t>(end - from));
                response.Offsets[i] = static_cast<uint16_t>(used);
                used += NumberTextSize;
            } else if (field.Kind == FieldKind::Char) {
                // The room of the whole span is taken, so that where the next
                // value goes does not wait for this one's terminator to be found.
                const int32_t span = width < VarValueSize - 1 ? width : VarValueSize - 1;
                const int length = CopyText(out, from, static_cast<size_t>(span));
                response.Offsets[i] = length > 0 ? static_cast<uint16_t>(used) : 0;
                response.Lengths[i] = static_cast<uint16_t>(length);
                response.PendingWidths[i] = 0;
                used += span + 1;
            } else {
                const int length = DecodeTyped(response, i, field, from, width, out, ResponseValuesSize - used);
                response.Offsets[i] = length > 0 ? static_cast<uint16_t>(used) : 0;
                response.Lengths[i] = static_cast<uint16_t>(length);
                response.PendingWidths[i] = 0;
                if (length > 0) used += length + 1;
            }
            from += width;
        }
        response.ValuesUsed = used;
        return imageLength;
    }
    for (int32_t i = 0; i < request.Count; ++i) {
        const FieldRow& field = request.Rows[i];
        const int32_t width = field.Width;
        const int64_t left = position < received ? received - position : 0;
        const uint8_t* const from = left > 0 ? reply + position : reply;
        char* const out = response.Values + used;
        int length;
        switch (field.Kind) {
        case FieldKind::Numeric: {
            const NumericFormat* format = FindNumericFormat(width);
            if (format == nullptr) return Refuse(response, i, errText, UndefinedVarLen, UndefinedVarLenMessage, width);
            if (left < width && shortIsData) {
                length = 0;  // a number cut by the end of a short reply has no value
                break;
            }
            uint64_t raw;
            if (left >= width) {
                raw = format->Load(from, networkOrder);
            } else {
                // Cut short by the end of the reply: zeros behind its last byte.
                uint8_t bytes[8] = {};
                if (left > 0) std::memcpy(bytes, from, static_cast<size_t>(left));
                raw = format->Load(bytes, networkOrder);
            }
            length = WriteNumber(out, raw, *format, format->Signed);
            break;
        }
        case FieldKind::Char: {
            if (width < 0) {
                return Refuse(response, i, errText, UndefinedVarLen, UndefinedVarLenMessage, width);
            }
            // The bytes up to the first zero; a value wider than 2,048
            // bytes keeps its first 2,048.
            int64_t span = width < VarValueSize - 1 ? width : VarValueSize - 1;
            if (span > left) span = left;
            length = CopyText(out, from, static_cast<size_t>(span));
            break;
        }
        case FieldKind::Unknown: {
            if (field.Check != UndefinedVarType) return RefuseChecked(response, i, field, errText);
            char type[ErrTextSize];
            TypeAsUtf8(field, type, ErrTextSize);
            return Refuse(response, i, errText, UndefinedVarType, UndefinedVarTypeMessage, static_cast<const char*>(type));
        }
        case FieldKind::Int:
        case FieldKind::Uint:
            if (field.Check != 0) return RefuseChecked(response, i, field, errText);
            if (left >= width || !shortIsData) {
                // As "numeric": cut short by the end of the reply, zeros
                // behind its last byte.
                uint8_t bytes[8] = {};
                if (left > 0) std::memcpy(bytes, from, static_cast<size_t>(left < width ? left : width));
                KeepBinary(response, i, field, bytes, 8);
                response.Offsets[i] = static_cast<uint16_t>(used);
                used += NumberTextSize;
                position += width;
                continue;
            }
            length = 0;  // cut by the end of a short reply: no value
            break;
        default:
            if (field.Check != 0) return RefuseChecked(response, i, field, errText);
            length =
                DecodeTyped(response, i, field, from, left < width ? left : width, out, ResponseValuesSize - used);
            break;
        }
        response.Offsets[i] = length > 0 ? static_cast<uint16_t>(used) : 0;
        response.Lengths[i] = static_cast<uint16_t>(length);
        response.PendingWidths[i] = 0;
        if (length > 0) used += length + 1;
        position += width;
    }
    response.ValuesUsed = used;
    // Widths may add up past 32 bits: the total is never mistaken for a code.
    return position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
}

}  // namespace oskiva
