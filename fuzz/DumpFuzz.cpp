// The message dumps over any declared fields (any width, names in any code
// page, CodePage changed after the fields were declared), any mask and any
// message. A dump reads only the message's bytes (a buffer of exactly its
// length) and always ends within its output; a masked field's value never
// shows: two messages that differ only in the masked fields' values and
// bytes give the same dumps.
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "MaskedFields.h"
#include "dump/MessageDump.h"

using namespace oskiva;

namespace {

constexpr size_t OutputBytes = 1 << 20;

int64_t MessageLength(fuzz::FuzzInput& in, int64_t total) {
    const uint8_t choice = in.Byte();
    if (choice < 0x80) return total < 9000 ? total : 9000;  // the message the fields describe, as far as it can be
    if (choice < 0xC0) return choice % 40;
    return static_cast<int64_t>(in.Bits32() % 9000);
}

std::string Dumps(const uint8_t* data, size_t size, int variant, bool& hidesPin) {
    fuzz::FuzzInput in(data, size);
    auto linker = std::make_unique<Linker>();
    linker->PutCodePage(fuzz::MaskCodePage(in));
    const fuzz::MaskChoice choice = fuzz::Mask(in);
    hidesPin = choice.HidesPin;
    const FieldMask mask(choice.Patterns.c_str());
    const fuzz::Declared declared = fuzz::DeclareMaskedFields(in, *linker, variant, choice.HidesPin, 12, 2100);
    if (in.Byte() & 1) linker->ApplyNetworkByteOrder();
    const uint8_t page = in.Byte();
    if (page >= 0x80) linker->PutCodePage(fuzz::MaskCodePage(in));

    const int64_t length = MessageLength(in, declared.Total);
    std::vector<uint8_t> bytes = in.Bytes(static_cast<size_t>(length < 0 ? 0 : length));
    bytes.resize(static_cast<size_t>(length), 0x20);
    fuzz::ChangeSecretBytes(bytes, declared, variant);
    // Exactly its length, so that AddressSanitizer sees any read past either end.
    std::unique_ptr<uint8_t[]> message(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty()) std::memcpy(message.get(), bytes.data(), bytes.size());
    const int32_t size32 = static_cast<int32_t>(bytes.size());
    linker->DecodeResponse(message.get(), size32 < ReplyCapacity - 1 ? size32 : ReplyCapacity - 1);

    static std::vector<char> storage(OutputBytes);
    std::string all;
    // The whole output, then a cut one of any capacity.
    const size_t capacities[2] = {OutputBytes, static_cast<size_t>(in.Byte()) * 16};
    for (const size_t capacity : capacities) {
        TextBuffer out(storage.data(), capacity);
        const MessageFields request{linker->GetRequestTable(), nullptr, linker->GetCodePage()};
        DumpFields(request, message.get(), size32, mask, out);
        DumpFields({linker->GetRequestTable(), &linker->GetResponseTable(), linker->GetCodePage()}, message.get(), size32,
                   mask, out);
        DumpBytes(request, message.get(), size32, mask, out);
        DumpHexLine(request, message.get(), size32, mask, out);
        FUZZ_CHECK(capacity == 0 || out.Length() < capacity);
        FUZZ_CHECK(capacity == 0 || std::strlen(out.Text()) == out.Length());
        FUZZ_CHECK(capacity != OutputBytes || !out.Truncated());
        all.append(out.Text(), out.Length());
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool hidesPin = false;
    const std::string first = Dumps(data, size, 0, hidesPin);
    if (!hidesPin) return 0;
    const std::string second = Dumps(data, size, 1, hidesPin);
    if (first != second) {
        std::fprintf(stderr, "a masked value shows:\n--- variant 0\n%s\n--- variant 1\n%s\n", first.c_str(),
                     second.c_str());
    }
    FUZZ_CHECK(first == second);
    return 0;
}
