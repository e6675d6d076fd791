/*
 * Checks the response head that is made from an HTTP_RESPONSE and a ResponseFraming. Two tests
 * compare the whole text, so the order of headers and the line ends count as well. The others
 * expect no head at all for a name, value, reason or status unfit to be sent.
 */
#include "platform/httpapi/ResponseHead.h"

#include <gtest/gtest.h>

#include <cstring>

namespace platform::httpapi {
namespace {

HTTP_RESPONSE MakeResponse(USHORT status) {
  HTTP_RESPONSE response{};
  response.StatusCode = status;
  return response;
}

// Keeps the pointer without copying the text, so `value` has to outlive the response; the callers
// pass literals.
void SetKnown(HTTP_RESPONSE& response, HTTP_HEADER_ID slot, const char* value) {
  response.Headers.KnownHeaders[slot].pRawValue = value;
  response.Headers.KnownHeaders[slot].RawValueLength = static_cast<USHORT>(std::strlen(value));
}

TEST(ResponseHead, WritesKnownAndUnknownHeadersWithTheLayersLength) {
  HTTP_RESPONSE response = MakeResponse(200);
  SetKnown(response, HttpHeaderContentType, "text/plain");
  SetKnown(response, HttpHeaderEtag, "7");
  SetKnown(response, HttpHeaderContentLength, "999");  // the layer's own length wins
  // The numbers are the lengths of the name and the value, 6 and 3.
  HTTP_UNKNOWN_HEADER unknown{6, 3, "X-Kind", "abc"};
  response.Headers.UnknownHeaderCount = 1;
  response.Headers.pUnknownHeaders = &unknown;
  const auto head = MakeResponseHead(response, ResponseFraming{true, 5, true});
  ASSERT_TRUE(head);
  EXPECT_EQ(*head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nETag: 7\r\nX-Kind: abc\r\nContent-Length: 5\r\n\r\n");
}

TEST(ResponseHead, GivesNoLengthWithoutBodyAndSaysWhenItCloses) {
  // The first false leaves Content-Length out, even as zero, and the last one adds Connection:
  // close.
  const auto head = MakeResponseHead(MakeResponse(304), ResponseFraming{false, 0, false});
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
}

struct RefusedCase {
  const char* name;
  const char* value;
};

class ResponseHeadRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ResponseHeadRefusal, RefusesHeaderInjection) {
  HTTP_RESPONSE response = MakeResponse(200);
  HTTP_UNKNOWN_HEADER unknown{static_cast<USHORT>(std::strlen(GetParam().name)),
                              static_cast<USHORT>(std::strlen(GetParam().value)), GetParam().name, GetParam().value};
  response.Headers.UnknownHeaderCount = 1;
  response.Headers.pUnknownHeaders = &unknown;
  EXPECT_FALSE(MakeResponseHead(response, ResponseFraming{true, 0, true}));
}

// A line break in a value would begin a new header, and a carriage return is refused even when it
// stands alone at the end. A name may hold no space or colon, since the colon ends it in the head,
// and it may not be empty.
INSTANTIATE_TEST_SUITE_P(Headers, ResponseHeadRefusal,
                         ::testing::Values(RefusedCase{"X-A", "1\r\nSet-Cookie: x=1"}, RefusedCase{"X-A", "1\nX: 2"},
                                           RefusedCase{"X-A", "1\r"}, RefusedCase{"X A", "1"}, RefusedCase{"X:A", "1"},
                                           RefusedCase{"", "1"}));

TEST(ResponseHead, RefusesACarriageReturnInAKnownHeaderAndTheReason) {
  HTTP_RESPONSE response = MakeResponse(302);
  SetKnown(response, HttpHeaderLocation, "/a\r\nX: 1");
  EXPECT_FALSE(MakeResponseHead(response, ResponseFraming{true, 0, true}));

  response = MakeResponse(200);
  response.pReason = "OK\r\nX: 1";
  response.ReasonLength = 9;
  EXPECT_FALSE(MakeResponseHead(response, ResponseFraming{true, 0, true}));
  // A status below 100 is refused as well, as it lacks the three digits of a status line.
  EXPECT_FALSE(MakeResponseHead(MakeResponse(99), ResponseFraming{true, 0, true}));
}

}  // namespace
}  // namespace platform::httpapi
