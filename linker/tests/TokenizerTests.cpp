/*
 * Checks how Tokenizer splits text at a delimiter, by collecting its tokens through Count and the
 * index operator, and that the caller's buffer stays as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linker/Tokenizer.h"

namespace oskiva {
namespace {

std::vector<std::string> Tokens(const char* text, char delimiter) {
    const Tokenizer tokenizer(text, delimiter);
    std::vector<std::string> tokens;
    for (size_t i = 0; i < tokenizer.Count(); ++i) tokens.push_back(tokenizer[i]);
    return tokens;
}

TEST(Tokenizer, SplitsAtTheDelimiterWithQuotes) {
    using List = std::vector<std::string>;
    // A delimiter does not always add a token: "a;;b" gives two, while "a;;" gives "a" and an
    // empty one. A quote opens only at a token's start, so a"b;c still splits at the semicolon.
    struct Case {
        const char* Text;
        List Expected;
    } const cases[] = {
        {"", {}},
        {"a;b", {"a", "b"}},
        {";a", {"a"}},
        {"a;;b", {"a", "b"}},
        {"a;", {"a"}},
        {"a;;", {"a", ""}},
        {";", {""}},
        {"\"a;b\";c", {"a;b", "c"}},
        {"\"a\"b\";c", {"a\"b", "c"}},
        {"\"a;b", {"a;b"}},
        {"a\"b;c", {"a\"b", "c"}},
        {"\"\"", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Tokens(c.Text, ';'), c.Expected);
    }
}

TEST(Tokenizer, LeavesTheCallersTextUnchanged) {
    char text[] = "a:b";
    const Tokenizer tokenizer(text, ':');
    EXPECT_EQ(tokenizer.Count(), 2u);
    EXPECT_STREQ(text, "a:b");
}

}  // namespace
}  // namespace oskiva
