#include "ResponseDecoder.h"

#include <charconv>
#include <cstring>

#include "ByteOrder.h"
#include "LayoutCodes.h"

namespace oskiva {
namespace {

// Fields that lie beyond the received bytes read as zeros.
uint8_t ReplyByte(const uint8_t* reply, int32_t replyLength, int64_t position) noexcept {
    return position >= 0 && position < replyLength ? reply[position] : 0;
}

void WriteNumber(char* out, const uint8_t* bytes, int width, bool bigEndian) noexcept {
    const uint64_t raw = LoadNumber(bytes, width, bigEndian);
    char* end = out + VarValueSize - 1;
    switch (width) {
    case 1:
    case 2: *std::to_chars(out, end, raw).ptr = 0; break;  // unsigned
    case 4: *std::to_chars(out, end, static_cast<int32_t>(static_cast<uint32_t>(raw))).ptr = 0; break;
    default: *std::to_chars(out, end, static_cast<int64_t>(raw)).ptr = 0; break;
    }
}

}  // namespace

int32_t DecodeResponse(const FieldTable& request, bool networkByteOrder, const uint8_t* reply, int32_t replyLength,
                       FieldTable& response, char* errText) noexcept {
    response.Count = request.Count;
    response.Refused = 0;
    if (request.Count <= 0) return 0;

    int64_t position = 0;
    for (int32_t i = 0; i < request.Count && i < MaxFields; ++i) {
        // The row is the request's, with the received value in place of the
        // declared one; the declared value is never needed, so it is not copied.
        FieldDef& row = response.Rows[i];
        const FieldDef& declared = request.Rows[i];
        std::memcpy(row.VarName, declared.VarName, sizeof row.VarName);
        std::memcpy(row.VarType, declared.VarType, sizeof row.VarType);
        row.VarLen = declared.VarLen;
        std::memset(row.VarValue, 0, sizeof row.VarValue);
        const int32_t width = row.VarLen;
        if (TextEquals(row.VarType, "numeric")) {
            if (width != 1 && width != 2 && width != 4 && width != 8) {
                FormatErrText(errText, UndefinedVarLenMessage, width);
                return UndefinedVarLen;
            }
            uint8_t bytes[8];
            for (int b = 0; b < width; ++b) bytes[b] = ReplyByte(reply, replyLength, position + b);
            WriteNumber(row.VarValue, bytes, width, networkByteOrder);
        } else if (TextEquals(row.VarType, "char")) {
            if (width < 0) {
                FormatErrText(errText, UndefinedVarLenMessage, width);
                return UndefinedVarLen;
            }
            // A value wider than the storage keeps its first 2,048 bytes.
            for (int32_t b = 0; b < width && b < VarValueSize - 1; ++b) {
                const uint8_t byte = ReplyByte(reply, replyLength, position + b);
                if (byte == 0) break;
                row.VarValue[b] = static_cast<char>(byte);
            }
        } else {
            FormatErrText(errText, UndefinedVarTypeMessage, row.VarType);
            return UndefinedVarType;
        }
        position += width;
    }
    return static_cast<int32_t>(position);
}

}  // namespace oskiva
