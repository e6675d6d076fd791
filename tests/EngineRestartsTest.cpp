/*
 * Checks the counting and the judging apart from each other, each with a table of cases and no
 * engine or driver running. The first test feeds short made-up logs to CountEngineRestarts; the
 * second hands ready counts to UnexplainedRestarts, so a mistake in reading the log cannot hide
 * one in the verdict.
 */
#include "tests/EngineRestarts.h"

#include <gtest/gtest.h>

namespace tessaro_testing {
namespace {

TEST(EngineRestarts, CountsEachCauseAndTheRestartsItBrought) {
  struct Case {
    const char* name;
    const char* output;
    EngineRestarts expected;
  };
  // The expected numbers stand in the order restarts, resynchronisations, chase errors, failed
  // synchronisations. In the second case three starts give 2 restarts, and both wordings of the
  // chase error count. The failed synchronisation has no start line beside it, which must give 0
  // restarts.
  const Case cases[] = {
      {"a clean run", "USBIOStream::Start at uFrame 800\nsync out 1 (2 us to the pass, 3 bytes used)\n", {}},
      {"a chase error in a period and one while synchronising",
       "USBIOStream::Start at uFrame 800\nchase error pc 123\nUSBIOStream::Start at uFrame 9000\n"
       "chase error while synchronising\nUSBIOStream::Start at uFrame 12000\n",
       {2, 0, 2, 0}},
      {"a failed synchronisation", "BUFFER SYNC FAIL! 9 8, 7 6\n", {0, 0, 0, 1}},
      {"the running stream taken up again after the chase fell behind and a chase error",
       "USBIOStream::Start at uFrame 800\nchase fell behind, synchronising again\n"
       "chase error pc 99, synchronising again\n",
       {0, 2, 1, 0}},
      {"no stream at all", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EngineRestarts counted = CountEngineRestarts(c.output);
    EXPECT_EQ(c.expected.restarts, counted.restarts);
    EXPECT_EQ(c.expected.resyncs, counted.resyncs);
    EXPECT_EQ(c.expected.chaseErrors, counted.chaseErrors);
    EXPECT_EQ(c.expected.syncFailures, counted.syncFailures);
  }
}

TEST(EngineRestarts, OnlyTheMachinesStallsLongEnoughExplainThem) {
  struct Case {
    const char* name;
    EngineRestarts restarts;  // restarts, resyncs, chase errors, failed synchronisations
    MachineStalls stalls;     // wakes later than 1 ms
    bool explained;
  };
  // The last two cases have stalls to spare: five late wakes excuse neither a failed
  // synchronisation nor the second of two restarts when the log holds a single chase error.
  const Case cases[] = {
      {"none", {}, {}, true},
      {"chase errors, as many stalls over 1 ms", {3, 0, 3, 0}, {3}, true},
      {"more chase errors than stalls over 1 ms", {3, 0, 3, 0}, {2}, false},
      {"resynchronisations, which restart nothing", {0, 4, 0, 0}, {0}, true},
      {"a failed synchronisation, however the machine stalled", {1, 0, 0, 1}, {5}, false},
      {"a restart with no cause in the log", {2, 0, 1, 0}, {5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string unexplained = UnexplainedRestarts(c.restarts, c.stalls);
    // Only whether words came back is compared; the words themselves are printed when a case
    // fails.
    EXPECT_EQ(c.explained, unexplained.empty()) << unexplained;
  }
}

}  // namespace
}  // namespace tessaro_testing
