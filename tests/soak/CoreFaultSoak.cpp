// The fault soak against the core Linker, with the connect and wait limits
// shortened through the connection options. Runs in a private network
// namespace (it resolves a name that does not exist).
#include <cstdio>

#include "FaultSoak.h"
#include "linker/Linker.h"

namespace {

struct CoreDriver {
    std::unique_ptr<oskiva::Linker> Object =
        std::make_unique<oskiva::Linker>(oskiva::ConnectionOptions{{0, 200000}, {0, 50000}, nullptr});

    void Host(const std::u16string& text) { Object->PutHost(text.c_str()); }
    void Field(const char16_t* name, const char16_t* type, int32_t width, const char16_t* value) {
        Object->SetField(name, type, width, value);
    }
    void RspLen(int32_t length) { Object->PutRspLen(length); }
    int32_t Start() { return Object->StartAction(); }
    std::u16string Val(const char16_t* name) {
        char16_t value[oskiva::ValueUnits];
        Object->GetVal(name, value);
        return value;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool full = oskiva::soak::FullRun(argc, argv);
    const oskiva::soak::Counts counts = full ? oskiva::soak::Counts{10000, 1000, 1000} : oskiva::soak::Counts{200, 20, 20};
    const int failures = oskiva::soak::RunFaults<CoreDriver>([] { return std::make_unique<CoreDriver>(); }, counts, true);
    std::printf("core fault soak: %s\n", failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
