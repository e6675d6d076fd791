/*
 * Runs a table of driver error codes through InWords and expects each one's phrase with its number
 * in brackets; -5, given as a bare number, must fall back to the general failure.
 */
#include "tools/asiohost/ErrorWords.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  ASIOError error;
  const char* words;
};

TEST(ErrorWordsTest, EachDriverErrorIsSaidInWordsWithItsCodeAfter) {
  const Case cases[] = {
      {ASE_OK, "done [0]"},
      {ASE_NotPresent, "no interface is there [-1000]"},
      {ASE_HWMalfunction, "the interface does not answer [-999]"},
      {ASE_InvalidParameter, "a value the driver does not take [-998]"},
      {ASE_InvalidMode, "not while the driver is in this state [-997]"},
      {ASE_SPNotAdvancing, "the interface's sample position does not move [-996]"},
      {ASE_NoClock, "the clock cannot run at that rate [-995]"},
      {ASE_NoMemory, "not enough memory [-994]"},
      {-5, "the driver failed [-5]"},
  };
  // The raw code is streamed so that a failure tells which row broke.
  for (const Case& c : cases) EXPECT_EQ(asiohost::InWords(c.error), c.words) << c.error;
}

}  // namespace
