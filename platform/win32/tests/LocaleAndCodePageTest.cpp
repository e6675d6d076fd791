/*
 * Checks the language chosen from the environment, the ISO names given for a language id, and the
 * Macintosh code page. The language cases run under a scoped change of three environment
 * variables, which is undone before the next case. The code page is compared byte by byte with
 * iconv, apart from three bytes where the two tables differ. The size and error rules of the calls
 * are checked next to their results.
 */
#include <iconv.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32/CodePage.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Locale.h"

namespace {

// Sets the locale variables for one case and restores them after it.
class ScopedLocaleEnvironment {
 public:
  // A null argument unsets the variable, while an empty string sets it to empty; the cases need
  // both. Saving has to come first, or the destructor would restore the test's own values.
  ScopedLocaleEnvironment(const char* all, const char* messages, const char* lang) {
    Save();
    Set("LC_ALL", all);
    Set("LC_MESSAGES", messages);
    Set("LANG", lang);
  }
  ~ScopedLocaleEnvironment() {
    for (std::size_t i = 0; i < 3; ++i) {
      Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
  }

 private:
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  void Save() {
    for (std::size_t i = 0; i < 3; ++i) {
      if (const char* value = getenv(kNames[i])) {
        // Copied into a string because the pointer from getenv may not survive the later setenv
        // calls.
        saved_[i] = value;
      }
    }
  }
  static void Set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> saved_[3];
};

TEST(Locale, UserLanguageFollowsTheLocaleEnvironment) {
  // The variables count in the order all, messages, lang, and an empty one is passed over: it_IT,
  // ja_JP, de_DE gives Italian, 0x0410. A LANGID holds the language in its low ten bits and the
  // country variant above them, so 0x0C07 is language 0x07 with variant 3. Names that match no
  // language fall back to 0x0409.
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    LANGID expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", 0x0409},
      {nullptr, nullptr, "fr_FR.UTF-8", 0x040C},
      {nullptr, nullptr, "de_DE", 0x0407},
      {nullptr, nullptr, "de_AT.UTF-8@euro", 0x0C07},
      {nullptr, nullptr, "de_LU.UTF-8", 0x0407},  // known language, unknown country
      {nullptr, "ja_JP.UTF-8", "de_DE", 0x0411},
      {"it_IT", "ja_JP", "de_DE", 0x0410},
      {"", "", "sv_SE", 0x041D},
      {nullptr, nullptr, "C", 0x0409},
      {nullptr, nullptr, nullptr, 0x0409},
      {nullptr, nullptr, "xx_YY", 0x0409},
  };
  for (const Case& c : cases) {
    ScopedLocaleEnvironment environment(c.all, c.messages, c.lang);
    EXPECT_EQ(GetUserDefaultUILanguage(), c.expected) << (c.lang ? c.lang : "(unset)");
  }
}

TEST(Locale, IsoNamesFitTheirBuffersOrFail) {
  char buffer[3] = {};
  // The result counts the terminating zero, so "en" needs 3.
  EXPECT_EQ(GetLocaleInfoA(0x0409, LOCALE_SISO639LANGNAME, buffer, 3), 3);
  EXPECT_STREQ(buffer, "en");
  EXPECT_EQ(GetLocaleInfoA(0x0C07, LOCALE_SISO3166CTRYNAME, buffer, 3), 3);
  EXPECT_STREQ(buffer, "AT");
  // A null buffer of size 0 asks for the size needed. This language has a three-letter code, so
  // the answer is 4 and the 3-character buffer below is too small.
  EXPECT_EQ(GetLocaleInfoA(0x0464, LOCALE_SISO639LANGNAME, nullptr, 0), 4);
  EXPECT_EQ(GetLocaleInfoA(0x0464, LOCALE_SISO639LANGNAME, buffer, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetLocaleInfoA(0x7777, LOCALE_SISO639LANGNAME, buffer, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLocaleInfoA(0x0409, 0x2, buffer, 3), 0);
}

// The table is Windows' code page 10000, which differs from the older table
// iconv keeps in three bytes: the increment sign, the euro sign (which took
// the place of the currency sign) and the maker's logo in the private area.
char16_t WindowsMacintoshVariant(unsigned char byte, char16_t iconvAnswer) {
  switch (byte) {
    case 0xC6:
      return u'\u2206';
    case 0xDB:
      return u'\u20AC';
    case 0xF0:
      return u'\uF8FF';
    default:
      return iconvAnswer;
  }
}

TEST(CodePage, MacintoshBytesAgreeWithIconv) {
  iconv_t converter = iconv_open("UTF-16LE", "MACINTOSH");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  for (int byte = 1; byte < 256; ++byte) {
    // iconv advances the pointers and counts it is given, so they are set up afresh for each byte.
    char in = static_cast<char>(byte);
    char16_t expected = 0;
    char* input = &in;
    std::size_t inputLeft = 1;
    // iconv writes two little-endian bytes straight into the char16_t, which reads back correctly
    // on a little-endian machine.
    char* output = reinterpret_cast<char*>(&expected);
    std::size_t outputLeft = 2;
    ASSERT_NE(iconv(converter, &input, &inputLeft, &output, &outputLeft), static_cast<std::size_t>(-1));
    WCHAR wide = 0;
    ASSERT_EQ(MultiByteToWideChar(CP_MACCP, 0, &in, 1, &wide, 1), 1);
    EXPECT_EQ(wide, WindowsMacintoshVariant(static_cast<unsigned char>(byte), expected)) << "byte " << byte;
  }
  iconv_close(converter);
}

TEST(CodePage, SizesThenConverts) {
  const char text[] = "caf\x8E";
  // With an explicit length of 4 the terminator is not counted; with -1 the text is measured and
  // its zero included, giving 5.
  EXPECT_EQ(MultiByteToWideChar(CP_MACCP, 0, text, 4, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_MACCP, 0, text, -1, nullptr, 0), 5);
  WCHAR wide[4] = {};
  // One unit too few fails outright instead of returning a shortened text.
  EXPECT_EQ(MultiByteToWideChar(CP_MACCP, 0, text, 4, wide, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_EQ(MultiByteToWideChar(CP_MACCP, 0, text, 4, wide, 4), 4);
  EXPECT_EQ(std::u16string(wide, 4), u"caf\u00E9");
  EXPECT_EQ(MultiByteToWideChar(65001, 0, text, 4, wide, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
