/*
 * Checks the host's side of ASIO: which installed drivers are listed and opened, how a driver's
 * plain callbacks find their client, and which period size is asked for. The list tests put
 * drivers into a fake registry first and then build the list from it. A connection is opened
 * through the list, by index or by name, and has to be closed through it again. The dispatch tests
 * register a recording client, call the functions written into its callback record, and compare
 * what arrived.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/Source/AsioDispatch.h"
#include "analyzer/Source/InstalledAsioDrivers.h"
#include "analyzer/Source/StreamListenerData.h"
#include "analyzer/Source/tests/CaptureTesting.h"

namespace {

using capture_testing::FakeDrivers;

// For indexes the list holds: a result other than 0 from GetName fails the calling test.
std::u16string NameOf(const InstalledAsioDrivers& drivers, int index) {
  char16_t buffer[InstalledAsioDrivers::kNameBuffer];
  EXPECT_EQ(drivers.GetName(index, buffer), 0);
  return buffer;
}

TEST(InstalledDrivers, ListOnlyDriversWhoseServerIsThereUnderTheirCutNames) {
  FakeDrivers fake;
  // 31 characters is the longest name kept whole. A longer one keeps its first 28 and gets three
  // dots, 31 again.
  const std::string exactly31(31, 'a');
  fake.Install("Short", "Tessaro", 1);
  fake.Install("Long31", exactly31, 2);
  fake.Install("Long40", "Tessaro Interface With A Very Long Name 1", 3);
  // Without a description the entry's own key serves as its name. The next two have no server file
  // to load, so four of the six are listed.
  fake.Install("NoDescription", "", 4);
  fake.Install("ServerGone", "Gone", 5, "/nonexistent/libGone.so");
  fake.Install("ClassUnregistered", "Unregistered", 6, "");
  InstalledAsioDrivers drivers;
  ASSERT_EQ(drivers.Count(), 4);
  EXPECT_EQ(NameOf(drivers, 0), u"Tessaro");
  EXPECT_EQ(NameOf(drivers, 1), std::u16string(31, u'a'));
  EXPECT_EQ(NameOf(drivers, 2), u"Tessaro Interface With A Ver...");
  EXPECT_EQ(NameOf(drivers, 3), u"NoDescription");

  char16_t buffer[InstalledAsioDrivers::kNameBuffer];
  // The missing buffer is reported ahead of the bad index, though both are wrong here.
  EXPECT_EQ(drivers.GetName(99, nullptr), kAsioNoNameBuffer);
  EXPECT_EQ(drivers.GetName(99, buffer), kAsioNoSuchDriver);
  char16_t first[InstalledAsioDrivers::kNameBuffer] = {};
  char16_t second[InstalledAsioDrivers::kNameBuffer] = {u'x', 0};
  // The null lies within the count of 2: it is skipped and the result is still 2. The third buffer
  // lies past the count and keeps its text.
  char16_t* buffers[] = {first, nullptr, second};
  EXPECT_EQ(drivers.GetNames(buffers, 2), 2);
  EXPECT_EQ(std::u16string(first), u"Tessaro");
  EXPECT_EQ(std::u16string(second), u"x") << "only the count asked for is filled";
}

TEST(InstalledDrivers, AnEmptyOrMissingListOffersNothing) {
  FakeDrivers fake;
  EXPECT_EQ(InstalledAsioDrivers().Count(), 0);
  // Before this the list's key is missing, afterwards it is there without entries; both count as
  // 0.
  platform::registry::RegistryStore().CreateKey(capture_testing::kDriverList);
  EXPECT_EQ(InstalledAsioDrivers().Count(), 0);
}

TEST(InstalledDrivers, ADriverOpensForOneConnectionAtATime) {
  FakeDrivers fake;
  fake.Install("A", "Tessaro Interface With A Very Long Name 1", 1);
  fake.Install("B", "Tessaro Interface With A Very Long Name 2", 2);
  InstalledAsioDrivers drivers;
  VLFX_Asio first;
  VLFX_Asio second;
  EXPECT_EQ(drivers.Open(0, first), 0);
  EXPECT_EQ(first.index, 0);
  ASSERT_NE(first.driver, nullptr);
  EXPECT_EQ(drivers.Open(0, second), kAsioDriverAlreadyOpen);
  EXPECT_EQ(drivers.Open(7, second), kAsioNoSuchDriver);
  EXPECT_EQ(second.driver, nullptr);
  EXPECT_EQ(drivers.Close(first), 0);
  EXPECT_EQ(first.index, -1);
  EXPECT_EQ(fake.Script().liveDrivers, 0);
  // Close released the last reference, so the pointer is dropped before this connection is used
  // again.
  first.driver = nullptr;
  EXPECT_EQ(drivers.Open(0, second), 0);
  drivers.Close(second);

  // Both long names cut alike: the first of them opens.
  EXPECT_TRUE(drivers.LoadByName(u"Tessaro Interface With A Ver...", first));
  EXPECT_EQ(first.index, 0);
  // Names are matched in their cut form, so the full text of a long name finds nothing.
  EXPECT_FALSE(drivers.LoadByName(u"Tessaro Interface With A Very Long Name 2", first));
  EXPECT_EQ(first.index, 0) << "no match changes nothing";
  drivers.Close(first);
}

TEST(InstalledDrivers, InitFailureKeepsTheDriversTextAndDropsTheConnectionsPointer) {
  FakeDrivers fake;
  fake.Install("A", "Tessaro", 1);
  InstalledAsioDrivers drivers;
  VLFX_Asio connection;
  ASIODriverInfo info{};
  EXPECT_EQ(connection.Init(&info), ASE_NotPresent);
  EXPECT_STREQ(info.name, "No ASIO Driver");
  ASSERT_TRUE(drivers.LoadByName(u"Tessaro", connection));
  fake.Script().failAt = fake_asio::Step::kInit;
  EXPECT_EQ(connection.Init(&info), ASE_NotPresent);
  EXPECT_STREQ(info.errorMessage, fake.Script().errorText);
  EXPECT_EQ(connection.driver, nullptr);
  EXPECT_EQ(fake.Script().liveDrivers, 1) << "the list entry keeps its reference until closed";
  // Closing works, and is still needed, after a failed Init has cleared the connection's pointer;
  // otherwise the driver would stay loaded.
  drivers.Close(connection);
  EXPECT_EQ(fake.Script().liveDrivers, 0);
  fake.Script().failAt = fake_asio::Step::kNone;
  ASSERT_TRUE(drivers.LoadByName(u"Tessaro", connection));
  EXPECT_EQ(connection.Init(&info), ASE_OK);
  EXPECT_STREQ(info.name, "Tessaro Fake");
  EXPECT_EQ(info.driverVersion, 2);
  drivers.Close(connection);
}

class CountingClient : public AsioCallbackClient {
 public:
  void BufferSwitch(std::int32_t index, std::int64_t position, double, platform::Ticks) override {
    // Index 0 adds 1 and index 1 adds 2, so the sum also shows which halves were switched.
    switches += 1 + index;
    positions.push_back(position);
  }
  void SampleRateChanged(double rate) override { lastRate = rate; }
  void ResetRequested() override { ++resets; }
  int switches = 0;
  std::vector<std::int64_t> positions;
  double lastRate = 0;
  int resets = 0;
};

TEST(AsioDispatch, FourSlotsEachWithItsOwnCallbacks) {
  // A dispatch of its own leaves the shared instance's slots free; the functions are only compared
  // here, not called.
  ASIODispatch dispatch;
  CountingClient clients[5];
  ASIOCallbacks callbacks[5] = {};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(dispatch.Register(&clients[i], &callbacks[i]));
  EXPECT_FALSE(dispatch.Register(&clients[4], &callbacks[4]));
  EXPECT_EQ(callbacks[4].bufferSwitch, nullptr) << "a refused client's record is left alone";
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < i; ++j) EXPECT_NE(callbacks[i].bufferSwitch, callbacks[j].bufferSwitch);
  }
  EXPECT_TRUE(dispatch.Unregister(&clients[1]));
  EXPECT_FALSE(dispatch.Unregister(&clients[1]));
  ASSERT_TRUE(dispatch.Register(&clients[4], &callbacks[4]));
  EXPECT_EQ(callbacks[4].bufferSwitch, callbacks[1].bufferSwitch) << "the freed slot and its functions";
  EXPECT_EQ(dispatch.Slot(1), &clients[4]);
}

TEST(AsioDispatch, TheSlotFunctionsReachTheirClient) {
  // The slot functions carry no context and look their client up in the shared instance, so this
  // local client must be unregistered before the test ends.
  ASIODispatch& dispatch = ASIODispatch::Instance();
  CountingClient client;
  ASIOCallbacks callbacks{};
  ASSERT_TRUE(dispatch.Register(&client, &callbacks));
  callbacks.bufferSwitch(1, ASIOTrue);
  EXPECT_EQ(callbacks.bufferSwitchTimeInfo(nullptr, 0, ASIOTrue), nullptr);
  ASIOTime time{};
  // The position is set without its valid flag at first, so the client gets kNoPosition until the
  // flag is added.
  time.timeInfo.samplePosition = AsioSplit(4096);
  callbacks.bufferSwitchTimeInfo(&time, 1, ASIOTrue);
  time.timeInfo.flags = kSamplePositionValid;
  callbacks.bufferSwitchTimeInfo(&time, 0, ASIOTrue);
  // Indexes 1, 0, 1 and 0 add 2 + 1 + 2 + 1; the switch with a null time counts too.
  EXPECT_EQ(client.switches, 6);
  const std::int64_t none = AsioCallbackClient::kNoPosition;
  EXPECT_EQ(client.positions, (std::vector<std::int64_t>{none, none, none, 4096})) << "only a position marked valid";
  callbacks.sampleRateDidChange(96000.0);
  EXPECT_EQ(client.lastRate, 96000.0);
  EXPECT_EQ(callbacks.asioMessage(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr), 1);
  EXPECT_EQ(callbacks.asioMessage(kAsioSelectorSupported, kAsioLatenciesChanged, nullptr, nullptr), 0);
  EXPECT_EQ(callbacks.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr), 1);
  EXPECT_EQ(callbacks.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr), 1) << "the switches carry positions";
  EXPECT_EQ(callbacks.asioMessage(kAsioEngineVersion, 0, nullptr, nullptr), 0);
  EXPECT_EQ(callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr), 1);
  // Asking whether a reset is supported did not count as one; only the request itself reached the
  // client.
  EXPECT_EQ(client.resets, 1);
  ASSERT_TRUE(dispatch.Unregister(&client));
  EXPECT_EQ(callbacks.asioMessage(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr), 0) << "free slot";
  // A switch arriving after its client has left finds the slot empty and does nothing.
  callbacks.bufferSwitch(0, ASIOTrue);
  EXPECT_EQ(client.switches, 6);
}

TEST(PreferredSize, TheHostAimsAt1024FramesInTheDriversSteps) {
  struct Case {
    std::int32_t minimum, maximum, preferred, granularity, chosen;
  };
  // From 512 in steps of 64, 1024 is reached exactly; with a maximum of 800 the last step that
  // fits is 768, as 832 would pass it. The preferred size stands when it lies below the minimum,
  // or when the granularity is -1 or 0 and gives no even step.
  const Case cases[] = {
      {64, 2048, 512, 64, 1024}, {64, 800, 512, 64, 768},  {1024, 4096, 512, 64, 512},
      {256, 256, 128, 64, 128},  {64, 2048, 512, -1, 512}, {64, 2048, 300, 0, 300},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StreamListener::Data::PreferredSize(c.minimum, c.maximum, c.preferred, c.granularity), c.chosen)
        << c.minimum << ".." << c.maximum << " preferred " << c.preferred << " step " << c.granularity;
  }
}

}  // namespace
