#include <gtest/gtest.h>

#include <string>

#include "storage/control_chars.h"

namespace qm::test {
namespace {

// Clean text is scanned eight bytes at a time: a control in any position of
// a word, or in the bytes after the last whole word, must still be found.
TEST(ControlChars, FoundInEveryPositionOfALine) {
    const std::string clean = "abcdefghijklmnopqrs";  // two words and a tail
    const std::string controls[] = {"\x01", "\x1F", "\r", "\x7F", "\xC2\x80", "\xC2\x9B", "\xC2\x9F"};
    for (const auto& control : controls) {
        for (std::size_t at = 0; at <= clean.size(); ++at) {
            std::string text = clean;
            text.insert(at, control);
            SCOPED_TRACE("control " + std::to_string(static_cast<unsigned char>(control.back())) + " at " +
                         std::to_string(at));
            RemoveControlChars(text);
            EXPECT_EQ(text, clean);
        }
    }
}

// Bytes 128 to 255 are letters of 8-bit code pages and UTF-8; only a C2
// followed by a C1 tail is a control.
TEST(ControlChars, EightBitTextIsKept) {
    const std::string kept[] = {
        "caf\xE9 na\xEFve \xFF\xFE\x80\x9F",
        "\xC2\xA9 \xC2\xC2 ends in C2 \xC2",
        "\xC3\xA9t\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D",
        "\x20\x7E\x80\xC1\xC3 ~ ",
    };
    for (std::string text : kept) {
        const std::string before = text;
        RemoveControlChars(text);
        EXPECT_EQ(text, before);
    }
}

}  // namespace
}  // namespace qm::test
