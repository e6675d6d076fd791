/*
 * Pins down how decimal text is read: a table of whole texts goes through ParseDecimal, and
 * separate tests look at what ReadDecimal reports about the remainder, the sign and overflow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Decimal.h"

namespace {

struct WholeCase {
  const char* text;
  // Empty means the text must be refused.
  std::optional<std::int32_t> value;
};

class WholeDecimal : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeDecimal, IsReadOnlyWhenTheTextIsOneNumberThatFits) {
  EXPECT_EQ(GetParam().value, platform::ParseDecimal<std::int32_t>(GetParam().text));
}

// The limits of 32 bits are accepted and one past the upper limit is refused; a plus sign, a space
// on either side or trailing letters refuse the whole text.
INSTANTIATE_TEST_SUITE_P(
    Texts, WholeDecimal,
    ::testing::Values(WholeCase{"0", 0}, WholeCase{"42", 42}, WholeCase{"-7", -7},
                      WholeCase{"2147483647", 2147483647}, WholeCase{"-2147483648", INT32_MIN},
                      WholeCase{"2147483648", std::nullopt}, WholeCase{"", std::nullopt},
                      WholeCase{"-", std::nullopt}, WholeCase{"+5", std::nullopt}, WholeCase{" 5", std::nullopt},
                      WholeCase{"5 ", std::nullopt}, WholeCase{"5x", std::nullopt}, WholeCase{"0x10", std::nullopt}));

TEST(ReadDecimal, TellsWhatFollowsTheDigitsAndADigitRunTooLongForTheType) {
  const auto read = platform::ReadDecimal<std::int32_t>("123abc");
  ASSERT_TRUE(read);
  EXPECT_EQ(123, read->value);
  EXPECT_TRUE(read->fits);
  EXPECT_EQ("abc", read->rest);

  // Too small for 32 bits, yet the whole digit run is consumed, so the rest starts at the space.
  const auto huge = platform::ReadDecimal<std::int32_t>("-99999999999 rest");
  ASSERT_TRUE(huge);
  EXPECT_FALSE(huge->fits);
  EXPECT_TRUE(huge->negative);
  EXPECT_EQ(" rest", huge->rest);

  EXPECT_FALSE(platform::ReadDecimal<std::int32_t>("x1"));
}

// For an unsigned type the minus sign is no digit, so nothing is read at all.
TEST(ReadDecimal, AnUnsignedNumberTakesNoSign) {
  EXPECT_FALSE(platform::ReadDecimal<std::uint64_t>("-1"));
  EXPECT_EQ(UINT64_MAX, platform::ParseDecimal<std::uint64_t>("18446744073709551615"));
  EXPECT_EQ(std::nullopt, platform::ParseDecimal<std::uint64_t>("18446744073709551616"));
}

}  // namespace
