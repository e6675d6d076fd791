/*
 * Runs IdentifierOfSerial over accepted serials in either letter case and over refused ones,
 * comparing the whole optional.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hardware/identity/SerialNumber.h"

namespace {

struct SerialCase {
  const char* serial;
  std::optional<std::string> identifier;
};

class SerialNumber : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialNumber, GivesTheIdentifierInLowerCaseOrNoneForAnythingButSixteenLettersOrDigits) {
  EXPECT_EQ(hardware::IdentifierOfSerial(GetParam().serial), GetParam().identifier);
}

// Besides the empty one, the refused rows are one character short, one too long, or 16 bytes long
// with a bad character: '/' sits just below '0', and the bytes 0xC3 0xA9 pass the length check.
INSTANTIATE_TEST_SUITE_P(
    Hardware, SerialNumber,
    ::testing::Values(SerialCase{"0001F2FFFD0000A7", "0001f2fffd0000a7"},
                      SerialCase{"0001f2fffd0000a7", "0001f2fffd0000a7"}, SerialCase{"StudioB12345678Z", "studiob12345678z"},
                      SerialCase{"0001F2FFFD0000A", std::nullopt}, SerialCase{"0001F2FFFD0000A78", std::nullopt},
                      SerialCase{"0001F2FFFD0000-7", std::nullopt}, SerialCase{"0001F2FFFD0000/7", std::nullopt},
                      SerialCase{"0001F2FFFD0000\xc3\xa9", std::nullopt}, SerialCase{"", std::nullopt}));

}  // namespace
