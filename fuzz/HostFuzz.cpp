// HOST texts and the tokenizer that splits them. After an earlier good HOST
// the fuzzed ones may leave the host empty: the exchange must then fail as
// -201 without asking for the name (ScriptedSockets checks that) and must
// never be handed a name longer than its storage. A text without an IPv6
// address in brackets is parsed exactly as the plain "host:port" rule does.
#include <cstring>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "ScriptedSockets.h"
#include "linker/Linker.h"
#include "linker/Tokenizer.h"
#include "message/Decimal.h"

using namespace oskiva;

namespace {

void TokenizeRaw(fuzz::FuzzInput& in) {
    const char delimiter = static_cast<char>(in.Byte());
    const std::vector<uint8_t> bytes = in.Bytes(in.Byte());
    const std::string text(bytes.begin(), bytes.end());
    const size_t length = std::strlen(text.c_str());  // the tokenizer sees the text up to a zero
    const Tokenizer tokens(text.c_str(), delimiter);
    FUZZ_CHECK(tokens.Count() <= length + 1);
    const bool quoted = std::memchr(text.c_str(), '"', length) != nullptr;
    for (size_t i = 0; i < tokens.Count(); ++i) {
        FUZZ_CHECK(std::strlen(tokens[i]) <= length);
        if (!quoted && delimiter != 0) FUZZ_CHECK(std::strchr(tokens[i], delimiter) == nullptr);
    }
}

// "[...:...]:" at the start of an entry: the form that holds an IPv6 address.
bool Bracketed(const char* entry) {
    const char* close = entry[0] == '[' ? std::strchr(entry, ']') : nullptr;
    return close != nullptr && close[1] == ':' && std::memchr(entry, ':', static_cast<size_t>(close - entry)) != nullptr;
}

bool HasPort(const char* entry) {
    if (Bracketed(entry)) return Tokenizer(std::strchr(entry, ']') + 2, ':').Count() >= 1;
    return Tokenizer(entry, ':').Count() >= 2;
}

// Checks what PutHost stored against the plain rule: entries at ';', host
// and port at ':', a second entry without a port standing for the first.
class HostCheck final : public LinkerObserver {
public:
    void OnHost(const Linker& linker, const HostParse& parse) noexcept override {
        if (parse.Outcome != HostOutcome::Stored && parse.Outcome != HostOutcome::HostEmpty) return;
        const Connection& connection = linker.GetConnection();
        const Tokenizer entries(parse.Converted, ';');
        FUZZ_CHECK(entries.Count() == 1 || entries.Count() == 2);
        Expect(entries[0], connection.GetHostName(), connection.GetPort());
        if (entries.Count() == 2) {
            if (HasPort(entries[1])) {
                Expect(entries[1], connection.GetSecondaryHostName(), connection.GetSecondaryPort());
            } else {
                FUZZ_CHECK(std::strcmp(connection.GetSecondaryHostName(), connection.GetHostName()) == 0);
            }
        }
    }
    void OnField(const Linker&, const StoredField&) noexcept override {}
    void OnExchange(const Linker&, const uint8_t*, int32_t) noexcept override {}
    void OnResult(const Linker&, int32_t) noexcept override {}
    void OnStep(const ConnectionStep&) noexcept override {}

private:
    static void Expect(const char* entry, const char* host, int32_t port) {
        if (Bracketed(entry)) {
            // The address alone, without its brackets.
            FUZZ_CHECK(std::strchr(host, ':') != nullptr);
            FUZZ_CHECK(std::strncmp(entry + 1, host, std::strlen(host)) == 0 && entry[1 + std::strlen(host)] == ']');
            return;
        }
        const Tokenizer parts(entry, ':');
        FUZZ_CHECK(parts.Count() >= 2);
        FUZZ_CHECK(std::strcmp(parts[0], host) == 0);
        FUZZ_CHECK(static_cast<int32_t>(ParseDecimal32(parts[1])) == port);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScriptedSockets sockets;
    fuzz::FuzzInput in(data, size);
    TokenizeRaw(in);

    static HostCheck check;
    auto linker = std::make_unique<Linker>(ConnectionOptions{{0, 0}, {0, 0}, &sockets});
    linker->SetObserver(&check);
    linker->SetField(u"a", u"char", 1, u"x");
    linker->PutRspLen(1);
    linker->PutCodePage(in.CodePage());  // for the HOST texts only
    if (in.Byte() & 1) linker->PutHost(u"127.0.0.1:47111");
    const int hosts = 1 + in.Byte() % 3;
    for (int i = 0; i < hosts; ++i) linker->PutHost(in.Text(400).c_str());

    sockets.Begin(in, {'r'});
    const int32_t result = linker->StartAction();
    FUZZ_CHECK(sockets.Open.empty());
    FUZZ_CHECK(result == 0 || result == SocketOpenError || result == SendError || result == RecvError);
    if (result == SocketOpenError) {
        char16_t message[ErrMsgUnits];
        linker->GetErrMsg(message);
        FUZZ_CHECK(std::u16string(message).rfind(u"Socket Open Error(HOST=", 0) == 0);
    }
    return 0;
}
