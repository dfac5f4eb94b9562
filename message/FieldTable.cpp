#include "FieldTable.h"

#include "TextConversion.h"

namespace oskiva {
namespace {

unsigned char FoldAscii(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

bool TextEquals(const char* a, const char* b) noexcept {
    for (;; ++a, ++b) {
        const unsigned char x = FoldAscii(static_cast<unsigned char>(*a));
        const unsigned char y = FoldAscii(static_cast<unsigned char>(*b));
        if (x != y) return false;
        if (x == 0) return true;
    }
}

void AppendField(FieldTable& table, int32_t codePage, const char16_t* name, const char16_t* type,
                 int32_t length, const char16_t* value) noexcept {
    // A full table has no room: the field is counted as refused instead of
    // being stored past the last row, and the next encoding fails on it.
    if (table.Count >= MaxFields) {
        ++table.Refused;
        return;
    }
    FieldDef& row = table.Rows[table.Count];  // never used before, so all zero
    WideToCodePage(codePage, name, row.VarName, VarNameSize);
    WideToCodePage(codePage, type, row.VarType, VarTypeSize);
    row.VarLen = length;
    WideToCodePage(codePage, value, row.VarValue, VarValueSize);
    ++table.Count;
}

const FieldDef* FindField(const FieldTable& table, const char* name) noexcept {
    for (int32_t i = 0; i < table.Count && i < MaxFields; ++i) {
        if (TextEquals(name, table.Rows[i].VarName)) return &table.Rows[i];
    }
    return nullptr;
}

}  // namespace oskiva
