// Annotated dumps of a request or a reply, and the field mask that keeps
// chosen values out of them. Shared by the command-line tools and the
// exchange trace; everything writes into fixed storage and never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Linker.h"

namespace oskiva {

// Text written into caller-owned storage, always zero-terminated. What does
// not fit is dropped and the buffer remembers that it was cut.
class TextBuffer {
public:
    TextBuffer(char* storage, size_t capacity) noexcept;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void Append(const char* text) noexcept;
    void Append(const char* text, size_t length) noexcept;
    void Format(const char* format, ...) noexcept
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void Clear() noexcept;

    const char* Text() const noexcept { return Storage; }
    size_t Length() const noexcept { return Used; }
    bool Truncated() const noexcept { return Cut; }

private:
    char* Storage;
    size_t Capacity;
    size_t Used = 0;
    bool Cut = false;
};

// Field names whose values never appear in a dump: UTF-8 patterns separated
// by ";", where "*" stands for any run of characters. Letters A-Z are matched
// without regard to case, as GetVal matches names; blanks around a pattern
// are ignored.
class FieldMask {
public:
    static constexpr size_t PatternBytes = 1024;

    FieldMask() noexcept = default;
    explicit FieldMask(const char* patterns) noexcept { Set(patterns); }

    // A list longer than PatternBytes keeps its patterns that fit whole.
    void Set(const char* patterns) noexcept;
    bool Empty() const noexcept { return Patterns[0] == 0; }
    // name is UTF-8.
    bool Masks(const char* name) const noexcept;

private:
    char Patterns[PatternBytes] = {};
};

// A UTF-8 text as one line in double quotes: control characters as \xNN,
// quotes and backslashes escaped, everything else as it is.
void AppendQuoted(const char* utf8, TextBuffer& out) noexcept;
// The same without the quotes.
void AppendEscaped(const char* utf8, TextBuffer& out) noexcept;

// Where a declared field lies in the message: fields follow each other in
// declaration order, each exactly its width.
struct FieldSpan {
    int64_t Offset;
    int32_t Width;
};
FieldSpan SpanOf(const Linker& linker, int32_t index) noexcept;

// A code-page text of the Linker (a field's name or value) as UTF-8; the
// empty text when it cannot be converted. Returns the bytes written.
size_t ToUtf8(const Linker& linker, const char* text, char* out, size_t capacity) noexcept;

// The UTF-8 name of declared field index into name (at least 3 x 128 + 1
// bytes), and whether mask hides the field's value. A name that cannot be
// read for certain (stored empty, not convertible from the current CodePage,
// or changed by the conversion) is not matched: while any pattern is set,
// such a field is masked.
bool MaskedField(const Linker& linker, const FieldMask& mask, int32_t index, char* name, size_t capacity) noexcept;
constexpr size_t Utf8NameBytes = 3 * 128 + 1;

// One row per declared field: offset, width, name, the field's bytes in hex
// (16 a row, continued on further rows) and its value. A masked field shows
// "*" for its bytes and its value. Fields lying beyond length show no bytes.
// The request's values are those declared; the reply's are those decoded
// (its fields must have been decoded, as after a successful exchange).
void DumpRequest(const Linker& linker, const uint8_t* request, int32_t length, const FieldMask& mask,
                 TextBuffer& out) noexcept;
void DumpReply(const Linker& linker, const uint8_t* reply, int32_t length, const FieldMask& mask,
               TextBuffer& out) noexcept;

// Offset, 16 bytes in hex and their printable text a row, for bytes laid out
// by the declared fields (a reply received part-way, for example). Bytes
// inside a masked field show as "**" and ".".
void DumpBytes(const Linker& linker, const uint8_t* bytes, int32_t length, const FieldMask& mask,
               TextBuffer& out) noexcept;

// The bytes as one line of hex pairs separated by blanks, with no line end,
// for golden files and machine-readable output. Bytes inside a masked field
// show as "**".
void DumpHexLine(const Linker& linker, const uint8_t* bytes, int32_t length, const FieldMask& mask,
                 TextBuffer& out) noexcept;

}  // namespace oskiva
