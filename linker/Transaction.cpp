// StartAction: one request/response exchange, and the place where every
// failure becomes one result code and one message.
#include <cstring>

#include "Linker.h"
#include "message/RequestEncoder.h"
#include "message/ResponseDecoder.h"

namespace oskiva {

// The connection's codes are the core's: its failures need no translation.
static_assert(SendFailed == SendError && ReceiveFailed == RecvError, "one set of codes");

int32_t Linker::EncodeRequest(uint8_t* buffer, int32_t capacity) noexcept {
    const int32_t result = oskiva::EncodeRequest(RequestTable, NetworkOrder, buffer, capacity, ErrText, &RefusedRow);
    if (result < 0) ResultCode = result;
    return result;
}

int32_t Linker::DecodeResponse(const uint8_t* reply, int32_t length) noexcept {
    const int32_t result = oskiva::DecodeResponse(RequestTable, NetworkOrder, reply, length, ResponseTable, ErrText);
    if (result < 0) ResultCode = result;
    return result;
}

int32_t Linker::EncodeMessage(uint8_t* buffer, int32_t capacity) noexcept {
    return EncodeRequest(buffer, capacity);
}

int32_t Linker::DecodeMessage(const uint8_t* bytes, int32_t length) noexcept {
    const int32_t result = DecodeResponse(bytes, length);
    return result < 0 ? result : 0;
}

int32_t Linker::StartAction() noexcept {
    ResultCode = 0;
    uint8_t request[RequestCapacity];  // the encoder writes every byte it sends
    const int32_t length = EncodeRequest(request, RequestCapacity);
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
    // A negative length is a layout error already stored; 0 means every
    // field is empty, and nothing is sent.
    if (length <= 0) return length;

    // A reply longer than the reply buffer cannot be received: the exchange
    // is refused before anything is sent that could not be answered.
    if (RspLen > ReplyCapacity - 1) return Fail(ExceedResponseBuffer, ExceedResponseBufferMessage, RspLen);

    if (Connection.Open() < 1) {
        return Fail(SocketOpenError, SocketOpenErrorMessage, Connection.GetHostName(), Connection.GetPort());
    }
    if (Connection.Send(request, length) < 0) {
        Connection.Close();
        return Fail(SendError, "%s", SendErrorMessage);
    }
    // Filled with exactly RspLen bytes and a zero byte, or not used.
    uint8_t reply[ReplyCapacity];
    const int32_t received = Connection.Receive(reply, RspLen);
    Connection.Close();
    if (received < 1) return Fail(RecvError, "%s", RecvErrorMessage);

    DecodeResponse(reply, RspLen);
    std::memcpy(LastReply, reply, static_cast<size_t>(RspLen) + 1);
    return ResultCode;
}

}  // namespace oskiva
