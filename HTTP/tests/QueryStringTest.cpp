/*
 * Pins down how escaped text is decoded in place and how a query string becomes a map of names and
 * values. Both table tests run each text through the function and compare whole strings, including
 * ones with zero bytes, which need an explicit length to be written down.
 */
#include <gtest/gtest.h>

#include "HTTP/QueryString.h"

namespace {

using Query = std::map<std::string, std::string>;

TEST(UnescapeInPlace, DecodesPlusAndEscapes) {
  struct Case {
    std::string text, decoded;
  };
  // An escape cut off by the end of the text is dropped, one that is no number stays as it was,
  // and decoded text is not decoded again: "%%41" gives "%A".
  const Case cases[] = {
      {"a+b", "a b"},
      {"%41%42c", "ABc"},
      {"%e2%82%AC", "\xE2\x82\xAC"},
      {"100%", "100"},
      {"ab%4", "ab"},
      {"%zzok", "%zzok"},
      {"%g1", "%g1"},
      {"%%41", "%A"},
      {"%00end", std::string("\0end", 4)},
      {"a%00b%00", std::string("a\0b\0", 4)},
      {"% 1", "\x01"},  // a base-16 conversion takes a leading space
      {"%+f", "\x0F"},  // and a sign
      {"%-1", "\xFF"},
      {"%0x", "%0x"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    HTTP::UnescapeInPlace(text);
    EXPECT_EQ(text, c.decoded) << c.text;
  }
}

TEST(UnescapeInPlace, ReturnsTheLengthAndStopsAtTheGivenLength) {
  // A writable array, as decoding overwrites it. Length 6 covers "%41%42", which shrinks to 2
  // bytes; the third escape lies outside.
  char text[] = "%41%42%43";
  EXPECT_EQ(HTTP::UnescapeInPlace(text, 6), 2u);
  EXPECT_EQ(std::string(text, 2), "AB");
}

TEST(ParseQueryString, SplitsDecodesAndJoinsRepeatedNames) {
  struct Case {
    std::string text;
    Query query;
  };
  // The first '=' separates name from value, and an empty piece still makes an entry with an empty
  // name, so "a=1&" gives two entries.
  const Case cases[] = {
      {"x=1&y=%41+b&x=2", {{"x", "12"}, {"y", "A b"}}},
      {"flag&n=", {{"flag", ""}, {"n", ""}}},
      {"a=1%4", {{"a", "1"}}},
      {"a=%zz", {{"a", "%zz"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"na%6De=v", {{"name", "v"}}},
      {"a=1&", {{"a", "1"}, {"", ""}}},
      {"", {{"", ""}}},
      {"k=%00v&k%00=w", {{"k", std::string("\0v", 2)}, {std::string("k\0", 2), "w"}}},
      {"&&a", {{"", ""}, {"a", ""}}},
  };
  for (const Case& c : cases) {
    Query query;
    HTTP::ParseQueryString(c.text, query);
    EXPECT_EQ(query, c.query) << c.text;
  }
}

}  // namespace
