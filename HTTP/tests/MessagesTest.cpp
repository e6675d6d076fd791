/*
 * Tests the header map, the move of a Response, and two request body handlers that take fields
 * through HandleField() and give their response from Finish(). IgnoredRequestBodyHandler drops the
 * fields and returns the response it was built with. CachingRequestBodyHandler joins the pieces of
 * the wanted fields under their names and passes the map to a finish function; EchoFields() serves
 * as one, so that the kept fields can be read from the response body.
 */
#include <gtest/gtest.h>

#include "HTTP/CachingRequestBodyHandler.h"
#include "HTTP/HeaderMap.h"
#include "HTTP/IgnoredRequestBodyHandler.h"
#include "HTTP/tests/BodyText.h"

namespace {

using HTTP::HeaderMap;
using HTTP::testing::BodyText;
using HTTP::testing::TextResponse;

TEST(CaseInsensitiveLess, OrdersByFirstDifferingLetterAndPrefixFirst) {
  struct Case {
    std::string left, right;
    bool less;
  };
  // "ETag" and "etag" are less in neither direction, which is what makes them one key in a map
  // ordered this way.
  const Case cases[] = {
      {"Accept", "Accept-Language", true},
      {"Accept-Language", "Content-Type", true},
      {"accept", "Content-Type", true},
      {"CONTENT-TYPE", "accept", false},
      {"ETag", "etag", false},
      {"etag", "ETAG", false},
      {"", "a", true},
      {"a", "", false},
      {"Zeta", "alpha", false},
      // Bytes from 128 up are compared as they are, after every ASCII byte.
      {"\xC3\x89t\xC3\xA9", "Z", false},
      {"\xC3\xA9", "\xC3\x89", false},
      {"\xC3\x89", "\xC3\xA9", true},
  };
  HTTP::CaseInsensitiveLess less;
  for (const Case& c : cases) {
    EXPECT_EQ(less(c.left, c.right), c.less) << c.left << " < " << c.right;
  }
}

TEST(HeaderMap, InsertionKeepsTheFirstSpellingAndValue) {
  HeaderMap headers;
  headers.emplace("content-type", "text/plain");
  // emplace() on a name already there does nothing, whatever its case; operator[] below replaces
  // the value but leaves the first spelling of the key.
  headers.emplace("Content-Type", "text/html");
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers.begin()->first, "content-type");
  EXPECT_EQ(headers.at("CONTENT-TYPE"), "text/plain");

  headers["Content-TYPE"] = "application/json";
  EXPECT_EQ(headers.begin()->first, "content-type");
  EXPECT_EQ(headers.begin()->second, "application/json");
}

TEST(HeaderMap, IteratesInCaseInsensitiveOrder) {
  // "etag" counts as a repeat of "ETag" and isn't inserted, so five entries give four names.
  HeaderMap headers{{"content-type", "1"}, {"ETag", "2"}, {"Accept-Language", "3"}, {"accept", "4"}, {"etag", "5"}};
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "Accept-Language", "content-type", "ETag"}));
}

TEST(FindHeader, ReturnsTheStoredValueOrNothing) {
  const HeaderMap headers{{"Accept", "text/plain"}};
  const std::string* found = HTTP::FindHeader(headers, "ACCEPT");
  ASSERT_NE(found, nullptr);
  // The pointer leads into the map and isn't a copy, so it holds only while the entry exists.
  EXPECT_EQ(found, &headers.begin()->second);
  EXPECT_EQ(HTTP::FindHeader(headers, "Accept-Language"), nullptr);
}

TEST(Response, MovingLeavesTheStatusAndNothingElse) {
  bool called = false;
  HTTP::Response source(201, {{"ETag", "1"}}, std::make_unique<quvo::EmptyStreamable>(), [&](bool) { called = true; });
  HTTP::Response moved(std::move(source));
  // The number is copied by the move and stays readable; the headers, body and callback go to the
  // new response, so the callback can't run from both.
  EXPECT_EQ(source.status, 201);
  EXPECT_TRUE(source.headers.empty());
  EXPECT_EQ(source.body, nullptr);
  EXPECT_FALSE(source.onSent);
  ASSERT_TRUE(moved.onSent);
  moved.onSent(true);
  EXPECT_TRUE(called);
  EXPECT_EQ(moved.headers.size(), 1u);
}

TEST(IgnoredRequestBodyHandler, ReturnsExactlyItsResponse) {
  HTTP::IgnoredRequestBodyHandler handler(TextResponse(202, {{"X-Kind", "fixed"}}, "fixed"));
  handler.HandleField("a", "1");
  handler.HandleField("image", std::string(1000, 'x'));
  auto response = handler.Finish();
  EXPECT_EQ(response.status, 202);
  EXPECT_EQ(response.headers, (HeaderMap{{"X-Kind", "fixed"}}));
  EXPECT_EQ(BodyText(response), "fixed");
}

// Builds the response body from the kept fields as "name=value;" in map order.
HTTP::Response EchoFields(std::map<std::string, std::string> fields) {
  std::string text;
  for (const auto& [name, value] : fields) {
    text += name + "=" + value + ";";
  }
  return TextResponse(200, {}, text);
}

TEST(CachingRequestBodyHandler, KeepsWantedFieldsJoiningPieces) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::vector<std::string> wanted;
    Fields fields;
    std::string kept;
  };
  // An empty wanted list keeps all fields. Names are matched with their case, so "Image" isn't
  // "image". Pieces are joined by name even with another field between them: b=2, a=1, b=3 gives
  // b=23. A wanted field that doesn't arrive is left out, not kept empty.
  const Case cases[] = {
      {{"image"}, {{"Image", "no"}, {"image", "yes"}}, "image=yes;"},
      {{"v"}, {{"v", "ab"}, {"v", "cd"}}, "v=abcd;"},
      {{"v"}, {}, ""},
      {{}, {{"b", "2"}, {"a", "1"}, {"b", "3"}}, "a=1;b=23;"},
      {{"a", "c"}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}, "a=1;c=3;"},
      {{}, {{"zero", std::string("a\0b", 3)}}, std::string("zero=a\0b;", 9)},
  };
  for (const Case& c : cases) {
    HTTP::CachingRequestBodyHandler handler(EchoFields, c.wanted);
    for (const auto& [name, value] : c.fields) {
      handler.HandleField(name, value);
    }
    auto response = handler.Finish();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(BodyText(response), c.kept);
  }
}

TEST(CachingRequestBodyHandler, BoundsWhatItKeeps) {
  struct Case {
    size_t limit;
    std::vector<std::string> wanted;
    int expectedStatus;
  };
  // Fields: "a" with 3 + 3 bytes and "b" with 4 bytes: 12 bytes of names and values.
  const Case cases[] = {
      {12, {}, 200},   {11, {}, 413},   {7, {"a"}, 200},  // "b" is not wanted and costs nothing
      {6, {"a"}, 413}, {0, {"c"}, 200},
  };
  for (const Case& c : cases) {
    bool finished = false;
    HTTP::CachingRequestBodyHandler handler(
        [&](std::map<std::string, std::string> fields) {
          finished = true;
          return EchoFields(std::move(fields));
        },
        c.wanted, c.limit);
    // The name counts once however many pieces come: a costs 1 + 6 = 7 bytes and b 1 + 4 = 5. A
    // limit of 12 is just enough and 11 gives 413; for a alone, 7 is enough and 6 isn't.
    handler.HandleField("a", "xxx");
    handler.HandleField("b", "yyyy");
    handler.HandleField("a", "xxx");
    auto response = handler.Finish();
    EXPECT_EQ(response.status, c.expectedStatus) << "limit " << c.limit;
    // Over the limit the finish function isn't called; the 413 comes from the handler itself.
    EXPECT_EQ(finished, c.expectedStatus == 200);
  }
}

TEST(CachingRequestBodyHandler, EachValueInPiecesIsGivenRoomForTheRestOfTheBodyOnce) {
  struct Value {
    std::string name;
    size_t size, piece;  // delivered in pieces of `piece` bytes
    size_t mostRoom;     // the capacity it may end with
  };
  struct Case {
    std::string what;
    size_t body;
    std::vector<Value> values;
  };
  // Growing by doubling from pieces of 100 would reach 1,600 for each 1,000-byte value.
  const Case cases[] = {
      {"one large value", 1100, {{"image", 1000, 100, 1100}}},
      {"a second large value gets room too", 2200, {{"a", 1000, 100, 2000}, {"b", 1000, 100, 1200}}},
      // The small one's room is given back when the next value begins.
      {"a small value cut between pieces, then a large one", 1200, {{"s", 10, 5, 20}, {"image", 1000, 100, 1200}}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> kept;
    HTTP::CachingRequestBodyHandler handler(
        [&](std::map<std::string, std::string> fields) {
          // Moved, because a copied string may have a smaller capacity than the one the handler
          // grew, and the capacity is what this test measures.
          kept = std::move(fields);
          return EchoFields({});
        },
        {});
    // The body size bounds the room a value may take. In the second case a uses 1000 of the 2200
    // bytes, so b may end with a capacity of 1200 at most.
    handler.ExpectBody(c.body);
    for (const Value& value : c.values) {
      for (size_t sent = 0; sent < value.size; sent += value.piece) {
        handler.HandleField(value.name, std::string(std::min(value.piece, value.size - sent), 'v'));
      }
    }
    EXPECT_EQ(handler.Finish().status, 200) << c.what;
    for (const Value& value : c.values) {
      EXPECT_EQ(kept[value.name].size(), value.size) << c.what << ": " << value.name;
      EXPECT_LE(kept[value.name].capacity(), value.mostRoom) << c.what << ": " << value.name;
    }
  }
}

TEST(CachingRequestBodyHandler, WithoutFinishFunctionThrows) {
  // nullptr makes an empty function, which is accepted here and throws when Finish() calls it.
  HTTP::CachingRequestBodyHandler handler(nullptr, {});
  EXPECT_THROW(handler.Finish(), std::bad_function_call);
}

}  // namespace
