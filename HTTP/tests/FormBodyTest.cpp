/*
 * Feeds URL-encoded and multipart form bodies to HTTP::FormBodyReader and checks which fields
 * reach its handler and whether the body counts as understood. Parse() runs a body through a
 * reader in pieces of a chosen size, while a RecordingHandler collects what is delivered, in
 * order. Joined() merges neighbouring pieces of one name for tests where the cuts don't matter,
 * and PieceSizes() keeps the cuts for the test where they do. Multipart bodies are put together
 * mainly with PartHead(), Part() and Disposition().
 */
#include <gtest/gtest.h>

#include "HTTP/FormBody.h"
#include "HTTP/tests/RecordingHandler.h"

namespace {

using HTTP::testing::Fields;
using HTTP::testing::RecordingHandler;

constexpr const char* kUrlEncoded = "application/x-www-form-urlencoded";

// What one run gave. A body that ends up not understood may have delivered fields before the
// reader could tell, so the tests check both members.
struct Parsed {
  int result;
  Fields fields;
};

// The body in pieces of `pieceSize` bytes (the last one shorter), or whole.
Parsed Parse(const std::string& contentType, const std::string& body, size_t pieceSize = std::string::npos) {
  RecordingHandler handler;
  HTTP::FormBodyReader reader(contentType, handler, body.size());
  // substr() clips the last piece. With npos the first step takes everything and 0 + npos ends the
  // loop; an empty body makes no Feed() call at all. A piece size of 0 would loop forever on a
  // body that isn't empty.
  for (size_t at = 0; at < body.size(); at += pieceSize) reader.Feed(std::string_view(body).substr(at, pieceSize));
  // Braced initializers run left to right, so anything Understood() still delivers is in the
  // fields when they are copied.
  return {reader.Understood() ? 1 : 0, handler.fields};
}

// A value that runs to the end of the body is closed by an empty piece: "a=1&b=2" gives b "2" and
// then b "". A non-empty value ended by '&' or a line end gets no such piece, so "a=1&b=2\n" stops
// at b "2". Text after the first line end is ignored, and a name without '=' delivers nothing.
TEST(UrlEncodedBody, DeliversFieldsAndAFinalEmptyPiece) {
  struct Case {
    std::string body;
    int result;
    Fields fields;
  };
  const Case cases[] = {
      {"a=1&b=2", 1, {{"a", "1"}, {"b", "2"}, {"b", ""}}},
      {"a=1&b=2\n", 1, {{"a", "1"}, {"b", "2"}}},
      {"a=1&b=2\r\n", 1, {{"a", "1"}, {"b", "2"}}},
      {"x=%41+b", 1, {{"x", "A b"}, {"x", ""}}},
      {"noequals", 1, {}},
      {"a=1&tail", 1, {{"a", "1"}}},
      {"", 1, {}},
      {"a=&b=", 1, {{"a", ""}, {"b", ""}}},
      {"n%41me=v", 1, {{"nAme", "v"}, {"nAme", ""}}},
      {"a=1\nrest", 1, {{"a", "1"}}},
      {"a=1\r\n\r\nignored", 1, {{"a", "1"}}},
      {"a=1\rx", 1, {{"a", "1"}}},
      {"a=1\r\nb=2", 1, {{"a", "1"}}},
      // A zero byte, encoded or raw, is part of the text and ends nothing.
      {"k=a%00b&k%00=c", 1, {{"k", std::string("a\0b", 3)}, {std::string("k\0", 2), "c"}, {std::string("k\0", 2), ""}}},
      // An escape cut by the end of a value is dropped, never carried into the next field.
      {"a=x%4&b=1", 1, {{"a", "x"}, {"b", "1"}, {"b", ""}}},
      {"a=x%&b=%41", 1, {{"a", "x"}, {"b", "A"}, {"b", ""}}},
      {"a=x%4", 1, {{"a", "x"}, {"a", ""}}},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Parse(kUrlEncoded, c.body);
    EXPECT_EQ(parsed.result, c.result) << c.body;
    EXPECT_EQ(parsed.fields, c.fields) << c.body;
  }
}

TEST(UrlEncodedBody, ContentTypeIsMatchedByPrefixIgnoringCase) {
  for (const char* type : {"application/x-www-form-urlencoded", "Application/X-WWW-Form-URLEncoded; charset=UTF-8"}) {
    EXPECT_EQ(Parse(type, "a=1").fields.size(), 2u) << type;
  }
  for (const char* type : {"text/plain", "application/x-www-form", ""}) {
    const Parsed parsed = Parse(type, "a=1");
    EXPECT_EQ(parsed.result, 0) << type;
    EXPECT_TRUE(parsed.fields.empty()) << type;
  }
}

// Joins consecutive pieces of one name, as a handler that wants whole values does.
Fields Joined(const Fields& pieces) {
  Fields joined;
  for (const auto& [name, value] : pieces) {
    // Compares with the last entry alone, so {a,1}, {b,2}, {b,""} becomes a=1, b=2, while a name
    // that returns after another one starts a new entry. Two separate fields of one name in a row
    // can't be told from pieces of one field.
    if (!joined.empty() && joined.back().first == name) {
      joined.back().second += value;
    } else {
      joined.emplace_back(name, value);
    }
  }
  return joined;
}

std::vector<size_t> PieceSizes(const Fields& pieces) {
  std::vector<size_t> sizes;
  for (const auto& piece : pieces) {
    sizes.push_back(piece.second.size());
  }
  return sizes;
}

// The limit counts encoded bytes of the value, without the name and '='. A plain value of 1000
// bytes comes as 512, 488 and the closing 0; one of exactly 512 gives a single full piece before
// the closing one.
TEST(UrlEncodedBody, LongValuesArriveIn512BytePieces) {
  struct Case {
    std::string value;               // encoded
    std::vector<size_t> pieceSizes;  // decoded sizes, final empty piece included
    std::string decoded;
  };
  const std::string plain(1000, 'p');
  // The '%' is held back, so the first piece has 511 bytes; "%41bc" then decodes to the 3 bytes of
  // the second.
  const std::string percentLast = std::string(511, 'a') + "%41" + "bc";       // "%" is byte 512
  const std::string percentNextToLast = std::string(510, 'a') + "%42" + "c";  // "%4" ends the piece
  const std::string escapes(3 * 400, 'x');
  // 1200 encoded bytes. The 2 left over from a piece count towards the next 512, so the pieces use
  // up 510, 510 and 180 encoded bytes and give 170, 170 and 60 letters.
  std::string allEscaped;
  for (int i = 0; i < 400; ++i) {
    allEscaped += "%7A";
  }
  const Case cases[] = {
      {plain, {512, 488, 0}, plain},
      {std::string(512, 'q'), {512, 0}, std::string(512, 'q')},
      {percentLast, {511, 3, 0}, std::string(511, 'a') + "Abc"},
      {percentNextToLast, {510, 2, 0}, std::string(510, 'a') + "Bc"},
      // 512 encoded bytes hold 170 whole escapes; the cut one waits for the next piece.
      {allEscaped, {170, 170, 60, 0}, std::string(400, 'z')},
      {std::string(1024, '+'), {512, 512, 0}, std::string(1024, ' ')},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Parse(kUrlEncoded, "v=" + c.value);
    EXPECT_EQ(parsed.result, 1);
    EXPECT_EQ(PieceSizes(parsed.fields), c.pieceSizes);
    ASSERT_EQ(Joined(parsed.fields).size(), 1u);
    EXPECT_EQ(Joined(parsed.fields)[0], (std::pair<std::string, std::string>{"v", c.decoded}));
  }
}

TEST(UrlEncodedBody, LongValuesAreFollowedByTheNextField) {
  const std::string body = "a=" + std::string(700, 'x') + "%4" + "&b=" + std::string(600, 'y') + "%41";
  const Parsed parsed = Parse(kUrlEncoded, body);
  EXPECT_EQ(Joined(parsed.fields), (Fields{{"a", std::string(700, 'x')}, {"b", std::string(600, 'y') + "A"}}));
}

std::string MultipartType(const std::string& boundary) { return "multipart/form-data; boundary=" + boundary; }

std::string PartHead(const std::string& headers, const std::string& boundary = "XyZ") {
  return "--" + boundary + "\r\n" + headers + "\r\n\r\n";
}

// The line end after the value belongs to the delimiter that follows, not to the value. With no
// boundary after it the reader delivers it as data, as the "last" case below shows.
std::string Part(const std::string& headers, const std::string& value, const std::string& boundary = "XyZ") {
  return PartHead(headers, boundary) + value + "\r\n";
}

std::string Disposition(const std::string& name) { return "Content-Disposition: form-data; name=\"" + name + "\""; }

// Zero bytes, high bytes, line ends and near-boundaries, as a firmware image may hold.
constexpr char kBinaryBytes[] = "\x00\x01\xFF\r\n-\x00--Xy\r\n--X";
// Built with a length because the bytes hold zeros that would end a C string; the - 1 drops the
// literal's terminator. The data ends in "\r\n--X", a true start of the delimiter "\r\n--XyZ",
// which the reader must hand on as data once the match breaks off.
const std::string kBinary(kBinaryBytes, sizeof kBinaryBytes - 1);

TEST(MultipartBody, DeliversOnePieceOfBytesPerNamedPart) {
  struct Case {
    std::string contentType;
    std::string body;
    int result;
    Fields fields;
  };
  const std::string type = MultipartType("XyZ");
  const std::string close = "--XyZ--\r\n";
  // A body can be refused after its fields have gone out: text after the closing boundary gives 0
  // and still a=1, while a preamble gives 0 and nothing. The media type ignores case but
  // "boundary=" doesn't. A body that simply stops, in a value or in the headers, still counts as
  // understood.
  const Case cases[] = {
      {type,
       Part(Disposition("a"), "1") + Part(Disposition("b"), "two words") + close,
       1,
       {{"a", "1"}, {"b", "two words"}}},
      {type,
       Part("content-disposition: form-data; name=\"image\"; filename=\"fw.bin\"\r\nContent-Type: "
            "application/octet-stream",
            kBinary) +
           close,
       1,
       {{"image", kBinary}}},
      {type, Part("CONTENT-DISPOSITION: form-data; filename=\"f\"; name=\"late\"", "v") + close, 1, {{"late", "v"}}},
      // "name" inside "filename" is not the part's name.
      {type, Part("Content-Disposition: form-data; filename=\"f\"", "v") + close, 1, {}},
      {type, Part("Content-Disposition: form-data; name=unquoted", "v") + close, 1, {}},
      {type, Part("Content-Disposition: form-data; name=\"open", "v") + close, 1, {}},
      // A part without a name is skipped; the parts after it still arrive.
      {type, Part("Content-Type: text/plain", "lost") + Part(Disposition("kept"), "k") + close, 1, {{"kept", "k"}}},
      {type, Part(Disposition(""), "empty name") + close, 1, {{"", "empty name"}}},
      {type, Part(Disposition("a") + "\r\nX-Other: 1", "v") + close, 1, {{"a", "v"}}},
      // Lone line feeds end lines too.
      {type, "--XyZ\n" + Disposition("lf") + "\n\nv\r\n--XyZ--", 1, {{"lf", "v"}}},
      {type, Part(Disposition("last"), "runs to the end"), 1, {{"last", "runs to the end\r\n"}}},
      {type, Part(Disposition("a"), "1") + close + "epilogue", 0, {{"a", "1"}}},
      {type, "preamble\r\n" + Part(Disposition("a"), "1") + close, 0, {}},
      {type, Part(Disposition("a"), "1") + "--XyZ-x", 0, {{"a", "1"}}},
      {type, Part(Disposition("a"), "1") + "--XyZ!", 0, {{"a", "1"}}},
      {type, "--XyZ\r\n" + Disposition("cut"), 1, {}},
      {"Multipart/Form-Data; boundary=XyZ", Part(Disposition("a"), "1") + close, 1, {{"a", "1"}}},
      // Everything after "boundary=" is the boundary, quotes included.
      {"multipart/form-data; boundary=\"q\"", Part(Disposition("a"), "1", "\"q\"") + "--\"q\"--", 1, {{"a", "1"}}},
      {"multipart/form-data; Boundary=XyZ", Part(Disposition("a"), "1") + close, 0, {}},
      {"multipart/form-data; boundary=", Part(Disposition("a"), "1") + close, 0, {}},
      {"multipart/form-data", Part(Disposition("a"), "1") + close, 0, {}},
      {"multipart/form-data; boundary=abc", "--abc--", 0, {}},
      {"multipart/form-data; boundary=abc", "--abc--\n", 1, {}},
      // A zero byte in a name is kept whole.
      {type, Part(Disposition(std::string("n\0m", 3)), "v") + close, 1, {{std::string("n\0m", 3), "v"}}},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.contentType, c.body);
    EXPECT_EQ(parsed.result, c.result) << c.body;
    EXPECT_EQ(parsed.fields, c.fields) << c.body;
  }
}

TEST(MultipartBody, NestedMixedPartsArriveUnderTheEnclosingName) {
  // One nested boundary is shorter than "XyZ" and one is longer, so the reader has to cope with
  // both lengths and go back to the outer boundary afterwards.
  for (const std::string nested : {"in", "a-much-longer-nested-boundary"}) {
    const std::string body = PartHead(Disposition("files") + "\r\nContent-Type: multipart/mixed; boundary=" + nested) +
                             Part("Content-Disposition: file; filename=\"one.txt\"", "first", nested) +
                             Part("Content-Disposition: file; filename=\"two.txt\"", "second", nested) + "--" + nested +
                             "--\r\n" + Part(Disposition("after"), "third") + "--XyZ--\r\n";
    const Parsed parsed = Parse(MultipartType("XyZ"), body);
    EXPECT_EQ(parsed.result, 1) << nested;
    // The part after the nested section keeps the enclosing part's name.
    EXPECT_EQ(parsed.fields, (Fields{{"files", "first"}, {"files", "second"}, {"files", "third"}})) << nested;
  }
}

TEST(MultipartBody, NestedSectionWithoutNamesOrBoundaryIsHandledSafely) {
  // The enclosing part has no name to lend, so the nested data is dropped. The part after the
  // section then goes by its own name, unlike in the test above.
  const std::string withoutName = PartHead("Content-Type: multipart/mixed; boundary=in") +
                                  Part("Content-Disposition: file; filename=\"x\"", "data", "in") + "--in--\r\n" +
                                  Part(Disposition("after"), "v") + "--XyZ--\r\n";
  Parsed parsed = Parse(MultipartType("XyZ"), withoutName);
  EXPECT_EQ(parsed.result, 1);
  EXPECT_EQ(parsed.fields, (Fields{{"after", "v"}}));

  // A multipart/mixed part without a boundary makes the whole body not understood, and even the
  // named part m delivers nothing.
  const std::string withoutBoundary = Part(Disposition("m") + "\r\nContent-Type: multipart/mixed", "x") + "--XyZ--";
  parsed = Parse(MultipartType("XyZ"), withoutBoundary);
  EXPECT_EQ(parsed.result, 0);
  EXPECT_TRUE(parsed.fields.empty());
}

TEST(MultipartBody, ABodyTooShortForTwoBoundariesGivesNothing) {
  for (const std::string body : {"--abc--", "-------", "x"}) {
    const Parsed parsed = Parse(MultipartType("abc"), body);
    EXPECT_EQ(parsed.result, 0) << body;
    EXPECT_TRUE(parsed.fields.empty());
  }
}

TEST(FormBodyPieces, ABodyInPiecesGivesTheFieldsOfTheWholeBody) {
  const std::string type = MultipartType("XyZ");
  const std::string close = "--XyZ--\r\n";
  const std::string nested =
      PartHead(Disposition("files") + "\r\nContent-Type: multipart/mixed; boundary=in") +
      Part("Content-Disposition: file; filename=\"one.txt\"", "first", "in") + "--in--\r\n" +
      Part(Disposition("after"), "third") + close;
  const std::pair<std::string, std::string> bodies[] = {
      {kUrlEncoded, "a=1&b=%41+b&c=" + std::string(700, 'x') + "%4" + "&d=%42\r\nignored"},
      {kUrlEncoded, "n%41me=" + std::string(1100, 'v') + "%7A"},
      {kUrlEncoded, "a=1\r\nb=2"},
      {type, Part(Disposition("a"), "1") + Part(Disposition("image"), kBinary + std::string(300, 'i') + kBinary) + close},
      {type, Part("Content-Type: text/plain", "lost") + Part(Disposition("kept"), "k") + close},
      {type, "--XyZ\n" + Disposition("lf") + "\n\nv\r\n--XyZ--"},
      {type, Part(Disposition("last"), "runs to the end")},
      {type, Part(Disposition("a"), "1") + close + "epilogue"},
      {type, "preamble\r\n" + Part(Disposition("a"), "1") + close},
      {type, "--XyZ\r\n" + Disposition("cut")},
      {type, nested},
      {"multipart/form-data; boundary=abc", "--abc--\n"},
  };
  for (const auto& [contentType, body] : bodies) {
    const Parsed whole = Parse(contentType, body);
    // A size of k puts the first cut after byte k, so across the loop every position inside the
    // body is a cut at least once, including those within escapes, headers and boundaries.
    for (size_t pieceSize = 1; pieceSize < body.size(); ++pieceSize) {
      const Parsed pieces = Parse(contentType, body, pieceSize);
      EXPECT_EQ(pieces.result, whole.result) << pieceSize << " " << body;
      EXPECT_EQ(Joined(pieces.fields), Joined(whole.fields)) << pieceSize << " " << body;
    }
  }
}

TEST(FormBodyPieces, AValueIsHandedOnAsItArrivesNotHeldUntilItsEnd) {
  RecordingHandler handler;
  const std::string head = PartHead(Disposition("image"));
  const std::string value(4096, 'i');
  // 11 is the length of the closing "\r\n--XyZ--\r\n" that is sent last.
  HTTP::FormBodyReader reader(MultipartType("XyZ"), handler, head.size() + 2 * value.size() + 11);
  reader.Feed(head + value);
  // All but what could be the start of the delimiter ("\r\n--XyZ").
  ASSERT_EQ(handler.fields.size(), 1u);
  // The delimiter has 7 bytes, so up to 6 may be its start: 4096 - 6 = 4090 go out at once. The
  // last 6 are held whatever they are, here plain letters.
  EXPECT_EQ(handler.fields[0].second.size(), value.size() - 6);
  reader.Feed(value + "\r\n--XyZ--\r\n");
  EXPECT_TRUE(reader.Understood());
  EXPECT_EQ(Joined(handler.fields), (Fields{{"image", value + value}}));
}

}  // namespace
