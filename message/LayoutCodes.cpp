/*
 * Formats failure messages into the caller's buffer, cut to ErrTextSize.
 */
#include "LayoutCodes.h"

#include <cstdarg>
#include <cstdio>

namespace oskiva {

void FormatErrText(char* text, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, ErrTextSize, format, args);
    va_end(args);
    // A failed format leaves an empty text.
    if (written < 0) text[0] = 0;
}

}  // namespace oskiva
