// What the Linker says about what it did, for those who explain it (the
// trace, the tools): its reasons, decided where the rule is applied, so that
// no one outside has to work them out again.
#pragma once

#include <cstdint>

namespace oskiva {

// What PutHost made of its text.
enum class HostOutcome : uint8_t {
    Stored,        // a host and its port were stored
    EmptyText,     // the text was empty
    TooLong,       // it does not fit 255 bytes in the code page
    NotConverted,  // it cannot be converted in the code page
    EntryCount,    // not one or two entries separated by ";" (Number: how many)
    NoPort,        // the first entry is not "host:port"
    HostTooLong,   // the host name does not fit HostNameSize (Number: its bytes)
    SecondHostTooLong,  // the second entry's host name does not (Number: its bytes)
    HostEmpty,     // the host name is empty
};

struct HostParse {
    HostOutcome Outcome;
    int32_t Units;       // of the given text, in UTF-16
    int32_t Number;      // see HostOutcome
    int32_t CodePage;    // the text was converted in
    const char* Converted;  // the text in that code page (empty when it did not convert)
};

}  // namespace oskiva
