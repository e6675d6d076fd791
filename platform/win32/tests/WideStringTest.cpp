/*
 * Checks the conversions in both directions, then the replacement of malformed text. Valid samples
 * cover one to four UTF-8 bytes, and each must survive both ways unchanged.
 */
#include "platform/win32/WideString.h"

#include <gtest/gtest.h>

namespace platform::win32 {
namespace {

struct RoundTrip {
  const char* name;
  std::u16string wide;
  std::string utf8;
};

TEST(WideString, ConvertsBothWays) {
  // In the two-byte sample the literal is split before "e", which would otherwise be read as
  // another hex digit.
  const RoundTrip cases[] = {
      {"empty", u"", ""},
      {"ascii", u"TessaroServiceHost", "TessaroServiceHost"},
      {"two-byte", u"Gr\u00FC\u00DFe", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"three-byte", u"\u20AC", "\xE2\x82\xAC"},
      {"surrogate pair", u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.name;
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.name;
  }
}

TEST(WideString, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(WideToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::u16string(1, u'\xDC00') + u"a"), "\xEF\xBF\xBD" "a");
  const std::pair<const char*, std::string> malformed[] = {
      {"lone continuation", "\x80"},
      {"truncated", "\xE2\x82"},
      {"overlong", "\xC0\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF5\x80\x80\x80"},
  };
  for (const auto& [name, text] : malformed) {
    std::u16string wide = Utf8ToWide(text);
    ASSERT_FALSE(wide.empty()) << name;
    // Only the first unit is compared because the count varies: E2 82 gives one replacement, C0 AF
    // gives two.
    EXPECT_EQ(wide[0], u'\xFFFD') << name;
  }
  EXPECT_EQ(WideLength(u"abc"), 3u);
  EXPECT_EQ(WideLength(nullptr), 0u);
}

}  // namespace
}  // namespace platform::win32
