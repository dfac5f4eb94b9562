#include "RequestEncoder.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "Decimal.h"
#include "LayoutCodes.h"

namespace oskiva {
namespace {

bool IsNumericWidth(int32_t width) noexcept { return width == 1 || width == 2 || width == 4 || width == 8; }

}  // namespace

int32_t EncodeRequest(const FieldTable& fields, bool networkByteOrder, uint8_t* buffer, int32_t capacity,
                      char* errText) noexcept {
    if (fields.Count < 1) {
        FormatErrText(errText, NoVariablesFieldMessage, fields.Count);
        return NoVariablesField;
    }
    if (fields.Refused > 0) {
        FormatErrText(errText, ExceedVariablesFieldMessage, MaxFields);
        return ExceedVariablesField;
    }
    // The running total is kept in 64 bits so that a huge width cannot wrap
    // around and slip past the capacity check.
    int64_t total = 0;
    for (int32_t i = 0; i < fields.Count; ++i) {
        const FieldDef& field = fields.Rows[i];
        const int32_t width = field.VarLen;
        if (width + total >= capacity) {
            FormatErrText(errText, ExceedRequestBufferMessage, capacity);
            return ExceedRequestBuffer;
        }
        uint8_t* out = buffer + total;
        if (TextEquals(field.VarType, "numeric")) {
            if (!IsNumericWidth(width)) {
                FormatErrText(errText, UndefinedVarLenMessage, width);
                return UndefinedVarLen;
            }
            const uint64_t value = width == 8 ? ParseDecimal64(field.VarValue) : ParseDecimal32(field.VarValue);
            StoreNumber(out, value, width, networkByteOrder);
        } else if (TextEquals(field.VarType, "char")) {
            // A negative width cannot be copied; it is rejected like a
            // numeric field's undefined width.
            if (width < 0) {
                FormatErrText(errText, UndefinedVarLenMessage, width);
                return UndefinedVarLen;
            }
            // Bytes beyond the value's storage go out as zeros, like the
            // zeros behind the text inside it.
            const int32_t stored = std::min(width, static_cast<int32_t>(VarValueSize));
            std::memcpy(out, field.VarValue, static_cast<size_t>(stored));
            std::memset(out + stored, 0, static_cast<size_t>(width - stored));
        } else {
            FormatErrText(errText, UndefinedVarTypeMessage, field.VarType);
            return UndefinedVarType;
        }
        total += width;
    }
    return static_cast<int32_t>(total);
}

}  // namespace oskiva
