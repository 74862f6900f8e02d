/*
 * Runs isWellFormedUtf8 over a table of byte strings, pairing the edges of what UTF-8 allows with
 * the nearest sequences outside it.
 */
#include "base/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

namespace utf8_text_tests
{
namespace
{
TEST (Utf8Text, OnlyTextThatReadsBackAsItsOwnBytesIsWellFormed)
{
    const struct
    {
        const char* name;
        // Held as std::string so that the length travels with the bytes: a bare literal would end
        // at its first zero, so the row with a zero inside gives its length. The literal with \xaf
        // is split before the d, which would otherwise be read as another hex digit.
        std::string bytes;
        bool wellFormed;
    } table[] = {
        { "nothing", "", true },
        { "plain letters", "Pads/One.fx", true },
        { "two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", true },
        { "the last code there is", "\xf4\x8f\xbf\xbf", true },
        { "the last before the surrogates and the first after", "\xed\x9f\xbf\xee\x80\x80", true },
        { "a lone continuation byte", "B\xaf" "d", false },
        { "an overlong letter", "\xc1\x96", false },
        { "an overlong zero", std::string ("\xc0\x80", 2), false },
        { "an overlong form in three bytes", "\xe0\x80\xaf", false },
        { "an overlong form in four bytes", "\xf0\x8f\xbf\xbf", false },
        { "half of a surrogate pair", "\xed\xa0\x80", false },
        { "a code above the last", "\xf4\x90\x80\x80", false },
        { "a lead byte no text uses", "\xf5\x80\x80\x80", false },
        { "a sequence cut short by the end", "ok\xe2\x82", false },
        { "a sequence cut short by a letter", "\xe2\x82x", false },
        { "a zero byte inside", std::string ("a\0b", 3), false },
    };

    for (const auto& c : table)
        EXPECT_EQ (isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed) << c.name;
}
} // namespace

} // namespace utf8_text_tests
