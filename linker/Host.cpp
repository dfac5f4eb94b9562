// The HOST setting: "host:port", optionally followed by ";host:port" for a
// second server that is stored but never connected to.
#include <cstring>
#include <new>

#include "Linker.h"
#include "Tokenizer.h"
#include "Trace.h"
#include "message/Decimal.h"
#include "message/TextConversion.h"

namespace oskiva {
namespace {

constexpr int HostTextSize = 256;  // 255 bytes of HOST text and the terminator

int32_t ReadPort(const char* text) noexcept { return static_cast<int32_t>(ParseDecimal32(text)); }

bool FitsHostName(const char* host) noexcept { return std::strlen(host) < HostNameSize; }

void ParseHost(const char* text, Connection& connection) {
    const Tokenizer entries(text, ';');
    if (entries.Count() != 1 && entries.Count() != 2) return;
    const Tokenizer first(entries[0], ':');
    if (first.Count() < 2) return;  // no port: the ports keep their values
    const char* host = first[0];
    const int32_t port = ReadPort(first[1]);

    const bool twoEntries = entries.Count() == 2;
    const Tokenizer second(twoEntries ? entries[1] : "", ':');
    const char* secondaryHost = nullptr;
    int32_t secondaryPort = connection.SecondaryPort;
    if (twoEntries && second.Count() >= 2) {
        secondaryHost = second[0];
        secondaryPort = ReadPort(second[1]);
    } else if (twoEntries) {
        secondaryHost = host;
        secondaryPort = port;
    }

    // A host part that does not fit its 128-byte member makes the whole text
    // unusable, like any other over-long input: both host texts stay empty.
    if (!FitsHostName(host) || (secondaryHost != nullptr && !FitsHostName(secondaryHost))) return;
    std::strcpy(connection.HostName, host);
    connection.Port = port;
    if (secondaryHost != nullptr) {
        std::strcpy(connection.SecondaryHostName, secondaryHost);
        connection.SecondaryPort = secondaryPort;
    }
}

}  // namespace

void Linker::PutHost(const char16_t* text) noexcept {
    char converted[HostTextSize];
    WideToCodePage(CodePage, text, converted, HostTextSize);  // a failure leaves it empty
    Connection.HostName[0] = 0;
    Connection.SecondaryHostName[0] = 0;
    try {
        ParseHost(converted, Connection);
    } catch (const std::bad_alloc&) {
        // Out of memory for the tokens: the host texts stay empty.
        Connection.HostName[0] = 0;
        Connection.SecondaryHostName[0] = 0;
    }
#ifndef OSKIVA_NO_TRACE
    if (Trace != nullptr) NoteHost(*Trace, *this, text, converted);
#endif
}

}  // namespace oskiva
