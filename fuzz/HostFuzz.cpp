// HOST texts and the tokenizer that splits them. After an earlier good HOST
// the fuzzed ones may leave the host empty: the exchange must then fail as
// -201 without asking for the name (ScriptedSockets checks that) and must
// never be handed a name longer than its storage.
#include <cstring>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "ScriptedSockets.h"
#include "linker/Linker.h"
#include "linker/Tokenizer.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScriptedSockets sockets;
    fuzz::FuzzInput in(data, size);
    TokenizeRaw(in);

    auto linker = std::make_unique<Linker>(ConnectionOptions{{0, 0}, {0, 0}, &sockets});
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
