#include "RequestEncoder.h"

#include <cstring>

#include "ByteOrder.h"
#include "LayoutCodes.h"

namespace oskiva {
namespace {

// Rewrites the numbers of the table's image in the other byte order. The
// byte-order switch only ever turns on, so this happens about once in an
// object's life.
void TurnImageOver(FieldTable& fields, bool networkOrder) noexcept {
    int32_t offset = 0;
    for (int32_t i = 0; i < fields.Count; ++i) {
        const FieldRow& row = fields.Rows[i];
        if (row.Kind == FieldKind::Numeric || row.Kind == FieldKind::Int || row.Kind == FieldKind::Uint) {
            StoreNumber(fields.Image + offset, row.Number, row.Width, networkOrder);
        }
        offset += row.Width;
    }
    fields.ImageNetworkOrder = networkOrder;
}

// The message, or a layout code with the row to blame in row (a local of
// the caller's, so that nothing the encoder writes can alias it).
inline int32_t Encode(FieldTable& fields, bool networkOrder, uint8_t* buffer, int32_t capacity, char* errText,
                      int32_t& row) noexcept {
    if (fields.Count < 1) {
        return Fail(errText, NoVariablesField, NoVariablesFieldMessage, fields.Count);
    }
    if (fields.Refused > 0) {
        row = fields.Count;
        return Fail(errText, ExceedVariablesField, ExceedVariablesFieldMessage, MaxFields);
    }
    // A request never holds more than MaxMessageBytes, whatever the buffer.
    if (capacity > MaxMessageBytes + 1) capacity = MaxMessageBytes + 1;
    // Every row passes the checks of a full-size request, and its widths are
    // not negative: the running total only grows, so the rows pass the
    // capacity check of this buffer if the whole message does.
    if (fields.ImageHoldsAllRows && fields.ImageLength < capacity) {
        if (fields.ImageNetworkOrder != networkOrder) TurnImageOver(fields, networkOrder);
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
        row = i;
        // A field of a host record type fails as it did when it was declared.
        if (field.Check != 0 && field.Check != UndefinedVarType) return FailRowCheck(field, errText);
        if (width + total >= capacity) {
            return Fail(errText, ExceedRequestBuffer, ExceedRequestBufferMessage, capacity);
        }
        uint8_t* out = buffer + total;
        switch (field.Kind) {
        case FieldKind::Numeric:
            if (!IsNumericWidth(width)) {
                return Fail(errText, UndefinedVarLen, UndefinedVarLenMessage, width);
            }
            StoreNumber(out, field.Number, width, networkOrder);
            break;
        case FieldKind::Char:
            // A negative width cannot be copied; it is rejected like a
            // numeric field's undefined width.
            if (width < 0) {
                return Fail(errText, UndefinedVarLen, UndefinedVarLenMessage, width);
            }
            // The kept text, then zeros up to the width.
            std::memcpy(out, fields.Value(i), field.ValueLength);
            std::memset(out + field.ValueLength, 0, static_cast<size_t>(width) - field.ValueLength);
            break;
        case FieldKind::Unknown: {
            char type[ErrTextSize];
            TypeAsUtf8(field, type, ErrTextSize);
            return Fail(errText, UndefinedVarType, UndefinedVarTypeMessage, type);
        }
        case FieldKind::Int:
        case FieldKind::Uint: StoreNumber(out, field.Number, width, networkOrder); break;
        default:
            // The other types' bytes do not depend on the byte order, and the
            // image holds them: it holds every row before the first that
            // fails the checks of a full-size request, and this loop fails
            // on that row at the latest.
            std::memcpy(out, fields.Image + total, static_cast<size_t>(width));
            break;
        }
        total += width;
    }
    return static_cast<int32_t>(total);
}

}  // namespace

int32_t EncodeRequest(FieldTable& fields, bool networkOrder, uint8_t* buffer, int32_t capacity, char* errText,
                      int32_t* refusedRow) noexcept {
    int32_t row = -1;
    const int32_t result = Encode(fields, networkOrder, buffer, capacity, errText, row);
    if (refusedRow != nullptr) *refusedRow = result < 0 ? row : -1;
    return result;
}

}  // namespace oskiva
