#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "message/TextConversion.h"

namespace oskiva {
namespace {

// A text that ends inside a UTF-8 sequence (bytes a peer may send) still
// comes back terminated within the output, whatever the converter does with
// the cut sequence.
TEST(CutSequence, TextEndingInsideASequenceComesBackTerminated) {
    for (const char* text : {"\xE9", "ab\xE9", "\xF0\x9F", "a\xE9\xBF", "\xC3"}) {
        SCOPED_TRACE(text);
        char16_t out[8];
        std::fill(std::begin(out), std::end(out), u'x');
        const int written = CodePageToWide(Utf8CodePage, text, out, 8);
        ASSERT_GT(written, 0);
        EXPECT_EQ(out[written - 1], 0);
        const std::u16string converted(out);
        EXPECT_EQ(converted.find(u'x'), std::u16string::npos);
        EXPECT_EQ(converted.back(), u'\uFFFD');
    }
}

TEST(CutSequence, NoRoomForTheTerminatorIsAFailure) {
    char16_t out[3];
    std::fill(std::begin(out), std::end(out), u'x');
    // Three units of text: a converter that drops the terminator fills the
    // output exactly, and there is no room to supply it.
    const int written = CodePageToWide(Utf8CodePage, "ab\xE9", out, 3);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(out[0], 0);
}

}  // namespace
}  // namespace oskiva
