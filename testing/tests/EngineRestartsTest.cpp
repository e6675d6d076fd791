/*
 * Checks how the engine's log is read and judged, on short logs written out in the tests. The
 * first test counts restarts and their causes over a whole log, the second follows each chase
 * error to the point where the engine ran again, and the third sets such counts against the
 * machine's stalls. None of them needs an engine or a device, so a change in the log's wording has
 * to be carried into these strings by hand.
 */
#include "testing/EngineRestarts.h"

#include <gtest/gtest.h>

namespace tessaro_testing {
namespace {

TEST(EngineRestarts, CountsEachCauseAndTheRestartsItBrought) {
  struct Case {
    const char* name;
    const char* output;
    EngineRestarts expected;
  };
  // The first Start of a log is no restart: the second case has three Starts and expects two. In
  // the fourth, both lines ending in "synchronising again" count as resynchronisations, but only
  // one of them is also a chase error.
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

// Each chase error with when it came, how the engine came back (taken up
// again at its next synchronisation, or the stream started anew) and what
// that cost: the periods passed over, and the input packets the bus brought
// nothing in meanwhile. The driver's counter counts 100 ns.
TEST(EngineRestarts, ReadsEachChaseErrorAndWhenTheEngineRanAgain) {
  // The first error is at 123000 * 100 ns = 12.3 ms. Its synchronisation at 13.0 ms, less the 200
  // us to the pass, gives 12.8 ms; a negative distance adds, so 14.0 ms and -50 us give 14.05 ms.
  // Its empty packets are 2 + 158 = 160, as the one logged after that synchronisation no longer
  // belongs to it. The periods passed over are logged after the synchronisation, yet count for the
  // error it ended.
  const std::string log =
      "sync out 5000 (10 us to the pass, 60 bytes used) in 1: output 0, input 0\n"
      "chase error pc 123000, synchronising again\n"
      "0 length packet c0000019 0 0!!!\n"
      "0 length packet c0000019 0 0!!!\n"
      "158 more 0 length packets in the request\n"
      "sync out 130000 (200 us to the pass, 60 bytes used) in 1: output 0, input 0\n"
      "7 periods passed over\n"
      "0 length packet c0000019 2 0!!!\n"
      "chase fell behind, synchronising again\n"
      "sync out 140000 (-50 us to the pass, 60 bytes used) in 1: output 0, input 0\n"
      "chase error pc 150000\n"
      "USBIOStream::Start at uFrame 9000\n"
      "sync out 160000 (0 us to the pass, 60 bytes used) in 1: output 0, input 0\n"
      "3 periods passed over\n"
      "chase error pc 170000, synchronising again\n"
      "USBAudioEngine StopAudio\n"
      "sync out 180000 (0 us to the pass, 60 bytes used) in 1: output 0, input 0\n";
  const std::vector<ChaseError> errors = ChaseErrorsIn(log);
  // Must stop the test on a mismatch, since the loop below indexes `expected`, which has four
  // entries, by the errors found.
  ASSERT_EQ(errors.size(), 4u);
  struct Expected {
    std::optional<std::int64_t> atNs;
    bool restart;
    std::optional<std::int64_t> resumedNs;
    unsigned periodsPassedOver;
    unsigned emptyInputPackets;
  };
  // The second entry has no time because "chase fell behind" carries no counter value. The last
  // never resumes: the audio was stopped before the next synchronisation.
  const Expected expected[] = {{12'300'000, false, 12'800'000, 7, 160},
                               {std::nullopt, false, 14'050'000, 0, 0},
                               {15'000'000, true, 16'000'000, 3, 0},
                               {17'000'000, false, std::nullopt, 0, 0}};
  for (std::size_t i = 0; i < errors.size(); ++i) {
    SCOPED_TRACE("chase error " + std::to_string(i));
    EXPECT_EQ(errors[i].atNs, expected[i].atNs);
    EXPECT_EQ(errors[i].restart, expected[i].restart);
    EXPECT_EQ(errors[i].resumedNs, expected[i].resumedNs);
    EXPECT_EQ(errors[i].periodsPassedOver, expected[i].periodsPassedOver);
    EXPECT_EQ(errors[i].emptyInputPackets, expected[i].emptyInputPackets);
  }
}

TEST(EngineRestarts, OnlyTheMachinesStallsLongEnoughExplainThem) {
  struct Case {
    const char* name;
    EngineRestarts restarts;  // restarts, resyncs, chase errors, failed synchronisations
    MachineStalls stalls;     // wakes later than 1 ms
    bool explained;
  };
  // Stalls can excuse only restarts that a chase error accounts for, one stall each: three need
  // three. Two restarts with one chase error leave one without a cause, which five stalls do not
  // excuse.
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
    // An empty text means explained; otherwise the text itself is shown when the check fails.
    EXPECT_EQ(c.explained, unexplained.empty()) << unexplained;
  }
}

}  // namespace
}  // namespace tessaro_testing
