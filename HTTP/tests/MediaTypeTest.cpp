/*
 * Tests the parsing of Accept values, the matching of media types against the parsed ranges, the
 * choice of a type to answer with, and the writing of types. The tables feed text through
 * ParseAccept() and mostly compare text again: Describe() shows a range with its quality and both
 * lists, and WriteMediaType() shows the chosen type. The remaining tests check the character, case
 * and white space functions alone.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "HTTP/MediaType.h"

namespace {

using HTTP::MediaParameter;
using HTTP::MediaRange;
using HTTP::MediaType;

// A range written back compactly, with its quality and both parameter lists, so a
// table can state a whole parse in one string.
std::string Describe(const MediaRange& range) {
  std::ostringstream out;
  out << range.type << '/' << range.subtype << " q=" << range.q;
  for (const auto* list : {&range.parameters, &range.extensions}) {
    out << (list == &range.parameters ? " [" : " ext[");
    for (const MediaParameter& parameter : *list) {
      out << ' ';
      HTTP::WriteParameter(out, parameter);
    }
    out << " ]";
  }
  return out.str();
}

std::vector<std::string> DescribeAll(const std::string& accept) {
  std::vector<std::string> described;
  for (const MediaRange& range : HTTP::ParseAccept(accept)) {
    described.push_back(Describe(range));
  }
  return described;
}

TEST(ParseAccept, ReadsRangesQualitiesAndParameters) {
  using Ranges = std::vector<std::string>;
  struct Case {
    std::string accept;
    Ranges ranges;
  };
  // Parameters before q belong to the range and those after it are extensions, so in
  // "a/b;x=1;q=0.5;y=2;q=0.1" the quality is 0.5 and the second q is just an extension. Type,
  // subtype and parameter names come out in lower case, while values keep theirs.
  const Case cases[] = {
      {"text/html;q=0.5, text/plain", {"text/html q=0.5 [ ] ext[ ]", "text/plain q=1 [ ] ext[ ]"}},
      {"TEXT/HTML;LEVEL=One", {"text/html q=1 [ level=One ] ext[ ]"}},
      {"*/*", {"*/* q=1 [ ] ext[ ]"}},
      {"text/*;Q=0.3", {"text/* q=0.3 [ ] ext[ ]"}},
      {"text/plain;q=\"0.25\"", {"text/plain q=0.25 [ ] ext[ ]"}},
      {"a/b;x=1;q=0.5;y=2;q=0.1", {"a/b q=0.5 [ x=1 ] ext[ y=2 q=0.1 ]"}},
      {"a/b ; x=1 , c/d", {"a/b q=1 [ x=1 ] ext[ ]", "c/d q=1 [ ] ext[ ]"}},
      {"a/b,\r\n c/d", {"a/b q=1 [ ] ext[ ]", "c/d q=1 [ ] ext[ ]"}},
      {"a/b;p=\"x\\\"y\"", {"a/b q=1 [ p=\"x\\\"y\" ] ext[ ]"}},
      {"a/b;p=\"two  words\"", {"a/b q=1 [ p=\"two  words\" ] ext[ ]"}},
      {"a/b;p=\"caf\xC3\xA9\"", {"a/b q=1 [ p=\"caf\xC3\xA9\" ] ext[ ]"}},
      {"a/b;q=1", {"a/b q=1 [ ] ext[ ]"}},
      {"a/b;q=0", {"a/b q=0 [ ] ext[ ]"}},
      // Every syntax error discards the whole value.
      {"", {}},
      {"text/plain,", {}},
      {"*/plain", {}},
      {"text", {}},
      {"text/", {}},
      {"text/html;q=1.5", {}},
      {"text/html;q=-0.1", {}},
      {"text/html;q=0.5x", {}},
      {"text/html;q = 0.5", {}},
      {"a/b,\r c/d", {}},
      {"a/b,\rxc/d", {}},
      {"a/b;p=\"unterminated", {}},
      {"a/b;p=\"ctl\x01\"", {}},
      {"a/b;p=\"pair\\\xC3\"", {}},
      {"t\xC3\xA9xt/plain", {}},
      {"\xFF/\xFF", {}},
      {"a/b c/d", {}},
      {"a/b;", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeAll(c.accept), c.ranges) << "Accept: " << c.accept;
  }
}

TEST(IsTokenChar, ExcludesControlsSeparatorsAndHighBytes) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // Space is in this list because the range test below lets 32 through. A zero byte isn't found
    // here and is ruled out by byte > 31.
    const bool separator = std::string("()<>@,;:\\\"/[]?={} \t").find(c) != std::string::npos;
    const bool expected = byte > 31 && byte < 127 && !separator;
    EXPECT_EQ(HTTP::IsTokenChar(c), expected) << byte;
  }
}

TEST(ToLower, FoldsOnlyAsciiLetters) {
  // '@' and '[' sit just before 'A' and just after 'Z', so they catch a range that is one too
  // wide. Bytes from 128 up must pass unchanged, or UTF-8 text would be damaged.
  EXPECT_EQ(HTTP::ToLower("ABC-xyz-\xC3\x89-\x80\xFF-[@]"), "abc-xyz-\xC3\x89-\x80\xFF-[@]");
}

MediaType Type(std::string type, std::string subtype, std::vector<MediaParameter> parameters = {}) {
  return {std::move(type), std::move(subtype), std::move(parameters)};
}

TEST(RangeMatches, ComparesTypesAndTheRangesParameters) {
  // The last member tells a token from a quoted string, and it takes part in the match: level="1"
  // in quotes doesn't match this level=1.
  const MediaType html = Type("text", "html", {{"level", "1", true}});
  struct Case {
    std::string accept;
    bool matches;
  };
  // A range may ask for less than the type has, but not for more: text/html matches and
  // charset=utf-8 doesn't. In "q=0.1;level=2" the level comes after q, so it is an extension and
  // isn't compared.
  const Case cases[] = {
      {"text/html", true},
      {"text/*", true},
      {"*/*", true},
      {"text/plain", false},
      {"image/*", false},
      {"text/html;level=1", true},
      {"text/html;level=2", false},
      {"text/html;level=\"1\"", false},
      {"text/html;q=0.1;level=2", true},
      {"text/html;charset=utf-8", false},
  };
  for (const Case& c : cases) {
    const auto ranges = HTTP::ParseAccept(c.accept);
    ASSERT_EQ(ranges.size(), 1u) << c.accept;
    EXPECT_EQ(HTTP::RangeMatches(html, ranges[0]), c.matches) << c.accept;
  }
}

TEST(NegotiateMediaType, ChoosesByTheMostSpecificRangesQuality) {
  const std::vector<MediaType> plainOnly{Type("text", "plain")};
  const std::vector<MediaType> htmlThenPlain{Type("text", "html"), Type("text", "plain")};
  const std::vector<MediaType> leveled{Type("text", "html", {{"level", "1", true}}), Type("text", "html")};
  struct Case {
    const std::vector<MediaType>* supported;
    std::string accept;
    std::string chosen;  // empty: nothing acceptable
  };
  const Case cases[] = {
      {&plainOnly, "text/*;q=0.3, */*;q=0.9", "text/plain"},
      {&htmlThenPlain, "text/plain, text/html;q=0.5", "text/plain"},
      {&htmlThenPlain, "text/*;q=0.3, */*;q=0.9, text/plain;q=0.4", "text/plain"},
      {&htmlThenPlain, "text/*", "text/html"},
      {&htmlThenPlain, "image/png", ""},
      {&htmlThenPlain, "", ""},
      {&plainOnly, "application/json", ""},
      {&leveled, "text/html;level=1;q=0.2, text/html;q=0.8", "text/html"},
      {&leveled, "text/html;level=1, text/html;q=0.8", "text/html;level=1"},
      {&htmlThenPlain, "*/*;q=0, text/plain;q=0.1", "text/plain"},
  };
  for (const Case& c : cases) {
    const auto chosen = HTTP::NegotiateMediaType(*c.supported, HTTP::ParseAccept(c.accept));
    std::ostringstream written;
    if (chosen) {
      HTTP::WriteMediaType(written, *chosen);
    }
    EXPECT_EQ(written.str(), c.chosen) << "Accept: " << c.accept;
  }
}

TEST(WriteMediaType, WritesParametersWithoutWhiteSpace) {
  std::ostringstream out;
  HTTP::WriteMediaType(out, Type("multipart", "form-data", {{"boundary", "x y", false}, {"charset", "UTF-8", true}}));
  EXPECT_EQ(out.str(), "multipart/form-data;boundary=\"x y\";charset=UTF-8");
}

TEST(SkipLinearWhiteSpace, ReturnsTheSpacesAndTabsOfFoldedLines) {
  struct Case {
    std::string input;
    std::string skipped;
    bool failed;
    int next;
  };
  // A line end is accepted only if a space or tab follows, and it is left out of the result: "\r\n
  // y" gives " ". With 'z' next, or after a '\r' alone, the stream fails. An empty input isn't a
  // failure.
  const Case cases[] = {
      {" \tx", " \t", false, 'x'}, {"\r\n y", " ", false, 'y'}, {"\r\nz", "", true, -1},
      {"\rz", "", true, -1},       {"", "", false, -1},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    EXPECT_EQ(HTTP::SkipLinearWhiteSpace(in), c.skipped);
    EXPECT_EQ(in.fail(), c.failed);
    // peek() on a failed stream gives end-of-file whatever comes next, so it would prove nothing.
    if (!c.failed) {
      EXPECT_EQ(in.peek(), c.next);
    }
  }
}

}  // namespace
