// What the Linker tells whoever listens: what a declaration stored and why a
// text was stored empty, what HOST was made of, the exchange's steps as the
// Connection reports them, and the result. Reasons are decided where the
// rule is applied, so no listener has to work them out again. With no
// observer nothing of this is gathered. The trace is one such listener.
#pragma once

#include <cstdint>

#include "net/ConnectionObserver.h"

namespace oskiva {

class Linker;

// Why a text given to SetField was stored empty.
enum class EmptyReason : uint8_t {
    None,          // stored (or given empty)
    DidNotFit,     // longer than its storage keeps
    NotConverted,  // it cannot be converted in the code page
    NoWidth,       // the value of a "char" field of width 0 or less
};

// What one SetField stored. Texts are name, type and value, in that order.
struct StoredField {
    int32_t Row;            // the row it went to; -1: the full table refused it
    int32_t CodePage;       // the texts were converted in
    int32_t Width;          // as given
    EmptyReason Reason[3];  // why each text was stored empty
    int32_t Units[3];       // each text's length in UTF-16 units, when stored empty
    int32_t Bytes[3];       // its length in the code page, when it converts and did not fit
    int32_t Capacity[3];    // the bytes its storage keeps
};

// What PutHost made of its text.
enum class HostOutcome : uint8_t {
    Stored,             // a host and its port were stored
    EmptyText,          // the text was empty
    TooLong,            // it does not fit HostTextBytes in the code page
    NotConverted,       // it cannot be converted in the code page
    EntryCount,         // not one or two entries separated by ";" (Number: how many)
    NoPort,             // the first entry is not "host:port"
    HostTooLong,        // the host name does not fit HostNameSize (Number: its bytes)
    SecondHostTooLong,  // the second entry's host name does not (Number: its bytes)
    HostEmpty,          // the host name is empty
};

constexpr int32_t HostTextBytes = 255;  // of a HOST text in the code page

struct HostParse {
    HostOutcome Outcome;
    int32_t Units;          // of the given text, in UTF-16
    int32_t Number;         // see HostOutcome
    int32_t CodePage;       // the text was converted in
    const char* Converted;  // the text in that code page ("" when it did not convert); valid during the call
};

// Steps arrive through ConnectionObserver::OnStep, between OnExchange and
// OnResult; an exchange that fails before connecting has none.
class LinkerObserver : public ConnectionObserver {
public:
    virtual void OnField(const Linker& linker, const StoredField& field) noexcept = 0;
    virtual void OnHost(const Linker& linker, const HostParse& host) noexcept = 0;
    // StartAction has encoded its request: length bytes, or a negative code
    // (0: every field is empty and nothing is sent). The bytes stay valid
    // until OnResult.
    virtual void OnExchange(const Linker& linker, const uint8_t* request, int32_t length) noexcept = 0;
    // StartAction returns result; its message is the Linker's ErrText.
    virtual void OnResult(const Linker& linker, int32_t result) noexcept = 0;

protected:
    ~LinkerObserver() = default;
};

}  // namespace oskiva
