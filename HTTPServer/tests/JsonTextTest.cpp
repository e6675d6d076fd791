/*
 * Checks the text helpers behind the JSON answers with two tables and a single case. Escaping
 * keeps valid UTF-8 as it is and ends the output at the first bad sequence; splitting cuts a text
 * at a delimiter.
 */
#include "HTTPServer/JsonText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;
};

class JsonEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// Starting from "[" shows that the escaped text is added after what was already there.
TEST_P(JsonEscapeTest, AppendsTheEscapedText) {
  EXPECT_EQ(JsonEscape(GetParam().text, "["), "[" + GetParam().escaped);
}

// After a bad sequence the rest is dropped as well: "x", an overlong slash and "y" give only "x".
// Texts with a NUL byte need an explicit length, or they would end there. "ab\xC0" "cd" is written
// in two pieces because c and d would otherwise be read as further hex digits.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonEscapeTest,
    ::testing::Values(
        EscapeCase{"QuoteAndBackslash", "a\"b\\", "a\\\"b\\\\"},
        EscapeCase{"NamedControls", "\t\n\b\f\r", "\\t\\n\\b\\f\\r"},
        EscapeCase{"OtherControlsAsUnicode", std::string("\x01\x1f", 2), "\\u0001\\u001F"},
        EscapeCase{"NulByte", std::string("a\0b", 3), "a\\u0000b"},
        EscapeCase{"SlashAndDeleteStay", "/\x7f", "/\x7f"},
        EscapeCase{"TwoByteCharacterStays", "caf\xC3\xA9", "caf\xC3\xA9"},
        EscapeCase{"FourByteCharacterStays", "\xF0\x9F\x8E\xB5!", "\xF0\x9F\x8E\xB5!"},
        EscapeCase{"BadLeadByteStops", "ab\xC0" "cd", "ab"},
        EscapeCase{"ContinuationAsLeadStops", "ab\x80", "ab"},
        EscapeCase{"OverlongThreeByteStops", "x\xE0\x80\xAFy", "x"},
        EscapeCase{"SurrogateStops", "x\xED\xA0\x80y", "x"},
        EscapeCase{"BeyondUnicodeStops", "x\xF4\x90\x80\x80", "x"},
        EscapeCase{"SequenceCutByTheEndStops", "ab\xE2\x82", "ab"},
        EscapeCase{"BadFollowerStops", "q\"\xC3(", "q\\\""},
        EscapeCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> pieces;
};

class SplitUidListTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitUidListTest, CutsAtColons) { EXPECT_EQ(SplitUidList(GetParam().text), GetParam().pieces); }

// Empty pieces are kept at the start and in the middle, but a final colon adds none, and an empty
// text gives no pieces at all.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitUidListTest,
    ::testing::Values(SplitCase{"Two", "ab12:cd34", {"ab12", "cd34"}},
                      SplitCase{"EmptyMiddle", "ab12::cd34", {"ab12", "", "cd34"}},
                      SplitCase{"EmptyFirst", ":ab12", {"", "ab12"}},
                      SplitCase{"NoEmptyLast", "ab12:", {"ab12"}},
                      SplitCase{"EmptyText", "", {}},
                      SplitCase{"One", "ab12", {"ab12"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// With a comma as the delimiter, the colon is ordinary text.
TEST(SplitStringTest, UsesTheGivenDelimiter) {
  EXPECT_EQ(SplitString("a,b:c", ','), (std::vector<std::string>{"a", "b:c"}));
}

}  // namespace
