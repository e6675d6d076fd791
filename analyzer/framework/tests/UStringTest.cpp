/*
 * Checks text conversions against fixed tables and, for long random text, against glibc's iconv.
 * The transcoders take a pointer and a length, replace what the output string held and stop at the
 * first malformed sequence; where a count is returned, it tells how much input was used. The
 * UString tests build on these encodings through constructors, conversions and searches. The last
 * tests cover four-character codes and numbers, including clamping and cut-off input.
 */
#include "analyzer/framework/UString.h"

#include <iconv.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "analyzer/framework/TextConversions.h"
#include "analyzer/framework/TextEncoding.h"

namespace Grandel {
namespace {

// Drops the count of bytes used, so malformed input shows here only as a shorter result. The
// length is passed on, so zero bytes do not end the text.
std::u16string Decode(const std::string& bytes) {
  std::u16string out;
  UTF8ToUTF16(bytes.data(), bytes.size(), out);
  return out;
}

std::string Encode(const std::u16string& units) {
  std::string out;
  UTF16ToUTF8(units.data(), units.size(), out);
  return out;
}

TEST(UTF8ToUTF16, DecodesWellFormedSequencesAndStopsAtTheFirstBadOne) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string units;
    std::size_t consumed;
  };
  // The bad sequences stand between x and y: the x must come out, the count must be 1, and the y
  // must not be reached. C0 80 would be zero in two bytes, ED A0 80 the surrogate D800 and F4 90
  // 80 80 the value 110000, one past the last code point. A sequence cut off by the end of the
  // input is not consumed in part, so "ab" counts 2.
  const Case cases[] = {
      {"one byte", "\x41", u"\u0041", 1},
      {"two bytes", "\xC3\xA9", u"\u00E9", 2},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC", 3},
      {"four bytes", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", 4},
      {"overlong", "x\xC0\x80y", u"x", 1},
      {"encoded surrogate", "x\xED\xA0\x80y", u"x", 1},
      {"above U+10FFFF", "x\xF4\x90\x80\x80y", u"x", 1},
      {"lone trailing byte", "x\x80y", u"x", 1},
      {"five-byte lead", "x\xF8\x88\x80\x80\x80y", u"x", 1},
      {"cut off", "ab\xE2\x82", u"ab", 2},
      {"bad trailing byte", "a\xE2\x41\x41", u"a", 1},
      {"empty", "", u"", 0},
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that the result replaces the old text, even when the input is
    // empty.
    std::u16string out = u"old";
    EXPECT_EQ(UTF8ToUTF16(c.bytes.data(), c.bytes.size(), out), c.consumed) << c.name;
    EXPECT_EQ(out, c.units) << c.name;
  }
}

TEST(UTF16ToUTF8, EncodesAndStopsAtUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string bytes;
  };
  // D83D DE00 is 10000 + (3D << 10) + 200 = 1F600 in hexadecimal, which takes four bytes. A zero
  // unit is ordinary text and not an end, so its expected string needs an explicit length.
  const Case cases[] = {
      {"all lengths", u"A\u00E9\u20AC\xD83D\xDE00", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"low surrogate first", std::u16string{u'a', 0xDC00, u'b'}, "a"},
      {"high surrogate at the end", std::u16string{u'a', 0xD800}, "a"},
      {"high surrogate before a letter", std::u16string{u'a', 0xD800, u'b'}, "a"},
      {"zero unit", std::u16string{u'a', 0, u'b'}, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.units), c.bytes) << c.name;
  }
  std::u32string wide;
  const std::u16string units{u'a', 0xD83D, 0xDE00, 0, 0xDC00, u'z'};
  // The count is in UTF-16 units, not code points: one for the letter, two for the pair and one
  // for the zero make 4, while three code points come out. The lone low surrogate ends the run, so
  // the z is not read.
  EXPECT_EQ(UTF16ToUTF32(units.data(), units.size(), wide), 4u);
  EXPECT_EQ(wide, (std::u32string{U'a', 0x1F600, 0}));
}

// Random valid text of every length class, against glibc's converter.
TEST(Transcoders, AgreeWithIconvOnRandomText) {
  // A fixed seed gives the same text in each run, so a failure can be repeated.
  std::mt19937 random(23);
  std::uniform_int_distribution<char32_t> kind(0, 3);
  std::u32string text;
  for (int i = 0; i < 20000; ++i) {
    switch (kind(random)) {
      case 0:
        text += std::uniform_int_distribution<char32_t>(1, 0x7F)(random);
        break;
      case 1:
        text += std::uniform_int_distribution<char32_t>(0x80, 0x7FF)(random);
        break;
      case 2: {
        char32_t c = std::uniform_int_distribution<char32_t>(0x800, 0xFFFD)(random);
        // Surrogates are not valid code points. Adding 800 hexadecimal moves D800 to DFFF onto
        // E000 to E7FF, which keeps the text valid and still three bytes long in UTF-8.
        text += (c >= 0xD800 && c <= 0xDFFF) ? c + 0x800 : c;
        break;
      }
      default:
        text += std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(random);
        break;
    }
  }
  // The names with LE fix the byte order, so iconv writes no byte order mark. The order has to
  // match the machine's own, since the strings are handed over as raw memory.
  iconv_t toUtf8 = iconv_open("UTF-8", "UTF-32LE");
  iconv_t toUtf16 = iconv_open("UTF-16LE", "UTF-32LE");
  auto convert = [](iconv_t converter, const std::u32string& in, std::size_t unitSize) {
    // Four bytes for each code point are enough, as neither UTF-8 nor UTF-16 needs more. The
    // unused rest is cut off after the conversion.
    std::string out(in.size() * 4, '\0');
    char* input = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    std::size_t inputLeft = in.size() * 4;
    char* output = out.data();
    std::size_t outputLeft = out.size();
    EXPECT_NE(iconv(converter, &input, &inputLeft, &output, &outputLeft), static_cast<std::size_t>(-1));
    out.resize(out.size() - outputLeft);
    EXPECT_EQ(out.size() % unitSize, 0u);
    return out;
  };
  const std::string utf8 = convert(toUtf8, text, 1);
  const std::string utf16Bytes = convert(toUtf16, text, 2);
  iconv_close(toUtf8);
  iconv_close(toUtf16);
  // The converter gives bytes, so the length in units is half of theirs; the check on unitSize has
  // made sure that it is even.
  const std::u16string utf16(reinterpret_cast<const char16_t*>(utf16Bytes.data()), utf16Bytes.size() / 2);
  EXPECT_EQ(Decode(utf8), utf16);
  EXPECT_EQ(Encode(utf16), utf8);
  std::u32string back;
  UTF16ToUTF32(utf16.data(), utf16.size(), back);
  EXPECT_EQ(back, text);
}

// The same letter is E9 in Latin-1, C3 A9 in UTF-8 and 8E in the Mac code page, so a mixed-up
// encoding shows at once. ToASCII puts the given character in place of one it cannot express.
TEST(UString, NarrowConstructorsReadTheirEncodings) {
  EXPECT_EQ(UString("caf\xE9", UString::kLatin1), u"caf\u00E9");
  EXPECT_EQ(UString("caf\xE9", 7), u"caf\u00E9");  // unknown encodings read as Latin-1
  EXPECT_EQ(UString("caf\xC3\xA9", UString::kUTF8), u"caf\u00E9");
  EXPECT_EQ(UString("caf\x8E", UString::kMacCodePage), u"caf\u00E9");
  EXPECT_EQ(UString("", UString::kMacCodePage), u"");
  const UString latin("caf\xE9", UString::kLatin1);
  EXPECT_EQ(latin.ToASCII('x'), "cafx");
  EXPECT_EQ(latin.ToUTF8(), "caf\xC3\xA9");
  EXPECT_EQ(latin.ToUTF32(), U"caf\u00E9");
}

TEST(UString, StringOperations) {
  UString text = u"ab";
  // A narrow string is appended as Latin-1, so the byte E9 becomes one letter. The Append after it
  // takes just the first two characters, and the text is then six units long.
  text += std::string("c\xE9");
  text.Append("defg", 2);
  EXPECT_EQ(text, u"abc\u00E9de");
  EXPECT_EQ(UString(u"x") + text, u"xabc\u00E9de");
  EXPECT_EQ(text.Substring(2, 2), u"c\u00E9");
  EXPECT_EQ(text.Substring(4), u"de");
  // Position 7 lies beyond the end of the six units and throws instead of giving an empty string.
  EXPECT_THROW(text.Substring(7), std::out_of_range);
  EXPECT_EQ(UString(text, 1, 2), u"bc");
  EXPECT_EQ(text.Find("de"), 4u);
  EXPECT_EQ(text.Find("zz"), UString::npos);
  EXPECT_EQ(text.Find(""), 0u);
  // Assigning a string to itself must leave its content as it was.
  text = text;
  EXPECT_EQ(text, u"abc\u00E9de");
}

TEST(TextConversions, FourCharacterCodes) {
  // The first character goes into the highest byte: S, I, N and T are 53, 49, 4E and 54. Shorter
  // texts are filled up with zero bytes, which are dropped on the way back, and longer ones are
  // cut after four characters.
  EXPECT_EQ(MakeOSType("SINT"), 0x53494E54u);
  EXPECT_EQ(OSTypeToUString(MakeOSType("enus")), u"enus");
  EXPECT_EQ(OSTypeToUString(0x41420000), u"AB");
  EXPECT_EQ(OSTypeToUString(0), u"");
  EXPECT_EQ(UStringToOSType(u"enUS"), MakeOSType("enUS"));
  EXPECT_EQ(UStringToOSType(u"en"), 0x656E0000u);
  EXPECT_EQ(UStringToOSType(u"Windows"), MakeOSType("Wind"));
}

TEST(TextConversions, Numbers) {
  EXPECT_EQ(IntToUString(-42), u"-42");
  EXPECT_EQ(IntToUString(0), u"0");
  EXPECT_EQ(IntToUString(INT32_MIN), u"-2147483648");
  struct IntCase {
    const char16_t* text;
    std::int32_t value;
  };
  // Reading skips leading spaces, stops at the first unit that cannot belong to the number and
  // gives 0 if there was none. Values out of range are clamped: 4294967297 is 2^32 + 1 and would
  // be 1 if it wrapped round, but gives 2147483647.
  const IntCase ints[] = {
      {u" 17x", 17},
      {u"x17", 0},
      {u"", 0},
      {u"-5", -5},
      {u"+8", 8},
      {u"4294967297", 2147483647},
      {u"-9999999999", INT32_MIN},
      {u"\u00E97", 7},  // a non-ASCII unit reads as a space
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(UStringToInt(c.text), c.value) << UString(c.text).ToUTF8();
  }
  struct DoubleCase {
    double value;
    const char16_t* text;
  };
  // Whole values are written without decimals and others with six. 1e300 is whole as well, but is
  // written with an exponent.
  const DoubleCase doubles[] = {
      {3.0, u"3"},           {0.1, u"0.100000"}, {2.0, u"2"},         {0.5, u"0.500000"},
      {-1.25, u"-1.250000"}, {1.0, u"1"},        {1.25, u"1.250000"}, {1e300, u"1.000000e+300"},
  };
  for (const DoubleCase& c : doubles) {
    EXPECT_EQ(DoubleToUString(c.value), c.text) << c.value;
  }
  EXPECT_EQ(UStringToDouble(u"1.5e3"), 1500.0);
  EXPECT_EQ(UStringToDouble(u"0.100000"), 0.1);
  EXPECT_EQ(UStringToDouble(u"2\u00E9"), 2.0);
}

}  // namespace
}  // namespace Grandel
