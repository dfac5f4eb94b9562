// Field declaration and the encoder over arbitrary tables: any 32-bit width,
// names and values past their storage, up to and past 100 fields, either byte
// order, any code page, and any buffer capacity (the buffer is exactly that
// large, so AddressSanitizer sees a write past it).
#include <cstring>
#include <memory>
#include <vector>

#include "FieldsInput.h"
#include "FuzzCheck.h"
#include "linker/Linker.h"
#include "message/FieldCodecs.h"

using namespace oskiva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    auto linker = std::make_unique<Linker>();
    fuzz::Settings(in, *linker);
    const int declared = fuzz::DeclareFields(in, *linker, 111, 3000);
    const uint8_t capacityChoice = in.Byte();
    const int32_t capacity = capacityChoice < 0xC0 ? RequestCapacity : static_cast<int32_t>(in.Bits32() % 9000);

    std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
    const int32_t length = linker->EncodeRequest(buffer.data(), capacity);
    FUZZ_CHECK(linker->RequestFieldCount() == (declared < MaxFields ? declared : MaxFields));
    if (length < 0) {
        FUZZ_CHECK((length <= NoVariablesField && length >= ExceedVariablesField) ||
                   (length <= UndefinedScale && length >= OddHexDigits));
        char16_t message[ErrMsgUnits];
        linker->GetErrMsg(message);
        FUZZ_CHECK(message[0] != 0);
        return 0;
    }
    // A request: every field exactly its width, "char" fields as stored then zeros.
    FUZZ_CHECK(declared >= 1 && declared <= MaxFields && length < capacity);
    int64_t position = 0;
    for (int32_t i = 0; i < linker->RequestFieldCount(); ++i) {
        const FieldView field = linker->RequestField(i);
        FUZZ_CHECK(field.Width >= 0);
        if (TextEquals(field.Type, "char")) {
            const size_t stored = std::strlen(field.Value);
            for (int64_t b = 0; b < field.Width; ++b) {
                const uint8_t expected = static_cast<size_t>(b) < stored ? static_cast<uint8_t>(field.Value[b]) : 0;
                FUZZ_CHECK(buffer[static_cast<size_t>(position + b)] == expected);
            }
        } else if (TextEquals(field.Type, "numeric")) {
            FUZZ_CHECK(field.Width == 1 || field.Width == 2 || field.Width == 4 || field.Width == 8);
        } else {
            // A host record type: "text" as stored then spaces; any other
            // reads back without a fault, as text that encodes to bytes
            // that read the same.
            const FieldRow& row = linker->GetRequestTable().Rows[i];
            FUZZ_CHECK(IsCodecKind(row.Kind) && row.Check == 0);
            const uint8_t* bytes = buffer.data() + position;
            if (row.Kind == FieldKind::Text) {
                const size_t stored = std::strlen(field.Value);
                FUZZ_CHECK(stored <= static_cast<size_t>(field.Width));
                FUZZ_CHECK(std::memcmp(bytes, field.Value, stored) == 0);
                for (int64_t b = static_cast<int64_t>(stored); b < field.Width; ++b) FUZZ_CHECK(bytes[b] == ' ');
            } else {
                const FieldCodec codec = CodecOf(row);
                const bool network = linker->UsesNetworkByteOrder();
                std::vector<char> text(static_cast<size_t>(DecodedCapacity(codec, field.Width)));
                const ReadResult read =
                    DecodeCodecValue(codec, field.Width, network, bytes, text.data(), static_cast<int32_t>(text.size()));
                FUZZ_CHECK(read.Fault == ReadFault::None);
                std::vector<uint8_t> again(static_cast<size_t>(field.Width) + 1);
                FUZZ_CHECK(EncodeCodecValue(codec, field.Width, network, text.data(), static_cast<size_t>(read.Length),
                                            again.data()) == 0);
                std::vector<char> reread(text.size());
                const ReadResult second = DecodeCodecValue(codec, field.Width, network, again.data(), reread.data(),
                                                           static_cast<int32_t>(reread.size()));
                FUZZ_CHECK(second.Length == read.Length && std::strcmp(reread.data(), text.data()) == 0);
            }
        }
        position += field.Width;
    }
    FUZZ_CHECK(position == length);
    return 0;
}
