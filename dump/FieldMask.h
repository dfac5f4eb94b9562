// Field names whose values never appear in a dump or a trace: UTF-8
// patterns separated by ";", where "*" stands for any run of characters.
// Letters A-Z are matched without regard to case, as GetVal matches names;
// blanks around a pattern are ignored.
#pragma once

#include <cstddef>

namespace oskiva {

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

}  // namespace oskiva
