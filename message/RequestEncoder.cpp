#include "RequestEncoder.h"

#include <cstring>

#include "ByteOrder.h"
#include "LayoutCodes.h"

namespace oskiva {
namespace {

bool IsNumericWidth(int32_t width) noexcept { return width == 1 || width == 2 || width == 4 || width == 8; }

// Rewrites the numbers of the table's image in the other byte order. The
// byte-order switch only ever turns on, so this happens about once in an
// object's life.
void TurnImageOver(FieldTable& fields, bool bigEndian) noexcept {
    int32_t offset = 0;
    for (int32_t i = 0; i < fields.Count; ++i) {
        const FieldRow& row = fields.Rows[i];
        if (row.Kind == FieldKind::Numeric) StoreNumber(fields.Image + offset, row.Number, row.Width, bigEndian);
        offset += row.Width;
    }
    fields.ImageBigEndian = bigEndian;
}

}  // namespace

int32_t EncodeRequest(FieldTable& fields, bool networkByteOrder, uint8_t* buffer, int32_t capacity,
                      char* errText) noexcept {
    if (fields.Count < 1) {
        FormatErrText(errText, NoVariablesFieldMessage, fields.Count);
        return NoVariablesField;
    }
    if (fields.Refused > 0) {
        FormatErrText(errText, ExceedVariablesFieldMessage, MaxFields);
        return ExceedVariablesField;
    }
    // A request never holds more than MaxMessageBytes, whatever the buffer.
    if (capacity > MaxMessageBytes + 1) capacity = MaxMessageBytes + 1;
    // Every row passes the checks of a full-size request, and its widths are
    // not negative: the running total only grows, so the rows pass the
    // capacity check of this buffer if the whole message does.
    if (fields.ImageHoldsAllRows && fields.ImageLength < capacity) {
        if (fields.ImageBigEndian != networkByteOrder) TurnImageOver(fields, networkByteOrder);
        std::memcpy(buffer, fields.Image, static_cast<size_t>(fields.ImageLength));
        return fields.ImageLength;
    }
    // Otherwise the checks, row by row, report the first fault.
    // The running total is kept in 64 bits so that a huge width cannot wrap
    // around and slip past the capacity check.
    int64_t total = 0;
    // Read once: the bytes written below could alias anything.
    const int32_t count = fields.Count;
    for (int32_t i = 0; i < count; ++i) {
        const FieldRow& field = fields.Rows[i];
        const int32_t width = field.Width;
        if (width + total >= capacity) {
            FormatErrText(errText, ExceedRequestBufferMessage, capacity);
            return ExceedRequestBuffer;
        }
        uint8_t* out = buffer + total;
        switch (field.Kind) {
        case FieldKind::Numeric:
            if (!IsNumericWidth(width)) {
                FormatErrText(errText, UndefinedVarLenMessage, width);
                return UndefinedVarLen;
            }
            StoreNumber(out, field.Number, width, networkByteOrder);
            break;
        case FieldKind::Char:
            // A negative width cannot be copied; it is rejected like a
            // numeric field's undefined width.
            if (width < 0) {
                FormatErrText(errText, UndefinedVarLenMessage, width);
                return UndefinedVarLen;
            }
            // The kept text, then zeros up to the width.
            std::memcpy(out, fields.Value(i), field.ValueLength);
            std::memset(out + field.ValueLength, 0, static_cast<size_t>(width) - field.ValueLength);
            break;
        case FieldKind::Unknown: {
            char type[ErrTextSize];
            TypeAsUtf8(field, type, ErrTextSize);
            FormatErrText(errText, UndefinedVarTypeMessage, type);
            return UndefinedVarType;
        }
        }
        total += width;
    }
    return static_cast<int32_t>(total);
}

}  // namespace oskiva
