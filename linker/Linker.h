// The Linker: one client's message layout, settings, last reply and TCP
// connection, and the request/response exchange that ties them together.
// Plain C++ without COM; texts at its interface are UTF-16 (null allowed).
#pragma once

#include <cstdint>

#include "LinkerObserver.h"
#include "message/FieldTable.h"
#include "message/LayoutCodes.h"
#include "net/Connection.h"

namespace oskiva {

constexpr int32_t RequestCapacity = 8193;  // a request holds at most 8,192 bytes
constexpr int32_t ReplyCapacity = 8193;    // a reply and its terminating zero byte
constexpr int ErrMsgUnits = 4096;          // UTF-16 units of the ErrMsg result
constexpr int ValueUnits = 2049;           // UTF-16 units of a GetVal or GetRspVal result

// Codes that StartAction itself reports; the layout codes are in LayoutCodes.h.
constexpr int32_t SocketOpenError = -201;
constexpr int32_t SendError = -210;
constexpr int32_t RecvError = -250;

constexpr const char* SocketOpenErrorMessage = "Socket Open Error(HOST=%s, PORT=%d)";
constexpr const char* SendErrorMessage = "send function error(send()=0)";
constexpr const char* RecvErrorMessage = "recv error";

// Connection limits and socket layer; tests shorten the limits and watch the
// calls, the product always uses the defaults.
struct ConnectionOptions {
    TimeLimit ConnectTimeout = DefaultConnectTimeout;
    TimeLimit ReceiveTimeout = DefaultReceiveTimeout;
    SocketApi* Sockets = nullptr;  // null: the platform's
};

// One declared or decoded field as stored: texts in the Linker's CodePage,
// zero-terminated; a text that did not fit its storage reads empty. A
// declared "char" value is the part the request carries (its first Width
// bytes); any other declared value reads empty if it has over 32 bytes.
struct FieldView {
    const char* Name;
    const char* Type;
    int32_t Width;
    const char* Value;
};

class Linker {
public:
    Linker() noexcept;
    explicit Linker(const ConnectionOptions& options) noexcept;
    Linker(const Linker&) = delete;
    Linker& operator=(const Linker&) = delete;

    // Back to the state of a new object: no fields, no host, no reply, code
    // page 65001, no byte-order switch.
    void Reset() noexcept;

    // Settings.
    void ApplyNetworkByteOrder() noexcept;
    void PutHost(const char16_t* text) noexcept;
    void GetErrMsg(char16_t (&result)[ErrMsgUnits]) const noexcept;
    int32_t GetCodePage() const noexcept { return CodePage; }
    void PutCodePage(int32_t codePage) noexcept { CodePage = codePage; }
    void PutRspLen(int32_t length) noexcept { RspLen = length; }

    // Fields. SetField returns 0, or for a field of a host record type
    // ("text", "zoned", "packed", "int", "uint", "hex") the code of the check
    // its scale, width or value fails, its message in ErrText; the field is
    // declared all the same, and StartAction fails with that code. "numeric",
    // "char" and unknown words always give 0 and are checked by StartAction.
    int32_t SetField(const char16_t* name, const char16_t* type, int32_t length, const char16_t* value) noexcept;
    void GetVal(const char16_t* name, char16_t (&result)[ValueUnits]) const noexcept;
    void GetRspVal(char16_t (&result)[ValueUnits]) const noexcept;

    // Read access for dumps, traces and tools: the declared fields in order,
    // the fields of the last decoded reply, and that reply's bytes (RspLen of
    // them, then a zero byte); the tables themselves, for the dumps.
    int32_t RequestFieldCount() const noexcept;
    FieldView RequestField(int32_t index) const noexcept;
    int32_t ResponseFieldCount() const noexcept;
    FieldView ResponseField(int32_t index) const noexcept;
    const uint8_t* LastReplyBytes() const noexcept { return LastReply; }
    const FieldTable& GetRequestTable() const noexcept { return RequestTable; }
    const DecodedValues& GetResponseTable() const noexcept { return ResponseTable; }
    int32_t GetRspLen() const noexcept { return RspLen; }
    bool UsesNetworkByteOrder() const noexcept { return NetworkOrder; }
    // The connection's settings and state: hosts, ports, limits, whether a
    // socket is open.
    const oskiva::Connection& GetConnection() const noexcept { return Connection; }
    // The code of the last exchange, encoding or decoding (0: none failed),
    // and the message ErrMsg reads, as its UTF-8 bytes.
    int32_t GetResultCode() const noexcept { return ResultCode; }
    const char* GetErrText() const noexcept { return ErrText; }
    // The row the last failed encoding refused (RequestFieldCount() for a
    // field the full table refused), -1 when no row was to blame.
    int32_t GetRefusedRow() const noexcept { return RefusedRow; }

    // Who is told what the Linker does (LinkerObserver.h); null, the
    // default: no one, and nothing is gathered for it. Reset keeps it.
    void SetObserver(LinkerObserver* observer) noexcept { Observer = observer; }
    LinkerObserver* GetObserver() const noexcept { return Observer; }

    // The exchange: 0, or a negative code whose message is in ErrText. A
    // request holds at most 8,192 bytes, whatever the capacity; a reply is
    // decoded from at most 8,192 bytes.
    int32_t StartAction() noexcept;
    int32_t EncodeRequest(uint8_t* buffer, int32_t capacity) noexcept;
    int32_t DecodeResponse(const uint8_t* reply, int32_t length) noexcept;

private:
    int32_t Exchange(const uint8_t* request, int32_t length) noexcept;
    void Describe(int32_t row, const char16_t* const (&texts)[3], int32_t width) const noexcept;

    DecodedValues ResponseTable;
    // Bytes behind the last reply's terminator are left as they were.
    uint8_t LastReply[ReplyCapacity];
    FieldTable RequestTable;
    char ErrText[ErrTextSize];
    oskiva::Connection Connection;
    int32_t CodePage;
    int32_t RspLen;
    int32_t ResultCode;
    int32_t RefusedRow;
    bool NetworkOrder;
    LinkerObserver* Observer = nullptr;

    // Stores a failure's code and its printf-formatted message; returns the code.
    template <typename... Args>
    int32_t Fail(int32_t code, const char* format, Args... args) noexcept {
        ResultCode = oskiva::Fail(ErrText, code, format, args...);
        return code;
    }
};

}  // namespace oskiva
