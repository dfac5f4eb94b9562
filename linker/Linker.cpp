#include "Linker.h"

#include <cstring>
#include <new>

#include "message/Ascii.h"
#include "message/ResponseDecoder.h"
#include "message/TextConversion.h"

namespace oskiva {

Linker::Linker() noexcept : Linker(ConnectionOptions{}) {}

Linker::Linker(const ConnectionOptions& options) noexcept
    : Connection(options.ConnectTimeout, options.ReceiveTimeout,
                 options.Sockets != nullptr ? *options.Sockets : PlatformSockets()),
      CodePage(Utf8CodePage),
      RspLen(0),
      ResultCode(0),
      RefusedRow(-1),
      ReplyLength(0),
      NetworkOrder(false),
      FramingCountsPrefix(false),
      RefusedReplyRow(false) {
    Transport.Restore(options.ConnectTimeout, options.ReceiveTimeout);
    // Only what is read is set: the tables start empty, the reply and the
    // message as empty texts.
    LastReply[0] = 0;
    ErrText[0] = 0;
    FramingText[0] = 0;
}

void Linker::Reset() noexcept {
    ResponseTable.Clear();
    LastReply[0] = 0;
    RequestTable.Clear();
    ErrText[0] = 0;
    Connection.Reset();
    Transport.Restore(Transport.BaseConnect, Transport.BaseReceive);
    CodePage = Utf8CodePage;
    RspLen = 0;
    ResultCode = 0;
    RefusedRow = -1;
    NetworkOrder = false;
    ClearReplies();
    ReplyLength = 0;
    FramingText[0] = 0;
    GivenFraming = Framing{};
    GivenFramingValid = true;
    ParsedFraming = Framing{};
    FramingCountsPrefix = false;
    RefusedReplyRow = false;
}

void Linker::ClearFields() noexcept {
    ResponseTable.Clear();
    LastReply[0] = 0;
    RequestTable.Clear();
    ClearReplies();
    ErrText[0] = 0;
    ReplyLength = 0;
    ResultCode = 0;
    RefusedRow = -1;
    RefusedReplyRow = false;
}

void Linker::PutFraming(const char16_t* text) noexcept {
    int i = 0;
    for (; text != nullptr && text[i] != 0 && i < FramingUnits - 1; ++i) FramingText[i] = text[i];
    FramingText[i] = 0;
    char converted[3 * FramingUnits + 1];
    GivenFramingValid = ReadFramingText(FramingText, GivenFraming, converted);
}

void Linker::GetFraming(char16_t (&result)[FramingUnits]) const noexcept {
    for (int i = 0; i < FramingUnits; ++i) result[i] = FramingText[i];
}

const FieldTable& Linker::NoFields() noexcept {
    static const FieldTable none;
    return none;
}

// An allocated table is kept, emptied, for the object's next messages.
void Linker::ClearReplies() noexcept {
    if (ReplyStorage) ReplyStorage->Clear();
    RepliesNotStored = 0;
}

void Linker::SetReplyField(const char16_t* name, const char16_t* type, int32_t width) noexcept {
    // The decoded fields are named by the rows they were cut by: a reply
    // cut by the request's layout is not read through the new one.
    if (Replies().Count == 0) ResponseTable.Clear();
    if (!ReplyStorage) ReplyStorage.reset(new (std::nothrow) FieldTable);
    if (!ReplyStorage) {
        ++RepliesNotStored;
        return;
    }
    AppendField(*ReplyStorage, CodePage, name, type, width, u"");
}

void Linker::ApplyNetworkByteOrder() noexcept { NetworkOrder = true; }

void Linker::GetErrMsg(char16_t (&result)[ErrMsgUnits]) const noexcept {
    // Messages are always read as UTF-8, whatever CodePage holds.
    CodePageToWide(Utf8CodePage, ErrText, result, ErrMsgUnits);
}

int32_t Linker::SetField(const char16_t* name, const char16_t* type, int32_t length, const char16_t* value) noexcept {
    const int32_t row = RequestTable.Count;
    const int32_t code = AppendField(RequestTable, CodePage, name, type, length, value, ErrText);
    if (Observer != nullptr) Describe(RequestTable.Count > row ? row : -1, {name, type, value}, length);
    return code;
}

// Why each text of a field just declared was stored empty, told to the
// observer: worked out only when someone listens.
void Linker::Describe(int32_t row, const char16_t* const (&texts)[3], int32_t width) const noexcept {
    StoredField field{};
    field.Row = row;
    field.CodePage = CodePage;
    field.Width = width;
    if (row >= 0) {
        const FieldRow& stored = RequestTable.Rows[row];
        const bool isChar = stored.Kind == FieldKind::Char || stored.Kind == FieldKind::Text;
        const char* kept[3] = {stored.Name, stored.Type, RequestTable.Value(row)};
        // A "char" value is kept up to the field's width; others up to ShortValueSize.
        const int32_t capacity[3] = {VarNameSize, VarTypeSize, isChar ? VarValueSize : ShortValueSize};
        for (int k = 0; k < 3; ++k) {
            const size_t units = Utf16Length(texts[k]);
            field.Capacity[k] = capacity[k] - 1;
            if (units == 0 || kept[k][0] != 0) continue;
            field.Units[k] = static_cast<int32_t>(units);
            if (k == 2 && isChar && width <= 0) {
                field.Reason[k] = EmptyReason::NoWidth;
                continue;
            }
            // Every unit takes a byte at least, and at most three.
            if (units >= static_cast<size_t>(capacity[k])) {
                field.Reason[k] = EmptyReason::DidNotFit;
                continue;
            }
            char scratch[ConvertedCapacity(VarValueSize)];
            const int bytes = WideToCodePage(CodePage, texts[k], scratch, sizeof scratch);
            field.Reason[k] = bytes > 0 ? EmptyReason::DidNotFit : EmptyReason::NotConverted;
            field.Bytes[k] = bytes - 1;
        }
    }
    Observer->OnField(*this, field);
}

void Linker::GetVal(const char16_t* name, char16_t (&result)[ValueUnits]) const noexcept {
    result[0] = 0;
    char key[VarNameSize];
    WideToCodePage(CodePage, name, key, VarNameSize);
    const int32_t row = FindField(GetReplyLayout(), ResponseTable.Count, key);
    if (row >= 0) {
        const char* const value = ResponseTable.Value(row);
        CodePageToWide(CodePage, value, static_cast<size_t>(ResponseTable.Length(row)), result, ValueUnits);
    }
}

namespace {

FieldView ViewOf(const FieldRow& row, const char* value) noexcept { return {row.Name, row.Type, row.Width, value}; }

}  // namespace

int32_t Linker::RequestFieldCount() const noexcept { return RequestTable.Count; }
FieldView Linker::RequestField(int32_t index) const noexcept {
    return ViewOf(RequestTable.Rows[index], RequestTable.Value(index));
}
int32_t Linker::ResponseFieldCount() const noexcept { return ResponseTable.Count; }
// A decoded field is the declared row of the same index with its received value.
FieldView Linker::ResponseField(int32_t index) const noexcept {
    return ViewOf(GetReplyLayout().Rows[index], ResponseTable.Value(index));
}

int32_t Linker::ReplyFieldCount() const noexcept { return Replies().Count; }
FieldView Linker::ReplyField(int32_t index) const noexcept { return ViewOf(Replies().Rows[index], ""); }

namespace {

// count bytes (at most 8,192) as two upper-case hex digits each.
void WriteHex(const uint8_t* bytes, int32_t count, char16_t (&result)[HexUnits]) noexcept {
    if (count > MaxMessageBytes) count = MaxMessageBytes;
    for (int32_t i = 0; i < count; ++i) {
        result[2 * i] = static_cast<char16_t>(HexDigit(bytes[i] >> 4));
        result[2 * i + 1] = static_cast<char16_t>(HexDigit(bytes[i]));
    }
    result[2 * (count > 0 ? count : 0)] = 0;
}

}  // namespace

void Linker::GetRspHex(char16_t (&result)[HexUnits]) const noexcept { WriteHex(LastReply, ReplyLength, result); }

void Linker::GetValHex(const char16_t* name, char16_t (&result)[HexUnits]) const noexcept {
    result[0] = 0;
    char key[VarNameSize];
    WideToCodePage(CodePage, name, key, VarNameSize);
    const FieldTable& layout = GetReplyLayout();
    const int32_t row = FindField(layout, ResponseTable.Count, key);
    if (row < 0) return;
    // A layout the reply could not be cut by has no bytes for its row or
    // those after it, as GetVal has no value for them.
    char errText[ErrTextSize];
    int32_t refused;
    if (CheckLayout(layout, row + 1, errText, refused) < 0) return;
    int64_t offset = 0;
    for (int32_t i = 0; i < row; ++i) offset += layout.Rows[i].Width;
    if (offset >= ReplyLength) return;
    const int64_t end = offset + layout.Rows[row].Width;
    const int64_t count = (end < ReplyLength ? end : ReplyLength) - offset;
    WriteHex(LastReply + offset, static_cast<int32_t>(count), result);
}

void Linker::GetRspVal(char16_t (&result)[ValueUnits]) const noexcept {
    // The zero byte behind the reply ends a reply that holds none of its own.
    CodePageToWide(CodePage, reinterpret_cast<const char*>(LastReply), result, ValueUnits);
}

}  // namespace oskiva
