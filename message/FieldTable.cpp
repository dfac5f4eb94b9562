#include "FieldTable.h"

#include <cstring>

#include "Ascii.h"
#include "ByteOrder.h"
#include "Decimal.h"
#include "TextConversion.h"

namespace oskiva {
namespace {

// FNV-1a over the folded bytes: names that TextEquals finds equal hash alike.
uint32_t NameHash(const char* name) noexcept {
    uint32_t hash = 2166136261u;
    for (const char* p = name; *p != 0; ++p) hash = (hash ^ FoldAscii(static_cast<unsigned char>(*p))) * 16777619u;
    return hash;
}

FieldKind KindOf(const char* type) noexcept {
    if (TextEquals(type, "numeric")) return FieldKind::Numeric;
    if (TextEquals(type, "char")) return FieldKind::Char;
    return FieldKind::Unknown;
}

// Keeps length bytes of text as the row's value; a value with no room left
// is stored empty (see RequestValuesSize for why that is never sent).
void KeepValue(FieldTable& table, FieldRow& row, const char* text, size_t length) noexcept {
    row.ValueOffset = 0;
    row.ValueLength = 0;
    if (length == 0 || table.ValuesUsed + static_cast<int32_t>(length) + 1 > RequestValuesSize) return;
    char* out = table.Values + table.ValuesUsed;
    std::memcpy(out, text, length);
    out[length] = 0;
    row.ValueOffset = static_cast<uint16_t>(table.ValuesUsed);
    row.ValueLength = static_cast<uint16_t>(length);
    table.ValuesUsed += static_cast<int32_t>(length) + 1;
}

// Whether a row at offset passes every check of a request of
// MaxMessageBytes, as the encoder makes them.
bool FitsFullRequest(const FieldRow& row, int32_t offset) noexcept {
    if (static_cast<int64_t>(row.Width) + offset > MaxMessageBytes) return false;
    switch (row.Kind) {
    case FieldKind::Numeric: return IsNumericWidth(row.Width);
    case FieldKind::Char: return row.Width >= 0;
    default: return false;
    }
}

}  // namespace

void FieldTable::Clear() noexcept {
    Count = 0;
    Refused = 0;
    ValuesUsed = 1;
    Values[0] = 0;
    ImageHoldsAllRows = true;
    ImageNetworkOrder = false;
    ImageLength = 0;
}

void DecodedValues::Clear() noexcept {
    Count = 0;
    ValuesUsed = 1;
    Values[0] = 0;
    NetworkOrder = false;
    std::memset(PendingWidths, 0, sizeof PendingWidths);
}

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
    FieldRow& row = table.Rows[table.Count];
    WideToCodePage(codePage, name, row.Name, VarNameSize);  // a failure leaves it empty
    WideToCodePage(codePage, type, row.Type, VarTypeSize);
    row.Kind = KindOf(row.Type);
    row.Width = length;
    row.CodePage = codePage;

    // The value is converted where a "char" value's bytes go in the image,
    // when the whole text has room there, so that they need no second copy.
    char scratch[VarValueSize];
    uint8_t* const imageEnd = table.Image + table.ImageLength;
    const bool inImage = table.ImageHoldsAllRows && MaxMessageBytes - table.ImageLength >= VarValueSize;
    char* const text = inImage ? reinterpret_cast<char*>(imageEnd) : scratch;
    const int written = WideToCodePage(codePage, value, text, VarValueSize);
    const size_t textLength = written > 0 ? static_cast<size_t>(written) - 1 : 0;
    size_t kept = textLength < ShortValueSize ? textLength : 0;
    if (row.Kind == FieldKind::Char) {
        kept = length < 0 ? 0 : (textLength < static_cast<size_t>(length) ? textLength : static_cast<size_t>(length));
    }
    row.Number = row.Kind == FieldKind::Numeric ? ParseDecimal64(text) : 0;
    KeepValue(table, row, text, kept);
    table.NameHashes[table.Count] = NameHash(row.Name);

    if (table.ImageHoldsAllRows && FitsFullRequest(row, table.ImageLength)) {
        if (row.Kind == FieldKind::Numeric) {
            StoreNumber(imageEnd, row.Number, length, table.ImageNetworkOrder);
        } else {
            // The kept text, then zeros up to the width.
            if (!inImage) std::memcpy(imageEnd, text, kept);
            std::memset(imageEnd + kept, 0, static_cast<size_t>(length) - kept);
        }
        table.ImageLength += length;
    } else {
        table.ImageHoldsAllRows = false;
    }
    ++table.Count;
}

int32_t FindField(const FieldTable& table, int32_t count, const char* name) noexcept {
    if (count > table.Count) count = table.Count;
    const uint32_t hash = NameHash(name);
    for (int32_t i = 0; i < count; ++i) {
        if (table.NameHashes[i] == hash && TextEquals(name, table.Rows[i].Name)) return i;
    }
    return -1;
}

void TypeAsUtf8(const FieldRow& row, char* out, int capacity) noexcept {
    char16_t wide[VarTypeSize];
    if (CodePageToWide(row.CodePage, row.Type, wide, VarTypeSize) > 0 &&
        WideToCodePage(Utf8CodePage, wide, out, capacity) > 0) {
        return;
    }
    // Not convertible: the stored bytes as they are.
    std::strncpy(out, row.Type, static_cast<size_t>(capacity) - 1);
    out[capacity - 1] = 0;
}

}  // namespace oskiva
