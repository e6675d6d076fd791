#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "ASIO/AVBASIO.h"
#include "ASIO/ServiceFactory.h"
#include "ASIO/public/InterfaceSelectors.h"
#include "ASIO/public/LostPeriods.h"
#include "ASIO/tests/FakeDevice.h"
#include "platform/debug/DebugOutput.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace asio_driver {
namespace {

using testing::FakeDeviceAccess;
using testing::kFirstInterface;

// What the host's callbacks saw; the callbacks are plain functions.
struct HostRecord {
  std::vector<std::int32_t> bufferSwitches;
  std::vector<std::int32_t> timeInfoSwitches;
  std::vector<AsioTimeInfo> timeInfos;
  std::vector<double> rateChanges;
  std::vector<std::int32_t> messages;
  std::int32_t supportsTimeInfo = 0;
  // Runs inside either buffer switch, on the audio thread.
  std::function<void()> duringSwitch;
};
HostRecord gHost;

void BufferSwitch(std::int32_t index, ASIOBool) {
  gHost.bufferSwitches.push_back(index);
  if (gHost.duringSwitch) gHost.duringSwitch();
}
void SampleRateDidChange(ASIOSampleRate rate) { gHost.rateChanges.push_back(rate); }
std::int32_t AsioMessage(std::int32_t selector, std::int32_t, void*, double*) {
  gHost.messages.push_back(selector);
  return selector == kAsioSupportsTimeInfo ? gHost.supportsTimeInfo : 0;
}
ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, std::int32_t index, ASIOBool) {
  gHost.timeInfoSwitches.push_back(index);
  gHost.timeInfos.push_back(time->timeInfo);
  if (gHost.duringSwitch) gHost.duringSwitch();
  return nullptr;
}
ASIOCallbacks gCallbacks{BufferSwitch, SampleRateDidChange, AsioMessage, BufferSwitchTimeInfo};

// Releases a driver object through COM reference counting.
struct DriverRelease {
  void operator()(AVBASIO* driver) const { driver->NonDelegatingRelease(); }
};
using DriverPtr = std::unique_ptr<AVBASIO, DriverRelease>;

DriverPtr MakeDriver() {
  HRESULT result = E_FAIL;
  auto* driver = static_cast<AVBASIO*>(AVBASIO::CreateInstance(nullptr, &result));
  driver->NonDelegatingAddRef();
  return DriverPtr(driver);
}

class DriverObject : public ::testing::Test {
 protected:
  void SetUp() override { gHost = HostRecord{}; }

  // A driver initialised on the first interface. The watch waits only 100 ms
  // for its first scan, which a loaded machine may not give it.
  DriverPtr OpenDriver() {
    devices_.AddService(kFirstInterface);
    DriverPtr driver = MakeDriver();
    devices_.WaitForFirstScan();
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
    return driver;
  }

  // The host's answer to a reset: buffers of `frames` and a start, after which audio runs.
  void ExpectAudioOnceTheHostResetsTo(AVBASIO& driver, ASIOBufferInfo& info, std::int32_t frames) {
    ASSERT_EQ(driver.disposeBuffers(), ASE_OK);
    ASSERT_EQ(driver.createBuffers(&info, 1, frames, &gCallbacks), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    EXPECT_EQ(devices_.driver->propertiesSet.back(), std::make_pair(2u, 1));
    devices_.client->SwitchBuffer(1);
    EXPECT_EQ(gHost.bufferSwitches, std::vector<std::int32_t>{1});
  }

  platform::ScopedTestRoot root_;
  FakeDeviceAccess devices_;
};

TEST_F(DriverObject, SampleRatesAreThoseOfTheInterfaceCutToWholeHertz) {
  DriverPtr driver = MakeDriver();
  const std::pair<double, ASIOError> cases[] = {
      {44100.7, ASE_OK}, {48000, ASE_OK},      {88200, ASE_OK},        {96000, ASE_OK},   {176400, ASE_OK},
      {192000, ASE_OK},  {32000, ASE_NoClock}, {47999.9, ASE_NoClock}, {-1, ASE_NoClock}, {1e300, ASE_NoClock},
  };
  for (auto [rate, expected] : cases) EXPECT_EQ(driver->canSampleRate(rate), expected) << rate;
}

TEST_F(DriverObject, WithoutAnInterfaceInitFailsAndEveryClientOperationIsNotPresent) {
  DriverPtr driver = MakeDriver();
  EXPECT_EQ(driver->init(nullptr), ASIOFalse);
  std::int32_t a = 7, b = 7, c = 7, d = 7;
  double rate = 0;
  ASIOBufferInfo info{1, 0, {}};
  EXPECT_EQ(driver->getChannels(&a, &b), ASE_NotPresent);
  EXPECT_EQ(driver->getLatencies(&a, &b), ASE_NotPresent);
  EXPECT_EQ(driver->getBufferSize(&a, &b, &c, &d), ASE_NotPresent);
  EXPECT_EQ(driver->getSampleRate(&rate), ASE_NotPresent);
  EXPECT_EQ(driver->setSampleRate(48000), ASE_NotPresent);
  EXPECT_EQ(driver->start(), ASE_NotPresent);
  EXPECT_EQ(driver->createBuffers(&info, 1, 64, &gCallbacks), ASE_NotPresent);
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(a, 7);
  char name[32];
  driver->getDriverName(name);
  EXPECT_STREQ(name, "Tessaro");
  EXPECT_EQ(driver->getDriverVersion(), 2);
  EXPECT_EQ(driver->future(kAsioSupportsTimeInfo, nullptr), ASE_NotPresent);
  EXPECT_EQ(driver->outputReady(), ASE_NotPresent);
}

TEST_F(DriverObject, ReportsTheInterfacesChannelsLatenciesAndRate) {
  DriverPtr driver = OpenDriver();
  EXPECT_EQ(devices_.driver->lastClientType, FourCharCode("IOIO"));
  std::int32_t inputs = 0, outputs = 0, minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 8);
  EXPECT_EQ(outputs, 8);
  EXPECT_EQ(driver->getLatencies(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 64 + 16);
  EXPECT_EQ(outputs, 2 * 64 + 24);
  EXPECT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
  EXPECT_EQ(minimum, 64);
  EXPECT_EQ(maximum, 64);
  EXPECT_EQ(preferred, 64);
  EXPECT_EQ(granularity, -1);
  double rate = 0;
  EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 48000);
  ASIOClockSource clock{};
  std::int32_t clocks = 0;
  EXPECT_EQ(driver->getClockSources(&clock, &clocks), ASE_OK);
  EXPECT_EQ(clocks, 1);
  EXPECT_STREQ(clock.name, "Internal");
  EXPECT_EQ(driver->setClockSource(1), ASE_NotPresent);
}

TEST_F(DriverObject, ChannelInfoIsBoundedAndNamesAreCutTo31Characters) {
  devices_.driver->properties.fComputerInCalcCh = 128;
  const std::string longName(40, 'n');
  std::strcpy(devices_.driver->names.inputs[127], longName.c_str());
  std::memset(devices_.driver->names.outputs[0], 'x', kChannelNameLength);  // no terminating zero
  DriverPtr driver = OpenDriver();

  const std::tuple<ASIOBool, std::int32_t, ASIOError> cases[] = {
      {1, 0, ASE_OK},
      {1, 127, ASE_OK},
      {1, 128, ASE_InvalidParameter},
      {1, -1, ASE_InvalidParameter},
      {0, 7, ASE_OK},
      {0, 8, ASE_InvalidParameter},
  };
  for (auto [isInput, channel, expected] : cases) {
    ASIOChannelInfo info{channel, isInput, 5, 5, 0, {}};
    EXPECT_EQ(driver->getChannelInfo(&info), expected) << isInput << " " << channel;
    if (expected == ASE_OK) {
      EXPECT_EQ(info.type, ASIOSTInt32LSB);
      EXPECT_EQ(info.channelGroup, 0);
      EXPECT_EQ(info.isActive, ASIOFalse);
    }
  }
  ASIOChannelInfo named{127, 1, 0, 0, 0, {}};
  ASSERT_EQ(driver->getChannelInfo(&named), ASE_OK);
  EXPECT_EQ(std::string(named.name), longName.substr(0, 31));
  ASIOChannelInfo unterminated{0, 0, 0, 0, 0, {}};
  ASSERT_EQ(driver->getChannelInfo(&unterminated), ASE_OK);
  EXPECT_EQ(std::string(unterminated.name), std::string(31, 'x'));
}

TEST_F(DriverObject, ChannelCountsBeyondTheSharedBufferAreNotOffered) {
  devices_.driver->properties.fComputerInCalcCh = 500;
  DriverPtr driver = OpenDriver();
  std::int32_t inputs = 0, outputs = 0;
  driver->getChannels(&inputs, &outputs);
  EXPECT_EQ(inputs, 128);
  ASIOChannelInfo info{128, 1, 0, 0, 0, {}};
  EXPECT_EQ(driver->getChannelInfo(&info), ASE_InvalidParameter);
}

TEST_F(DriverObject, BuffersAreTheChannelsHalvesOfTheSharedBuffer) {
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo infos[] = {{1, 0, {}}, {1, 3, {}}, {0, 1, {}}};
  ASSERT_EQ(driver->createBuffers(infos, 3, 64, &gCallbacks), ASE_OK);
  auto* base = devices_.client->buffer.data();
  EXPECT_EQ(infos[0].buffers[0], base);
  EXPECT_EQ(infos[0].buffers[1], base + 0x4000);
  EXPECT_EQ(infos[1].buffers[0], base + 3 * 0x8000);
  EXPECT_EQ(infos[2].buffers[0], base + 0x400000 + 0x8000);
  EXPECT_EQ(infos[2].buffers[1], base + 0x400000 + 0x8000 + 0x4000);
  ASIOChannelInfo info{3, 1, 0, 0, 0, {}};
  driver->getChannelInfo(&info);
  EXPECT_EQ(info.isActive, ASIOTrue);
  EXPECT_EQ(gHost.messages, std::vector<std::int32_t>{kAsioSupportsTimeInfo});
}

TEST_F(DriverObject, ABadChannelAfterGoodOnesEnablesNone) {
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo infos[] = {{1, 0, {}}, {0, 1, {}}, {0, 8, {}}};
  EXPECT_EQ(driver->createBuffers(infos, 3, 64, &gCallbacks), ASE_InvalidParameter);
  for (auto [isInput, channel] : {std::pair{1, 0}, std::pair{0, 1}}) {
    ASIOChannelInfo info{channel, isInput, 0, 0, 0, {}};
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOFalse);
  }
}

TEST_F(DriverObject, ASharedBufferThatCannotBeRegisteredIsInvalidMode) {
  DriverPtr driver = OpenDriver();
  devices_.driver->createBufferSucceeds = false;
  ASIOBufferInfo info{1, 0, {}};
  EXPECT_EQ(driver->createBuffers(&info, 1, 64, &gCallbacks), ASE_InvalidMode);
}

TEST_F(DriverObject, StartWithTheClockUnlockedWaitsForTheLock) {
  devices_.driver->properties.fClockLocked = 0;
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo info{1, 0, {}};
  ASSERT_EQ(driver->createBuffers(&info, 1, 64, &gCallbacks), ASE_OK);
  auto& client = *devices_.client;
  auto& fake = *devices_.driver;
  EXPECT_EQ(driver->start(), ASE_OK);
  EXPECT_TRUE(fake.runChannels.empty());
  client.SwitchBuffer(0);
  EXPECT_TRUE(gHost.bufferSwitches.empty());

  fake.properties.fClockLocked = 1;
  client.SendEvent(testing::kEnginePropertiesEvent);
  ASSERT_EQ(fake.runChannels.size(), 1u);
  EXPECT_EQ(fake.runChannels[0], std::make_pair(8, 0)) << "every input, and no output: the host made none";
  EXPECT_EQ(fake.propertiesSet.back(), std::make_pair(2u, 1));

  client.SwitchBuffer(1);
  client.SwitchBuffer(0);
  EXPECT_EQ(gHost.bufferSwitches, (std::vector<std::int32_t>{1, 0}));
  ASIOSamples position{};
  ASIOTimeStamp stamp{};
  driver->getSamplePosition(&position, &stamp);
  EXPECT_EQ(AsioWide(position), 128u);

  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(fake.propertiesSet.back(), std::make_pair(2u, 0));
  client.SwitchBuffer(1);
  EXPECT_EQ(gHost.bufferSwitches.size(), 2u);
}

// Periods the interface lost reach the host as the driver says: the sample
// position moves on by every period the interface ran, those the host was
// not called for too, and the driver's own selector counts every period
// lost since the host's start, those played late as well.
TEST_F(DriverObject, ThePeriodsTheInterfaceLostMoveTheSamplePositionOnAndAreCounted) {
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo info{1, 0, {}};
  ASSERT_EQ(driver->createBuffers(&info, 1, 64, &gCallbacks), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  auto& client = *devices_.client;
  const auto position = [&] {
    ASIOSamples samples{};
    ASIOTimeStamp stamp{};
    driver->getSamplePosition(&samples, &stamp);
    return AsioWide(samples);
  };
  const auto count = [&](std::int32_t selector) {
    std::uint64_t periods = ~std::uint64_t{0};
    EXPECT_EQ(driver->future(selector, &periods), ASE_SUCCESS);
    return periods;
  };
  const auto lost = [&] { return count(kLostPeriodsSelector); };
  client.SwitchBuffer(0);
  EXPECT_EQ(position(), 64u);
  EXPECT_EQ(lost(), 0u);
  client.LosePeriods(3, 0);
  client.SwitchBuffer(1);
  EXPECT_EQ(position(), 64u * 5) << "three periods never handed over, then the next";
  EXPECT_EQ(lost(), 3u);
  client.LosePeriods(0, 1);
  client.SwitchBuffer(0);
  EXPECT_EQ(position(), 64u * 6) << "a period played late is one period of the clock";
  EXPECT_EQ(lost(), 4u);
  EXPECT_EQ(count(kPlayedLatePeriodsSelector), 1u) << "of them, played late";
  EXPECT_EQ(gHost.bufferSwitches, (std::vector<std::int32_t>{0, 1, 0}));
  EXPECT_EQ(driver->future(kLostPeriodsSelector, nullptr), ASE_NotPresent);
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(lost(), 0u) << "counted from the host's start";
  EXPECT_EQ(count(kPlayedLatePeriodsSelector), 0u);
}

// The engine mixes the outputs up to the last one the host made buffers for:
// a host that plays nothing has no output, and so nothing played late.
TEST_F(DriverObject, TheOutputsRunAreThoseUpToTheLastTheHostMadeBuffersFor) {
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo infos[] = {{1, 0, {}}, {0, 2, {}}};
  ASSERT_EQ(driver->createBuffers(infos, 2, 64, &gCallbacks), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_EQ(devices_.driver->runChannels.size(), 1u);
  EXPECT_EQ(devices_.driver->runChannels[0], std::make_pair(8, 3));
}

TEST_F(DriverObject, AHostWithTimeInfoGetsTimedBufferSwitches) {
  gHost.supportsTimeInfo = 1;
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo info{0, 0, {}};
  ASSERT_EQ(driver->createBuffers(&info, 1, 64, &gCallbacks), ASE_OK);
  driver->start();
  devices_.client->SwitchBuffer(1);
  EXPECT_EQ(gHost.timeInfoSwitches, std::vector<std::int32_t>{1});
  EXPECT_TRUE(gHost.bufferSwitches.empty());
}

// A period the interface's clock timed gives its system time to the switch,
// and the periods after it theirs by their sample positions, the periods
// lost between included; a switch with no period so timed since the start
// carries the time it came at, not marked valid.
TEST_F(DriverObject, TheSystemTimeOfASwitchIsWhenTheInterfaceBeganItsPeriod) {
  gHost.supportsTimeInfo = 1;
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo info{1, 0, {}};
  ASSERT_EQ(driver->createBuffers(&info, 1, 64, &gCallbacks), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  auto& client = *devices_.client;
  struct Time {
    std::uint64_t nanoseconds;
    bool valid;
    bool operator==(const Time&) const = default;
  };
  const auto time = [](const AsioTimeInfo& info) {
    return Time{AsioWide(info.systemTime), (info.flags & kSystemTimeValid) != 0};
  };
  client.SwitchBuffer(0);
  EXPECT_FALSE(time(gHost.timeInfos.back()).valid) << "no period timed yet";
  client.SwitchBuffer(1, 5'000'000);
  EXPECT_EQ(time(gHost.timeInfos.back()), (Time{500'000'000, true}));
  client.LosePeriods(2, 0);
  client.SwitchBuffer(0);
  EXPECT_EQ(time(gHost.timeInfos.back()), (Time{500'000'000 + 4'000'000, true})) << "three periods of 64 frames on";
  ASIOSamples samples{};
  ASIOTimeStamp stamp{};
  ASSERT_EQ(driver->getSamplePosition(&samples, &stamp), ASE_OK);
  EXPECT_EQ(AsioWide(stamp), 504'000'000u);
  client.SwitchBuffer(1, 5'050'000);
  EXPECT_EQ(time(gHost.timeInfos.back()), (Time{505'000'000, true})) << "timed by its own period";
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  client.SwitchBuffer(0);
  EXPECT_FALSE(time(gHost.timeInfos.back()).valid) << "a new start times its periods afresh";
  client.SwitchBuffer(1, 6'000'000);
  devices_.driver->properties.fClockLocked = 0;
  client.SendEvent(testing::kEnginePropertiesEvent);
  devices_.driver->properties.fClockLocked = 1;
  client.SendEvent(testing::kEnginePropertiesEvent);
  client.SwitchBuffer(0);
  EXPECT_FALSE(time(gHost.timeInfos.back()).valid) << "audio stood still and started again: timed afresh";
}

TEST_F(DriverObject, TheInterfacesNewRateReachesTheHostAndRestartsAudio) {
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo info{1, 0, {}};
  driver->createBuffers(&info, 1, 64, &gCallbacks);
  driver->start();
  auto& client = *devices_.client;
  auto& fake = *devices_.driver;
  fake.properties.fCurrentSamplingRate = 96000;
  fake.properties.fConfiguredSamplingRate = 96000;
  client.SendEvent(testing::kEnginePropertiesEvent);
  EXPECT_EQ(gHost.rateChanges, std::vector<double>{96000});
  double rate = 0;
  driver->getSampleRate(&rate);
  EXPECT_EQ(rate, 96000);
  // Stopped and started again.
  const std::vector<std::pair<std::uint32_t, std::int32_t>> runStates(fake.propertiesSet.end() - 3,
                                                                      fake.propertiesSet.end());
  EXPECT_EQ(runStates, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{2, 1}, {2, 0}, {2, 1}}));
}

// A host that sets a rate and starts at once is called for no period until
// the engine runs at that rate: the periods before are at the rate before.
TEST_F(DriverObject, AudioStartsOnceTheEngineRunsAtTheRateTheHostSet) {
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo info{1, 0, {}};
  ASSERT_EQ(driver->createBuffers(&info, 1, 64, &gCallbacks), ASE_OK);
  ASSERT_EQ(driver->setSampleRate(44100), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  auto& client = *devices_.client;
  auto& fake = *devices_.driver;
  const auto started = [&] {
    return std::count(fake.propertiesSet.begin(), fake.propertiesSet.end(), std::make_pair(2u, 1));
  };
  EXPECT_EQ(started(), 0);
  client.SwitchBuffer(0);
  EXPECT_TRUE(gHost.bufferSwitches.empty());

  fake.properties.fCurrentSamplingRate = 44100;
  client.SendEvent(testing::kEnginePropertiesEvent);
  EXPECT_EQ(started(), 0) << "the engine runs at 44100 Hz, but is not configured for it yet";
  fake.properties.fConfiguredSamplingRate = 44100;
  client.SendEvent(testing::kEnginePropertiesEvent);
  EXPECT_EQ(started(), 1);
  EXPECT_EQ(gHost.rateChanges, std::vector<double>{44100});
  client.SwitchBuffer(1);
  EXPECT_EQ(gHost.bufferSwitches, std::vector<std::int32_t>{1});
}

// Audio runs only in periods of the length of the host's buffers: a new
// period length comes with a reset, and audio once the host has set itself up
// anew; buffers of a length read before a change are met with a reset at start.
TEST_F(DriverObject, AudioRunsOnlyInPeriodsOfTheLengthOfTheHostsBuffers) {
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo info{1, 0, {}};
  ASSERT_EQ(driver->createBuffers(&info, 1, 64, &gCallbacks), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  auto& client = *devices_.client;
  auto& fake = *devices_.driver;
  ASSERT_EQ(fake.propertiesSet.back(), std::make_pair(2u, 1));
  gHost.messages.clear();
  fake.properties.fCurrentSamplingRate = fake.properties.fConfiguredSamplingRate = 96000;
  fake.properties.fSampleFramesPerCallback = 128;
  client.SendEvent(testing::kEnginePropertiesEvent);
  EXPECT_EQ(gHost.rateChanges, std::vector<double>{96000});
  EXPECT_EQ(gHost.messages, (std::vector<std::int32_t>{kAsioLatenciesChanged, kAsioResetRequest}));
  EXPECT_EQ(fake.propertiesSet.back(), std::make_pair(2u, 0));
  client.SwitchBuffer(0);
  EXPECT_TRUE(gHost.bufferSwitches.empty());

  ExpectAudioOnceTheHostResetsTo(*driver, info, 128);

  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  ASSERT_EQ(driver->createBuffers(&info, 1, 64, &gCallbacks), ASE_OK);
  gHost.messages.clear();
  ASSERT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(fake.propertiesSet.back(), std::make_pair(2u, 0));
  EXPECT_EQ(gHost.messages, std::vector<std::int32_t>{kAsioResetRequest});
}

// Another program set the engine's period after the driver last read it,
// before the run joined the engine, and the announcement is still on the
// way: the run is stopped rather than have the host take each period for one
// of its buffers' length, and audio runs once the announcement has brought
// the host's reset.
TEST_F(DriverObject, ARunThatJoinedTheEngineAtAnotherPeriodThanTheHostsIsStopped) {
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo info{1, 0, {}};
  ASSERT_EQ(driver->createBuffers(&info, 1, 64, &gCallbacks), ASE_OK);
  auto& client = *devices_.client;
  auto& fake = *devices_.driver;
  fake.joinFrames = 128;
  ASSERT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(fake.propertiesSet.back(), std::make_pair(2u, 0)) << "the run, joined at 128 frames, stopped at once";
  client.SwitchBuffer(0);
  EXPECT_TRUE(gHost.bufferSwitches.empty());

  gHost.messages.clear();
  fake.properties.fSampleFramesPerCallback = 128;
  fake.joinFrames.reset();
  client.SendEvent(testing::kEnginePropertiesEvent);
  EXPECT_EQ(gHost.messages, (std::vector<std::int32_t>{kAsioLatenciesChanged, kAsioResetRequest}));
  ExpectAudioOnceTheHostResetsTo(*driver, info, 128);
}

TEST_F(DriverObject, LatencyAndChannelChangesAskTheHostToReset) {
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo info{1, 0, {}};
  driver->createBuffers(&info, 1, 64, &gCallbacks);
  auto& client = *devices_.client;
  auto& fake = *devices_.driver;
  gHost.messages.clear();
  fake.properties.fSampleFramesPerCallback = 128;
  client.SendEvent(testing::kEnginePropertiesEvent);
  EXPECT_EQ(gHost.messages, (std::vector<std::int32_t>{kAsioLatenciesChanged, kAsioResetRequest}));

  gHost.messages.clear();
  fake.properties.fComputerOutCalcCh = 2;
  client.SendEvent(testing::kEnginePropertiesEvent);
  EXPECT_EQ(gHost.messages, std::vector<std::int32_t>{kAsioResetRequest});
  std::int32_t inputs = 0, outputs = 0;
  driver->getChannels(&inputs, &outputs);
  EXPECT_EQ(outputs, 8);  // until the host resets

  gHost.messages.clear();
  client.SendEvent(testing::kAdapterStoppingEvent);
  EXPECT_EQ(gHost.messages, std::vector<std::int32_t>{kAsioResetRequest});
}

TEST_F(DriverObject, ChannelNameChangesAreReadAgain) {
  DriverPtr driver = OpenDriver();
  std::strcpy(devices_.driver->names.outputs[2], "Main L");
  devices_.client->SendEvent(testing::kChannelNamesEvent);
  ASIOChannelInfo info{2, 0, 0, 0, 0, {}};
  driver->getChannelInfo(&info);
  EXPECT_STREQ(info.name, "Main L");
}

TEST_F(DriverObject, ANewRateIsPostedToTheDatastoreOnceAndNotForTheCurrentRate) {
  DriverPtr driver = OpenDriver();
  auto& fake = *devices_.driver;
  EXPECT_EQ(driver->setSampleRate(48000), ASE_OK);
  EXPECT_TRUE(fake.commands.empty());
  EXPECT_EQ(driver->setSampleRate(32000), ASE_NoClock);
  EXPECT_TRUE(fake.commands.empty());

  EXPECT_EQ(driver->setSampleRate(96000), ASE_OK);
  ASSERT_EQ(fake.commands.size(), 1u);
  EXPECT_EQ(fake.commands[0].first, 128);
  const std::string wire(fake.commands[0].second.begin(), fake.commands[0].second.end());
  EXPECT_NE(wire.find("/datastore/avb/0123456789ABCDEF/cfg/0/current_sampling_rate"), std::string::npos);
  EXPECT_NE(wire.find("{\"value\": \"96000\"}"), std::string::npos);
  double rate = 0;
  driver->getSampleRate(&rate);
  EXPECT_EQ(rate, 96000);

  fake.commandSucceeds = false;
  EXPECT_EQ(driver->setSampleRate(44100), ASE_NoClock);
  driver->getSampleRate(&rate);
  EXPECT_EQ(rate, 96000);
}

// A host is asked to reset when its init would take another interface now:
// the one it took went, or one it prefers came. Any other interface coming or
// going leaves it be, as a reset would only cost it the audio of taking the
// same interface again. A change the host could not be told of yet (it had
// not given its callbacks) is told when it starts, once.
TEST_F(DriverObject, OnlyAChangeOfTheInterfaceAnInitWouldTakeAsksTheHostToReset) {
  const NetIOService preferred{0x202, "0001f2fffe000001"};
  const NetIOService other{0x303, "0001f2fffd000001"};
  DriverPtr driver = OpenDriver();
  ASSERT_EQ(driver->future(kPreferInterfacesSelector, const_cast<char*>(preferred.UID().c_str())), ASE_SUCCESS);
  const auto resets = [] { return std::count(gHost.messages.begin(), gHost.messages.end(), kAsioResetRequest); };
  // The host's set-up, as after a reset: its init takes what is first now.
  const auto setUp = [&] {
    ASIOBufferInfo info{1, 0, {}};
    return driver->init(nullptr) == ASIOTrue && driver->createBuffers(&info, 1, 64, &gCallbacks) == ASE_OK &&
           driver->start() == ASE_OK;
  };
  ASSERT_TRUE(setUp());
  struct Step {
    const char* what;
    std::function<void()> change;
    std::uint32_t taken;  // by the init after a reset, when one is asked for
  };
  const Step steps[] = {
      {"another comes", [&] { devices_.AddService(other); }, 0},
      {"another goes", [&] { devices_.RemoveService(other); }, 0},
      {"the one preferred comes", [&] { devices_.AddService(preferred); }, preferred.ServiceId()},
      {"the one taken before goes", [&] { devices_.RemoveService(kFirstInterface); }, 0},
      {"another comes again", [&] { devices_.AddService(other); }, 0},
      {"the one taken goes", [&] { devices_.RemoveService(preferred); }, other.ServiceId()},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    gHost.messages.clear();
    step.change();
    EXPECT_EQ(resets(), step.taken ? 1 : 0);
    if (!step.taken) continue;
    driver->stop();
    driver->disposeBuffers();
    ASSERT_TRUE(setUp());
    EXPECT_EQ(devices_.client->GetService().ServiceId(), step.taken);
  }

  // While the host sets the driver up again, before it gave its callbacks.
  driver->stop();
  driver->disposeBuffers();
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  gHost.messages.clear();
  devices_.AddService(preferred);
  EXPECT_EQ(resets(), 0) << "nobody to ask yet";
  ASIOBufferInfo info{1, 0, {}};
  driver->createBuffers(&info, 1, 64, &gCallbacks);
  driver->start();
  EXPECT_EQ(resets(), 1);
  driver->stop();
  driver->start();
  EXPECT_EQ(resets(), 1);
}

// A host that follows one interface names those it wants before init: the
// driver takes the first of them that is listed, the first one it knows
// otherwise, and says which it took.
TEST_F(DriverObject, InitTakesTheFirstInterfaceTheHostNamesThatIsThereAndSaysWhichItTook) {
  DriverPtr driver = OpenDriver();
  devices_.AddService({0x202, "0001f2fffd000001"});
  devices_.AddService({0x303, "0001f2fffe000001"});
  char inUse[kInterfaceIdentifierSize] = "stale";
  ASSERT_EQ(driver->future(kInterfaceInUseSelector, inUse), ASE_SUCCESS);
  EXPECT_STREQ(inUse, kFirstInterface.UID().c_str());
  struct Case {
    const char* named;
    std::uint32_t taken;
    const char* said;
  };
  const Case cases[] = {
      {"0001F2FFFD000001", 0x202, "0001f2fffd000001"},                   // a serial number, in any case
      {"0001f2fffd000009,0001f2fffe000001", 0x303, "0001f2fffe000001"},  // the first there
      {",0001f2fffe000001,,0001f2fffd000001", 0x303, "0001f2fffe000001"},
      {"0001f2fffe000009", 0x101, "0123456789ABCDEF"},  // none plugged: the first
      {"", 0x101, "0123456789ABCDEF"},
      {nullptr, 0x101, "0123456789ABCDEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named ? c.named : "none");
    ASSERT_EQ(driver->future(kPreferInterfacesSelector, const_cast<char*>(c.named)), ASE_SUCCESS);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(devices_.client->GetService().ServiceId(), c.taken);
    ASSERT_EQ(driver->future(kInterfaceInUseSelector, inUse), ASE_SUCCESS);
    EXPECT_STREQ(inUse, c.said);
  }
  EXPECT_EQ(driver->future(kInterfaceInUseSelector, nullptr), ASE_InvalidParameter);
  EXPECT_EQ(driver->future(0x54530099, inUse), ASE_NotPresent);
  for (const NetIOService& service : {kFirstInterface, NetIOService{0x202, ""}, NetIOService{0x303, ""}}) {
    devices_.RemoveService(service);
  }
  EXPECT_EQ(driver->init(nullptr), ASIOFalse);
  ASSERT_EQ(driver->future(kInterfaceInUseSelector, inUse), ASE_SUCCESS);
  EXPECT_STREQ(inUse, "") << "none taken";
}

TEST_F(DriverObject, ASecondObjectSharesTheOneWatch) {
  DriverPtr first = OpenDriver();
  ServiceFactory* watch = CurrentServiceFactory();
  ASSERT_NE(watch, nullptr);
  DriverPtr second = MakeDriver();
  EXPECT_EQ(CurrentServiceFactory(), watch);
  first.reset();
  EXPECT_EQ(CurrentServiceFactory(), watch);
  second.reset();
  EXPECT_EQ(CurrentServiceFactory(), nullptr);
}

// The creator of the watch holds its creation open until the other object is
// waiting for it, so the race is taken whichever thread comes first. The hold
// is bounded only so that an object that does not wait fails instead of hanging.
std::binary_semaphore gOtherObjectWaits{0};
std::atomic<int> gObjectsThatWaited{0};

TEST_F(DriverObject, AnObjectMadeWhileTheWatchIsBeingCreatedWaitsForIt) {
  gObjectsThatWaited = 0;
  SetWatchLifetimeHooks({[] { (void)gOtherObjectWaits.try_acquire_for(std::chrono::seconds(30)); },
                         [] {
                           ++gObjectsThatWaited;
                           gOtherObjectWaits.release();
                         }});
  DriverPtr first;
  std::thread creator([&] { first = MakeDriver(); });
  DriverPtr second = MakeDriver();
  creator.join();
  SetWatchLifetimeHooks({});
  EXPECT_EQ(gObjectsThatWaited, 1);
  ASSERT_NE(CurrentServiceFactory(), nullptr);
  devices_.WaitForFirstScan();
  devices_.AddService(kFirstInterface);
  EXPECT_EQ(second->init(nullptr), ASIOTrue);
  EXPECT_EQ(first->init(nullptr), ASIOTrue);
}

// A host whose audio callback waits for its GUI thread while that thread asks
// the driver about a channel: the driver must not hold its lock across the callback.
class HostCallbackWaitsForItsGui : public DriverObject, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(HostCallbackWaitsForItsGui, WhileTheGuiAsksForChannelInfo) {
  gHost.supportsTimeInfo = GetParam();
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo buffer{1, 0, {}};
  ASSERT_EQ(driver->createBuffers(&buffer, 1, 64, &gCallbacks), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  std::thread gui;
  std::promise<ASIOError> answer;
  bool answered = false;
  gHost.duringSwitch = [&] {
    gui = std::thread([&] {
      ASIOChannelInfo info{0, 1, 0, 0, 0, {}};
      answer.set_value(driver->getChannelInfo(&info));
    });
    // Bounded only so that a driver that deadlocks fails instead of hanging.
    answered = answer.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  devices_.client->SwitchBuffer(0);
  gui.join();
  gHost.duringSwitch = nullptr;
  EXPECT_TRUE(answered) << "getChannelInfo waited for the host's buffer switch to return";
  EXPECT_EQ(gHost.bufferSwitches.size() + gHost.timeInfoSwitches.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothSwitchKinds, HostCallbackWaitsForItsGui, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "TimeInfo" : "Plain"; });

TEST_F(DriverObject, TheHostMayStopFromItsOwnBufferSwitch) {
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo buffer{1, 0, {}};
  ASSERT_EQ(driver->createBuffers(&buffer, 1, 64, &gCallbacks), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  gHost.duringSwitch = [&] { EXPECT_EQ(driver->stop(), ASE_OK); };
  devices_.client->SwitchBuffer(0);
  gHost.duringSwitch = nullptr;
  devices_.client->SwitchBuffer(1);
  EXPECT_EQ(gHost.bufferSwitches, std::vector<std::int32_t>{0});
}

TEST_F(DriverObject, EventsBufferSwitchesAndHostCallsRunSideBySide) {
  DriverPtr driver = OpenDriver();
  ASIOBufferInfo info{1, 0, {}};
  ASSERT_EQ(driver->createBuffers(&info, 1, 64, &gCallbacks), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  auto& client = *devices_.client;
  auto& fake = *devices_.driver;
  // stop returns only once a buffer switch in progress has returned.
  std::atomic<bool> inSwitch{false};
  gHost.duringSwitch = [&] {
    inSwitch = true;
    std::this_thread::yield();  // widens the moment a stop that did not wait would see
    inSwitch = false;
  };
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (std::uint32_t i = 0; !done; ++i) client.SwitchBuffer(i & 1);
  });
  std::thread ring([&] {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard hold(fake.recordLock);
        fake.properties.fClockLocked = i & 1;
        fake.properties.fConfiguredSamplingRate = fake.properties.fCurrentSamplingRate = (i & 2) ? 96000 : 48000;
      }
      client.SendEvent(testing::kEnginePropertiesEvent);
    }
  });
  ASIOSamples previous{};
  for (int i = 0; i < 300; ++i) {
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    driver->getSamplePosition(&position, &stamp);
    EXPECT_GE(AsioWide(position), AsioWide(previous));
    previous = position;
    if (i % 3 == 0) {
      driver->stop();
      EXPECT_FALSE(inSwitch);
      driver->start();  // counts from 0 again
      previous = AsioSplit(0);
    }
  }
  ring.join();
  done = true;
  audio.join();
  gHost.duringSwitch = nullptr;
  EXPECT_EQ(driver->stop(), ASE_OK);
}

TEST_F(DriverObject, ControlPanelOpensTheInterfacesPage) {
  DriverPtr driver = OpenDriver();
  platform::DebugOutputCapture output;
  EXPECT_EQ(driver->controlPanel(), ASE_OK);
  EXPECT_NE(output.Text().find("http://localhost:1280/0123456789ABCDEF/"), std::string::npos);
}

}  // namespace
}  // namespace asio_driver
