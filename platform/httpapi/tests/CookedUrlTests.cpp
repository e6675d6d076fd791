/*
 * Checks how a request target becomes a path and a query. CookPath decodes percent escapes and
 * resolves dot segments, and SplitTarget cuts a target at its query without decoding either part.
 * A table of CookCase pairs drives one parameterised test, in which a null expectation stands for
 * a refusal. Both functions report a refusal as an empty result.
 */
#include "platform/httpapi/CookedUrl.h"

#include <gtest/gtest.h>

namespace platform::httpapi {
namespace {

struct CookCase {
  const char* raw;
  const char* cooked;  // nullptr: refused
};

class CookPathTest : public ::testing::TestWithParam<CookCase> {};

TEST_P(CookPathTest, DecodesAndResolvesDotSegments) {
  const auto cooked = CookPath(GetParam().raw);
  if (GetParam().cooked == nullptr) {
    EXPECT_FALSE(cooked.has_value());
  } else {
    ASSERT_TRUE(cooked.has_value());
    EXPECT_EQ(*cooked, GetParam().cooked);
  }
}

// Escapes are decoded before segments are split: /..%2f..%2fetc turns into /../../etc, and
// climbing stops at the root, which gives /etc. An escape without two hex digits stays as text,
// while a decoded control byte refuses the path.
INSTANTIATE_TEST_SUITE_P(
    Paths, CookPathTest,
    ::testing::Values(CookCase{"/", "/"}, CookCase{"/a/b", "/a/b"}, CookCase{"/a/b/", "/a/b/"},
                      CookCase{"/a/./b", "/a/b"}, CookCase{"/a/../b", "/b"}, CookCase{"/a/..", "/"},
                      CookCase{"/a/.", "/a/"}, CookCase{"/../../etc/passwd", "/etc/passwd"},
                      CookCase{"/a/%2e%2e/%2E%2E/b", "/b"}, CookCase{"/..%2f..%2fetc", "/etc"},
                      CookCase{"/a//b", "/a//b"}, CookCase{"/%41%42", "/AB"}, CookCase{"/100%", "/100%"},
                      CookCase{"/%zz", "/%zz"}, CookCase{"/a%2", "/a%2"}, CookCase{"/caf%C3%A9", "/caf\xC3\xA9"},
                      CookCase{"/a%00b", nullptr}, CookCase{"/a%0d%0aX", nullptr}, CookCase{"/a%7f", nullptr},
                      CookCase{"", nullptr}, CookCase{"a/b", nullptr}));

TEST(SplitTarget, SeparatesPathAndRawQuery) {
  auto target = SplitTarget("/a/b?x=1&y=%41");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, "/a/b");
  EXPECT_EQ(target->query, "?x=1&y=%41");

  target = SplitTarget("/plain");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->query, "");
}

TEST(SplitTarget, TakesThePathOfAnAbsoluteTarget) {
  auto target = SplitTarget("http://device.local:1280/x?y");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, "/x");
  EXPECT_EQ(target->query, "?y");
  // A target that ends with the host still has a path, the root.
  target = SplitTarget("http://device.local");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, "/");
}

TEST(SplitTarget, RefusesOtherForms) {
  EXPECT_FALSE(SplitTarget("*"));
  EXPECT_FALSE(SplitTarget("device.local:1280"));
  EXPECT_FALSE(SplitTarget(""));
}

}  // namespace
}  // namespace platform::httpapi
