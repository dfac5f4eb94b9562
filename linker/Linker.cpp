#include "Linker.h"

#include <cstring>

#include "Trace.h"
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
      NetworkOrder(false),
      LastHost(HostOutcome::Stored) {
    // Only what is read is set: the tables start empty, the reply and the
    // message as empty texts.
    LastReply[0] = 0;
    ErrText[0] = 0;
#ifndef OSKIVA_NO_TRACE
    LoadTraceSettings();
#endif
}

void Linker::Reset() noexcept {
    ResponseTable.Clear();
    LastReply[0] = 0;
    RequestTable.Clear();
    ErrText[0] = 0;
    Connection.Reset();
    CodePage = Utf8CodePage;
    RspLen = 0;
    ResultCode = 0;
    RefusedRow = -1;
    NetworkOrder = false;
    LastHost = HostOutcome::Stored;
}

void Linker::ApplyNetworkByteOrder() noexcept { NetworkOrder = true; }

void Linker::GetErrMsg(char16_t (&result)[ErrMsgUnits]) const noexcept {
    // Messages are always read as UTF-8, whatever CodePage holds.
    CodePageToWide(Utf8CodePage, ErrText, result, ErrMsgUnits);
}

void Linker::SetField(const char16_t* name, const char16_t* type, int32_t length, const char16_t* value) noexcept {
#ifndef OSKIVA_NO_TRACE
    const int32_t index = RequestFieldCount();
#endif
    AppendField(RequestTable, CodePage, name, type, length, value);
#ifndef OSKIVA_NO_TRACE
    if (Trace != nullptr) NoteStoredField(*Trace, *this, index, name, type, value);
#endif
}

void Linker::GetVal(const char16_t* name, char16_t (&result)[ValueUnits]) const noexcept {
    result[0] = 0;
    char key[VarNameSize];
    WideToCodePage(CodePage, name, key, VarNameSize);
    const int32_t row = FindField(RequestTable, ResponseTable.Count, key);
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
    return ViewOf(RequestTable.Rows[index], ResponseTable.Value(index));
}

void Linker::GetRspVal(char16_t (&result)[ValueUnits]) const noexcept {
    // The zero byte behind the reply ends a reply that holds none of its own.
    CodePageToWide(CodePage, reinterpret_cast<const char*>(LastReply), result, ValueUnits);
}

}  // namespace oskiva
