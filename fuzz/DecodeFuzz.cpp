// The decoder over arbitrary replies and tables. The reply is a buffer of
// exactly its length, so AddressSanitizer sees any read past it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "FieldsInput.h"
#include "FuzzCheck.h"
#include "linker/Linker.h"
#include "message/TextConversion.h"

using namespace oskiva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    auto linker = std::make_unique<Linker>();
    fuzz::Settings(in, *linker);
    fuzz::DeclareFields(in, *linker, 111, 40);
    const std::vector<uint8_t> rest = in.Rest();
    const int32_t length = static_cast<int32_t>(rest.size());
    // A buffer of exactly the reply's length, never null (as the exchange's
    // own buffer never is), even for an empty reply.
    const std::unique_ptr<uint8_t[]> reply(new uint8_t[rest.size()]);
    std::copy(rest.begin(), rest.end(), reply.get());

    const int32_t result = linker->DecodeResponse(reply.get(), length);
    // The decoder returns the fields' total width as 32 bits; a table wider
    // than that (which the encoder refuses, so no exchange decodes it) wraps.
    int64_t declaredWidth = 0;
    for (int32_t i = 0; i < linker->RequestFieldCount(); ++i) declaredWidth += linker->RequestField(i).Width;
    if (declaredWidth > INT32_MAX || declaredWidth < INT32_MIN) return 0;
    if (result < 0) {
        FUZZ_CHECK(result == UndefinedVarType || result == UndefinedVarLen ||
                   (result <= UndefinedScale && result >= OddHexDigits));
        return 0;
    }
    FUZZ_CHECK(linker->ResponseFieldCount() == linker->RequestFieldCount());
    int64_t position = 0;
    for (int32_t i = 0; i < linker->ResponseFieldCount(); ++i) {
        const FieldView field = linker->ResponseField(i);
        const FieldView declared = linker->RequestField(i);
        FUZZ_CHECK(std::strcmp(field.Name, declared.Name) == 0 && field.Width == declared.Width);
        const size_t stored = std::strlen(field.Value);
        FUZZ_CHECK(stored < static_cast<size_t>(VarValueSize));
        if (TextEquals(field.Type, "char")) {
            // The reply's bytes up to a zero, the field's width or the storage.
            for (size_t b = 0; b < stored; ++b) {
                const int64_t at = position + static_cast<int64_t>(b);
                FUZZ_CHECK(at < length && static_cast<uint8_t>(field.Value[b]) == reply[static_cast<size_t>(at)]);
            }
            const int64_t next = position + static_cast<int64_t>(stored);
            const bool ended = stored == static_cast<size_t>(field.Width) || stored == VarValueSize - 1 ||
                               next >= length || reply[static_cast<size_t>(next)] == 0;
            FUZZ_CHECK(ended);
        } else if (TextEquals(field.Type, "numeric")) {
            FUZZ_CHECK(stored >= 1);  // a number always reads as digits
        } else {
            const FieldRow& row = linker->GetReplyLayout().Rows[i];
            const UnreadField* unread = linker->GetResponseTable().Unread(i);
            const int64_t left = position < length ? length - position : 0;
            const int64_t received = left < field.Width ? left : field.Width;
            if (unread != nullptr) {
                // Only a decimal received whole fails to read, and it says which byte.
                FUZZ_CHECK(stored == 0 && (row.Kind == FieldKind::Zoned || row.Kind == FieldKind::Packed));
                FUZZ_CHECK(received == field.Width && unread->Offset >= 0 && unread->Offset < field.Width);
                FUZZ_CHECK(unread->Fault == ReadFault::NoRoom ||
                           reply[static_cast<size_t>(position + unread->Offset)] == unread->Byte);
            } else if (row.Kind == FieldKind::Int || row.Kind == FieldKind::Uint) {
                FUZZ_CHECK(stored >= 1);  // as "numeric": zeros behind a cut
            } else if (row.Kind == FieldKind::Hex) {
                FUZZ_CHECK(stored == 2 * static_cast<size_t>(received < 1024 ? received : 1024));
            } else if (row.Kind == FieldKind::Text) {
                FUZZ_CHECK(stored <= static_cast<size_t>(received));
                FUZZ_CHECK(std::memcmp(field.Value, reply.get() + position, stored) == 0);
            } else {
                FUZZ_CHECK(received == field.Width || stored == 0);  // a decimal cut by the end reads empty
            }
        }
        position += field.Width;
        char16_t name[VarNameSize];
        char16_t value[ValueUnits];
        if (CodePageToWide(linker->GetCodePage(), field.Name, name, VarNameSize) > 0) linker->GetVal(name, value);
    }
    FUZZ_CHECK(position == result);
    return 0;
}
