#include "Linker.h"

#include <cstring>

#include "Trace.h"
#include "message/TextConversion.h"

namespace oskiva {

Linker::Linker() noexcept : Linker(ConnectionOptions{}) {}

Linker::Linker(const ConnectionOptions& options) noexcept
    : ResponseTable{},
      LastReply{},
      RequestTable{},
      ErrText{},
      Connection(options.ConnectTimeout, options.ReceiveTimeout,
                 options.Sockets != nullptr ? *options.Sockets : PlatformSockets()),
      CodePage(Utf8CodePage),
      RspLen(0),
      ResultCode(0),
      NetworkByteOrder(0) {
#ifndef OSKIVA_NO_TRACE
    LoadTraceSettings();
#endif
}

void Linker::Reset() noexcept {
    std::memset(&ResponseTable, 0, sizeof ResponseTable);
    std::memset(LastReply, 0, sizeof LastReply);
    std::memset(&RequestTable, 0, sizeof RequestTable);
    std::memset(ErrText, 0, sizeof ErrText);
    Connection.Reset();
    CodePage = Utf8CodePage;
    RspLen = 0;
    ResultCode = 0;
    NetworkByteOrder = 0;
}

void Linker::ApplyNetworkByteOrder() noexcept { NetworkByteOrder = 1; }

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
    if (const FieldDef* field = FindField(ResponseTable, key)) {
        CodePageToWide(CodePage, field->VarValue, result, ValueUnits);
    }
}

namespace {

FieldView ViewOf(const FieldDef& row) noexcept { return {row.VarName, row.VarType, row.VarLen, row.VarValue}; }

}  // namespace

int32_t Linker::RequestFieldCount() const noexcept { return RequestTable.Count; }
FieldView Linker::RequestField(int32_t index) const noexcept { return ViewOf(RequestTable.Rows[index]); }
int32_t Linker::ResponseFieldCount() const noexcept { return ResponseTable.Count; }
FieldView Linker::ResponseField(int32_t index) const noexcept { return ViewOf(ResponseTable.Rows[index]); }

void Linker::GetRspVal(char16_t (&result)[ValueUnits]) const noexcept {
    // The zero byte behind the reply ends a reply that holds none of its own.
    CodePageToWide(CodePage, reinterpret_cast<const char*>(LastReply), result, ValueUnits);
}

}  // namespace oskiva
