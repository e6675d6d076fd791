/*
 * Checks the translation between the HTTP Server API's records and this library's types, in both
 * directions. RecordBuilder sets up an HTTP_REQUEST by hand, and BuildRequest turns it into a
 * Request whose method, path, query and headers are compared. The response side fills an
 * HTTP_RESPONSE from a HeaderMap. The records hold bare pointers, so the texts and the vector of
 * unknown headers must live as long as the record is read.
 */
#include "HTTP/RequestBuilder.h"
#include "HTTP/ResponseHeaders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace HTTP {
namespace {

// An API request record over texts that this object owns.
class RecordBuilder {
 public:
  // Path and query share one buffer, as in a real record, and the record points into path_. A copy
  // of this object would still point into the original's text.
  RecordBuilder(HTTP_VERB verb, std::u16string path, std::u16string query = u"") : path_(path + query) {
    record_.Verb = verb;
    record_.CookedUrl.pAbsPath = path_.c_str();
    // The API counts these lengths in bytes, not characters: "/a/b" has 4 UTF-16 units and gives
    // 8.
    record_.CookedUrl.AbsPathLength = static_cast<USHORT>(path.size() * 2);
    if (!query.empty()) {
      // The query starts right behind the path and includes its question mark.
      record_.CookedUrl.pQueryString = path_.c_str() + path.size();
      record_.CookedUrl.QueryStringLength = static_cast<USHORT>(query.size() * 2);
    }
  }
  RecordBuilder& Known(HTTP_HEADER_ID slot, const char* value) {
    record_.Headers.KnownHeaders[slot] = HTTP_KNOWN_HEADER{static_cast<USHORT>(std::strlen(value)), value};
    return *this;
  }
  RecordBuilder& Unknown(const char* name, const char* value) {
    unknown_.push_back(HTTP_UNKNOWN_HEADER{static_cast<USHORT>(std::strlen(name)),
                                           static_cast<USHORT>(std::strlen(value)), name, value});
    // push_back may move the array, so the pointer is set again after each header.
    record_.Headers.pUnknownHeaders = unknown_.data();
    record_.Headers.UnknownHeaderCount = static_cast<USHORT>(unknown_.size());
    return *this;
  }
  HTTP_REQUEST& Record() { return record_; }
  Request Build() {
    Request request;
    // The leftover entry shows that BuildRequest replaces an old query: no expected query below
    // contains "stale", not even the empty one.
    request.query["stale"] = "x";
    BuildRequest(record_, request);
    return request;
  }

 private:
  std::u16string path_;
  HTTP_REQUEST record_{};
  std::vector<HTTP_UNKNOWN_HEADER> unknown_;
};

TEST(BuildRequest, SplitsPathAndDecodesTheQuery) {
  Request request = RecordBuilder(HttpVerbGET, u"/a/b", u"?x=1&y=%41+b&x=2").Build();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/a/b");
  EXPECT_EQ(request.query, (std::map<std::string, std::string>{{"x", "12"}, {"y", "A b"}}));

  request = RecordBuilder(HttpVerbGET, u"/", u"?flag&n=").Build();
  EXPECT_EQ(request.query, (std::map<std::string, std::string>{{"flag", ""}, {"n", ""}}));

  // The path arrives as UTF-16 and leaves as UTF-8: U+00E9 becomes the two bytes C3 A9.
  request = RecordBuilder(HttpVerbGET, u"/caf\u00e9").Build();
  EXPECT_EQ(request.path, "/caf\xC3\xA9");
  EXPECT_TRUE(request.query.empty());
}

TEST(BuildRequest, AQuestionMarkOrZeroDecodedIntoThePathSplitsNothing) {
  // The explicit length 6 keeps the zero and the "c" behind it. The split has to follow the
  // record's lengths, since searching for '?' or a terminator would cut the path short.
  Request request = RecordBuilder(HttpVerbGET, std::u16string(u"/a?b\0c", 6), u"?q=1").Build();
  EXPECT_EQ(request.path, std::string("/a?b\0c", 6));
  EXPECT_EQ(request.query, (std::map<std::string, std::string>{{"q", "1"}}));
}

TEST(BuildRequest, NamesMethodsByVerb) {
  EXPECT_EQ(RecordBuilder(HttpVerbOPTIONS, u"/").Build().method, "OPTIONS");
  EXPECT_EQ(RecordBuilder(HttpVerbSEARCH, u"/").Build().method, "SEARCH");
  EXPECT_EQ(RecordBuilder(HttpVerbInvalid, u"/").Build().method, "UNKNOWN");
  EXPECT_EQ(RecordBuilder(HttpVerbUnparsed, u"/").Build().method, "UNKNOWN");
  // For a verb outside the enumeration the name comes from the record's own text, taken with its
  // length.
  RecordBuilder brew(HttpVerbUnknown, u"/");
  brew.Record().pUnknownVerb = "BREW";
  brew.Record().UnknownVerbLength = 4;
  EXPECT_EQ(brew.Build().method, "BREW");
}

TEST(BuildRequest, TakesKnownAndUnknownHeadersButNotKeepAliveOrTranslate) {
  Request request = RecordBuilder(HttpVerbGET, u"/")
                        .Known(HttpHeaderAccept, "text/plain")
                        .Known(HttpHeaderKeepAlive, "300")
                        .Known(HttpHeaderTranslate, "f")
                        .Known(HttpHeaderIfNoneMatch, "7")
                        .Unknown("X-Thing", "1")
                        .Unknown("accept", "text/html")  // replaces the value, keeps the first spelling
                        .Build();
  // Accept, If-None-Match and X-Thing remain: the second "accept" falls on the existing entry, and
  // two known slots are left out.
  EXPECT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(GetHeader(request, "ACCEPT"), "text/html");
  // The map orders and compares names without regard to case, so Accept comes first, under the
  // spelling it was first stored with.
  EXPECT_EQ(request.headers.begin()->first, "Accept");
  EXPECT_EQ(GetHeader(request, "if-none-match"), "7");
  EXPECT_EQ(GetHeader(request, "X-Thing"), "1");
  EXPECT_EQ(GetHeader(request, "Keep-Alive"), "");
  EXPECT_EQ(GetHeader(request, "Translate"), "");
}

TEST(FillResponseHeaders, KnownNamesGoToTheirSlotsOtherSpellingsToTheList) {
  HeaderMap headers{{"Content-Type", "text/plain"}, {"etag", "3"}, {"X-Kind", "a"}, {"ETag2", "b"}};
  HTTP_RESPONSE record{};
  std::vector<HTTP_UNKNOWN_HEADER> unknown;
  FillResponseHeaders(headers, record, unknown);
  EXPECT_EQ(std::string(record.Headers.KnownHeaders[HttpHeaderContentType].pRawValue), "text/plain");
  EXPECT_EQ(record.Headers.KnownHeaders[HttpHeaderContentType].RawValueLength, 10);
  // The slot lookup is exact about case: "etag" is not "ETag", so it leaves the slot empty and
  // travels in the list under its own spelling.
  EXPECT_EQ(record.Headers.KnownHeaders[HttpHeaderEtag].RawValueLength, 0);
  ASSERT_EQ(record.Headers.UnknownHeaderCount, 3);
  // The list follows the order of the HeaderMap, which ignores case: "etag" sorts before "ETag2",
  // and both before "X-Kind".
  EXPECT_EQ(std::string(record.Headers.pUnknownHeaders[0].pName), "etag");
  EXPECT_EQ(std::string(record.Headers.pUnknownHeaders[1].pName), "ETag2");
  EXPECT_EQ(std::string(record.Headers.pUnknownHeaders[2].pName), "X-Kind");
}

TEST(HeaderTables, LeaveOutKeepAliveAndTranslate) {
  EXPECT_EQ(RequestHeaderNames().count(HttpHeaderKeepAlive), 0u);
  EXPECT_EQ(RequestHeaderNames().count(HttpHeaderTranslate), 0u);
  EXPECT_EQ(RequestHeaderNames().at(HttpHeaderUserAgent), "User-Agent");
  EXPECT_EQ(ResponseHeaderIds().count("Keep-Alive"), 0u);
  EXPECT_EQ(ResponseHeaderIds().at("WWW-Authenticate"), HttpHeaderWwwAuthenticate);
}

}  // namespace
}  // namespace HTTP
