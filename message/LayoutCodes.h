// Result codes and messages of the message layout (the -7xx range).
#pragma once

#include <cstdint>

namespace oskiva {

constexpr int32_t NoVariablesField = -700;
constexpr int32_t UndefinedVarType = -701;
constexpr int32_t UndefinedVarLen = -702;
constexpr int32_t ExceedRequestBuffer = -703;
// A SetField was refused because the field table was full.
constexpr int32_t ExceedVariablesField = -704;
// RspLen asks for more reply bytes than the reply buffer holds.
constexpr int32_t ExceedResponseBuffer = -705;
// Framing holds no framing's word.
constexpr int32_t UndefinedFraming = -706;
// The request's length does not fit the framing's length prefix.
constexpr int32_t ExceedLengthPrefix = -707;

constexpr const char* NoVariablesFieldMessage = "No Variables Field(VarCount=%d)";
constexpr const char* UndefinedVarTypeMessage = "Undefined VarType[numeric/char](VarType=%s)";
constexpr const char* UndefinedVarLenMessage = "Undefined VarLen[2/4/8](Varlen=%d)";
constexpr const char* ExceedRequestBufferMessage = "Exceed Request Buffer Size(ReqBuf=%d)";
constexpr const char* ExceedVariablesFieldMessage = "Exceed Variables Field(MaxFields=%d)";
constexpr const char* ExceedResponseBufferMessage = "Exceed Response Buffer Size(RspLen=%d)";
constexpr const char* UndefinedFramingMessage =
    "Undefined Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing=%s)";
constexpr const char* ExceedLengthPrefixMessage = "Exceed Length Prefix(Framing=%s, Length=%d)";

// The Linker's failure text: 511 bytes of message and the terminator.
constexpr int ErrTextSize = 512;

// Replaces text (ErrTextSize bytes) with a printf-formatted message, cut at
// the end of the storage if it is ever longer.
void FormatErrText(char* text, const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// How the core fails, everywhere: errText replaced with the message of code,
// printf-formatted, and the code returned.
template <typename... Args>
int32_t Fail(char* errText, int32_t code, const char* format, Args... args) noexcept {
    FormatErrText(errText, format, args...);
    return code;
}

}  // namespace oskiva
