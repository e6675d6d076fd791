/*
 * Checks both directions between rate texts and frame rates, the latter scaled by 100 and by 1001:
 * 24000 / 1001 is about 23.976.
 */
#include "AVBAudioService/SmpteFormat.h"

#include <gtest/gtest.h>

namespace {

// Drop lowers `times100` from 3000 to 2997 for "29.97" and "30" but leaves `times1001` alone. An
// unsupported "60" gets the rates of 30.
TEST(SmpteFormatTest, RateTextsToFrameRates) {
  const struct {
    const char* text;
    bool drop;
    std::int32_t times100;
    std::int32_t times1001;
  } cases[] = {
      {"23.976", false, 2400, 24000}, {"24", false, 2400, 24024},   {"25", false, 2500, 25025},
      {"29.97", true, 2997, 30000},   {"29.97", false, 3000, 30000}, {"30", true, 2997, 30030},
      {"30", false, 3000, 30030},     {"60", false, 3000, 30030},   {"", true, 3000, 30030},
  };
  for (const auto& c : cases) {
    const SmpteFrameRates rates = FrameRatesOfText(c.text, c.drop);
    EXPECT_EQ(rates.times100, c.times100) << c.text << c.drop;
    EXPECT_EQ(rates.times1001, c.times1001) << c.text << c.drop;
  }
}

// Drop shows only at 29.97 and 30; 24000 with drop still gives "23.976:nondrop". The unknown 12345
// becomes "30:nondrop" even with drop set.
TEST(SmpteFormatTest, FrameRatesToFormatTexts) {
  const struct {
    std::int32_t times1001;
    bool drop;
    const char* text;
  } cases[] = {
      {24000, true, "23.976:nondrop"}, {24024, false, "24:nondrop"}, {25025, true, "25:nondrop"},
      {30000, true, "29.97:drop"},     {30000, false, "29.97:nondrop"}, {30030, true, "30:drop"},
      {30030, false, "30:nondrop"},    {12345, true, "30:nondrop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTextOfFrameRate(c.times1001, c.drop), c.text) << c.times1001;
  }
}

}  // namespace
