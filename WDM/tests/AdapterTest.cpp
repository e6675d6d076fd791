/*
 * Runs the adapter against a simulated kernel and bus: a test plugs in a device, moves the clock
 * on by hand, and compares the installed subdevice names, the bus's counters and the answers a
 * control client gets. StereoStreamCount stores a service value before it loads the driver, while
 * tests built on Adapter find the driver loaded and set the bus up before plugging. The
 * multichannel pair comes two seconds after the start or the last property change, so those tests
 * stop one millisecond short and then step over the edge.
 */
#include <barrier>
#include <cstring>
#include <thread>

#include "WDM/CommandPacket.h"
#include "WDM/QUVOAVBUserClient.h"
#include "WDM/public/ControlRecords.h"
#include "WDM/tests/DriverFixture.h"
#include "platform/kernel/PnpManager.h"
#include "platform/registry/RegistryStore.h"

namespace wdm_test {
namespace {

using Names = std::vector<std::u16string>;

// std::to_string gives ASCII digits and at most a sign, so widening each char by itself is enough:
// prefix u"TessaroWaveInStereoSRC" and 3 give u"TessaroWaveInStereoSRC3".
std::u16string Numbered(const char16_t* prefix, ULONG number) {
  std::u16string name = prefix;
  for (char c : std::to_string(number)) name.push_back(static_cast<char16_t>(c));
  return name;
}

// One stored value and the pair count it must lead to. `type` is the registry type number (4 is a
// DWORD, 3 is binary) and `dataBytes` the size stored, so a row can hold a good number in the
// wrong form.
struct StereoCountCase {
  const char* name;
  int value;  // -1: absent
  std::uint32_t type;
  std::size_t dataBytes;
  ULONG expectedPairs;
};

// Derives from DriverFixture and not from Adapter, because the value has to be in the registry
// before LoadDriver runs.
class StereoStreamCount : public DriverFixture, public ::testing::WithParamInterface<StereoCountCase> {};

TEST_P(StereoStreamCount, ChoosesHowManyStereoPairsAreInstalled) {
  const auto& param = GetParam();
  if (param.value >= 0) {
    std::vector<std::byte> data(param.dataBytes);
    // The vector starts zeroed and at most four bytes are copied, so the eight-byte row holds 3
    // followed by zeros, and a row shorter than four bytes would not be overrun.
    std::memcpy(data.data(), &param.value, std::min<std::size_t>(4, param.dataBytes));
    SetServiceValue("StereoKSStreamCount", param.type, data);
  }
  LoadDriver();
  auto physical = Plug();
  KSAdapter* adapter = bus.adapters.at(0);
  Names expected;  // installed from the highest pair down
  // Counts down to 1 and never tests 0 as a valid pair, since an unsigned `pair >= 0` would not
  // end. For three pairs the names run In3, Out3, In2, Out2, In1, Out1, and the whole list is
  // compared, so order matters as well as number.
  for (ULONG pair = param.expectedPairs; pair >= 1; --pair) {
    expected.push_back(Numbered(u"TessaroWaveInStereoSRC", pair));
    expected.push_back(Numbered(u"TessaroWaveOutStereoSRC", pair));
  }
  expected.insert(expected.end(), {u"TessaroMidiIn", u"TessaroMidiOut", u"TessaroSyncMidiIn"});
  EXPECT_EQ(expected, SubdeviceNames(physical)) << param.name;
  // Ports are indexed from 0 although the names count from 1: index 2 is the pair named 3 and
  // begins at channel 4. A render port is a speaker only when it is the sole pair; a capture port
  // is not one in either case.
  for (ULONG pair = 0; pair < param.expectedPairs; ++pair) {
    auto* render = WaveMiniport(adapter->StereoRenderPort(pair));
    ASSERT_NE(nullptr, render);
    EXPECT_EQ(2 * pair, render->FirstChannel());
    EXPECT_EQ(2u, render->ChannelCount());
    EXPECT_EQ(param.expectedPairs == 1, render->IsSpeaker()) << "pair " << pair;
    EXPECT_FALSE(WaveMiniport(adapter->StereoCapturePort(pair))->IsSpeaker());
  }
  // The index just past the last pair must give null, which shows that no further pair was made
  // without a name in the list.
  EXPECT_EQ(nullptr, adapter->StereoCapturePort(param.expectedPairs));
}

// Counts from 25 to 48 come down to 24, but 49 falls back to 1, as do zero and an absent value.
// The last two rows store a usable 3 and still expect 1, because both the type and the size must
// be those of a four-byte DWORD.
INSTANTIATE_TEST_SUITE_P(
    Driver, StereoStreamCount,
    ::testing::Values(StereoCountCase{"absent", -1, 4, 4, 1}, StereoCountCase{"zero", 0, 4, 4, 1},
                      StereoCountCase{"one", 1, 4, 4, 1}, StereoCountCase{"three", 3, 4, 4, 3},
                      StereoCountCase{"twenty-four", 24, 4, 4, 24},
                      StereoCountCase{"twenty-five is clamped", 25, 4, 4, 24},
                      StereoCountCase{"forty-eight is clamped", 48, 4, 4, 24},
                      StereoCountCase{"above forty-eight", 49, 4, 4, 1},
                      StereoCountCase{"binary of four bytes", 3, 3, 4, 1},
                      StereoCountCase{"dword of eight bytes", 3, 4, 8, 1}));

// Loads the driver in the constructor, so a test body can still change `bus` before Plug but is
// too late for values read at load.
class Adapter : public DriverFixture {
 protected:
  Adapter() { LoadDriver(); }
  static bool HasName(const Names& names, const char16_t* name) {
    return std::find(names.begin(), names.end(), std::u16string(name)) != names.end();
  }
};

// A null `capture` means that no pair is expected, and `render` is then not looked at. The row
// with rate -1 expects the 48000 pair.
struct MultiRateCase {
  LONG engineRate;
  const char16_t* capture;
  const char16_t* render;
};

class MultichannelPair : public Adapter, public ::testing::WithParamInterface<MultiRateCase> {};

TEST_P(MultichannelPair, IsInstalledTwoSecondsAfterStartForTheEngineRate) {
  bus.engineRate = GetParam().engineRate;
  auto physical = Plug();
  EXPECT_FALSE(HasName(SubdeviceNames(physical), u"TessaroWaveInMulti48000"));
  // 1999 ms and then 1 ms pin the delay from both sides: `before` is taken at the last moment
  // without the pair, `names` at the first moment with it.
  kernel.Advance(1999);
  auto before = SubdeviceNames(physical);
  kernel.Advance(1);
  auto names = SubdeviceNames(physical);
  // Comparing the full lists catches a pair installed under any name. The return is also needed
  // because the checks below would build a string from a null pointer.
  if (!GetParam().capture) {
    EXPECT_EQ(before, names) << "a rate outside the table installs no pair";
    return;
  }
  EXPECT_FALSE(HasName(before, GetParam().capture));
  EXPECT_TRUE(HasName(names, GetParam().capture));
  EXPECT_TRUE(HasName(names, GetParam().render));
  auto* multi = WaveMiniport(bus.adapters[0]->MultiCapturePort());
  ASSERT_NE(nullptr, multi);
  EXPECT_EQ(24u, multi->ChannelCount());
  EXPECT_EQ(0u, multi->FirstChannel());
}

INSTANTIATE_TEST_SUITE_P(Driver, MultichannelPair,
                         ::testing::Values(MultiRateCase{-1, u"TessaroWaveInMulti48000", u"TessaroWaveOutMulti48000"},
                                           MultiRateCase{44100, u"TessaroWaveInMulti44100", u"TessaroWaveOutMulti44100"},
                                           MultiRateCase{192000, u"TessaroWaveInMulti192000",
                                                         u"TessaroWaveOutMulti192000"},
                                           MultiRateCase{12345, nullptr, nullptr}));

// The second change must start the wait anew. Counted from the first change, the pair is still
// missing at 2999 ms and present at 3000 ms; a wait left running from the first change would have
// installed it at 2000 ms. The counts of exactly 1 rule out one installation per change.
TEST_F(Adapter, PropertyChangesOneSecondApartReinstallThePairOnceAfterTheLast) {
  auto physical = Plug();
  kernel.Advance(2000);
  KSAdapter* adapter = bus.adapters[0];
  ASSERT_TRUE(HasName(SubdeviceNames(physical), u"TessaroWaveInMulti48000"));
  bus.engines[0]->fCurrentSamplingRate = 96000;
  adapter->EngineChanged();
  EXPECT_FALSE(HasName(SubdeviceNames(physical), u"TessaroWaveInMulti48000")) << "removed at once";
  kernel.Advance(1000);
  adapter->EngineChanged();
  kernel.Advance(1999);
  EXPECT_FALSE(HasName(SubdeviceNames(physical), u"TessaroWaveInMulti96000"));
  kernel.Advance(1);
  auto names = SubdeviceNames(physical);
  EXPECT_EQ(1, std::count(names.begin(), names.end(), u"TessaroWaveInMulti96000"));
  EXPECT_EQ(1, std::count(names.begin(), names.end(), u"TessaroWaveOutMulti96000"));
}

// Programs set the engine at once (the settings service and a take that asked
// for a rate right after the service answered it): each change removes the
// pair, and none may unregister or release what another already did.
TEST_F(Adapter, PropertyChangesFromProgramsAtOnceRemoveAndReinstallThePairOnce) {
  auto physical = Plug();
  KSAdapter* adapter = bus.adapters[0];
  constexpr std::ptrdiff_t kPrograms = 4;
  // A clash between threads depends on timing, so the same race is run many times.
  for (int round = 0; round < 1000; ++round) {
    // Two seconds bring back the pair the previous round removed. Without this the changes would
    // find nothing to remove and the race would not be tried.
    kernel.Advance(2000);
    ASSERT_NE(nullptr, adapter->MultiCapturePort()) << "round " << round;
    // Holds every thread until all four have arrived, so the calls overlap as closely as possible.
    // The test's own thread is the fourth; with one arrival fewer the others would wait forever.
    std::barrier start(kPrograms);
    const auto change = [&] {
      start.arrive_and_wait();
      adapter->EngineChanged();
    };
    // Declared after the barrier and the lambda, so the threads are joined at the end of the round
    // while both still exist.
    std::vector<std::jthread> others(kPrograms - 1);
    for (auto& other : others) other = std::jthread(change);
    change();
  }
  kernel.Advance(2000);
  auto names = SubdeviceNames(physical);
  EXPECT_EQ(1, std::count(names.begin(), names.end(), u"TessaroWaveInMulti48000"));
  EXPECT_EQ(1, std::count(names.begin(), names.end(), u"TessaroWaveOutMulti48000"));
}

TEST_F(Adapter, InterfaceWithoutMidiStillGetsTheTimeCodePort) {
  bus.midiAvailable = false;
  auto names = SubdeviceNames(Plug());
  EXPECT_FALSE(HasName(names, u"TessaroMidiIn"));
  EXPECT_FALSE(HasName(names, u"TessaroMidiOut"));
  EXPECT_TRUE(HasName(names, u"TessaroSyncMidiIn"));
}

TEST_F(Adapter, UnknownBusRegistersTheServiceAndInstallsNothing) {
  auto physical = Plug(u"ACPI\\QUVO0001");
  EXPECT_TRUE(SubdeviceNames(physical).empty());
  EXPECT_TRUE(bus.adapters.empty());
  ControlClient client(kernel.Runtime().Io());
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  EXPECT_EQ(std::vector<std::uint32_t>{2}, client.MatchServices());
  std::uint32_t connection;
  ASSERT_EQ(STATUS_SUCCESS, client.OpenService(2, FourCC("KERN"), &connection));
  // A well-formed call on an open connection, which must be refused because no engine stands
  // behind the service.
  CallMethodArgs call{connection, 0, 0, 0, 0, 0};
  EXPECT_NE(STATUS_SUCCESS, client.Request(kCallMethod, call));
  kernel.Advance(5000);
  EXPECT_TRUE(SubdeviceNames(physical).empty()) << "no power or timer path touches a missing engine";
  // Nothing is asserted about the power changes; the test passes by getting through them with no
  // adapter present.
  kernel.Runtime().Pnp().SetDevicePower(physical, PowerDeviceD3);
  kernel.Runtime().Pnp().SetDevicePower(physical, PowerDeviceD0);
}

// Here the bus is a known one bound to null, while in the test above the hardware id itself
// matches no bus. Both must still list the service.
TEST_F(Adapter, BusWithoutAFrontEndStartsAsServiceOnly) {
  BindBus(kBusPCI, nullptr);
  auto physical = Plug(u"PCI\\VEN_2B2B&DEV_0201");
  EXPECT_TRUE(SubdeviceNames(physical).empty());
  ControlClient client(kernel.Runtime().Io());
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  EXPECT_EQ(std::vector<std::uint32_t>{2}, client.MatchServices());
}

TEST_F(Adapter, PowerChangesSleepAndWakeOnceEach) {
  auto physical = Plug();
  auto& pnp = kernel.Runtime().Pnp();
  pnp.SetDevicePower(physical, PowerDeviceD0);
  EXPECT_EQ(0, bus.wakes) << "D0 while awake does nothing";
  pnp.SetDevicePower(physical, PowerDeviceD3);
  // The repeated D3 must add nothing: one stop and one sleep are expected after two requests.
  pnp.SetDevicePower(physical, PowerDeviceD3);
  EXPECT_EQ(1, bus.stopAudio);
  EXPECT_EQ(1, bus.sleeps);
  EXPECT_TRUE(bus.adapters[0]->IsSleeping());
  pnp.SetDevicePower(physical, PowerDeviceD0);
  EXPECT_EQ(1, bus.wakes);
  DEVICE_CAPABILITIES capabilities{};
  bus.adapters[0]->QueryDeviceCapabilities(&capabilities);
  EXPECT_TRUE(capabilities.Removable);
  EXPECT_TRUE(capabilities.SurpriseRemovalOK);
}

TEST_F(Adapter, RemovalStopsTheAdapterAndReleasesEverything) {
  auto physical = Plug();
  // Lets the delayed multichannel pair be installed first, so the removal has to take that down
  // too.
  kernel.Advance(2000);
  EXPECT_EQ(1, bus.enginesAlive);
  Unplug(physical);
  EXPECT_EQ(0, bus.enginesAlive) << "engine released: no reference cycle kept the adapter";
  EXPECT_EQ(0, bus.providersAlive);
  EXPECT_EQ(1, bus.stopAudio);
  EXPECT_TRUE(platform::portcls::AllSubdeviceNames().empty());
  EXPECT_TRUE(kernel.Runtime().Io().Links().empty()) << "the service was unregistered";
}

// Two clients share the type HTTP, so the type alone cannot choose between them; the stamp must.
// The counts show the answer reaching `second` and neither of the others.
TEST_F(Adapter, HttpAnswersGoToTheClientTheirStampNames) {
  Plug();
  ControlClient client(kernel.Runtime().Io());
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  std::uint32_t first, second, other;
  ASSERT_EQ(STATUS_SUCCESS, client.OpenService(2, FourCC("HTTP"), &first));
  ASSERT_EQ(STATUS_SUCCESS, client.OpenService(2, FourCC("HTTP"), &second));
  ASSERT_EQ(STATUS_SUCCESS, client.OpenService(2, FourCC("KERN"), &other));
  KSAdapter* adapter = bus.adapters[0];
  // Uses the looked-up client without a null check, so ask it only about connections that are
  // still open.
  auto received = [&](std::uint32_t connection) { return adapter->FindUserClient(connection)->HTTPResponsesReceived(); };
  const char answer[kHTTPProxyHeaderBytes] = {};
  auto route = [&](std::uint32_t tag) {
    return adapter->RouteHTTPResponse(tag, answer, sizeof answer, HTTPRoomWait::kMayWait);
  };
  EXPECT_EQ(HTTPRouteResult::kDropped, route(FourCC("HTTP"))) << "a type names no one client";
  route(adapter->FindUserClient(second)->HTTPRouteStamp());
  EXPECT_EQ(0u, received(first));
  EXPECT_EQ(1u, received(second));
  EXPECT_EQ(0u, received(other));
  ASSERT_EQ(STATUS_SUCCESS, client.CloseService(second));
  EXPECT_EQ(HTTPRouteResult::kDropped, route(second)) << "the stamp of a closed client names none";
}

TEST_F(Adapter, ChannelNamesAreKeptWholeAndAnnouncedToEveryClient) {
  Plug();
  ControlClient client(kernel.Runtime().Io());
  ASSERT_EQ(STATUS_SUCCESS, client.Open());
  ASSERT_EQ(STATUS_SUCCESS, client.RegisterRing());
  std::uint32_t connection;
  ASSERT_EQ(STATUS_SUCCESS, client.OpenService(2, FourCC("KERN"), &connection));
  std::vector<std::uint8_t> names(kChannelNamesSize), back(kChannelNamesSize);
  // Multiplying by 7 gives 256 different bytes before the pattern repeats, so a shift within that
  // span shows up. Zero bytes recur inside the names (at 0, 256 and so on), so a copy that ended
  // at a terminator would fail as well.
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(STATUS_SUCCESS, bus.adapters[0]->SetChannelNames(names.data()));
  EXPECT_EQ(STATUS_SUCCESS, bus.adapters[0]->GetChannelNames(back.data()));
  EXPECT_EQ(names, back);
  // The whole list is compared, so exactly one message may arrive: its type, the connection, the
  // event and a value of 0. The ring is registered before the names are set, or the message would
  // have nowhere to go.
  EXPECT_EQ((std::vector<std::vector<std::uint32_t>>{{kUserClientMessage, connection, kChannelNamesChanged, 0}}),
            client.TakeMessages());
}

}  // namespace
}  // namespace wdm_test
