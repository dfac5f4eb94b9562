/*
 * Renders a message as text: a table by field, an offset dump, a single hex line, and a notice for
 * a message that ends early. Each form lays the declared rows end to end and counts a width of 0
 * or below as no bytes. Whether a value is hidden is settled by MaskedField, which the table asks
 * once per field and the two byte dumps ask through MaskedRanges as they move along. Names and
 * unmasked values pass through ToUtf8 and then AppendEscaped or AppendQuoted, so that control
 * characters in them cannot break a line.
 */
#include "MessageDump.h"

#include <cstdio>
#include <cstring>

#include "message/Ascii.h"
#include "message/TextConversion.h"

namespace oskiva {

namespace {

// Fields of width 0 or below take no bytes of the message.
int64_t BytesOf(int32_t width) noexcept { return width > 0 ? width : 0; }

}  // namespace

const char* ShownValue(const MessageFields& fields, int32_t index, const uint8_t* bytes, int32_t present,
                       char (&out)[VarValueSize]) noexcept {
    const FieldRow& row = fields.Rows.Rows[index];
    const char* const stored = fields.Value(index);
    // The bytes are read only for a declared field of a codec kind, with a Check of 0 and its full
    // width present. Otherwise the stored value stands, since a field cut short would give only
    // part of its value.
    if (fields.Decoded != nullptr || !IsCodecKind(row.Kind) || row.Check != 0 || present != row.Width) return stored;
    const FieldCodec codec = CodecOf(row);
    int32_t span = row.Width;
    // A wide Text or Hex field is shown by its leading bytes instead of falling back to the stored
    // value. One place is kept for the terminator, and Hex takes two characters a byte, hence the
    // half.
    if (row.Kind == FieldKind::Text && span > VarValueSize - 1) span = VarValueSize - 1;
    if (row.Kind == FieldKind::Hex && span > (VarValueSize - 1) / 2) span = (VarValueSize - 1) / 2;
    if (DecodedCapacity(codec, span) > VarValueSize) return stored;
    const ReadResult read = DecodeCodecValue(codec, span, fields.NetworkOrder, bytes, out, VarValueSize);
    return read.Fault == ReadFault::None ? out : stored;
}

FieldSpan SpanOf(const FieldTable& rows, int32_t index) noexcept {
    int64_t offset = 0;
    // With widths 4, 0 and 10, index 2 starts at offset 4. The sum is 64 bits wide because many
    // 32-bit widths can exceed 32 bits.
    for (int32_t i = 0; i < index; ++i) offset += BytesOf(rows.Rows[i].Width);
    return {offset, rows.Rows[index].Width};
}

int64_t MessageWidth(const FieldTable& rows) noexcept {
    int64_t width = 0;
    for (int32_t i = 0; i < rows.Count; ++i) width += BytesOf(rows.Rows[i].Width);
    return width;
}

size_t ToUtf8(int32_t codePage, const char* text, char* out, size_t capacity) noexcept {
    if (capacity == 0) return 0;
    // Emptied first, so that the early returns below leave an empty text and not what the caller's
    // array held before.
    out[0] = 0;
    if (codePage == Utf8CodePage) {
        const size_t length = std::strlen(text);
        // A text that does not fit together with its terminator gives the empty text, not a cut
        // one.
        if (length >= capacity) return 0;
        std::memcpy(out, text, length + 1);
        return length;
    }
    char16_t wide[VarValueSize];
    if (CodePageToWide(codePage, text, wide, VarValueSize) == 0) return 0;
    const int written = WideToCodePage(Utf8CodePage, wide, out, static_cast<int>(capacity));
    // written counts the terminator, the returned length does not.
    return written > 0 ? static_cast<size_t>(written - 1) : 0;
}

namespace {

// Whether a name read as utf8 gives its stored bytes back in the code page.
// One that does not (it did not convert, or the conversion replaced what it
// could not map) is not the name a mask was written for.
bool ReadsBack(int32_t codePage, const char* stored, const char* utf8) noexcept {
    if (stored[0] == 0 || utf8[0] == 0) return false;
    char16_t wide[VarNameSize];
    char back[VarNameSize];
    // Under a UTF-8 code page ToUtf8 merely copies, so this round trip is the first time the bytes
    // of such a name are converted at all.
    return CodePageToWide(Utf8CodePage, utf8, wide, VarNameSize) > 0 &&
           WideToCodePage(codePage, wide, back, VarNameSize) > 0 && std::strcmp(back, stored) == 0;
}

}  // namespace

bool MaskedField(const MessageFields& message, const FieldMask& mask, int32_t index, char* name,
                 size_t capacity) noexcept {
    const char* stored = message.Rows.Rows[index].Name;
    // Filled in before the mask is looked at, because DumpFields prints the name even when nothing
    // is masked.
    ToUtf8(message.CodePage, stored, name, capacity);
    if (mask.Empty()) return false;
    return !ReadsBack(message.CodePage, stored, name) || mask.Masks(name);
}

namespace {

// The heading and the 47 in DumpFields, and the gap after 8 bytes in DumpBytes, are written out
// for 16 and must change with it.
constexpr int BytesPerRow = 16;
// The offset, width and field columns, blank on a field's further lines.
constexpr size_t ContinuedColumns = 6 + 2 + 5 + 2 + 16 + 2;

// count bytes in hex, padded to a whole row unless it is the last thing on its line.
void AppendHexRow(const uint8_t* bytes, int32_t count, bool pad, TextBuffer& out) noexcept {
    char row[BytesPerRow * 3];
    int used = 0;
    // A padded row comes to 47 characters, 16 pairs and 15 blanks, which keeps the value column in
    // place.
    for (int32_t i = 0; i < (pad ? BytesPerRow : count); ++i) {
        if (i > 0) row[used++] = ' ';
        // i is tested before bytes is touched: for a field with nothing present DumpFields passes
        // a count of 0 and a null pointer.
        row[used++] = i < count ? HexDigit(bytes[i] >> 4) : ' ';
        row[used++] = i < count ? HexDigit(bytes[i]) : ' ';
    }
    out.Append(row, static_cast<size_t>(used));
}

}  // namespace

void DumpFields(const MessageFields& fields, const uint8_t* message, int32_t length, const FieldMask& mask,
                TextBuffer& out) noexcept {
    out.Append("offset  width  field             bytes                                            value\n");
    const int32_t count = fields.Count();
    int64_t offset = 0;
    for (int32_t i = 0; i < count; ++i) {
        const FieldRow& declared = fields.Rows.Rows[i];
        char name[Utf8NameBytes];
        const bool masked = MaskedField(fields, mask, i, name, sizeof name);

        // The field's bytes that the message holds.
        int32_t present = 0;
        if (offset < length && declared.Width > 0) {
            // A field of width 10 at offset 20 in a message of 25 bytes has left = 5 and so
            // present = 5.
            const int64_t left = length - offset;
            present = static_cast<int32_t>(left < declared.Width ? left : declared.Width);
        }
        const uint8_t* const bytes = present > 0 ? message + offset : nullptr;
        char read[VarValueSize];
        const char* const value = ShownValue(fields, i, bytes, present, read);
        // The name escaped like a value, so that no name can end a line.
        char shown[4 * Utf8NameBytes];
        // AppendEscaped makes at most four characters of a byte, so shown holds the longest name
        // uncut.
        TextBuffer escaped(shown, sizeof shown);
        AppendEscaped(name, escaped);
        out.AppendNumber(offset, 6);
        out.Append("  ", 2);
        out.AppendNumber(declared.Width, 5);
        out.Append("  ", 2);
        out.AppendPadded(shown, escaped.Length(), 16);
        out.Append("  ", 2);
        if (masked) {
            // One "*" stands for however many bytes are present, and blanks for none; 47 is the
            // width of a padded hex row.
            out.AppendPadded("*", present > 0 ? 1 : 0, 47);
            out.Append("  *\n", 4);
        } else {
            AppendHexRow(bytes, present < BytesPerRow ? present : BytesPerRow, true, out);
            out.Append("  ", 2);
            char utf8[Utf8ValueBytes];
            ToUtf8(fields.CodePage, value, utf8, sizeof utf8);
            AppendQuoted(utf8, out);
            out.Append("\n", 1);
            // The first 16 bytes are already out. With 20 present, one further line carries the
            // last 4, unpadded because no value follows it.
            for (int32_t row = BytesPerRow; row < present; row += BytesPerRow) {
                out.AppendSpaces(ContinuedColumns);
                const int32_t left = present - row;
                AppendHexRow(bytes + row, left < BytesPerRow ? left : BytesPerRow, false, out);
                out.Append("\n", 1);
            }
        }
        // A decimal field whose bytes are no such number read empty: why.
        if (const UnreadField* unread = fields.Decoded != nullptr ? fields.Decoded->Unread(i) : nullptr) {
            out.AppendSpaces(ContinuedColumns);
            out.Append("read empty: ");
            // The offending byte is part of the value, so a masked field gives only the reason.
            // The offset printed counts from the start of the message, not of the field.
            if (unread->Fault != ReadFault::NoRoom && !masked) {
                out.Format("byte %c%c at offset %lld: ", HexDigit(unread->Byte >> 4), HexDigit(unread->Byte),
                           static_cast<long long>(offset + unread->Offset));
            }
            out.Append(ReadFaultText(unread->Fault));
            out.Append("\n", 1);
        }
        // Advances by the declared width even past the end of the message, so later rows still
        // show their place in the layout.
        offset += BytesOf(declared.Width);
    }
}

namespace {

// Walks the declared fields alongside a run of bytes, telling for each
// position whether it lies inside a masked field. Positions must rise.
class MaskedRanges {
public:
    MaskedRanges(const MessageFields& fields, const FieldMask& mask) noexcept : Fields(fields), Mask(mask) {}

    // Moves on only when at reaches FieldEnd, so a name is converted and matched once per field,
    // not once per byte. With widths 4, 0 and 3, position 4 steps over the empty field and lands
    // in the third, whose FieldEnd is 7. Positions past the last field report false.
    bool Masked(int32_t at) noexcept {
        // Fields of width 0 or below take no bytes and are stepped over.
        while (at >= FieldEnd && Field + 1 < Fields.Count()) {
            ++Field;
            const FieldRow& row = Fields.Rows.Rows[Field];
            FieldEnd += BytesOf(row.Width);
            char name[Utf8NameBytes];
            FieldMasked = MaskedField(Fields, Mask, Field, name, sizeof name);
        }
        return at < FieldEnd && FieldMasked;
    }

private:
    const MessageFields& Fields;
    const FieldMask& Mask;
    // Before the first field: together with a FieldEnd of 0 this makes the first call, at position
    // 0, enter field 0.
    int32_t Field = -1;
    // The offset just past the current field's last byte.
    int64_t FieldEnd = 0;
    bool FieldMasked = false;
};

}  // namespace

void DumpBytes(const MessageFields& fields, const uint8_t* bytes, int32_t length, const FieldMask& mask,
               TextBuffer& out) noexcept {
    // Made once, outside the row loop, because a field may run across rows and the walk cannot go
    // back.
    MaskedRanges ranges(fields, mask);
    for (int32_t row = 0; row < length; row += BytesPerRow) {
        char hex[BytesPerRow * 3 + 1];
        char printable[BytesPerRow];
        int used = 0;
        int32_t i = 0;
        for (; i < BytesPerRow && row + i < length; ++i) {
            const int32_t at = row + i;
            const bool masked = ranges.Masked(at);
            // The gap between the two halves of a row is the extra character in hex's size.
            if (i == 8) hex[used++] = ' ';
            hex[used++] = masked ? '*' : HexDigit(bytes[at] >> 4);
            hex[used++] = masked ? '*' : HexDigit(bytes[at]);
            hex[used++] = ' ';
            const unsigned char c = bytes[at];
            printable[i] = (!masked && c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
        }
        while (used < BytesPerRow * 3 + 1) hex[used++] = ' ';
        out.AppendHex(static_cast<unsigned>(row), 8);
        out.Append("  ", 2);
        out.Append(hex, static_cast<size_t>(used));
        out.Append(" |", 2);
        // Just the i characters that were set; a short last row has its hex part filled with
        // blanks so that the "|" still lines up.
        out.Append(printable, static_cast<size_t>(i));
        out.Append("|\n", 2);
    }
}

namespace {

// A name that does not convert appears as "". The mask plays no part here, since it hides values
// and not names.
void AppendFieldName(const MessageFields& fields, int32_t row, TextBuffer& out) noexcept {
    char name[Utf8NameBytes];
    ToUtf8(fields.CodePage, fields.Rows.Rows[row].Name, name, sizeof name);
    AppendQuoted(name, out);
}

}  // namespace

void DumpShortMessage(const MessageFields& fields, int32_t length, TextBuffer& out) noexcept {
    const int64_t width = MessageWidth(fields.Rows);
    const int64_t received = length > 0 ? length : 0;
    if (received >= width) return;
    out.Format("short: %lld of the layout's %lld bytes", static_cast<long long>(received),
               static_cast<long long>(width));
    int32_t beyond = 0;
    int32_t firstBeyond = -1;
    int64_t offset = 0;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const int64_t bytes = BytesOf(fields.Rows.Rows[i].Width);
        // At most one field can straddle the end. With widths 4, 6 and 5 and 7 bytes received, the
        // second is cut after 3 of its 6 bytes and the third, at offset 10, lies beyond.
        if (bytes > 0 && offset < received && offset + bytes > received) {
            out.Append("; ");
            AppendFieldName(fields, i, out);
            out.Format(" is cut after %lld of its %lld bytes", static_cast<long long>(received - offset),
                       static_cast<long long>(bytes));
        } else if (bytes > 0 && offset >= received) {
            // Fields that take no bytes are not counted, so the one named here is the first that
            // really lost its bytes.
            if (firstBeyond < 0) firstBeyond = i;
            ++beyond;
        }
        offset += bytes;
    }
    if (beyond == 1) {
        out.Append("; ");
        AppendFieldName(fields, firstBeyond, out);
        out.Append(" lies beyond its end");
    } else if (beyond > 1) {
        out.Format("; %ld fields from ", static_cast<long>(beyond));
        AppendFieldName(fields, firstBeyond, out);
        out.Append(" on lie beyond its end");
    }
    out.Append("\n");
}

void DumpHexLine(const MessageFields& fields, const uint8_t* bytes, int32_t length, const FieldMask& mask,
                 TextBuffer& out) noexcept {
    MaskedRanges ranges(fields, mask);
    for (int32_t at = 0; at < length; ++at) {
        const bool masked = ranges.Masked(at);
        const char pair[3] = {' ', masked ? '*' : HexDigit(bytes[at] >> 4), masked ? '*' : HexDigit(bytes[at])};
        // The first pair goes out without its leading blank, so the line neither starts nor ends
        // with one.
        out.Append(at == 0 ? pair + 1 : pair, at == 0 ? 2 : 3);
    }
}

}  // namespace oskiva
