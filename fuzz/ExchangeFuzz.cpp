// The whole exchange through the socket seam: the peer's reply arrives cut
// into arbitrary pieces, early closes, failed calls and time-outs, over one to
// three exchanges on one object. Every exchange must end with its socket
// closed, give a documented code, send exactly the encoded request when it
// succeeds, and keep the last reply unless a new one arrived whole.
#include <cstring>
#include <memory>
#include <vector>

#include "FieldsInput.h"
#include "FuzzCheck.h"
#include "ScriptedSockets.h"
#include "linker/Linker.h"

using namespace oskiva;

namespace {

bool Documented(int32_t code) {
    switch (code) {
    case 0:
    case SocketOpenError:
    case SendError:
    case RecvError:
    case NoVariablesField:
    case UndefinedVarType:
    case UndefinedVarLen:
    case ExceedRequestBuffer:
    case ExceedVariablesField:
    case ExceedResponseBuffer:
    case UndefinedScale:
    case UndefinedCodecVarLen:
    case InvalidNumber:
    case TooManyDigits:
    case FractionBeyondScale:
    case NumberOutOfRange:
    case InvalidHexDigits:
    case OddHexDigits: return true;
    default: return false;
    }
}

int32_t ReplyLength(fuzz::FuzzInput& in) {
    static const int32_t Edges[] = {0, -1, 1, 2047, 2048, 2049, 4096, 8191, 8192, 8193, INT32_MAX, INT32_MIN};
    const uint8_t choice = in.Byte();
    if (choice < 0xC0) return choice % 64;
    return Edges[choice % (sizeof Edges / sizeof Edges[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScriptedSockets sockets;
    fuzz::FuzzInput in(data, size);
    auto linker = std::make_unique<Linker>(ConnectionOptions{{0, 0}, {0, 0}, &sockets});
    fuzz::Settings(in, *linker);
    linker->PutHost(u"127.0.0.1:7000");
    fuzz::DeclareFields(in, *linker, 8, 24);

    const int rounds = 1 + in.Byte() % 3;
    for (int round = 0; round < rounds; ++round) {
        const int32_t rspLen = ReplyLength(in);
        linker->PutRspLen(rspLen);
        // The peer sends a little less, exactly, or more than asked for.
        const int32_t wanted = rspLen < 0 ? 0 : (rspLen > 8300 ? 8300 : rspLen);
        const int32_t slack = static_cast<int32_t>(in.Byte() % 8) - 3;
        const int32_t sendable = wanted + slack < 0 ? 0 : wanted + slack;
        std::vector<uint8_t> reply = in.Bytes(static_cast<size_t>(sendable));
        reply.resize(static_cast<size_t>(sendable), 'z');

        std::vector<uint8_t> request(RequestCapacity);
        const int32_t encoded = linker->EncodeRequest(request.data(), RequestCapacity);
        std::vector<uint8_t> before(linker->LastReplyBytes(), linker->LastReplyBytes() + ReplyCapacity);

        sockets.Begin(in, reply, rspLen);
        const int32_t result = linker->StartAction();
        FUZZ_CHECK(Documented(result));
        FUZZ_CHECK(sockets.Open.empty());
        if (result == 0 && encoded > 0) {
            FUZZ_CHECK(sockets.Sent.size() == static_cast<size_t>(encoded));
            FUZZ_CHECK(std::memcmp(sockets.Sent.data(), request.data(), sockets.Sent.size()) == 0);
            FUZZ_CHECK(rspLen >= 1 && static_cast<size_t>(rspLen) <= reply.size());
            FUZZ_CHECK(std::memcmp(linker->LastReplyBytes(), reply.data(), static_cast<size_t>(rspLen)) == 0);
            FUZZ_CHECK(linker->LastReplyBytes()[rspLen] == 0);
        } else if (result != 0 || encoded == 0) {
            FUZZ_CHECK(std::memcmp(linker->LastReplyBytes(), before.data(), before.size()) == 0);
        }
        if (encoded == 0) FUZZ_CHECK(result == 0 && sockets.Sent.empty());

        char16_t text[ValueUnits];
        linker->GetRspVal(text);
        for (int32_t i = 0; i < linker->ResponseFieldCount(); ++i) linker->GetVal(u"a", text);
        char16_t message[ErrMsgUnits];
        linker->GetErrMsg(message);
    }
    return 0;
}
