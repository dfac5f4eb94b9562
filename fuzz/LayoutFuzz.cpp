// The layout reader over any text: it never reaches undefined behaviour
// (UndefinedBehaviorSanitizer stops the run if it does), refuses with
// "FILE:LINE: problem", and a layout it reads declares on a Linker through
// the same calls a script makes, for the request and the reply values
// (the reply layout's fields and framing included).
#include <memory>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "tools/Layout.h"

using namespace oskiva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tools::Layout layout;
    std::string error;
    if (!tools::ParseLayout(text, "fuzz.toml", layout, error)) {
        FUZZ_CHECK(error.compare(0, 10, "fuzz.toml:") == 0);
        return 0;
    }
    FUZZ_CHECK(layout.File == "fuzz.toml");
    for (const tools::FieldValues values : {tools::FieldValues::Request, tools::FieldValues::Reply}) {
        auto linker = std::make_unique<Linker>();
        const tools::Declaration declared = tools::Declare(layout, values, *linker);
        FUZZ_CHECK(declared.Code <= 0);
        FUZZ_CHECK((declared.Code == 0) == declared.Refusal.empty());
        FUZZ_CHECK(linker->RequestFieldCount() <= static_cast<int32_t>(tools::FieldsOf(layout, values).size()));
        FUZZ_CHECK(linker->ReplyFieldCount() <= static_cast<int32_t>(layout.Replies.size()));
    }
    return 0;
}
