// Framings and reply layouts: any Framing text, a reply layout of any rows,
// and any received bytes, taken by DecodeMessage and by a whole exchange
// whose peer sends the same bytes in pieces the input chooses. A reply is
// taken only whole; what either takes is the bytes as they came, prefix
// first; both take the same; a failure leaves the last reply as it was; the
// prefix of what was taken writes back as the bytes received; and each
// field's hex and value are its slice of the reply, cut by the reply's end.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FieldsInput.h"
#include "FuzzCheck.h"
#include "ScriptedSockets.h"
#include "linker/Linker.h"
#include "message/Ascii.h"
#include "message/TextConversion.h"

using namespace oskiva;

namespace {

std::u16string FramingText(fuzz::FuzzInput& in) {
    static const char16_t* const Words[] = {u"",        u"close",     u"binary2", u"binary4", u"binary2le",
                                            u"binary4le", u"ascii1",  u"ascii2",  u"ascii3",  u"ascii4",
                                            u"ascii8",  u"CLOSE",     u"Binary4LE", u"ASCII2", u"ascii9",
                                            u"binary3"};
    const uint8_t choice = in.Byte();
    if (choice < 0xF0) return Words[choice % (sizeof Words / sizeof Words[0])];
    return in.Text(70);
}

int32_t Length(fuzz::FuzzInput& in) {
    static const int32_t Edges[] = {0, -1, 1, 8191, 8192, 8193, 9000, INT32_MAX, INT32_MIN};
    const uint8_t choice = in.Byte();
    if (choice < 0xC0) return choice % 48;
    return Edges[choice % (sizeof Edges / sizeof Edges[0])];
}

// The settings, request and reply layout; read twice from the same input so
// that two objects are set up alike.
void SetUp(fuzz::FuzzInput& in, Linker& linker) {
    fuzz::Settings(in, linker);
    linker.PutHost(u"127.0.0.1:7000");
    linker.PutFraming(FramingText(in).c_str());
    linker.PutFramingCountsPrefix((in.Byte() & 1) != 0);
    linker.PutRspLen(Length(in));
    fuzz::DeclareFields(in, linker, 6, 16);
    const int replyFields = in.Byte() % 9;
    for (int i = 0; i < replyFields; ++i) {
        const std::u16string type = fuzz::TypeWord(in);
        const int32_t width = in.Width();
        const std::u16string name = in.Byte() < 0xC0 ? std::u16string(1, static_cast<char16_t>(u'a' + i)) : in.Text(20);
        linker.SetReplyField(name.c_str(), type.c_str(), width);
    }
}

// The codes of a field of the host record types that its checks refused.
bool IsFieldTypeCode(int32_t code) { return code <= UndefinedScale && code >= OddHexDigits; }

bool Documented(int32_t code) {
    switch (code) {
    case 0:
    case SocketOpenError:
    case SendError:
    case RecvError:
    case LengthPrefixError:
    case NoVariablesField:
    case UndefinedVarType:
    case UndefinedVarLen:
    case ExceedRequestBuffer:
    case ExceedVariablesField:
    case ExceedResponseBuffer:
    case UndefinedFraming:
    case ExceedLengthPrefix: return true;
    default: return IsFieldTypeCode(code);
    }
}

std::string Hex(const uint8_t* bytes, int64_t count) {
    std::string hex;
    for (int64_t i = 0; i < count; ++i) {
        hex += HexDigit(bytes[i] >> 4);
        hex += HexDigit(bytes[i]);
    }
    return hex;
}

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) out += static_cast<char>(*text);
    return out;
}

// What a decoded reply must show, however it came.
void CheckTaken(const Linker& linker, const std::vector<uint8_t>& received) {
    const int32_t length = linker.GetReplyLength();
    const Framing& framing = linker.GetParsedFraming();
    const int32_t start = framing.Kind == FramingKind::Prefixed ? framing.PrefixBytes : 0;
    FUZZ_CHECK(length >= 0 && length <= MaxMessageBytes);
    FUZZ_CHECK(static_cast<size_t>(start) + static_cast<size_t>(length) <= received.size());
    FUZZ_CHECK(std::memcmp(linker.LastReplyBytes(), received.data() + start, static_cast<size_t>(length)) == 0);
    FUZZ_CHECK(linker.LastReplyBytes()[length] == 0);
    if (framing.Kind == FramingKind::Prefixed) {
        // The length taken writes back as the prefix received.
        uint8_t prefix[MaxPrefixBytes];
        char errText[ErrTextSize];
        FUZZ_CHECK(WriteLengthPrefix(framing, linker.GetFramingCountsPrefix(), length, prefix, errText) == start);
        FUZZ_CHECK(std::memcmp(prefix, received.data(), static_cast<size_t>(start)) == 0);
    }
    static char16_t hex[HexUnits];
    linker.GetRspHex(hex);
    FUZZ_CHECK(Narrow(hex) == Hex(linker.LastReplyBytes(), length));

    const FieldTable& layout = linker.GetReplyLayout();
    FUZZ_CHECK(linker.ResponseFieldCount() == layout.Count);
    int64_t offset = 0;
    for (int32_t i = 0; i < linker.ResponseFieldCount(); ++i) {
        const FieldView field = linker.ResponseField(i);
        FUZZ_CHECK(std::strcmp(field.Name, layout.Rows[i].Name) == 0);
        const int64_t end = offset + field.Width;
        const int64_t cut = end < length ? end : length;
        const size_t stored = std::strlen(field.Value);
        const FieldKind kind = layout.Rows[i].Kind;
        if (kind == FieldKind::Char || kind == FieldKind::Text) {
            FUZZ_CHECK(offset + static_cast<int64_t>(stored) <= (cut > offset ? cut : offset));
            FUZZ_CHECK(std::memcmp(field.Value, linker.LastReplyBytes() + (offset < length ? offset : 0), stored) == 0);
        } else if (kind == FieldKind::Hex) {
            // Two digits for each byte received, of at most 1,024.
            const int64_t got = cut > offset ? cut - offset : 0;
            FUZZ_CHECK(static_cast<int64_t>(stored) == 2 * (got < 1024 ? got : 1024));
        } else if (framing.Kind != FramingKind::Exact && end > length) {
            FUZZ_CHECK(stored == 0);  // a number cut by a short reply has no value
        } else if (kind == FieldKind::Zoned || kind == FieldKind::Packed) {
            // A decimal reads, or says why not; one cut by the end reads empty.
            FUZZ_CHECK(stored >= 1 || end > length || linker.GetResponseTable().Unread(i) != nullptr);
        } else {
            FUZZ_CHECK(stored >= 1);
        }
        // The first row of a name is the one its hex reads.
        char16_t name[VarNameSize];
        char back[VarNameSize];
        if (CodePageToWide(linker.GetCodePage(), field.Name, name, VarNameSize) > 0 &&
            WideToCodePage(linker.GetCodePage(), name, back, VarNameSize) > 0 && std::strcmp(back, field.Name) == 0 &&
            FindField(layout, i, field.Name) < 0) {
            linker.GetValHex(name, hex);
            FUZZ_CHECK(Narrow(hex) == (cut > offset ? Hex(linker.LastReplyBytes() + offset, cut - offset) : ""));
        }
        offset = end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScriptedSockets sockets;
    fuzz::FuzzInput in(data, size);
    const fuzz::FuzzInput setup = in;
    auto handed = std::make_unique<Linker>();
    SetUp(in, *handed);
    auto wire = std::make_unique<Linker>(ConnectionOptions{{0, 0}, {0, 0}, &sockets});
    fuzz::FuzzInput again = setup;
    SetUp(again, *wire);
    const size_t low = in.Byte();
    const size_t count = (low | static_cast<size_t>(in.Byte()) << 8) % 8300;
    const std::vector<uint8_t> received = in.Bytes(count);

    const std::vector<uint8_t> before(handed->LastReplyBytes(), handed->LastReplyBytes() + ReplyCapacity);
    const int32_t decoded = handed->DecodeMessage(received.data(), static_cast<int32_t>(received.size()));
    FUZZ_CHECK(Documented(decoded));
    if (decoded == 0 || decoded == UndefinedVarType || decoded == UndefinedVarLen || IsFieldTypeCode(decoded)) {
        // A reply cut by a request layout with a fault is still taken.
        if (decoded == 0) CheckTaken(*handed, received);
    } else {
        FUZZ_CHECK(handed->GetReplyLength() == 0);
        FUZZ_CHECK(std::memcmp(handed->LastReplyBytes(), before.data(), before.size()) == 0);
    }

    // What is sent: the prefix for the request's length, then the request.
    static uint8_t message[MessageCapacity];
    static uint8_t request[RequestCapacity];
    const int32_t encoded = wire->EncodeMessage(message, MessageCapacity);
    FUZZ_CHECK(Documented(encoded) || encoded > 0);
    const Framing framing = wire->GetParsedFraming();
    if (encoded > 0) {
        const int32_t bare = wire->EncodeRequest(request, RequestCapacity);
        const int32_t start = framing.Kind == FramingKind::Prefixed ? framing.PrefixBytes : 0;
        FUZZ_CHECK(bare + start == encoded);
        FUZZ_CHECK(std::memcmp(message + start, request, static_cast<size_t>(bare)) == 0);
        if (start > 0) {
            char errText[ErrTextSize];
            FUZZ_CHECK(ReadLengthPrefix(framing, wire->GetFramingCountsPrefix(), message, errText) == bare ||
                       bare > MaxMessageBytes);
        }
    }

    // The exchange, the peer sending the same bytes.
    sockets.Begin(in, received);
    const int32_t exchanged = wire->StartAction();
    FUZZ_CHECK(Documented(exchanged));
    FUZZ_CHECK(sockets.Open.empty());
    if (encoded <= 0) FUZZ_CHECK(exchanged == encoded && sockets.Sent.empty());
    if (exchanged == 0 && encoded > 0) {
        FUZZ_CHECK(sockets.Sent.size() == static_cast<size_t>(encoded));
        FUZZ_CHECK(std::memcmp(sockets.Sent.data(), message, sockets.Sent.size()) == 0);
        CheckTaken(*wire, received);
        // An early close ends a "close" reply sooner; any other reply is whole or fails.
        if (framing.Kind != FramingKind::Close) FUZZ_CHECK(decoded == 0);
        if (decoded == 0 && wire->GetReplyLength() == handed->GetReplyLength()) {
            FUZZ_CHECK(std::memcmp(wire->LastReplyBytes(), handed->LastReplyBytes(),
                                   static_cast<size_t>(wire->GetReplyLength()) + 1) == 0);
            for (int32_t i = 0; i < wire->ResponseFieldCount(); ++i) {
                FUZZ_CHECK(std::strcmp(wire->ResponseField(i).Value, handed->ResponseField(i).Value) == 0);
            }
        } else {
            FUZZ_CHECK(framing.Kind == FramingKind::Close && wire->GetReplyLength() < handed->GetReplyLength());
        }
    }
    if (exchanged == LengthPrefixError) FUZZ_CHECK(decoded == LengthPrefixError);
    char16_t text[ErrMsgUnits];
    wire->GetErrMsg(text);
    return 0;
}
