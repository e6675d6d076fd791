#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "WDM/QUVOAVBUserClient.h"
#include "WDM/public/ClientRecords.h"
#include "WDM/public/ControlRecords.h"
#include "WDM/tests/DriverFixture.h"

namespace wdm_test {
namespace {

namespace sab = SharedAudioBuffer;
using platform::kernel::testing::LocalEvent;

// A program's side of one client: the records it passes and the memory it shares.
class UserClientTest : public DriverFixture {
 protected:
  void SetUp() override {
    LoadDriver();
    Plug();
    ASSERT_EQ(STATUS_SUCCESS, control.Open());
    ASSERT_EQ(STATUS_SUCCESS, control.RegisterRing());
    ringLocks = control.caller.ActiveLocks();
  }

  std::uint32_t OpenClient(std::uint32_t type) {
    std::uint32_t connection = 0;
    EXPECT_EQ(STATUS_SUCCESS, control.OpenService(2, type, &connection));
    return connection;
  }

  // Sends one client request; answers the status word the driver wrote (or the call's status when it wrote none).
  std::uint32_t CallRaw(std::uint32_t connection, std::uint32_t code, void* input, std::uint32_t inputSize,
                        void* output, std::uint32_t outputSize) {
    if (input) control.caller.AddMemory(input, inputSize, true);
    control.caller.AddMemory(output, outputSize, true);
    std::memset(output, 0xEE, 4);
    CallMethodArgs call{connection,
                        code,
                        inputSize,
                        outputSize,
                        reinterpret_cast<std::uint64_t>(input),
                        reinterpret_cast<std::uint64_t>(output)};
    NTSTATUS status = control.Request(kCallMethod, call);
    std::uint32_t word;
    std::memcpy(&word, output, 4);
    return word == 0xEEEEEEEE ? static_cast<std::uint32_t>(status) : word;
  }
  template <typename Record>
  std::uint32_t Call(std::uint32_t connection, std::uint32_t code, Record& record) {
    std::uint32_t status;
    return CallRaw(connection, code, &record, sizeof record, &status, sizeof status);
  }
  std::uint32_t CallWithoutInput(std::uint32_t connection, std::uint32_t code) {
    std::uint32_t status;
    return CallRaw(connection, code, nullptr, 0, &status, sizeof status);
  }

  std::uint32_t CreateAudioBuffer(std::uint32_t connection) { return CreateAudioBuffer(connection, buffer.get()); }
  std::uint32_t CreateAudioBuffer(std::uint32_t connection, void* shared) {
    control.caller.AddMemory(shared, sab::kSize, true);
    control.caller.AddMemory(&bufferSwitch, sizeof bufferSwitch, true);
    control.caller.AddMemory(&eventTime, sizeof eventTime, true);
    CreateAudioBufferArgs args{control.caller.AddEvent(audioEvent), reinterpret_cast<std::uint64_t>(shared),
                               reinterpret_cast<std::uint64_t>(&bufferSwitch),
                               reinterpret_cast<std::uint64_t>(&eventTime)};
    return Call(connection, kCreateAudioBuffer, args);
  }
  std::uint32_t SetRunChannels(std::uint32_t connection, std::int32_t inputs, std::int32_t outputs) {
    RunChannelsArgs args{inputs, outputs};
    return Call(connection, kSetRunChannels, args);
  }
  std::uint32_t SetRunState(std::uint32_t connection, std::int32_t state) {
    SetAudioEnginePropertyArgs args{kPropertyRunState, state};
    return Call(connection, kSetAudioEngineProperty, args);
  }
  std::uint32_t AskForOutputMarks(std::uint32_t connection, std::int32_t value) {
    SetAudioEnginePropertyArgs args{kPropertyOutputMarks, value};
    return Call(connection, kSetAudioEngineProperty, args);
  }
  std::uint32_t StartAudio(std::uint32_t connection, std::int32_t inputs, std::int32_t outputs) {
    EXPECT_EQ(0u, CreateAudioBuffer(connection));
    EXPECT_EQ(0u, SetRunChannels(connection, inputs, outputs));
    return SetRunState(connection, 1);
  }
  // The value of a selector of kGetAudioEngineProperty, 0xABCD where none was written.
  std::uint32_t Selector(std::uint32_t connection, std::uint32_t selector) {
    GetAudioEnginePropertyReply reply{1, 0xABCD};
    EXPECT_EQ(0u, CallRaw(connection, kGetAudioEngineProperty, &selector, 4, &reply, sizeof reply)) << selector;
    return reply.value;
  }
  std::uint32_t SetEngine(std::uint32_t kern, AudioEngineProperties change) {
    return Call(kern, kSetAudioEngineProperties, change);
  }
  std::int32_t* Shared(std::uint32_t offset) { return buffer.get() + offset / 4; }
  FakeEngine* Engine() { return static_cast<FakeEngine*>(bus.engines.at(0)); }

  ControlClient control{kernel.Runtime().Io()};
  int ringLocks = 0;  // the message ring's own
  std::unique_ptr<std::int32_t[]> buffer{new std::int32_t[sab::kSize / 4]()};
  alignas(4) std::uint32_t bufferSwitch = 0xFF;
  alignas(8) std::uint64_t eventTime = 0;
  std::shared_ptr<LocalEvent> audioEvent = std::make_shared<LocalEvent>();
};

struct SizeCase {
  const char* name;
  std::uint32_t code;
  std::uint32_t inputSize;
  std::uint32_t outputSize;
};

class ClientRequestSizes : public UserClientTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ClientRequestSizes, OtherThanTheExactSizesAreRefused) {
  auto connection = OpenClient(kClientTypeKernel);
  std::vector<std::uint8_t> input(GetParam().inputSize + 8), output(GetParam().outputSize + 8);
  EXPECT_EQ(
      static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER),
      CallRaw(connection, GetParam().code, input.data(), GetParam().inputSize, output.data(), GetParam().outputSize));
}

INSTANTIATE_TEST_SUITE_P(Requests, ClientRequestSizes,
                         ::testing::Values(SizeCase{"UnknownCode", 15, 8, 4},
                                           SizeCase{"PropertyShortInput", kSetAudioEngineProperty, 4, 4},
                                           SizeCase{"PropertyLongOutput", kSetAudioEngineProperty, 8, 8},
                                           SizeCase{"GetPropertyShortOutput", kGetAudioEngineProperty, 4, 4},
                                           SizeCase{"CommandShortRecord", kSendDeviceCommand, 4095, 4},
                                           SizeCase{"UIDLongInput", kGetUID, 33, 4},
                                           SizeCase{"BufferNoOutput", kCreateAudioBuffer, 32, 0},
                                           SizeCase{"PropertiesShort", kGetAudioEngineProperties, 44, 4},
                                           SizeCase{"NamesShort", kGetChannelNames, 16383, 4},
                                           SizeCase{"SmpteLong", kGetSmpteProperties, 32, 4},
                                           SizeCase{"FreeLongOutput", kFreeAudioBuffer, 0, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserClientTest, OnlyKernelClientsSetChannelNames) {
  auto http = OpenClient(kClientTypeHTTP);
  auto kern = OpenClient(kClientTypeKernel);
  auto names = std::make_unique<ChannelNames>();
  std::strcpy(names->inputs[0], "Kick");
  EXPECT_EQ(static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER), Call(http, kSetChannelNames, *names));
  auto back = std::make_unique<ChannelNames>();
  EXPECT_EQ(0u, Call(http, kGetChannelNames, *back));
  EXPECT_STREQ("", back->inputs[0]);
  EXPECT_EQ(0u, Call(kern, kSetChannelNames, *names));
  EXPECT_EQ(0u, Call(http, kGetChannelNames, *back));
  EXPECT_STREQ("Kick", back->inputs[0]);
}

// A selector the driver does not know is refused, its value left as it was:
// answered with success, a program could not tell it from 0.
TEST_F(UserClientTest, PropertySelectorsAnswerTheirValuesAndUnknownOnesAreRefused) {
  auto connection = OpenClient(kClientTypeHTTP);
  struct Case {
    std::uint32_t selector;
    std::uint32_t status;
    std::uint32_t value;
  };
  const auto refused = static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER);
  for (auto [selector, status, value] :
       {Case{0, 0, 0x04000000}, Case{1, 0, 90067}, Case{2, 0, 0}, Case{3, 0, 0}, Case{kSelectorInputHistory, 0, 0},
        Case{kSelectorRunFrames, 0, 0}, Case{7, refused, 0xABCD}, Case{kPropertyOutputMarks, 0, 0},
        Case{0xFFFFFFFF, refused, 0xABCD}}) {
    GetAudioEnginePropertyReply reply{0xEEEEEEEE, 0xABCD};
    std::uint32_t input = selector;
    EXPECT_EQ(status, CallRaw(connection, kGetAudioEngineProperty, &input, 4, &reply, sizeof reply)) << selector;
    EXPECT_EQ(value, reply.value) << selector;
  }
}

TEST_F(UserClientTest, IdentifierIsCopiedOnceKnown) {
  auto connection = OpenClient(kClientTypeTemporary);
  char uid[32] = "unchanged";
  EXPECT_EQ(0u, Call(connection, kGetUID, uid));
  EXPECT_STREQ("unchanged", uid);
  bus.uid = "0123456789ABCDEF";
  EXPECT_EQ(0u, Call(connection, kGetUID, uid));
  EXPECT_EQ("0123456789ABCDEF", std::string(uid, 16));
}

TEST_F(UserClientTest, DeviceCommandsCarryTheirPayloadWithinTheRecord) {
  auto connection = OpenClient(kClientTypeHTTP);
  auto args = std::make_unique<SendDeviceCommandArgs>();
  args->command = 0x180;  // only the low byte is sent
  args->payloadLength = 3;
  std::memcpy(args->payload, "abc", 3);
  EXPECT_EQ(0u, Call(connection, kSendDeviceCommand, *args));
  ASSERT_EQ(1u, bus.commands.size());
  EXPECT_EQ(0x80, bus.commands[0].first);
  EXPECT_EQ((std::vector<std::uint8_t>{'a', 'b', 'c'}), bus.commands[0].second);
  for (std::uint32_t length : {0u, kMaxDeviceCommandPayload + 1, 0xFFFFFFFFu}) {
    args->payloadLength = length;
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER), Call(connection, kSendDeviceCommand, *args));
  }
  EXPECT_EQ(1u, bus.commands.size());
}

TEST_F(UserClientTest, RunChannelsMustFitTheBuffersAndTheEngineAndWaitForAStop) {
  auto connection = OpenClient(kClientTypeASIO);
  const auto refused = static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER);
  EXPECT_EQ(refused, SetRunChannels(connection, 129, 2));
  EXPECT_EQ(refused, SetRunChannels(connection, 33, 2)) << "more than the engine's 32 processed inputs";
  EXPECT_EQ(refused, SetRunChannels(connection, 2, -1));
  EXPECT_EQ(0u, StartAudio(connection, 32, 32));
  EXPECT_EQ(refused, SetRunChannels(connection, 2, 2)) << "audio is running";
  EXPECT_EQ(0u, SetRunState(connection, 0));
  EXPECT_EQ(0u, SetRunChannels(connection, 2, 2));
}

TEST_F(UserClientTest, RunningNeedsTheBufferAndAValidRunState) {
  auto connection = OpenClient(kClientTypeASIO);
  const auto refused = static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER);
  EXPECT_EQ(refused, SetRunState(connection, 1)) << "no buffer";
  EXPECT_EQ(refused, SetRunState(connection, 2));
  EXPECT_EQ(0u, CreateAudioBuffer(connection));
  EXPECT_EQ(static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL), CreateAudioBuffer(connection)) << "second buffer";
  EXPECT_EQ(refused, SetRunState(connection, 1)) << "the second request freed the first buffer";
  EXPECT_EQ(ringLocks, control.caller.ActiveLocks());
}

TEST_F(UserClientTest, PeriodsFillHalfAThenHalfBFlipTheSwitchWordAndAreCounted) {
  auto connection = OpenClient(kClientTypeASIO);
  auto change = kUnchangedProperties;
  change.fSampleFramesPerCallback = 4096;
  auto kern = OpenClient(kClientTypeKernel);
  ASSERT_EQ(0u, Call(kern, kSetAudioEngineProperties, change));
  ASSERT_EQ(0u, StartAudio(connection, 2, 0));
  EXPECT_EQ(0u, bufferSwitch);
  std::vector<std::int32_t> input(2 * 4096), output(2 * 4096);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::int32_t>(i + 1) << 8;
  EXPECT_EQ(0u, eventTime) << "no period yet";
  Engine()->RunPeriod(0, input.data(), output.data());
  EXPECT_EQ(0u, bufferSwitch);
  EXPECT_EQ(sab::PeriodWord({0, 1}), eventTime) << "the period's count and half";
  EXPECT_EQ(1, audioEvent->SetCount());
  EXPECT_EQ(input[0], *Shared(sab::InputOffset(0, 0)));
  EXPECT_EQ(input[4095], *Shared(sab::InputOffset(0, 0) + 4095 * 4)) << "4096 frames fill a half exactly";
  EXPECT_EQ(input[4096], *Shared(sab::InputOffset(1, 0)));
  EXPECT_EQ(0, *Shared(sab::InputOffset(0, 1)));
  input[0] = 0x7700;
  Engine()->RunPeriod(0, input.data(), output.data());
  EXPECT_EQ(1u, bufferSwitch);
  EXPECT_EQ(sab::PeriodWord({1, 2}), eventTime);
  EXPECT_EQ(0x7700, *Shared(sab::InputOffset(0, 1)));
  EXPECT_EQ(2, audioEvent->SetCount());
}

// A program that asks for period times before it creates its buffer has,
// after its event-time word, a word the driver writes with every period it
// hands over: the engine's time of the period's input and the period's
// count, published with the period word. A period the engine lost leaves it
// as it was; a program that did not ask has nothing written there, and one
// that asked but gave no room for it gets no buffer.
TEST_F(UserClientTest, APeriodTimeWordFollowsTheEventTimeWordForAProgramThatAsks) {
  auto connection = OpenClient(kClientTypeASIO);
  alignas(8) std::uint64_t words[2] = {0, 0xFEED};
  const auto create = [&](std::uint64_t room) {
    control.caller.AddMemory(buffer.get(), sab::kSize, true);
    control.caller.AddMemory(&bufferSwitch, sizeof bufferSwitch, true);
    control.caller.AddMemory(words, room, true);
    CreateAudioBufferArgs args{control.caller.AddEvent(audioEvent), reinterpret_cast<std::uint64_t>(buffer.get()),
                               reinterpret_cast<std::uint64_t>(&bufferSwitch), reinterpret_cast<std::uint64_t>(words)};
    return Call(connection, kCreateAudioBuffer, args);
  };
  const auto askForPeriodTimes = [&](std::int32_t value) {
    SetAudioEnginePropertyArgs args{kPropertyPeriodTimes, value};
    return Call(connection, kSetAudioEngineProperty, args);
  };
  std::vector<std::int32_t> input(2 * sab::kFramesPerHalf), output(2 * sab::kFramesPerHalf);

  ASSERT_EQ(0u, create(sizeof words));
  ASSERT_EQ(0u, SetRunChannels(connection, 2, 0));
  ASSERT_EQ(0u, SetRunState(connection, 1));
  Engine()->RunPeriod(0, input.data(), output.data(), false, 5'000'000);
  EXPECT_EQ(sab::PeriodWord({0, 1}), words[0]);
  EXPECT_EQ(0xFEEDu, words[1]) << "not asked for";
  ASSERT_EQ(0u, CallWithoutInput(connection, kFreeAudioBuffer));

  EXPECT_EQ(static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER), askForPeriodTimes(2));
  ASSERT_EQ(0u, askForPeriodTimes(1));
  EXPECT_EQ(static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL), create(8)) << "no room for the word asked for";
  ASSERT_EQ(0u, create(sizeof words));
  ASSERT_EQ(0u, SetRunChannels(connection, 2, 0));
  ASSERT_EQ(0u, SetRunState(connection, 1));
  Engine()->RunPeriod(0, input.data(), output.data(), false, 5'000'000);
  EXPECT_EQ(sab::PeriodTimeWord(2, 5'000'000), words[1]);
  EXPECT_EQ(5'000'000, sab::PeriodBegan(words[1], sab::PeriodCountsOf(words[0]).handedOver));
  Engine()->RunPeriod(0, nullptr, output.data());
  EXPECT_EQ(sab::PeriodTimeWord(2, 5'000'000), words[1]) << "a lost period leaves it";
  EXPECT_EQ(0, sab::PeriodBegan(words[1], sab::PeriodCountsOf(words[0]).handedOver + 1)) << "not the next period's";
  Engine()->RunPeriod(0, input.data(), output.data(), false, 5'026'667);
  EXPECT_EQ(5'026'667, sab::PeriodBegan(words[1], sab::PeriodCountsOf(words[0]).handedOver));
}

// A program that plays nothing finds each period's input in the history as
// well, by the period's number, until the driver comes round to its slot
// again; the selector tells the period length the history is kept in, and a
// program that plays is kept none, its halves beyond the period untouched.
TEST_F(UserClientTest, AClientThatPlaysNothingHasItsInputKeptInAHistory) {
  auto kern = OpenClient(kClientTypeKernel);
  auto change = kUnchangedProperties;
  change.fSampleFramesPerCallback = 1024;  // a history of six periods
  ASSERT_EQ(0u, SetEngine(kern, change));
  const auto history = [&](std::uint32_t connection) { return Selector(connection, kSelectorInputHistory); };
  auto connection = OpenClient(kClientTypeASIO);
  EXPECT_EQ(0u, history(connection)) << "before the run";
  ASSERT_EQ(0u, StartAudio(connection, 2, 0));
  EXPECT_EQ(InputHistoryAnswer({1024, 2}), history(connection)) << "its period length and inputs";
  std::vector<std::int32_t> input(2 * 1024), output(2 * 1024);
  const auto run = [&](std::int32_t period) {
    input[0] = period;
    input[1024 + 1023] = -period;
    Engine()->RunPeriod(0, input.data(), output.data());
  };
  for (std::int32_t period = 1; period <= 8; ++period) run(period);
  for (std::uint32_t period = 3; period <= 8; ++period) {
    EXPECT_EQ(std::int32_t(period), *Shared(sab::HistoryOffset(0, 1024, period))) << period;
    EXPECT_EQ(-std::int32_t(period), *Shared(sab::HistoryOffset(1, 1024, period) + 1023 * 4)) << period;
  }
  EXPECT_EQ(7, *Shared(sab::InputOffset(0, 0))) << "the halves as ever";
  EXPECT_EQ(8, *Shared(sab::InputOffset(0, 1)));
  ASSERT_EQ(0u, SetRunState(connection, 0));
  EXPECT_EQ(0u, history(connection)) << "after the run";

  std::fill_n(buffer.get(), sab::kSize / 4, 0);
  ASSERT_EQ(0u, SetRunChannels(connection, 2, 1));
  ASSERT_EQ(0u, SetRunState(connection, 1));
  EXPECT_EQ(0u, history(connection)) << "a program that plays";
  for (std::int32_t period = 1; period <= 8; ++period) run(period);
  for (std::uint32_t slot = 1; slot < 4; ++slot) {
    EXPECT_EQ(0, *Shared(sab::InputOffset(0, 0) + slot * 1024 * 4)) << slot;
    EXPECT_EQ(0, *Shared(sab::InputOffset(0, 1) + slot * 1024 * 4)) << slot;
  }
}

// The periods the engine lost reach the program only as counts in its period
// word: a period passed over or whose input never came is neither copied nor
// signalled, and a period whose output the engine took before its input
// failed leaves that output half silent, so it is not played a second time
// two periods on; the next period takes the other half. A period played late
// is handed over as any other and counted.
TEST_F(UserClientTest, PeriodsTheEngineLostAreCountedInThePeriodWordAndNotHandedOver) {
  auto connection = OpenClient(kClientTypeASIO);
  ASSERT_EQ(0u, StartAudio(connection, 1, 1));
  std::vector<std::int32_t> input(256, 0x100), output(256);
  Engine()->RunPeriod(0, input.data(), output.data());
  EXPECT_EQ(sab::PeriodWord({0, 1}), eventTime);
  Engine()->SkipClientPeriods(0, 3);
  EXPECT_EQ(sab::PeriodWord({0, 1, 3}), eventTime) << "three periods passed over";
  *Shared(sab::OutputOffset(0, 1)) = 0x5500;
  Engine()->RunPeriod(0, nullptr, output.data());
  EXPECT_EQ(sab::PeriodWord({0, 1, 4}), eventTime) << "the period whose input never came";
  EXPECT_EQ(0x55, output[0]) << "its output played";
  EXPECT_EQ(0, *Shared(sab::OutputOffset(0, 1))) << "and its half, not refilled, is silenced";
  EXPECT_EQ(1, audioEvent->SetCount()) << "none of them was signalled";
  EXPECT_EQ(0u, bufferSwitch);
  Engine()->RunPeriod(0, input.data(), output.data(), true);
  EXPECT_EQ(sab::PeriodWord({0, 2, 4, 1}), eventTime) << "handed over in half A again, and counted as played late";
  EXPECT_EQ(2, audioEvent->SetCount());
  EXPECT_EQ(0x100, *Shared(sab::InputOffset(0, 0)));
}

// A program that processed the half the driver exchanges next learns from
// the period word whether the driver touched it meanwhile: the word is marked
// before the engine takes the period's output from the half, stays marked
// while the input is written into it, and is cleared by the count that hands
// the half over, or that counts the period whose input never came.
TEST_F(UserClientTest, ThePeriodWordMarksTheExchangeOfAHalfWhileTheEngineTouchesIt) {
  auto connection = OpenClient(kClientTypeASIO);
  ASSERT_EQ(0u, StartAudio(connection, 1, 1));
  struct WatchedExchange final : PeriodExchange {
    WatchedExchange(std::uint64_t* word, const std::int32_t* input) : word(word), input(input) {}
    ExchangedPeriod Exchange(std::int32_t*) override {
      during.push_back(sab::PeriodCountsOf(std::atomic_ref(*word).load()));
      return {input, false};
    }
    std::uint64_t* word;
    const std::int32_t* input;
    std::vector<sab::PeriodCounts> during;
  };
  std::vector<std::int32_t> input(256, 0x100), mix(256);
  WatchedExchange handedOver(&eventTime, input.data());
  Engine()->RunPeriod(0, mix.data(), handedOver);
  Engine()->RunPeriod(0, mix.data(), handedOver);
  WatchedExchange lost(&eventTime, nullptr);
  Engine()->RunPeriod(0, mix.data(), lost);
  EXPECT_EQ((std::vector<sab::PeriodCounts>{{0, 0, 0, 0, true}, {0, 1, 0, 0, true}}), handedOver.during);
  EXPECT_EQ((std::vector<sab::PeriodCounts>{{1, 2, 0, 0, true}}), lost.during);
  EXPECT_EQ(sab::PeriodWord({1, 2, 1}), eventTime) << "cleared with the count of the period lost";
}

// The program marks each half's output written once its callback is
// through; a half it has yet to mark for the last period handed over in it
// plays the output of the client's last period again, so a late program
// repeats one period rather than playing two periods' old output, or part of
// the period it is writing; once in a row, as a period repeated again breaks
// the audio where the halves' output of a period before does not.
TEST_F(UserClientTest, AHalfTheProgramHasYetToMarkWrittenPlaysTheLastPeriodsOutputAgain) {
  auto connection = OpenClient(kClientTypeASIO);
  ASSERT_EQ(0u, AskForOutputMarks(connection, 1));
  ASSERT_EQ(0u, StartAudio(connection, 1, 1));
  EXPECT_EQ(1u, Selector(connection, kPropertyOutputMarks));
  std::vector<std::int32_t> input(256, 0x100), output(256);
  const auto play = [&] {
    std::fill(output.begin(), output.end(), 0);
    Engine()->RunPeriod(0, input.data(), output.data());
    return output;
  };
  const auto write = [&](std::uint32_t half, std::int32_t sample, std::optional<std::uint32_t> markedFor) {
    std::fill_n(Shared(sab::OutputOffset(0, half)), 256, sample);
    if (markedFor) {
      *reinterpret_cast<std::uint64_t*>(Shared(sab::OutputWrittenOffset(half))) = sab::OutputWrittenWord(*markedFor);
    }
  };
  const std::vector<std::int32_t> silence(256, 0), first(256, 0x11), second(256, 0x22), seventh(256, 0x77);
  write(0, 0x0F00, std::nullopt);
  EXPECT_EQ(std::vector<std::int32_t>(256, 0x0F), play()) << "before any period was handed over, the half as it is";
  EXPECT_EQ(silence, play());
  write(0, 0x1100, 1);
  EXPECT_EQ(first, play()) << "period 1's output, marked";
  write(1, 0x2200, 2);
  EXPECT_EQ(second, play());
  write(0, 0x3300, std::nullopt);
  EXPECT_EQ(second, play()) << "period 3's output is not marked yet: period 2's again";
  write(1, 0x6600, std::nullopt);
  EXPECT_EQ(std::vector<std::int32_t>(256, 0x66), play())
      << "a second in a row plays the half as it is: period 2's again would break the audio at every period";
  write(0, 0x7700, 5);
  EXPECT_EQ(seventh, play());
  write(1, 0x8800, 4);
  EXPECT_EQ(seventh, play()) << "a mark for an earlier period in the half is not this one's";
}

// The driver reads the marks only for a program that said it marks its
// output, that it hands periods to and whose output the mark does not fill,
// on an engine that repeats: a program that marks nothing would have every
// half played as late.
TEST_F(UserClientTest, OnlyARunThatAsksWithInputsAndOutputsAndRoomInTheHalfIsMarked) {
  auto kern = OpenClient(kClientTypeKernel);
  struct Case {
    std::int32_t asked, inputs, outputs, frames;
    bool engineRepeats;
    std::uint32_t marked;
  };
  for (const Case& c : {Case{1, 1, 1, 4088, true, 1}, Case{0, 1, 1, 256, true, 0}, Case{1, 1, 1, 4096, true, 0},
                        Case{1, 1, 0, 256, true, 0}, Case{1, 0, 1, 256, true, 0}, Case{1, 1, 1, 256, false, 0}}) {
    Engine()->repeatsUnwrittenOutput = c.engineRepeats;
    auto change = kUnchangedProperties;
    change.fSampleFramesPerCallback = c.frames;
    ASSERT_EQ(0u, Call(kern, kSetAudioEngineProperties, change));
    auto connection = OpenClient(kClientTypeASIO);
    ASSERT_EQ(0u, AskForOutputMarks(connection, c.asked));
    ASSERT_EQ(0u, StartAudio(connection, c.inputs, c.outputs)) << c.frames;
    EXPECT_EQ(c.marked, Selector(connection, kPropertyOutputMarks))
        << "asked " << c.asked << ", " << c.inputs << " in " << c.outputs << " out " << c.frames << " frames, repeats "
        << c.engineRepeats;
    EXPECT_EQ(0u, SetRunState(connection, 0));
    EXPECT_EQ(0u, Selector(connection, kPropertyOutputMarks)) << "a stopped client";
    EXPECT_EQ(0u, CallWithoutInput(connection, kFreeAudioBuffer));
  }
  auto connection = OpenClient(kClientTypeASIO);
  EXPECT_EQ(static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER), AskForOutputMarks(connection, 2));
}

// Pages of a program's memory that no one has touched yet.
class FreshPages {
 public:
  explicit FreshPages(std::size_t bytes)
      : bytes_(bytes), address_(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~FreshPages() {
    if (address_ != MAP_FAILED) munmap(address_, bytes_);
  }
  FreshPages(const FreshPages&) = delete;
  FreshPages& operator=(const FreshPages&) = delete;
  void* Address() const { return address_ == MAP_FAILED ? nullptr : address_; }
  std::size_t ResidentPages() const {
    std::vector<unsigned char> resident(bytes_ / kPageBytes);
    if (mincore(address_, bytes_, resident.data()) != 0) return 0;
    return std::size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char page) { return page & 1; }));
  }

  static constexpr std::size_t kPageBytes = 4096;

 private:
  std::size_t bytes_;
  void* address_;
};

// The engine's first period is not the first to reach the program's pages
// (it would fall behind the device and hand the program the next periods back
// to back): mapping the buffer brings every page of it in.
TEST_F(UserClientTest, MappingTheAudioBufferBringsEveryPageOfItIn) {
  FreshPages pages(sab::kSize);
  ASSERT_NE(nullptr, pages.Address());
  ASSERT_EQ(0u, pages.ResidentPages());
  auto connection = OpenClient(kClientTypeKernel);
  ASSERT_EQ(0u, CreateAudioBuffer(connection, pages.Address()));
  EXPECT_EQ(sab::kSize / FreshPages::kPageBytes, pages.ResidentPages());
  EXPECT_EQ(0u, CallWithoutInput(connection, kFreeAudioBuffer));
}

TEST_F(UserClientTest, OutputsAddTheirShiftedShareToTheMix) {
  auto connection = OpenClient(kClientTypeASIO);
  ASSERT_EQ(0u, StartAudio(connection, 0, 1));
  *Shared(sab::OutputOffset(0, 0)) = 0x7FFFFF00;
  *Shared(sab::OutputOffset(0, 0) + 4) = 0x00000100;
  std::vector<std::int32_t> input(32 * 256), output(32 * 256, 5);
  Engine()->RunPeriod(0, input.data(), output.data());
  EXPECT_EQ(5 + 0x007FFFFF, output[0]);
  EXPECT_EQ(5 + 1, output[1]);
  EXPECT_EQ(5, output[256]) << "channel 1 is not run";
  EXPECT_EQ(0, audioEvent->SetCount()) << "a client without inputs gets no buffer switches";
}

TEST_F(UserClientTest, PeriodChangeByAKernelClientStopsAndTellsEveryClient) {
  auto asio = OpenClient(kClientTypeASIO);
  auto http = OpenClient(kClientTypeHTTP);
  auto kern = OpenClient(kClientTypeKernel);
  ASSERT_EQ(0u, StartAudio(asio, 2, 2));
  control.TakeMessages();
  auto change = kUnchangedProperties;
  change.fSampleFramesPerCallback = 128;
  EXPECT_EQ(static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER), Call(http, kSetAudioEngineProperties, change));
  EXPECT_EQ(0u, Call(kern, kSetAudioEngineProperties, change));
  std::vector<std::uint32_t> told;
  for (const auto& message : control.TakeMessages()) {
    if (message[0] == kUserClientMessage && message[2] == kEnginePropertiesChanged) told.push_back(message[1]);
  }
  EXPECT_EQ((std::vector<std::uint32_t>{asio, http, kern}), told);
  GetAudioEnginePropertyReply reply{};
  std::uint32_t selector = kPropertyRunState;
  EXPECT_EQ(0u, CallRaw(asio, kGetAudioEngineProperty, &selector, 4, &reply, sizeof reply));
  EXPECT_EQ(0u, reply.value) << "the client was stopped";
  AudioEngineProperties now{};
  EXPECT_EQ(0u, Call(http, kGetAudioEngineProperties, now));
  EXPECT_EQ(128, now.fSampleFramesPerCallback);
  auto bad = kUnchangedProperties;
  bad.fComputerInCalcCh = 129;
  EXPECT_EQ(static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER), Call(kern, kSetAudioEngineProperties, bad));
}

// Another program sets the engine between a program's read of its properties
// and its run's join: the run joins at the properties the engine has as it
// joins, or is refused when its channels no longer fit, and the engine never
// has the client copy a period length or channels its buffers lack.
struct ChangeBeforeJoin {
  const char* name;
  std::int32_t framesBefore;
  std::int32_t AudioEngineProperties::*field;  // set between the read and the join
  std::int32_t value;
  bool runs;
};

void PrintTo(const ChangeBeforeJoin& change, std::ostream* out) { *out << change.name; }

class RunJoin : public UserClientTest, public ::testing::WithParamInterface<ChangeBeforeJoin> {};

TEST_P(RunJoin, AtThePropertiesTheEngineHasAsItJoinsOrNot) {
  constexpr std::int32_t kInputs = 2, kOutputs = 2;
  auto kern = OpenClient(kClientTypeKernel);
  auto before = kUnchangedProperties;
  before.fSampleFramesPerCallback = GetParam().framesBefore;
  ASSERT_EQ(0u, SetEngine(kern, before));
  auto connection = OpenClient(kClientTypeASIO);
  ASSERT_EQ(0u, CreateAudioBuffer(connection));
  ASSERT_EQ(0u, SetRunChannels(connection, kInputs, kOutputs));
  auto change = kUnchangedProperties;
  change.*GetParam().field = GetParam().value;
  bus.beforeJoin = [&] {
    bus.beforeJoin = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, Engine()->SetProperties(change));
  };
  const std::uint32_t status = SetRunState(connection, 1);
  ASSERT_FALSE(bus.beforeJoin) << "the run never asked to join";
  if (!GetParam().runs) {
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER), status);
    EXPECT_EQ(0u, Engine()->ClientCount());
    EXPECT_EQ(0u, Selector(connection, kSelectorRunFrames));
    return;
  }
  ASSERT_EQ(0u, status);
  AudioEngineProperties now{};
  ASSERT_EQ(0u, Call(kern, kGetAudioEngineProperties, now));
  const auto frames = static_cast<std::uint32_t>(now.fSampleFramesPerCallback);
  EXPECT_EQ(frames, Selector(connection, kSelectorRunFrames));
  // The engine's buffers of one period, exactly as long as its properties make them.
  std::vector<std::int32_t> input(std::size_t(now.fComputerInCalcCh) * frames),
      output(std::size_t(now.fComputerOutCalcCh) * frames);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::int32_t>(i + 1) << 8;
  for (std::uint32_t channel = 0; channel < kOutputs; ++channel) {
    std::fill_n(Shared(sab::OutputOffset(channel, 0)), sab::kFramesPerHalf, 0x100);
  }
  Engine()->RunPeriod(0, input.data(), output.data());
  for (std::uint32_t channel = 0; channel < kInputs; ++channel) {
    EXPECT_EQ(input[channel * frames], *Shared(sab::InputOffset(channel, 0))) << channel;
    EXPECT_EQ(input[(channel + 1) * frames - 1], *Shared(sab::InputOffset(channel, 0) + (frames - 1) * 4)) << channel;
    EXPECT_EQ(0, *Shared(sab::InputOffset(channel, 0) + frames * 4)) << "past the period, channel " << channel;
  }
  const std::vector<std::int32_t> played(std::size_t(kOutputs) * frames, 1);
  EXPECT_EQ(played, std::vector<std::int32_t>(output.begin(), output.begin() + played.size()));
  EXPECT_EQ(0, output[played.size()]) << "an output the client does not run";
}

INSTANTIATE_TEST_SUITE_P(
    ChangesBeforeTheJoin, RunJoin,
    ::testing::Values(
        ChangeBeforeJoin{"LongerPeriod", 16, &AudioEngineProperties::fSampleFramesPerCallback, 1024, true},
        ChangeBeforeJoin{"ShorterPeriod", 1024, &AudioEngineProperties::fSampleFramesPerCallback, 16, true},
        ChangeBeforeJoin{"FewerInputs", 256, &AudioEngineProperties::fComputerInCalcCh, 1, false},
        ChangeBeforeJoin{"FewerOutputs", 256, &AudioEngineProperties::fComputerOutCalcCh, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A run request while the client runs is refused, and the period the engine
// is exchanging for the client meanwhile stays marked and goes on into the
// half it began: restarted under it, the half would be reset and the mark
// cleared, and the program would take a half written meanwhile as whole.
TEST_F(UserClientTest, ARunRequestWhileRunningIsRefusedAndLeavesThePeriodBeingExchangedAlone) {
  auto connection = OpenClient(kClientTypeASIO);
  ASSERT_EQ(0u, StartAudio(connection, 1, 1));
  std::vector<std::int32_t> input(32 * 256, 0x100), output(32 * 256);
  Engine()->RunPeriod(0, input.data(), output.data());
  ASSERT_EQ(sab::PeriodWord({0, 1}), eventTime);
  struct RequestDuringExchange final : PeriodExchange {
    RequestDuringExchange(std::function<std::uint32_t()> request, const std::uint64_t* word, const std::int32_t* input)
        : request(std::move(request)), word(word), input(input) {}
    ExchangedPeriod Exchange(std::int32_t*) override {
      answer = std::async(std::launch::async, request);
      // A refusal comes at once; a restart would wait for this period to end.
      answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      during = sab::PeriodCountsOf(std::atomic_ref(*word).load());
      return {input, false};
    }
    std::function<std::uint32_t()> request;
    const std::uint64_t* word;
    const std::int32_t* input;
    std::future<std::uint32_t> answer;
    bool answered = false;
    sab::PeriodCounts during;
  } exchange([&] { return SetRunState(connection, 1); }, &eventTime, input.data());
  Engine()->RunPeriod(0, output.data(), exchange);
  EXPECT_TRUE(exchange.answered) << "the request waited for the period";
  EXPECT_EQ(static_cast<std::uint32_t>(STATUS_INVALID_DEVICE_STATE), exchange.answer.get());
  EXPECT_EQ((sab::PeriodCounts{0, 1, 0, 0, true}), exchange.during) << "the half being exchanged, still marked";
  EXPECT_EQ(1u, bufferSwitch) << "the second period in half B";
  EXPECT_EQ(sab::PeriodWord({1, 2}), eventTime);
  EXPECT_EQ(1u, Engine()->ClientCount());
  EXPECT_EQ(1u, Selector(connection, kPropertyRunState));
}

// The engine drops a run for new properties: the run's history and period
// go with it, and the run's channels with the next start, which the program
// sets anew at the engine's new period.
TEST_F(UserClientTest, ARunTheEngineDroppedKeepsNoHistoryNorPeriod) {
  auto kern = OpenClient(kClientTypeKernel);
  auto change = kUnchangedProperties;
  change.fSampleFramesPerCallback = 1024;
  ASSERT_EQ(0u, SetEngine(kern, change));
  auto connection = OpenClient(kClientTypeASIO);
  ASSERT_EQ(0u, StartAudio(connection, 2, 0));
  EXPECT_EQ(InputHistoryAnswer({1024, 2}), Selector(connection, kSelectorInputHistory));
  EXPECT_EQ(1024u, Selector(connection, kSelectorRunFrames));
  change.fSampleFramesPerCallback = 512;
  ASSERT_EQ(0u, SetEngine(kern, change));
  EXPECT_EQ(0u, Selector(connection, kPropertyRunState));
  EXPECT_EQ(0u, Selector(connection, kSelectorInputHistory)) << "the history of the run dropped";
  EXPECT_EQ(0u, Selector(connection, kSelectorRunFrames));
  ASSERT_EQ(0u, SetRunState(connection, 1));
  EXPECT_EQ(0u, Selector(connection, kSelectorInputHistory)) << "its channels went with the drop";
  ASSERT_EQ(0u, SetRunState(connection, 0));
  ASSERT_EQ(0u, SetRunChannels(connection, 2, 0));
  ASSERT_EQ(0u, SetRunState(connection, 1));
  EXPECT_EQ(InputHistoryAnswer({512, 2}), Selector(connection, kSelectorInputHistory));
  EXPECT_EQ(512u, Selector(connection, kSelectorRunFrames));
}

TEST_F(UserClientTest, ClosingARunningClientUnlocksItsBuffer) {
  auto connection = OpenClient(kClientTypeASIO);
  ASSERT_EQ(0u, StartAudio(connection, 2, 2));
  EXPECT_EQ(1u, Engine()->ClientCount());
  EXPECT_EQ(STATUS_SUCCESS, control.CloseService(connection));
  EXPECT_EQ(0u, Engine()->ClientCount());
  EXPECT_EQ(ringLocks, control.caller.ActiveLocks());
}

TEST_F(UserClientTest, PeriodPathAllocatesNothing) {
  auto connection = OpenClient(kClientTypeASIO);
  ASSERT_EQ(0u, StartAudio(connection, 32, 32));
  std::vector<std::int32_t> input(32 * 256), output(32 * 256);
  auto& pool = kernel.Runtime().Pool();
  SIZE_T before = pool.AllocationsMade();
  for (int period = 0; period < 16; ++period) Engine()->RunPeriod(0, input.data(), output.data());
  EXPECT_EQ(before, pool.AllocationsMade());
}

// The program's HTTP-response ring.
class HTTPRing : public UserClientTest {
 protected:
  std::uint32_t Enable(std::uint32_t connection, std::uint32_t slots, std::uint32_t size) {
    control.caller.AddMemory(ring.data(), ring.size(), true);
    control.caller.AddMemory(&writeIndex, sizeof writeIndex, true);
    EnableHTTPResponsesArgs args{control.caller.AddEvent(event), slots, size,
                                 reinterpret_cast<std::uint64_t>(ring.data()),
                                 reinterpret_cast<std::uint64_t>(&writeIndex)};
    return Call(connection, kEnableHTTPResponses, args);
  }
  // A packet to the client `connection` names, every word of it `number`.
  void Post(std::uint32_t connection, std::uint32_t number, std::size_t length = 64) {
    std::vector<std::uint32_t> packet(length / 4 + 1, number);
    bus.adapters.at(0)->RouteHTTPResponse(connection, packet.data(), static_cast<ULONG>(length),
                                          HTTPRoomWait::kMayWait);
  }
  // The number of the packet in a slot (its second word: the first is the route tag).
  std::uint32_t Slot(std::uint32_t index) {
    std::uint32_t word;
    std::memcpy(&word, ring.data() + std::size_t(index) * HTTPResponseRing::kSlotSize + 4, 4);
    return word;
  }

  std::vector<std::uint8_t> ring = std::vector<std::uint8_t>(HTTPResponseRing::kSlots * HTTPResponseRing::kSlotSize);
  alignas(4) std::uint32_t writeIndex = 77;
  std::shared_ptr<LocalEvent> event = std::make_shared<LocalEvent>();
};

TEST_F(HTTPRing, PacketsGoToTheNextSlotFromSlotOneAndWrap) {
  auto connection = OpenClient(kClientTypeHTTP);
  ASSERT_EQ(0u, Enable(connection, HTTPResponseRing::kSlots, HTTPResponseRing::kSlots * HTTPResponseRing::kSlotSize));
  EXPECT_EQ(0u, writeIndex);
  Post(connection, 1);
  EXPECT_EQ(1u, writeIndex);
  EXPECT_EQ(1u, Slot(1));
  for (std::uint32_t n = 2; n <= 512; ++n) Post(connection, n);
  EXPECT_EQ(0u, writeIndex);
  EXPECT_EQ(512u, Slot(0));
  EXPECT_EQ(512, event->SetCount());
}

TEST_F(HTTPRing, OversizedPacketIsDroppedWithoutSignalling) {
  auto connection = OpenClient(kClientTypeHTTP);
  ASSERT_EQ(0u, Enable(connection, HTTPResponseRing::kSlots, HTTPResponseRing::kSlots * HTTPResponseRing::kSlotSize));
  Post(connection, 9, 4097);
  EXPECT_EQ(0u, writeIndex);
  EXPECT_EQ(0, event->SetCount());
  Post(connection, 9, 4096);
  EXPECT_EQ(1u, writeIndex);
}

TEST_F(HTTPRing, RingShorterThanItsSlotsIsRefused) {
  auto connection = OpenClient(kClientTypeHTTP);
  const auto refused = static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER);
  EXPECT_EQ(refused,
            Enable(connection, HTTPResponseRing::kSlots, HTTPResponseRing::kSlots * HTTPResponseRing::kSlotSize - 1));
  EXPECT_EQ(refused, Enable(connection, 0x00100001, 4096)) << "slot count whose size wraps";
  EXPECT_EQ(refused, Enable(connection, 0, 4096));
  EXPECT_EQ(ringLocks, control.caller.ActiveLocks());
}

TEST_F(HTTPRing, SecondEnableUndoesTheFirstAndDisableUnlocks) {
  auto connection = OpenClient(kClientTypeHTTP);
  ASSERT_EQ(0u, Enable(connection, 8, 8 * HTTPResponseRing::kSlotSize));
  EXPECT_EQ(static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL), Enable(connection, 8, 8 * HTTPResponseRing::kSlotSize));
  EXPECT_EQ(ringLocks, control.caller.ActiveLocks());
  ASSERT_EQ(0u, Enable(connection, 8, 8 * HTTPResponseRing::kSlotSize));
  EXPECT_EQ(0u, CallWithoutInput(connection, kDisableHTTPResponses));
  EXPECT_EQ(ringLocks, control.caller.ActiveLocks());
  Post(connection, 3);
  EXPECT_EQ(0, event->SetCount());
}

}  // namespace
}  // namespace wdm_test
