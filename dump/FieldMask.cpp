/*
 * Decides from a field's name whether its value is to be hidden, using a list of "*" patterns. Set
 * rewrites the list into the fixed Patterns array as trimmed entries, each closed by ";". Masks
 * hands these entries to Matches one by one until one fits, and relies on the closing ";" that Set
 * writes to find where each ends.
 */
#include "FieldMask.h"

#include <cstring>

#include "message/Ascii.h"

namespace oskiva {
namespace {

// Whether name matches pattern[0, length), "*" standing for any run.
bool Matches(const char* pattern, size_t length, const char* name) noexcept {
    // The usual greedy match with one point to return to after a "*".
    size_t p = 0;
    const char* n = name;
    size_t starAt = length;
    const char* resumeAt = nullptr;
    while (*n != 0) {
        if (p < length && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < length && FoldAscii(pattern[p]) == FoldAscii(*n)) {
            ++p;
            ++n;
        } else if (starAt < length) {
            // Lets the "*" take one more character and tries again: "*ab" against "aab" fails at
            // the second "a", resumes there and matches.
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
        // Keeps room for the ";" and the final zero. A pattern that does not fit is skipped, and a
        // later, shorter one may still go in.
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
        const char* end = std::strchr(p, ';');
        if (Matches(p, static_cast<size_t>(end - p), name)) return true;
        p = end + 1;
    }
    return false;
}

}  // namespace oskiva
