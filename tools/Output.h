// What the commands share: the layout with the command line's changes, the
// annotated dumps and their JSON form, and reading message bytes from files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Json.h"
#include "Layout.h"
#include "dump/MessageDump.h"
#include "trace/Trace.h"

namespace oskiva::tools {

// Reads the layout and applies the options that change it; on failure the
// problem is on standard error.
bool LoadLayout(const LayoutOptions& options, Layout& layout);

// A Linker with the layout declared on it; warnings go to standard error.
// With a tracer it listens first, as the machine's settings or --trace say,
// so that its notes cover every declaration; it must go before the Linker.
std::unique_ptr<Linker> DeclareLayout(const Layout& layout, FieldValues values, Declaration& declaration,
                                      const LayoutOptions* trace = nullptr, ExchangeTrace* tracer = nullptr);
// The trace settings of --trace and --mask.
TraceSettings TraceSettingsOf(const LayoutOptions& options);

enum class Direction { Request, Reply };

// The layout's fields as a dump shows them: with the declared values, or
// with those of the last decoded reply.
MessageFields FieldsOf(const Linker& linker, Direction direction);

// The annotated dump of a message; a reply shorter than its layout, where the
// framing allows one, ends with a line that says so.
std::string Dump(const Linker& linker, Direction direction, const uint8_t* bytes, int32_t length,
                 const FieldMask& mask);
// Hex pairs of a message, the bytes of masked fields as "**".
std::string HexLine(const Linker& linker, const uint8_t* bytes, int32_t length, const FieldMask& mask,
                    Direction direction = Direction::Request);
// Hex pairs of any bytes, none masked.
std::string HexText(const uint8_t* bytes, int32_t length);

// A message's length prefix, as sent or received (Length 0: none).
struct Prefix {
    const uint8_t* Bytes = nullptr;
    int32_t Length = 0;
};

// The bytes of the framing's length prefix (0: it has none).
int32_t PrefixLengthOf(const Framing& framing);
// ", behind the binary2 prefix 00 0E" for a message behind a prefix, else "".
std::string BehindPrefix(const Framing& framing, const Prefix& prefix);

// {"length": n, "prefix": ".." or null, "width": the layout's bytes, "hex":
// "..", "fields": [{"name", "type", "offset", "width", "hex", "value",
// "masked"}]}; a masked field's hex and value are null. A request's fields
// are the request layout's, a reply's those of the layout it was cut by.
Json MessageJson(const Linker& linker, Direction direction, const uint8_t* bytes, int32_t length,
                 const FieldMask& mask, const Prefix& prefix = {});

// A message of at most 8,192 bytes from a file ("-": standard input), as raw
// bytes or as hex text (pairs of hex digits, blanks and line ends ignored).
// A message behind a length prefix may have its prefixBytes more.
bool ReadMessageFile(const std::string& path, bool hex, std::vector<uint8_t>& bytes, std::string& error,
                     int32_t prefixBytes = 0);

// At most limit bytes of a file ("-": standard input); false with the
// problem in error when it cannot be read or holds more.
bool ReadBounded(const std::string& path, size_t limit, std::string& content, std::string& error);

// A count of bytes as the messages write it: 8,192.
std::string Grouped(uint64_t count);

// Standard output; a failure to write it is kept for OutputWritten.
void Print(const std::string& text);
void PrintBytes(const uint8_t* bytes, size_t length);
// Flushes standard output: false when anything written to it was lost, with
// the system's reason in reason.
bool OutputWritten(std::string& reason);
// "oskiva: TEXT" on standard error, after what standard output holds.
void PrintError(const std::string& text);

}  // namespace oskiva::tools
