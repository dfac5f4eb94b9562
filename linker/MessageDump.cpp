/*
 * Renders the declared fields of a Linker, and the bytes laid out by them, as text in storage the
 * caller owns. A dump walks the fields in declaration order and adds up their widths to find where
 * each one lies, then writes rows through a TextBuffer, which cuts what does not fit instead of
 * failing. Whether a value is shown is decided in one place, MaskedField: the row dump asks it per
 * field, the byte dumps through MaskedRanges, which turns byte positions into fields. Names and
 * values pass through ToUtf8 before they are matched or printed.
 */
#include "MessageDump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "message/TextConversion.h"

namespace oskiva {

TextBuffer::TextBuffer(char* storage, size_t capacity) noexcept : Storage(storage), Capacity(capacity) {
    if (Capacity > 0) Storage[0] = 0;
}

void TextBuffer::Append(const char* text) noexcept { Append(text, std::strlen(text)); }

// Copies what fits and keeps one byte back for the terminator, so Used stays at most Capacity - 1.
// With a capacity of 8 and 5 bytes used, room is 2: appending "abc" stores "ab" and sets Cut.
void TextBuffer::Append(const char* text, size_t length) noexcept {
    if (Capacity == 0) {
        Cut = Cut || length > 0;
        return;
    }
    const size_t room = Capacity - 1 - Used;
    const size_t taken = length < room ? length : room;
    std::memcpy(Storage + Used, text, taken);
    Used += taken;
    Storage[Used] = 0;
    if (taken < length) Cut = true;
}

void TextBuffer::Format(const char* format, ...) noexcept {
    if (Capacity == 0) {
        Cut = true;
        return;
    }
    // Straight into the storage: what does not fit is cut there.
    const size_t room = Capacity - Used;
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(Storage + Used, room, format, arguments);
    va_end(arguments);
    // A formatting error may leave partial output behind; ending the text at Used again drops it.
    if (written < 0) {
        Storage[Used] = 0;
        return;
    }
    // vsnprintf returns the length the whole text would have had, without the terminator. A result
    // equal to room therefore means that the last character was cut.
    if (static_cast<size_t>(written) < room) {
        Used += static_cast<size_t>(written);
    } else {
        Used = Capacity - 1;
        Cut = true;
    }
}

void TextBuffer::Clear() noexcept {
    Used = 0;
    Cut = false;
    if (Capacity > 0) Storage[0] = 0;
}

namespace {

// Folds A-Z only and ignores the locale, so the bytes of a multi-byte UTF-8 character pass
// unchanged.
char Fold(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether name matches pattern[0, length), "*" standing for any run.
bool Matches(const char* pattern, size_t length, const char* name) noexcept {
    // The usual greedy match with one point to return to after a "*".
    size_t p = 0;
    const char* n = name;
    // A starAt equal to length means that no "*" has been met yet, so a mismatch ends the search.
    // After a "*", a mismatch lets the star take one character more and tries again behind it.
    // Pattern "a*bc" on "abbc" first pairs "b" with the first "b", fails at "c", and succeeds from
    // the second "b".
    size_t starAt = length;
    const char* resumeAt = nullptr;
    while (*n != 0) {
        if (p < length && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < length && Fold(pattern[p]) == Fold(*n)) {
            ++p;
            ++n;
        } else if (starAt < length) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < length && pattern[p] == '*') ++p;
    return p == length;
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

}  // namespace

// Normalises the list so that Masks can walk it without checks: " a ; ;b*" is stored as "a;b*;".
// Blank entries vanish, because an empty pattern would end up as a lone ";".
void FieldMask::Set(const char* patterns) noexcept {
    // Stored as trimmed patterns, each followed by ";".
    size_t used = 0;
    const char* p = patterns != nullptr ? patterns : "";
    while (*p != 0) {
        const char* end = std::strchr(p, ';');
        if (end == nullptr) end = p + std::strlen(p);
        const char* first = p;
        const char* last = end;
        while (first < last && IsBlank(*first)) ++first;
        while (last > first && IsBlank(last[-1])) --last;
        const size_t length = static_cast<size_t>(last - first);
        // The strict comparison leaves room for the ";" and for the final zero. A pattern that
        // does not fit is skipped, and a shorter one after it may still be taken.
        if (length > 0 && used + length + 1 < PatternBytes) {
            std::memcpy(Patterns + used, first, length);
            used += length;
            Patterns[used++] = ';';
        }
        p = *end == ';' ? end + 1 : end;
    }
    Patterns[used] = 0;
}

bool FieldMask::Masks(const char* name) const noexcept {
    for (const char* p = Patterns; *p != 0;) {
        // Set puts a ";" behind each stored pattern, so strchr finds one here and end is not null.
        const char* end = std::strchr(p, ';');
        if (Matches(p, static_cast<size_t>(end - p), name)) return true;
        p = end + 1;
    }
    return false;
}

namespace {

// Fields of width 0 or below take no bytes of the message.
int64_t BytesOf(int32_t width) noexcept { return width > 0 ? width : 0; }

}  // namespace

// Adds up the widths before index, so the cost grows with index, which must name a declared field.
// The sum has 64 bits because many large widths can exceed 32. With widths 4, 0 and 10, the third
// field starts at offset 4. The width is returned as declared, even when it is negative.
FieldSpan SpanOf(const Linker& linker, int32_t index) noexcept {
    int64_t offset = 0;
    for (int32_t i = 0; i < index; ++i) offset += BytesOf(linker.RequestField(i).Width);
    return {offset, linker.RequestField(index).Width};
}

// The result does not count the terminator. A UTF-8 text is copied as it stands; other code pages
// go through UTF-16. A text that does not fit gives the empty text and 0, not a shortened one, so
// that no caller takes part of a name for the whole.
size_t ToUtf8(const Linker& linker, const char* text, char* out, size_t capacity) noexcept {
    if (capacity == 0) return 0;
    out[0] = 0;
    if (linker.GetCodePage() == Utf8CodePage) {
        const size_t length = std::strlen(text);
        if (length >= capacity) return 0;
        std::memcpy(out, text, length + 1);
        return length;
    }
    char16_t wide[ValueUnits];
    if (CodePageToWide(linker.GetCodePage(), text, wide, ValueUnits) == 0) return 0;
    const int written = WideToCodePage(Utf8CodePage, wide, out, static_cast<int>(capacity));
    return written > 0 ? static_cast<size_t>(written - 1) : 0;
}

namespace {

// Whether a name read as utf8 gives its stored bytes back in the Linker's
// code page. One that does not (it did not convert, or the conversion
// replaced what it could not map) is not the name a mask was written for.
bool ReadsBack(const Linker& linker, const char* stored, const char* utf8) noexcept {
    // A name that was stored empty or came out empty has nothing to compare, and two empty texts
    // would otherwise count as a match.
    if (stored[0] == 0 || utf8[0] == 0) return false;
    char16_t wide[VarNameSize];
    char back[VarNameSize];
    return CodePageToWide(Utf8CodePage, utf8, wide, VarNameSize) > 0 &&
           WideToCodePage(linker.GetCodePage(), wide, back, VarNameSize) > 0 && std::strcmp(back, stored) == 0;
}

}  // namespace

bool MaskedField(const Linker& linker, const FieldMask& mask, int32_t index, char* name, size_t capacity) noexcept {
    const char* stored = linker.RequestField(index).Name;
    // The name is filled in before the mask is looked at, because callers print it even when no
    // pattern is set.
    ToUtf8(linker, stored, name, capacity);
    if (mask.Empty()) return false;
    return !ReadsBack(linker, stored, name) || mask.Masks(name);
}

namespace {

// The column widths in DumpFields depend on this: 16 pairs with 15 blanks between them make the 47
// characters of its "%-47s" and of a padded hex row.
constexpr int BytesPerRow = 16;
// UTF-8 of a value of 2,048 code-page bytes: at most three bytes a byte.
constexpr size_t Utf8ValueBytes = 3 * 2048 + 1;

}  // namespace

void AppendQuoted(const char* text, TextBuffer& out) noexcept {
    out.Append("\"", 1);
    AppendEscaped(text, out);
    out.Append("\"", 1);
}

// Plain bytes are gathered in a run and appended together when a special byte or the end is
// reached. A quote becomes \" and a tab becomes \x09. Bytes from 0x80 up count as plain, which
// keeps UTF-8 characters whole. One byte grows to four at most, and callers size their buffers by
// that.
void AppendEscaped(const char* text, TextBuffer& out) noexcept {
    static const char Digits[] = "0123456789abcdef";
    const char* run = text;
    for (const char* p = text;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool plain = c >= 0x20 && c != 0x7F && c != '"' && c != '\\';
        if (c != 0 && plain) continue;
        out.Append(run, static_cast<size_t>(p - run));
        if (c == 0) break;
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(c)};
            out.Append(escaped, 2);
        } else {
            const char escaped[4] = {'\\', 'x', Digits[c >> 4], Digits[c & 15]};
            out.Append(escaped, 4);
        }
        run = p + 1;
    }
}

namespace {

// count bytes in hex, padded to a whole row unless it is the last thing on its line.
void AppendHexRow(const uint8_t* bytes, int32_t count, bool pad, TextBuffer& out) noexcept {
    static const char Digits[] = "0123456789ABCDEF";
    char row[BytesPerRow * 3];
    int used = 0;
    // A position at or past count is written as blanks without touching bytes, so bytes may be
    // null when count is 0.
    for (int32_t i = 0; i < (pad ? BytesPerRow : count); ++i) {
        if (i > 0) row[used++] = ' ';
        row[used++] = i < count ? Digits[bytes[i] >> 4] : ' ';
        row[used++] = i < count ? Digits[bytes[i] & 15] : ' ';
    }
    out.Append(row, static_cast<size_t>(used));
}

// Selects where DumpFields takes its values from: the declared request fields or the decoded
// response fields. Names, widths and offsets come from the request fields in both cases.
enum class Values { Declared, Decoded };

// Shared by both dumps. offset advances by the declared widths whatever the length of the message,
// so a short message still lists all the fields, the later ones without bytes.
void DumpFields(const Linker& linker, Values values, const uint8_t* message, int32_t length, const FieldMask& mask,
                TextBuffer& out) noexcept {
    static const char Blank[] = "";
    out.Append("offset  width  field             bytes                                            value\n");
    const int32_t count = linker.RequestFieldCount();
    int64_t offset = 0;
    for (int32_t i = 0; i < count; ++i) {
        const FieldView declared = linker.RequestField(i);
        const char* value = Blank;
        if (values == Values::Declared) {
            value = declared.Value;
        } else if (i < linker.ResponseFieldCount()) {
            value = linker.ResponseField(i).Value;
        }
        char name[Utf8NameBytes];
        const bool masked = MaskedField(linker, mask, i, name, sizeof name);

        // The field's bytes that the message holds.
        int32_t present = 0;
        // Limits the field to what the message holds: in a message of 20 bytes, a field of width
        // 10 at offset 16 has 4 bytes present.
        if (offset < length && declared.Width > 0) {
            const int64_t left = length - offset;
            present = static_cast<int32_t>(left < declared.Width ? left : declared.Width);
        }
        const uint8_t* const bytes = present > 0 ? message + offset : nullptr;
        // The name escaped like a value, so that no name can end a line.
        char shown[4 * Utf8NameBytes];
        TextBuffer escaped(shown, sizeof shown);
        AppendEscaped(name, escaped);
        out.Format("%6lld  %5d  %-16s  ", static_cast<long long>(offset), declared.Width, shown);
        if (masked) {
            // A single "*" stands for the bytes however many there are, and neither the hex nor
            // the value is rendered. The name and the declared width still appear.
            out.Format("%-47s  *\n", present > 0 ? "*" : "");
        } else {
            AppendHexRow(bytes, present < BytesPerRow ? present : BytesPerRow, true, out);
            out.Append("  ", 2);
            char utf8[Utf8ValueBytes];
            ToUtf8(linker, value, utf8, sizeof utf8);
            AppendQuoted(utf8, out);
            out.Append("\n", 1);
            // The first 16 bytes share the line with the value and are padded to keep it in its
            // column. The rest follow here: 40 bytes give two more rows, of 16 and 8.
            for (int32_t row = BytesPerRow; row < present; row += BytesPerRow) {
                out.Format("%6s  %5s  %-16s  ", "", "", "");
                const int32_t left = present - row;
                AppendHexRow(bytes + row, left < BytesPerRow ? left : BytesPerRow, false, out);
                out.Append("\n", 1);
            }
        }
        offset += BytesOf(declared.Width);
    }
}

}  // namespace

void DumpRequest(const Linker& linker, const uint8_t* request, int32_t length, const FieldMask& mask,
                 TextBuffer& out) noexcept {
    DumpFields(linker, Values::Declared, request, length, mask, out);
}

void DumpReply(const Linker& linker, const uint8_t* reply, int32_t length, const FieldMask& mask,
               TextBuffer& out) noexcept {
    DumpFields(linker, Values::Decoded, reply, length, mask, out);
}

namespace {

// Walks the declared fields alongside a run of bytes, telling for each
// position whether it lies inside a masked field. Positions must rise.
class MaskedRanges {
public:
    MaskedRanges(const Linker& linker, const FieldMask& mask) noexcept : Fields(linker), Mask(mask) {}

    // Steps forward to the field that holds position at and remembers its answer, so a name is
    // converted and matched once per field and not once per byte. With widths 4, 0 and 2, position
    // 4 steps over the second field and lands in the third. A position behind the last field
    // counts as unmasked.
    bool Masked(int32_t at) noexcept {
        // Fields of width 0 or below take no bytes and are stepped over.
        while (at >= FieldEnd && Field + 1 < Fields.RequestFieldCount()) {
            ++Field;
            const FieldView view = Fields.RequestField(Field);
            FieldEnd += BytesOf(view.Width);
            char name[Utf8NameBytes];
            FieldMasked = MaskedField(Fields, Mask, Field, name, sizeof name);
        }
        return at < FieldEnd && FieldMasked;
    }

private:
    const Linker& Fields;
    const FieldMask& Mask;
    // No field entered yet. With FieldEnd at 0, the first position asked for steps into field 0.
    int32_t Field = -1;
    int64_t FieldEnd = 0;
    bool FieldMasked = false;
};

}  // namespace

void DumpBytes(const Linker& linker, const uint8_t* bytes, int32_t length, const FieldMask& mask,
               TextBuffer& out) noexcept {
    static const char Digits[] = "0123456789ABCDEF";
    MaskedRanges ranges(linker, mask);
    for (int32_t row = 0; row < length; row += BytesPerRow) {
        // Three characters a byte and one more for the gap that sets off the second half of the
        // row. A short last row is filled up with blanks, so that its text column lines up with
        // the others.
        char hex[BytesPerRow * 3 + 1];
        char printable[BytesPerRow];
        int used = 0;
        int32_t i = 0;
        for (; i < BytesPerRow && row + i < length; ++i) {
            const int32_t at = row + i;
            const bool masked = ranges.Masked(at);
            if (i == 8) hex[used++] = ' ';
            hex[used++] = masked ? '*' : Digits[bytes[at] >> 4];
            hex[used++] = masked ? '*' : Digits[bytes[at] & 15];
            hex[used++] = ' ';
            const unsigned char c = bytes[at];
            // A masked byte must be hidden here as well as in the hex, or the text column would
            // give the value away.
            printable[i] = (!masked && c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
        }
        while (used < BytesPerRow * 3 + 1) hex[used++] = ' ';
        out.Format("%08x  ", static_cast<unsigned>(row));
        out.Append(hex, static_cast<size_t>(used));
        out.Append(" |", 2);
        out.Append(printable, static_cast<size_t>(i));
        out.Append("|\n", 2);
    }
}

void DumpHexLine(const Linker& linker, const uint8_t* bytes, int32_t length, const FieldMask& mask,
                 TextBuffer& out) noexcept {
    static const char Digits[] = "0123456789ABCDEF";
    MaskedRanges ranges(linker, mask);
    for (int32_t at = 0; at < length; ++at) {
        const bool masked = ranges.Masked(at);
        const char pair[3] = {' ', masked ? '*' : Digits[bytes[at] >> 4], masked ? '*' : Digits[bytes[at] & 15]};
        // The first pair leaves out its leading blank, so bytes 0A FF give "0A FF" with no blank
        // at either end.
        out.Append(at == 0 ? pair + 1 : pair, at == 0 ? 2 : 3);
    }
}

}  // namespace oskiva
