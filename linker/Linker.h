// The Linker: one client's message layout, settings, last reply and TCP
// connection, and the request/response exchange that ties them together.
// Plain C++ without COM; texts at its interface are UTF-16 (null allowed).
#pragma once

#include <cstdint>
#include <memory>

#include "LinkerObserver.h"
#include "message/FieldTable.h"
#include "message/Framing.h"
#include "message/LayoutCodes.h"
#include "net/Connection.h"

namespace oskiva {

constexpr int32_t RequestCapacity = 8193;  // a request holds at most 8,192 bytes
constexpr int32_t ReplyCapacity = 8193;    // a reply and its terminating zero byte
// What EncodeMessage writes at most: a length prefix and a request.
constexpr int32_t MessageCapacity = MaxPrefixBytes + RequestCapacity;
constexpr int ErrMsgUnits = 4096;          // UTF-16 units of the ErrMsg result
constexpr int ValueUnits = 2049;           // UTF-16 units of a GetVal or GetRspVal result
constexpr int FramingUnits = 64;           // UTF-16 units kept of a Framing text (63 + 0)
constexpr int HexUnits = 2 * 8192 + 1;     // of a GetRspHex or GetValHex result
constexpr int TlsNameUnits = 256;          // UTF-16 units kept of a TlsServerName (255 + 0)
constexpr int HashUnits = 128;             // of a TlsCertificateHash (127 + 0)
constexpr int ServerUnits = ServerTextSize;  // of a ConnectedHost result

// The connection's settings as given; the limits in milliseconds. A limit
// never put is the one the Linker was made with (2,000 and 30,000 ms).
struct TransportSettings {
    TimeLimit BaseConnect = DefaultConnectTimeout;
    TimeLimit BaseReceive = DefaultReceiveTimeout;
    int32_t ConnectTimeoutMs = 2000;
    int32_t ReceiveTimeoutMs = 30000;
    bool ConnectPut = false;
    bool ReceivePut = false;
    bool Tls = false;
    bool FailOver = false;
    char16_t ServerName[TlsNameUnits] = {};
    char16_t CertificateHash[HashUnits] = {};
    // Back to a new object's settings, made with these limits.
    void Restore(TimeLimit connect, TimeLimit receive) noexcept;
};

// Codes that StartAction itself reports; the layout codes are in LayoutCodes.h.
constexpr int32_t SocketOpenError = -201;
constexpr int32_t SendError = -210;
constexpr int32_t RecvError = -250;
// LengthPrefixError (-260), a received length prefix that cannot be used, is
// in message/Framing.h with its messages.

// The connection's own settings (linker/Transport.cpp), refused by
// StartAction before anything is sent, and TLS failures of the connection.
constexpr int32_t UndefinedTimeLimit = -708;
constexpr int32_t UndefinedCertificateHash = -709;
constexpr int32_t TlsHandshakeError = TlsHandshakeFailed;       // -220
constexpr int32_t TlsCertificateError = TlsCertificateRejected;  // -221
constexpr int32_t MaxTimeLimitMs = 3600000;

constexpr const char* SocketOpenErrorMessage = "Socket Open Error(HOST=%s, PORT=%d)";
constexpr const char* UndefinedTimeLimitMessage = "Undefined Timeout[1-3600000](%s=%d)";
constexpr const char* UndefinedCertificateHashMessage =
    "Undefined TlsCertificateHash[SHA-256, 64 hex digits](TlsCertificateHash=%s)";
constexpr const char* TlsHandshakeErrorMessage = "TLS Handshake Error(HOST=%s, PORT=%d, %s)";
constexpr const char* TlsCertificateErrorMessage = "TLS Certificate Error(HOST=%s, PORT=%d, %s)";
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
    // How messages are delimited (message/Framing.h): the text is kept as
    // given (its first 63 units) and checked at StartAction.
    void PutFraming(const char16_t* text) noexcept;
    void GetFraming(char16_t (&result)[FramingUnits]) const noexcept;
    void PutFramingCountsPrefix(bool counts) noexcept { FramingCountsPrefix = counts; }
    bool GetFramingCountsPrefix() const noexcept { return FramingCountsPrefix; }
    // The connection: time limits in milliseconds (stored as given, -708 at
    // StartAction outside 1 to 3,600,000), TLS with the name its certificate
    // must hold ("": the host part of HOST) or the SHA-256 fingerprint it
    // must have ("": none; -709 when it is not 64 hex digits), fail-over to
    // the second HOST entry. Texts are kept as given, their first units.
    void PutConnectTimeout(int32_t ms) noexcept;
    int32_t GetConnectTimeout() const noexcept { return Transport.ConnectTimeoutMs; }
    void PutReceiveTimeout(int32_t ms) noexcept;
    int32_t GetReceiveTimeout() const noexcept { return Transport.ReceiveTimeoutMs; }
    void PutTls(bool on) noexcept { Transport.Tls = on; }
    bool GetTls() const noexcept { return Transport.Tls; }
    void PutTlsServerName(const char16_t* name) noexcept;
    void GetTlsServerName(char16_t (&result)[TlsNameUnits]) const noexcept;
    void PutTlsCertificateHash(const char16_t* hash) noexcept;
    void GetTlsCertificateHash(char16_t (&result)[HashUnits]) const noexcept;
    void PutFailOver(bool on) noexcept { Transport.FailOver = on; }
    bool GetFailOver() const noexcept { return Transport.FailOver; }
    // "host:port" of the server the last exchange connected to, "" when it
    // connected to none.
    void GetConnectedHost(char16_t (&result)[ServerUnits]) const noexcept;
    const TransportSettings& GetTransport() const noexcept { return Transport; }

    // Fields. SetField returns 0, or for a field of a host record type
    // ("text", "zoned", "packed", "int", "uint", "hex") the code of the check
    // its scale, width or value fails, its message in ErrText; the field is
    // declared all the same, and StartAction fails with that code. "numeric",
    // "char" and unknown words always give 0 and are checked by StartAction.
    int32_t SetField(const char16_t* name, const char16_t* type, int32_t length, const char16_t* value) noexcept;
    void GetVal(const char16_t* name, char16_t (&result)[ValueUnits]) const noexcept;
    void GetRspVal(char16_t (&result)[ValueUnits]) const noexcept;
    // The next field of the reply layout: the rules of SetField, no value.
    void SetReplyField(const char16_t* name, const char16_t* type, int32_t width) noexcept;
    // Removes every request and reply field, the decoded reply and the last
    // reply's bytes, and empties ErrMsg; the settings stay.
    void ClearFields() noexcept;
    // Bytes of the last complete reply, its prefix not counted (0 before any).
    int32_t GetReplyLength() const noexcept { return ReplyLength; }
    // The last reply's bytes, and those of one field of the layout it was cut
    // by, as two upper-case hex digits per byte.
    void GetRspHex(char16_t (&result)[HexUnits]) const noexcept;
    void GetValHex(const char16_t* name, char16_t (&result)[HexUnits]) const noexcept;

    // Read access for dumps, traces and tools: the declared fields in order,
    // the fields of the last decoded reply (named by the rows of
    // GetReplyLayout()), and that reply's bytes (ReplyLength of them, then a
    // zero byte); the tables themselves, for the dumps.
    int32_t RequestFieldCount() const noexcept;
    FieldView RequestField(int32_t index) const noexcept;
    int32_t ResponseFieldCount() const noexcept;
    FieldView ResponseField(int32_t index) const noexcept;
    const uint8_t* LastReplyBytes() const noexcept { return LastReply; }
    const FieldTable& GetRequestTable() const noexcept { return RequestTable; }
    // The declared reply fields (a FieldView's Value is "").
    int32_t ReplyFieldCount() const noexcept;
    FieldView ReplyField(int32_t index) const noexcept;
    const FieldTable& GetReplyTable() const noexcept { return Replies(); }
    // The table the last reply was (or the next one will be) cut by: the
    // reply layout when it has a field, else the request's. ResponseField
    // names its rows.
    const FieldTable& GetReplyLayout() const noexcept { return Replies().Count > 0 ? Replies() : RequestTable; }
    // The framing as parsed at the last StartAction or EncodeMessage.
    const Framing& GetParsedFraming() const noexcept { return ParsedFraming; }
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
    // Whether that row is one of the reply layout's.
    bool RefusedRowIsReply() const noexcept { return RefusedReplyRow; }

    // Who is told what the Linker does (LinkerObserver.h); null, the
    // default: no one, and nothing is gathered for it. Reset keeps it.
    void SetObserver(LinkerObserver* observer) noexcept { Observer = observer; }
    LinkerObserver* GetObserver() const noexcept { return Observer; }

    // The exchange: 0, or a negative code whose message is in ErrText. A
    // request holds at most 8,192 bytes, whatever the capacity; a reply is
    // decoded from at most 8,192 bytes. EncodeRequest and DecodeResponse
    // leave the framing out: the request alone, a reply cut as it is.
    int32_t StartAction() noexcept;
    int32_t EncodeRequest(uint8_t* buffer, int32_t capacity) noexcept;
    int32_t DecodeResponse(const uint8_t* reply, int32_t length) noexcept;
    // What StartAction sends: the length prefix, when the framing has one,
    // then the request (capacity counts both). The total bytes (0 when every
    // field is empty: nothing is sent), or a negative code (-706, -707 or a
    // layout code of the request or the reply layout) whose message is in
    // ErrText.
    int32_t EncodeMessage(uint8_t* buffer, int32_t capacity) noexcept;
    // Takes length received bytes as StartAction takes them off the wire for
    // the current framing (the prefix first when it has one; for Exact at
    // most RspLen, or the layout's width when RspLen is 0) and decodes them,
    // filling the decoded reply, LastReply and ReplyLength as StartAction
    // does: 0, or a negative code.
    int32_t DecodeMessage(const uint8_t* bytes, int32_t length) noexcept;

private:
    int32_t Exchange(const uint8_t* request, int32_t length) noexcept;
    // The settings checked (-708, -709) and handed to the connection: 0 or
    // the code; and the code and message of an Open that failed.
    int32_t ApplyTransport() noexcept;
    int32_t OpenFailed(SocketHandle result) noexcept;
    int32_t Receive(uint8_t* reply, int32_t exact) noexcept;
    int32_t TakeReply(const uint8_t* bytes, int32_t length) noexcept;
    int32_t ParseFramingText() noexcept;
    // The framing a Framing text names, and the text as UTF-8 for a message
    // (3 bytes a unit); false for a text that names none.
    static bool ReadFramingText(const char16_t* units, Framing& framing, char (&text)[3 * FramingUnits + 1]) noexcept;
    int32_t CheckReplyLayout() noexcept;
    void ClearReplies() noexcept;
    int32_t ExactLength() noexcept;
    int32_t CloseLimit() const noexcept { return RspLen > 0 && RspLen < MaxMessageBytes ? RspLen : MaxMessageBytes; }
    void Describe(int32_t row, const char16_t* const (&texts)[3], int32_t width) const noexcept;

    DecodedValues ResponseTable;
    // Bytes behind the last reply's terminator are left as they were.
    uint8_t LastReply[ReplyCapacity];
    FieldTable RequestTable;
    // The reply layout, allocated by the first SetReplyField: most objects
    // never declare one, and it would make every object half as big again.
    // Until then (and if it could not be allocated) an empty table.
    std::unique_ptr<FieldTable> ReplyStorage;
    const FieldTable& Replies() const noexcept { return ReplyStorage ? *ReplyStorage : NoFields(); }
    static const FieldTable& NoFields() noexcept;
    // Reply fields lost because the table could not be allocated: they fail
    // the exchange as fields a full table refused (-704).
    int32_t RepliesNotStored = 0;
    char ErrText[ErrTextSize];
    char16_t FramingText[FramingUnits];
    Framing GivenFraming;           // what FramingText names, when it names one
    bool GivenFramingValid = true;
    Framing ParsedFraming;
    oskiva::Connection Connection;
    TransportSettings Transport;
    int32_t CodePage;
    int32_t RspLen;
    int32_t ResultCode;
    int32_t RefusedRow;
    int32_t ReplyLength;
    bool NetworkOrder;
    bool FramingCountsPrefix;
    bool RefusedReplyRow;
    LinkerObserver* Observer = nullptr;

    // Stores a failure's code and its printf-formatted message; returns the code.
    template <typename... Args>
    int32_t Fail(int32_t code, const char* format, Args... args) noexcept {
        ResultCode = oskiva::Fail(ErrText, code, format, args...);
        return code;
    }
};

}  // namespace oskiva
