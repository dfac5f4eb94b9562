/*
 * Converts between the UTF-8 strings of the tool and the null-terminated UTF-16 and code-page
 * texts that the Linker takes and gives. Wide and Utf8 return an empty string when nothing was
 * written; ErrMsgOf and Utf8Of fetch a Linker text into a fixed-size buffer first.
 */
#include "Text.h"

#include <vector>

#include "dump/MessageDump.h"
#include "message/TextConversion.h"

namespace oskiva::tools {

std::u16string Wide(const std::string& utf8) {
    // Never more UTF-16 units than UTF-8 bytes.
    std::vector<char16_t> out(utf8.size() + 1);
    // The last unit of out is for the terminator, where the next line stops reading.
    const int written = CodePageToWide(Utf8CodePage, utf8.c_str(), out.data(), static_cast<int>(out.size()));
    return written > 0 ? std::u16string(out.data()) : std::u16string();
}

std::string Utf8(const char16_t* text) {
    std::vector<char> out(ConvertedCapacity(Utf16Length(text)));
    const int written = WideToCodePage(Utf8CodePage, text, out.data(), static_cast<int>(out.size()));
    return written > 0 ? std::string(out.data()) : std::string();
}

std::string ErrMsgOf(const Linker& linker) {
    char16_t message[ErrMsgUnits];
    linker.GetErrMsg(message);
    return Utf8(message);
}

std::string Utf8Of(const Linker& linker, const char* text) {
    std::vector<char> out(Utf8ValueBytes);
    ToUtf8(linker.GetCodePage(), text, out.data(), out.size());
    return out.data();
}

}  // namespace oskiva::tools
