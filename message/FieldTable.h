// The field record and the fixed-capacity table of fields a Linker declares
// (its request) and decodes (its response).
#pragma once

#include <cstdint>

namespace oskiva {

constexpr int32_t MaxFields = 100;
constexpr int VarNameSize = 129;   // 128 bytes of text, then the terminator
constexpr int VarTypeSize = 33;    // 32 bytes of text
constexpr int VarValueSize = 2049; // 2,048 bytes of text

struct FieldDef {
    char VarName[VarNameSize];
    char VarType[VarTypeSize];
    int32_t VarLen;
    char VarValue[VarValueSize];
};

// Rows 0 to Count - 1 are in use, in declaration order. Every byte of a row
// behind a text's terminator is zero: the encoder copies "char" fields from
// the storage as it is, so those zeros fill a field to its width.
struct FieldTable {
    int32_t Count;
    FieldDef Rows[MaxFields];
    // Fields refused because all rows were in use; the encoder fails while
    // this is non-zero, so no request goes out without a declared field.
    int32_t Refused;
};

// Byte-by-byte equality, with only the ASCII letters A-Z folded onto a-z.
bool TextEquals(const char* a, const char* b) noexcept;

// Appends one field, its texts converted from UTF-16 into codePage. Nothing
// is validated here; a text that does not fit its storage is stored empty.
void AppendField(FieldTable& table, int32_t codePage, const char16_t* name, const char16_t* type,
                 int32_t length, const char16_t* value) noexcept;

// The first row whose name equals name, or null.
const FieldDef* FindField(const FieldTable& table, const char* name) noexcept;

}  // namespace oskiva
