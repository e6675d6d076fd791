/*
 * Tests the audio engine by itself, without plugging in a device: clients that log their calls are
 * started and stopped, periods are run by hand, and properties are set. The shared log gives the
 * order of calls across clients, while the fake bus counts the audio stops and records the actions
 * that reach the worker. A stop after the last client is delayed, so those tests advance the clock
 * and then wait for the kernel to be idle before they read a counter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WDM/AudioEngine.h"
#include "WDM/tests/DriverFixture.h"

namespace wdm_test {
namespace {

// Records every call it gets, in order, into a log the test shares between clients.
class RecordingClient final : public AudioEngineClient {
 public:
  // The log is held by reference and must outlive the client.
  RecordingClient(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void AudioInputCallback(ULONGLONG, const std::int32_t*, LONGLONG) override { log_.push_back(name_ + " in"); }
  void AudioOutputCallback(ULONGLONG, std::int32_t*) override { log_.push_back(name_ + " out"); }
  // Logs before it runs the hook, so this client's entry comes ahead of anything the hook causes.
  // The hook runs inside the engine's notice and may call back into the engine.
  void AudioEnginePropertiesChanged() override {
    log_.push_back(name_ + " changed");
    if (onChanged) onChanged();
  }
  std::function<void()> onChanged;

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

class EngineBase : public DriverFixture {
 protected:
  EngineBase() : engine(new FakeEngine(nullptr, bus)) {}
  // Gives up the reference the engine was created with. This body runs before the members and the
  // base are destroyed, so the clients and the kernel still exist while the engine goes.
  ~EngineBase() override { engine->Release(); }

  AudioEngineProperties Properties() {
    AudioEngineProperties properties{};
    EXPECT_EQ(STATUS_SUCCESS, engine->GetProperties(&properties));
    return properties;
  }
  // Four samples are enough only because RecordingClient ignores the pointers; a client that
  // touched the audio would need buffers for a full period.
  void RunPeriod() {
    std::int32_t input[4] = {}, output[4] = {};
    engine->RunPeriod(0, input, output);
  }

  // `log` is declared ahead of `a` and `b`, which keep references to it, so it is built first and
  // destroyed last.
  FakeEngine* engine;
  std::vector<std::string> log;
  RecordingClient a{"a", log}, b{"b", log};
};

// Reads the record as twelve 32-bit fields in declaration order, so one comparison covers them
// all. The two rates differ on purpose in the expected list: 48000 is the current one, 44100 the
// configured one.
TEST_F(EngineBase, FreshEngineReadsTheDefaults) {
  auto p = Properties();
  const std::vector<std::int32_t> record(reinterpret_cast<std::int32_t*>(&p), reinterpret_cast<std::int32_t*>(&p) + 12);
  EXPECT_EQ((std::vector<std::int32_t>{0, 0, 0, 48000, 44100, 32, 32, 32, 32, 256, 32, 32}), record);
}

// `a` is started twice, yet four entries are expected and not six: a second start of a listed
// client must not list it again.
TEST_F(EngineBase, EveryPeriodCallsAllOutputsBeforeAllInputsInListOrder) {
  engine->ClientStartAudio(&a);
  engine->ClientStartAudio(&b);
  engine->ClientStartAudio(&a);
  RunPeriod();
  EXPECT_EQ((std::vector<std::string>{"a out", "b out", "a in", "b in"}), log);
}

// One field and its new value. `stopsAudio` expects one audio stop, and `clientsTold` expects each
// client to be notified and dropped from the engine's list.
struct PropertyChange {
  const char* name;
  std::int32_t AudioEngineProperties::*field;  // none: every field unset
  std::int32_t value;
  bool stopsAudio;
  bool clientsTold;
};

class EngineTakesAProperty : public EngineBase, public ::testing::WithParamInterface<PropertyChange> {};

TEST_P(EngineTakesAProperty, StoresItAndRestartsTheClientsOnlyForARealChange) {
  const PropertyChange& c = GetParam();
  engine->ClientStartAudio(&a);
  engine->ClientStartAudio(&b);
  // Starts with -1 in every field, so only the field of the row is a request. With the current
  // rate at 96000, the engine must store it, stop audio once, log "a changed" and "b changed" and
  // end with no clients.
  auto change = kUnchangedProperties;
  if (c.field) change.*c.field = c.value;
  EXPECT_EQ(STATUS_SUCCESS, engine->SetProperties(change));
  if (c.field) {
    EXPECT_EQ(c.value, Properties().*c.field);
  }
  const std::vector<std::string> told{"a changed", "b changed"};
  EXPECT_EQ(c.stopsAudio ? 1 : 0, bus.stopAudio);
  // Being told and being dropped go together: the count falls from 2 to 0, so a client has to
  // start again to get further periods.
  EXPECT_EQ(c.clientsTold ? 0u : 2u, engine->ClientCount());
  EXPECT_EQ(c.clientsTold ? told : std::vector<std::string>{}, log);
}

using P = AudioEngineProperties;
// Two rows show what does not count as a real change: the DMA switch is stored without disturbing
// anyone, and the interrupt switch is set to the 0 it already has. The other values all differ
// from the defaults, without which those rows would test nothing.
INSTANTIATE_TEST_SUITE_P(
    EveryProperty, EngineTakesAProperty,
    ::testing::Values(PropertyChange{"NoneSet", nullptr, 0, false, false},
                      PropertyChange{"ClockLocked", &P::fClockLocked, 1, true, true},
                      PropertyChange{"DMAEnabledAlone", &P::fDMAEnabled, 1, false, false},
                      PropertyChange{"HardwareInterrupts", &P::fEnableHWAudioInterrupts, 1, true, true},
                      PropertyChange{"HardwareInterruptsAsTheyAre", &P::fEnableHWAudioInterrupts, 0, false, false},
                      PropertyChange{"CurrentRate", &P::fCurrentSamplingRate, 96000, true, true},
                      PropertyChange{"ConfiguredRate", &P::fConfiguredSamplingRate, 96000, true, true},
                      PropertyChange{"InputChannels", &P::fComputerInCalcCh, 8, true, true},
                      PropertyChange{"InputRingChannels", &P::fComputerInNumCh, 8, true, true},
                      PropertyChange{"OutputChannels", &P::fComputerOutCalcCh, 8, true, true},
                      PropertyChange{"OutputRingChannels", &P::fComputerOutNumCh, 8, true, true},
                      PropertyChange{"FramesPerCallback", &P::fSampleFramesPerCallback, 128, true, true},
                      PropertyChange{"InputSafetyOffset", &P::fInSafetyOffset, 16, true, true},
                      PropertyChange{"OutputSafetyOffset", &P::fOutSafetyOffset, 16, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The hook of `a` removes `b` while the notice is still going round. A walk over a list copied
// beforehand would call `b` after its stop had returned, when its owner may already have freed it.
TEST_F(EngineBase, ClientStoppedDuringTheNoticeIsNotCalledAfterwards) {
  engine->ClientStartAudio(&a);
  engine->ClientStartAudio(&b);
  a.onChanged = [&] { engine->ClientStopAudio(&b); };
  auto change = kUnchangedProperties;
  change.fCurrentSamplingRate = 96000;
  EXPECT_EQ(STATUS_SUCCESS, engine->SetProperties(change));
  EXPECT_EQ((std::vector<std::string>{"a changed"}), log);
}

struct RefusedCase {
  const char* name;
  std::int32_t AudioEngineProperties::*field;
  std::int32_t value;
};

class EngineRefusesProperties : public EngineBase, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(EngineRefusesProperties, ValueItCannotHonourChangesNothing) {
  engine->ClientStartAudio(&a);
  auto change = kUnchangedProperties;
  change.fSampleFramesPerCallback = 64;  // a valid change that must not be applied with the bad one
  // In the rows about frames this overwrites the 64 set above, leaving the bad value alone; in the
  // others both changes travel together, and the 256 read back shows that neither was applied.
  change.*GetParam().field = GetParam().value;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, engine->SetProperties(change));
  EXPECT_EQ(256, Properties().fSampleFramesPerCallback);
  EXPECT_EQ(1u, engine->ClientCount());
  EXPECT_EQ(0, bus.stopAudio);
}

// The negative rows avoid -1, which would mean unchanged and be accepted. 129 is the first channel
// count past the limit, and 8192 frames are twice the 4096 that half a shared buffer holds.
INSTANTIATE_TEST_SUITE_P(
    Values, EngineRefusesProperties,
    ::testing::Values(RefusedCase{"RateOutsideTheSet", &AudioEngineProperties::fCurrentSamplingRate, 12345},
                      RefusedCase{"ZeroRate", &AudioEngineProperties::fConfiguredSamplingRate, 0},
                      RefusedCase{"FramesPastTheBuffers", &AudioEngineProperties::fSampleFramesPerCallback, 8192},
                      RefusedCase{"FramesNotWholeGroups", &AudioEngineProperties::fSampleFramesPerCallback, 90},
                      RefusedCase{"NegativeFrames", &AudioEngineProperties::fSampleFramesPerCallback, -64},
                      RefusedCase{"InputChannelsPast128", &AudioEngineProperties::fComputerInCalcCh, 129},
                      RefusedCase{"OutputChannelsNegative", &AudioEngineProperties::fComputerOutNumCh, -2},
                      RefusedCase{"SwitchNotZeroOrOne", &AudioEngineProperties::fEnableHWAudioInterrupts, 2},
                      RefusedCase{"SafetyOffsetPastBuffers", &AudioEngineProperties::fInSafetyOffset, 5000}),
    [](const auto& info) { return std::string(info.param.name); });

// In time from the first stop: `b` starts at 1500 ms, so the 2000 ms mark passes without a stop.
// `b` leaves at 2500 ms, audio still runs at 4499 ms and stops at 4500 ms. Waiting for idle before
// each check matters most for the zeros, which could otherwise be read before pending work had
// run.
TEST_F(EngineBase, AudioStopsOnlyWhenNoClientCameWithin2000MsOfTheLast) {
  engine->ClientStartAudio(&a);
  engine->ClientStopAudio(&a);
  kernel.Advance(1500);
  engine->ClientStartAudio(&b);
  kernel.Advance(1000);
  EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
  EXPECT_EQ(0, bus.stopAudio);
  engine->ClientStopAudio(&b);
  kernel.Advance(1999);
  EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
  EXPECT_EQ(0, bus.stopAudio);
  kernel.Advance(1);
  EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
  EXPECT_EQ(1, bus.stopAudio);
}

// 5000 ms is well past the 2000 ms delay, so a timer armed by mistake would have shown itself.
TEST_F(EngineBase, StoppingAClientThatIsNotListedArmsNoTimer) {
  engine->ClientStopAudio(&a);
  kernel.Advance(5000);
  EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
  EXPECT_EQ(0, bus.stopAudio);
}

TEST_F(EngineBase, QueuedActionsReachTheWorkerMerged) {
  engine->QueueWorkThreadAction(kActionStartAudio);
  // Lets the worker take the first action before the second is queued, so the two arrive as
  // separate entries in a known order.
  EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
  engine->SmpteFormatChanged();
  EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
  ASSERT_EQ(2u, bus.engineActions.size());
  EXPECT_EQ(kActionStartAudio, bus.engineActions[0]);
  EXPECT_EQ(kActionSmpteFormatChanged, bus.engineActions[1]);
}

TEST_F(EngineBase, PeriodPathAllocatesNothing) {
  engine->ClientStartAudio(&a);
  auto& pool = kernel.Runtime().Pool();
  // Eight periods add 16 entries, so the log does not grow during the loop and the count reflects
  // the engine's period path.
  log.reserve(64);
  SIZE_T before = pool.AllocationsMade();
  for (int period = 0; period < 8; ++period) RunPeriod();
  EXPECT_EQ(before, pool.AllocationsMade());
}

}  // namespace
}  // namespace wdm_test
