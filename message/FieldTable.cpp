#include "FieldTable.h"

#include <cstring>

#include "Ascii.h"
#include "ByteOrder.h"
#include "Decimal.h"
#include "LayoutCodes.h"
#include "TextConversion.h"

namespace oskiva {

static_assert(static_cast<int>(FieldKind::Hex) - static_cast<int>(FieldKind::Text) ==
                  static_cast<int>(CodecKind::Hex) - static_cast<int>(CodecKind::Text),
              "the host record kinds follow CodecKind");

namespace {

// FNV-1a over the folded bytes: names that TextEquals finds equal hash alike.
uint32_t NameHash(const char* name) noexcept {
    uint32_t hash = 2166136261u;
    for (const char* p = name; *p != 0; ++p) hash = (hash ^ FoldAscii(static_cast<unsigned char>(*p))) * 16777619u;
    return hash;
}

// The row's kind and scale from its type word; Check is UndefinedScale for
// a decimal word with a bad scale and UndefinedVarType for no type at all.
void DecideKind(FieldRow& row) noexcept {
    row.Scale = 0;
    row.Check = 0;
    if (TextEquals(row.Type, "numeric")) {
        row.Kind = FieldKind::Numeric;
        return;
    }
    if (TextEquals(row.Type, "char")) {
        row.Kind = FieldKind::Char;
        return;
    }
    FieldCodec codec;
    row.Check = ParseCodecWord(row.Type, std::strlen(row.Type), &codec);
    row.Kind = row.Check == 0 ? static_cast<FieldKind>(static_cast<int>(FieldKind::Text) + static_cast<int>(codec.Kind))
                              : FieldKind::Unknown;
    if (row.Check == 0) row.Scale = codec.Scale;
}

// A number's value as the codecs read it: each UTF-16 unit as one byte, a
// unit beyond ASCII as 0x80, which no number holds; plain says whether
// every unit was ASCII. Returns the length, or -1 for a value longer than
// any value text kept (VarValueSize - 1).
int NarrowValue(const char16_t* value, char* out, bool& plain) noexcept {
    const size_t units = Utf16Length(value);
    plain = true;
    if (units > VarValueSize - 1) return -1;
    plain = NarrowUnits(value, units, out);
    return static_cast<int>(units);
}

// The bytes of the longest start of a text (units UTF-16 units, taking more
// than width bytes in codePage) that holds whole characters only and takes
// at most width bytes: the starts are tried by halving, each converted into
// width bytes and a terminator (a start that does not fit fails to
// convert), a surrogate pair never parted.
size_t CutAtCharacter(int32_t codePage, const char16_t* value, size_t units, size_t width) noexcept {
    char16_t start[VarValueSize];
    char out[VarValueSize];
    const int capacity = static_cast<int>(width) + 1;
    size_t fits = 0;  // a start of fits units converts into capacity bytes
    size_t over = units + 1;
    while (over - fits > 1) {
        const size_t mid = fits + (over - fits) / 2;
        std::memcpy(start, value, mid * sizeof(char16_t));
        start[mid] = 0;
        if (WideToCodePage(codePage, start, out, capacity) > 0) {
            fits = mid;
        } else {
            over = mid;
        }
    }
    if (fits > 0 && fits < units && value[fits - 1] >= 0xD800 && value[fits - 1] < 0xDC00 && value[fits] >= 0xDC00 &&
        value[fits] < 0xE000) {
        --fits;
    }
    std::memcpy(start, value, fits * sizeof(char16_t));
    start[fits] = 0;
    const int written = WideToCodePage(codePage, start, out, capacity);
    return written > 0 ? static_cast<size_t>(written) - 1 : 0;
}

// Why a field of a host record type cannot be sent with this value (text in
// the code page for "text", else narrowed): its width's code or its value's.
// A value that passes is written at out when out is given, an "int" or
// "uint" one in the byte order given, which its Number is read back in.
int32_t CheckCodecRow(FieldRow& row, const char* value, int length, uint8_t* out, bool networkOrder) noexcept {
    const FieldCodec codec = CodecOf(row);
    if (const int32_t code = CheckCodecWidth(codec, row.Width)) return code;
    if (row.Kind == FieldKind::Text) return 0;
    if (length < 0) return row.Kind == FieldKind::Int || row.Kind == FieldKind::Uint ? NumberOutOfRange : TooManyDigits;
    if (row.Kind == FieldKind::Int || row.Kind == FieldKind::Uint) {
        uint8_t bits[8];
        uint8_t* const at = out != nullptr ? out : bits;
        const int32_t code = EncodeCodecValue(codec, row.Width, networkOrder, value, static_cast<size_t>(length), at);
        if (code == 0) row.Number = LoadNumber(at, row.Width, networkOrder);
        return code;
    }
    return EncodeCodecValue(codec, row.Width, false, value, static_cast<size_t>(length), out);
}

// Keeps length bytes of text as the row's value; a value with no room left
// is stored empty (see RequestValuesSize for why that is never sent). Text
// at Values' next free byte is there already; text in the image at imageOffset
// (-1 for none) is left there, with room kept for its copy.
void KeepValue(FieldTable& table, FieldRow& row, const char* text, size_t length, int32_t imageOffset) noexcept {
    row.ValueOffset = 0;
    row.ValueLength = 0;
    row.ValueInImage = false;
    if (length == 0 || table.ValuesUsed + static_cast<int32_t>(length) + 1 > RequestValuesSize) return;
    char* out = table.Values + table.ValuesUsed;
    if (imageOffset >= 0) {
        row.ImageOffset = static_cast<uint16_t>(imageOffset);
        row.ValueInImage = true;
    } else {
        if (text != out) std::memcpy(out, text, length);
        out[length] = 0;
    }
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
    case FieldKind::Unknown: return false;
    default: return row.Check == 0;
    }
}

}  // namespace

void FieldTable::CopyValueFromImage(const FieldRow& row) const noexcept {
    char* out = Values + row.ValueOffset;
    std::memcpy(out, Image + row.ImageOffset, row.ValueLength);
    out[row.ValueLength] = 0;
    row.ValueInImage = false;
}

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
    UnreadCount = 0;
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

int32_t AppendField(FieldTable& table, int32_t codePage, const char16_t* name, const char16_t* type,
                    int32_t length, const char16_t* value, char* errText) noexcept {
    // A full table has no room: the field is counted as refused instead of
    // being stored past the last row, and the next encoding fails on it.
    if (table.Count >= MaxFields) {
        ++table.Refused;
        return 0;
    }
    FieldRow& row = table.Rows[table.Count];
    WideToCodePage(codePage, name, row.Name, VarNameSize);  // a failure leaves it empty
    WideToCodePage(codePage, type, row.Type, VarTypeSize);
    DecideKind(row);
    row.Width = length;
    row.CodePage = codePage;
    const bool wholeText = row.Kind == FieldKind::Char || row.Kind == FieldKind::Text;

    // The value is converted where a "char" or "text" value's bytes go in
    // the image, when the whole text has room there, else where it is kept
    // when it has room there: either way it needs no copy now.
    char scratch[VarValueSize];
    uint8_t* const imageEnd = table.Image + table.ImageLength;
    const bool inImage = wholeText && table.ImageHoldsAllRows && MaxMessageBytes - table.ImageLength >= VarValueSize;
    char* text = inImage ? reinterpret_cast<char*>(imageEnd)
                 : RequestValuesSize - table.ValuesUsed >= VarValueSize ? table.Values + table.ValuesUsed
                                                                        : scratch;
    // A number of a host record type is read from the value as given; a
    // value of plain ASCII is the same text in UTF-8.
    char number[VarValueSize];
    int numberLength = 0;
    bool plain = false;
    if (IsCodecKind(row.Kind) && row.Kind != FieldKind::Text) numberLength = NarrowValue(value, number, plain);
    size_t textLength = 0;
    if (plain && codePage == Utf8CodePage) {
        text = number;
        textLength = numberLength > 0 ? static_cast<size_t>(numberLength) : 0;
    } else {
        const int written = WideToCodePage(codePage, value, text, VarValueSize);
        textLength = written > 0 ? static_cast<size_t>(written) - 1 : 0;
    }
    size_t kept = textLength < ShortValueSize ? textLength : 0;
    if (wholeText) {
        kept = length < 0 ? 0 : (textLength < static_cast<size_t>(length) ? textLength : static_cast<size_t>(length));
        // A "text" value is cut between characters.
        if (row.Kind == FieldKind::Text && kept < textLength) {
            kept = CutAtCharacter(codePage, value, Utf16Length(value), kept);
        }
    }
    row.Number = row.Kind == FieldKind::Numeric ? ParseDecimal64(text) : 0;
    if (IsCodecKind(row.Kind)) {
        // Written into the image at once where it will hold the row.
        const bool held = table.ImageHoldsAllRows && length >= 0 && MaxMessageBytes - table.ImageLength >= length;
        row.Check = CheckCodecRow(row, number, numberLength, held ? imageEnd : nullptr, table.ImageNetworkOrder);
    }
    // A value converted into the image stays there while the image holds the row.
    const bool fits = table.ImageHoldsAllRows && FitsFullRequest(row, table.ImageLength);
    KeepValue(table, row, text, kept, inImage && fits ? table.ImageLength : -1);
    table.NameHashes[table.Count] = NameHash(row.Name);

    if (fits) {
        switch (row.Kind) {
        case FieldKind::Numeric: StoreNumber(imageEnd, row.Number, length, table.ImageNetworkOrder); break;
        case FieldKind::Char:
        case FieldKind::Text:
            // The kept text, then zeros ("char") or spaces up to the width.
            if (!inImage) std::memcpy(imageEnd, text, kept);
            std::memset(imageEnd + kept, row.Kind == FieldKind::Char ? 0 : ' ', static_cast<size_t>(length) - kept);
            break;
        default: break;  // written by its check
        }
        table.ImageLength += length;
    } else {
        table.ImageHoldsAllRows = false;
    }
    ++table.Count;
    const int32_t code = row.Check == UndefinedVarType ? 0 : row.Check;
    if (code != 0 && errText != nullptr) FailRowCheck(row, errText);
    return code;
}

int32_t FindField(const FieldTable& table, int32_t count, const char* name) noexcept {
    if (count > table.Count) count = table.Count;
    const uint32_t hash = NameHash(name);
    for (int32_t i = 0; i < count; ++i) {
        if (table.NameHashes[i] == hash && TextEquals(name, table.Rows[i].Name)) return i;
    }
    return -1;
}

namespace {

void StoredAsUtf8(int32_t codePage, const char* stored, char* out, int capacity) noexcept {
    char16_t wide[VarNameSize];
    if (CodePageToWide(codePage, stored, wide, VarNameSize) > 0 && WideToCodePage(Utf8CodePage, wide, out, capacity) > 0) {
        return;
    }
    // Not convertible: the stored bytes as they are.
    std::strncpy(out, stored, static_cast<size_t>(capacity) - 1);
    out[capacity - 1] = 0;
}

}  // namespace

void TypeAsUtf8(const FieldRow& row, char* out, int capacity) noexcept { StoredAsUtf8(row.CodePage, row.Type, out, capacity); }

void NameAsUtf8(const FieldRow& row, char* out, int capacity) noexcept { StoredAsUtf8(row.CodePage, row.Name, out, capacity); }

int32_t FailRowCheck(const FieldRow& row, char* errText) noexcept {
    char text[ErrTextSize];
    if (row.Check == UndefinedScale) {
        TypeAsUtf8(row, text, ErrTextSize);
    } else {
        NameAsUtf8(row, text, ErrTextSize);
    }
    FormatCodecError(errText, row.Check, IsCodecKind(row.Kind) ? CodecOf(row) : FieldCodec{CodecKind::Zoned, 0},
                     row.Width, text);
    return row.Check;
}

}  // namespace oskiva
