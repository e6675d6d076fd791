/*
 * Pins the byte layout of request and response messages by building them by hand from
 * length-prefixed pieces. The helpers stack up as header, head and fields; the tests decode the
 * result, damage a good message in one place per case, or compare an encoded response byte for
 * byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "hardware/http/DeviceHttpMessage.h"
#include "hardware/http/tests/WireBytes.h"

namespace hardware::http {
namespace {

using wire::Str;
using wire::U32;

// The size counts what follows it: the words 1 and 0 plus padding, so 12 adds four bytes. Below 8
// the unsigned subtraction would wrap.
std::string Header(std::uint32_t size = 8) { return U32(0x5155564F) + U32(size) + U32(1) + U32(0) + std::string(size - 8, 'x'); }

std::string Head(const std::string& method, const std::string& path, const std::string& headers, const std::string& query) {
  const std::string head = Str(method) + Str(path) + headers + query;
  return U32(static_cast<std::uint32_t>(head.size())) + head;
}

// The 8 covers the two length words that Str puts first: "other" with "x" gives 8 + 5 + 1 = 14.
std::string Field(const std::string& name, const std::string& value) {
  return U32(static_cast<std::uint32_t>(8 + name.size() + value.size())) + Str(name) + Str(value);
}

// Neighbouring json pieces become one field, but the json after "other" stays separate, which
// makes three. FindField returns the first.
TEST(DeviceHttpMessageTest, DecodesHeadAndJoinsFieldPiecesOfOneName) {
  const std::string message = Header(12) +
                              Head("POST", "/datastore/host/os", U32(1) + Str("Unsecure-Auth-QUVO") + Str("pw"),
                                   U32(1) + Str("q") + Str("1")) +
                              Field("json", "{\"value\": ") + Field("json", "\"win\"}") + Field("other", "x") +
                              Field("json", "again");
  const auto request = DecodeRequestMessage(message);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->path, "/datastore/host/os");
  ASSERT_NE(request->FindHeader("unsecure-auth-quvo"), nullptr);
  EXPECT_EQ(*request->FindHeader("UNSECURE-AUTH-QUVO"), "pw");
  EXPECT_EQ(request->query.at("q"), "1");
  ASSERT_EQ(request->fields.size(), 3u);
  EXPECT_EQ(*request->FindField("json"), "{\"value\": \"win\"}");
  EXPECT_EQ(request->fields[2].second, "again");
}

TEST(DeviceHttpMessageTest, RefusesMalformedMessages) {
  const std::string good = Header() + Head("GET", "/datastore", U32(0), U32(0));
  ASSERT_TRUE(DecodeRequestMessage(good));
  // Dropping 20 bytes removes the 16-byte header and the old head length. The near-maximum values
  // would wrap a 32-bit sum, and a field length of 4 is less than the 8 bytes its name takes.
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),
      U32(0x5155564E) + good.substr(4),
      Header() + U32(1000) + good.substr(20),
      Header() + Head("GET", "/", U32(0xFFFFFFFF), U32(0)),
      Header() + Head("GET", "/", U32(1) + U32(0xFFFFFFF0), U32(0)),
      good + U32(100) + Str("json"),
      good + U32(4) + Str("json"),
      good + "xy",
  };
  for (const std::string& message : cases) {
    EXPECT_FALSE(DecodeRequestMessage(message)) << testing::PrintToString(message);
  }
}

TEST(DeviceHttpMessageTest, EncodesHeaderHeadAndBody) {
  const std::string message = EncodeResponseMessage(DeviceResponse{304, {{"ETag", "7"}}, "body"});
  const std::string head = U32(304) + U32(1) + Str("ETag") + Str("7");
  EXPECT_EQ(message, U32(0x5155564F) + U32(8) + U32(1) + U32(1) + U32(static_cast<std::uint32_t>(head.size())) + head +
                         "body");
}

}  // namespace
}  // namespace hardware::http
