// The doctor's findings for one registry view, and the verdict drawn from
// both views: plain data, so that every combination can be tested anywhere.
#pragma once

#include <cstdint>
#include <string>

namespace oskiva::tools {

constexpr uint16_t MachineI386 = 0x014C;
constexpr uint16_t MachineAmd64 = 0x8664;

struct ViewFindings {
    ViewFindings(const char* bits, uint16_t machine) : Bits(bits), Machine(machine) {}

    const char* Bits;         // "32-bit" or "64-bit"
    uint16_t Machine;         // what this view's hosts can load
    bool Present = false;     // the view exists on this Windows
    bool Registered = false;  // ProgID, CLSID and InprocServer32
    bool FileExists = false;
    uint16_t FileMachine = 0;  // 0: not a PE file
    bool TypeLibRegistered = false;
    bool TypeLibLoads = false;
    bool CreationTried = false;  // only for this process's own view
    bool Created = false;
    std::string CreationFailure;  // the system's words

    bool MachineMatches() const { return FileMachine == Machine; }
    bool Complete() const {
        return Present && Registered && FileExists && MachineMatches() && TypeLibRegistered && TypeLibLoads;
    }
};

const char* MachineName(uint16_t machine);

// A short verdict and what to do; own is the view of this process's bitness.
std::string Verdict(const ViewFindings& view32, const ViewFindings& view64, const ViewFindings& own);

}  // namespace oskiva::tools
