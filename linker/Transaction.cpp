// StartAction: one request/response exchange, and the place where every
// failure becomes one result code and one message. The message sent is the
// one EncodeMessage writes, and what is received is taken by DecodeMessage's
// own rules, so that the tools and the exchange share one path.
#include <cstring>

#include "Linker.h"
#include "message/RequestEncoder.h"
#include "message/ResponseDecoder.h"
#include "message/TextConversion.h"

namespace oskiva {

// The connection's codes are the core's: its failures need no translation.
static_assert(SendFailed == SendError && ReceiveFailed == RecvError, "one set of codes");

int32_t Linker::EncodeRequest(uint8_t* buffer, int32_t capacity) noexcept {
    const int32_t result = oskiva::EncodeRequest(RequestTable, NetworkOrder, buffer, capacity, ErrText, &RefusedRow);
    RefusedReplyRow = false;
    if (result < 0) ResultCode = result;
    return result;
}

int32_t Linker::DecodeResponse(const uint8_t* reply, int32_t length) noexcept {
    const int32_t result =
        oskiva::DecodeResponse(GetReplyLayout(), NetworkOrder, reply, length, ResponseTable, ErrText);
    if (result < 0) ResultCode = result;
    return result;
}

bool Linker::ReadFramingText(const char16_t* units, Framing& framing, char (&text)[3 * FramingUnits + 1]) noexcept {
    framing = Framing{};
    if (units[0] == 0) {
        text[0] = 0;
        return true;
    }
    if (WideToCodePage(Utf8CodePage, units, text, sizeof text) > 0) return ParseFraming(text, framing);
    // Not even UTF-8 (a lone surrogate): shown with '?' for what is not ASCII.
    int i = 0;
    for (; units[i] != 0; ++i) text[i] = units[i] < 0x80 ? static_cast<char>(units[i]) : '?';
    text[i] = 0;
    return false;
}

int32_t Linker::ParseFramingText() noexcept {
    // Read once when it was put; the message is made when it is needed.
    ParsedFraming = GivenFramingValid ? GivenFraming : Framing{};
    if (GivenFramingValid) return 0;
    char text[3 * FramingUnits + 1];
    Framing unused;
    ReadFramingText(FramingText, unused, text);
    return Fail(UndefinedFraming, UndefinedFramingMessage, static_cast<const char*>(text));
}

int32_t Linker::CheckReplyLayout() noexcept {
    const FieldTable& replies = Replies();
    if (RepliesNotStored > 0) {
        RefusedRow = replies.Count;
        RefusedReplyRow = true;
        return Fail(ExceedVariablesField, ExceedVariablesFieldMessage, MaxFields);
    }
    if (replies.Count == 0 && replies.Refused == 0) return 0;
    const int32_t result = CheckLayout(replies, replies.Count, ErrText, RefusedRow);
    RefusedReplyRow = result < 0;
    if (result < 0) ResultCode = result;
    return result;
}

// The bytes of an Exact reply, or ExceedResponseBuffer; 0 (a negative RspLen
// too) is a reply that cannot be received, found after sending (-250).
int32_t Linker::ExactLength() noexcept {
    int64_t length = RspLen < 0 ? 0 : RspLen;
    const FieldTable& replies = Replies();
    if (RspLen == 0 && replies.Count > 0) {
        length = replies.ImageLength;
        if (!replies.ImageHoldsAllRows) {
            // Rows that passed CheckLayout: none has a negative width.
            length = 0;
            for (int32_t i = 0; i < replies.Count; ++i) length += replies.Rows[i].Width;
        }
    }
    if (length > ReplyCapacity - 1) {
        return Fail(ExceedResponseBuffer, ExceedResponseBufferMessage, static_cast<int32_t>(length));
    }
    return static_cast<int32_t>(length);
}

int32_t Linker::EncodeMessage(uint8_t* buffer, int32_t capacity) noexcept {
    ResultCode = 0;
    RefusedRow = -1;
    RefusedReplyRow = false;
    if (ParseFramingText() < 0) return ResultCode;
    const int32_t prefixBytes = ParsedFraming.Kind == FramingKind::Prefixed ? ParsedFraming.PrefixBytes : 0;
    if (capacity < prefixBytes) capacity = prefixBytes;
    const int32_t length = EncodeRequest(buffer + prefixBytes, capacity - prefixBytes);
    if (length < 0) return length;
    if (CheckReplyLayout() < 0) return ResultCode;
    // Every field is empty: there is nothing to send, prefix or not.
    if (length == 0 || prefixBytes == 0) return length;
    const int32_t written = WriteLengthPrefix(ParsedFraming, FramingCountsPrefix, length, buffer, ErrText);
    if (written < 0) return ResultCode = written;
    return prefixBytes + length;
}

int32_t Linker::DecodeMessage(const uint8_t* bytes, int32_t length) noexcept {
    ResultCode = 0;
    if (ParseFramingText() < 0) return ResultCode;
    if (CheckReplyLayout() < 0) return ResultCode;
    return TakeReply(bytes, length < 0 ? 0 : length);
}

int32_t Linker::TakeReply(const uint8_t* bytes, int32_t length) noexcept {
    int32_t start = 0;
    int32_t taken = 0;
    switch (ParsedFraming.Kind) {
    case FramingKind::Exact:
        taken = ExactLength();
        if (taken < 0) return taken;
        if (taken < 1 || length < taken) return Fail(RecvError, "%s", RecvErrorMessage);
        break;
    case FramingKind::Close:
        taken = length < CloseLimit() ? length : CloseLimit();
        if (taken < 1) return Fail(RecvError, "%s", RecvErrorMessage);
        break;
    case FramingKind::Prefixed:
        start = ParsedFraming.PrefixBytes;
        if (length < start) return Fail(RecvError, "%s", RecvErrorMessage);
        taken = ReadLengthPrefix(ParsedFraming, FramingCountsPrefix, bytes, ErrText);
        if (taken < 0) return ResultCode = taken;
        if (length - start < taken) return Fail(RecvError, "%s", RecvErrorMessage);
        break;
    }
    const uint8_t* const reply = bytes + start;
    const int32_t decoded = oskiva::DecodeResponse(GetReplyLayout(), NetworkOrder, reply, taken, ResponseTable,
                                                   ErrText, ParsedFraming.Kind != FramingKind::Exact);
    if (decoded < 0) ResultCode = decoded;
    std::memcpy(LastReply, reply, static_cast<size_t>(taken));
    LastReply[taken] = 0;
    ReplyLength = taken;
    return ResultCode;
}

int32_t Linker::StartAction() noexcept {
    // The encoder writes every byte it sends.
    uint8_t request[MessageCapacity];
    const int32_t length = EncodeMessage(request, MessageCapacity);
    if (Observer == nullptr) return Exchange(request, length);
    // The observer hears the exchange's steps while it lasts.
    Observer->OnExchange(*this, request, length);
    Connection.SetObserver(Observer);
    const int32_t result = Exchange(request, length);
    Connection.SetObserver(nullptr);
    Observer->OnResult(*this, result);
    return result;
}

int32_t Linker::Exchange(const uint8_t* request, int32_t length) noexcept {
    // A negative length is a fault already stored; 0 means every field is
    // empty, and nothing is sent.
    if (length <= 0) return length;

    // A reply longer than the reply buffer cannot be received: the exchange
    // is refused before anything is sent that could not be answered.
    const int32_t exact = ParsedFraming.Kind == FramingKind::Exact ? ExactLength() : 0;
    if (exact < 0) return exact;

    if (ApplyTransport() < 0) return ResultCode;
    const SocketHandle opened = Connection.Open();
    if (opened < 1) return OpenFailed(opened);
    if (Connection.Send(request, length) < 0) {
        Connection.Close();
        return Fail(SendError, "%s", SendErrorMessage);
    }
    // The prefix (when there is one), then the reply and a zero byte.
    uint8_t reply[MaxPrefixBytes + ReplyCapacity];
    const int32_t received = Receive(reply, exact);
    Connection.Close();
    if (received < 0) return ResultCode;
    return TakeReply(reply, received);
}

int32_t Linker::Receive(uint8_t* reply, int32_t exact) noexcept {
    int32_t received = 0;
    switch (ParsedFraming.Kind) {
    case FramingKind::Exact:
        received = Connection.Receive(reply, exact);
        break;
    case FramingKind::Close:
        received = Connection.ReceiveUntilClose(reply, CloseLimit());
        break;
    case FramingKind::Prefixed: {
        const int32_t prefixBytes = ParsedFraming.PrefixBytes;
        if (Connection.Receive(reply, prefixBytes) < 1) break;
        const int32_t length = ReadLengthPrefix(ParsedFraming, FramingCountsPrefix, reply, ErrText);
        if (length < 0) return ResultCode = length;
        // A length of 0 is an empty reply: nothing more is read.
        received = length == 0 ? prefixBytes : Connection.Receive(reply + prefixBytes, length);
        if (received > 0 && length > 0) received += prefixBytes;
        break;
    }
    }
    if (received < 1) {
        Fail(RecvError, "%s", RecvErrorMessage);
        return -1;
    }
    return received;
}

}  // namespace oskiva
