// The HOST setting: "host:port", optionally followed by ";host:port" for a
// second server, connected to only with fail-over. A host may be an IPv6
// address in brackets: "[::1]:7000", "[fe80::1%3]:7000".
#include <cstring>

#include "Linker.h"
#include "Tokenizer.h"
#include "message/Decimal.h"
#include "message/TextConversion.h"

namespace oskiva {
namespace {

constexpr int HostTextSize = HostTextBytes + 1;

int32_t ReadPort(const char* text) noexcept { return static_cast<int32_t>(ParseDecimal32(text)); }

int32_t Bytes(const char* text) noexcept { return static_cast<int32_t>(std::strlen(text)); }

bool FitsHostName(const char* host) noexcept { return Bytes(host) < HostNameSize; }

HostParse Parsed(HostOutcome outcome, int32_t number = 0) noexcept { return {outcome, 0, number, 0, ""}; }

// One entry's host and port text (null: no port). "[address]:port" holds an
// IPv6 address, whose ':' would end a host: the brackets must hold a ':' and
// be followed by one. Any other entry is split at ':' as it always was.
class Entry {
public:
    explicit Entry(const char* text) noexcept {
        const char* close = text[0] == '[' ? std::strchr(text, ']') : nullptr;
        const size_t inside = close != nullptr ? static_cast<size_t>(close - text - 1) : 0;
        if (close != nullptr && close[1] == ':' && std::memchr(text + 1, ':', inside) != nullptr) {
            std::memcpy(Address, text + 1, inside);  // the entry fits: so does its part
            Address[inside] = 0;
            Parts = Tokenizer(close + 2, ':');
            Host = Address;
            Port = Parts.Count() >= 1 ? Parts[0] : nullptr;
            return;
        }
        Parts = Tokenizer(text, ':');
        if (Parts.Count() >= 2) {
            Host = Parts[0];
            Port = Parts[1];
        }
    }
    const char* Host = "";
    const char* Port = nullptr;

private:
    char Address[Tokenizer::TextSize];
    Tokenizer Parts{"", ':'};
};

HostParse ParseHost(const char* text, Connection& connection) noexcept {
    const Tokenizer entries(text, ';');
    if (entries.Count() != 1 && entries.Count() != 2) {
        return Parsed(HostOutcome::EntryCount, static_cast<int32_t>(entries.Count()));
    }
    const Entry first(entries[0]);
    if (first.Port == nullptr) return Parsed(HostOutcome::NoPort);  // the ports keep their values
    const char* host = first.Host;
    const int32_t port = ReadPort(first.Port);

    const bool twoEntries = entries.Count() == 2;
    const Entry second(twoEntries ? entries[1] : "");
    const char* secondaryHost = nullptr;
    int32_t secondaryPort = connection.GetSecondaryPort();
    if (twoEntries && second.Port != nullptr) {
        secondaryHost = second.Host;
        secondaryPort = ReadPort(second.Port);
    } else if (twoEntries) {
        secondaryHost = host;
        secondaryPort = port;
    }

    // A host part that does not fit its 128-byte member makes the whole text
    // unusable, like any other over-long input: both host texts stay empty.
    if (!FitsHostName(host)) return Parsed(HostOutcome::HostTooLong, Bytes(host));
    if (secondaryHost != nullptr && !FitsHostName(secondaryHost)) {
        return Parsed(HostOutcome::SecondHostTooLong, Bytes(secondaryHost));
    }
    connection.SetServer(host, port);
    if (secondaryHost != nullptr) connection.SetSecondaryServer(secondaryHost, secondaryPort);
    return Parsed(host[0] != 0 ? HostOutcome::Stored : HostOutcome::HostEmpty);
}

// Why a text did not convert into HostTextSize bytes: too long, or not
// convertible at all in the code page.
HostOutcome ConversionFailure(int32_t codePage, const char16_t* text, size_t units) noexcept {
    if (units > static_cast<size_t>(HostTextBytes)) return HostOutcome::TooLong;
    char wider[ConvertedCapacity(HostTextBytes)];
    return WideToCodePage(codePage, text, wider, sizeof wider) > 0 ? HostOutcome::TooLong : HostOutcome::NotConverted;
}

}  // namespace

void Linker::PutHost(const char16_t* text) noexcept {
    char converted[HostTextSize];
    WideToCodePage(CodePage, text, converted, HostTextSize);  // a failure leaves it empty
    Connection.ClearServers();
    const size_t units = Utf16Length(text);
    HostParse parse = units == 0          ? Parsed(HostOutcome::EmptyText)
                      : converted[0] == 0 ? Parsed(ConversionFailure(CodePage, text, units))
                                          : ParseHost(converted, Connection);
    parse.Units = static_cast<int32_t>(units);
    parse.CodePage = CodePage;
    parse.Converted = converted;
    if (Observer != nullptr) Observer->OnHost(*this, parse);
}

}  // namespace oskiva
