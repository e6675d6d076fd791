/*
 * Tests the bridge between an interface's mirrored datastore and the driver in two ways. The logic
 * tests write the mirror themselves and call the change notification by hand, so each one decides
 * exactly which changes are handled together. The road tests open the bridge on a simulated
 * interface and wait for effects to arrive at the fake driver or back in the interface's
 * datastore. Both read the outcome from the records the fake driver keeps.
 */
#include "AVBAudioService/AudioDeviceClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "DriverCommon/DataStore/tests/MirrorChanges.h"
#include "DriverCommon/WorkLoop/tests/RunOnLoop.h"
#include "DriverCommon/Client/tests/SimulatedInterfaceLink.h"
#include "hardware/identity/ComputerChannels.h"
#include "platform/input/SendInput.h"

namespace {

// Only the address is passed, to identify who made the test's writes.
const int kInterface = 0;
constexpr auto kPatience = std::chrono::seconds(10);

// A bridge whose mirror the test fills by hand, as the reader would, and whose
// notification the test calls.
class BridgeLogicTest : public ::testing::Test {
 protected:
  BridgeLogicTest() : driver_(UsbDriver()), bridge_(NetIOService{7, "UID7"}, driver_->Factory()) {
    // Opens just the driver client, not the bridge, so notifications come from the test alone. The
    // Computer bank is number 1 among the inputs but 2 among the outputs, so a mix-up of
    // directions shows in the results.
    bridge_.client()->Open();
    Set("ext/ibank/0/name", "Analog");
    Set("ext/ibank/1/name", "Computer");
    Set("ext/obank/0/name", "Analog");
    Set("ext/obank/1/name", "Analog 2");
    Set("ext/obank/2/name", "Computer");
  }

  void Set(const std::string& path, const std::string& value) {
    bridge_.mirror().SetString(&kInterface, path, value, DataStore::kFromInterface, DataStore::kReaderString);
  }
  void Set(const std::string& path, std::int32_t value) {
    bridge_.mirror().SetInt(&kInterface, path, value, DataStore::kFromInterface);
  }
  // The properties sent at this notification; none when nothing was sent.
  std::optional<AudioEngineProperties> Notify() {
    // The count before and after tells whether this notification sent anything; if it sent
    // several, the last one is returned.
    const std::size_t before = Sent().size();
    bridge_.OnDataStoreChanged();
    const auto sent = Sent();
    if (sent.size() == before) {
      return std::nullopt;
    }
    return sent.back();
  }

  std::vector<AudioEngineProperties> Sent() { return driver_->Copy(driver_->enginePropertiesSent); }

  std::shared_ptr<driver_testing::FakeDriver> driver_;
  AudioDeviceClient bridge_;
};

TEST_F(BridgeLogicTest, ComputerBanksAreFoundByName) {
  std::string prefix;
  EXPECT_TRUE(AudioDeviceClient::FindComputerBankPrefix(bridge_.mirror(), true, prefix));
  EXPECT_EQ(prefix, "ext/ibank/1/");
  EXPECT_TRUE(AudioDeviceClient::FindComputerBankPrefix(bridge_.mirror(), false, prefix));
  EXPECT_EQ(prefix, "ext/obank/2/");
  // A store without any bank names has no Computer bank in either direction.
  DataStore empty;
  EXPECT_FALSE(AudioDeviceClient::FindComputerBankPrefix(empty, true, prefix));
}

TEST_F(BridgeLogicTest, BankChannelCountsFeedTheOtherDirection) {
  Set("host/win/current_buffer_size_1x", 64);
  Set("ext/configuredRate", 48000);
  Set("host/win/interrupt_capable", 1);
  Set("host/win/enable_interrupts", 1);
  // Uses up the starting values, so that the next message shows which fields are repeated and
  // which are sent only when they change.
  Notify();
  // Directions cross over: what the interface outputs to the computer is the computer's input.
  // Output bank 2 therefore sets the In count, and input bank 1 sets the Out count.
  Set("ext/obank/2/numCh", 8);
  Set("ext/ibank/1/calcCh", 6);
  const auto sent = Notify();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->fComputerInNumCh, 8);
  EXPECT_EQ(sent->fComputerOutCalcCh, 6);
  EXPECT_EQ(sent->fSampleFramesPerCallback, 64);
  // No safety offset was set, so both offsets fall back to the buffer size of 64.
  EXPECT_EQ(sent->fInSafetyOffset, 64);
  EXPECT_EQ(sent->fOutSafetyOffset, 64);
  EXPECT_EQ(sent->fEnableHWAudioInterrupts, 1);
  // A field of -1 means no change. The configured rate is among them although it was set to 48000,
  // because the first notification already delivered it; buffer size and interrupt setting are
  // repeated.
  for (std::int32_t field : {sent->fClockLocked, sent->fDMAEnabled, sent->fCurrentSamplingRate,
                             sent->fConfiguredSamplingRate, sent->fComputerInCalcCh, sent->fComputerOutNumCh}) {
    EXPECT_EQ(field, -1);
  }
}

TEST_F(BridgeLogicTest, KeyPathsToProperties) {
  Set("host/win/current_buffer_size_1x", 64);
  Set("ext/configuredRate", 48000);
  Notify();
  // The bridge was made with UID7, so this path is under its own prefix and supplies the current
  // rate.
  Set("avb/UID7/cfg/0/current_sampling_rate", 44100);
  Set("avb/UID7/cfg/0/clockLocked", 0);  // under the interface's own prefix: only the rate counts
  Set("ext/clockLocked", 1);
  Set("ext/dmaEnabled", 1);
  // The configured rate is recognised by its last path part, whatever comes before it.
  Set("other/configuredRate", 88200);
  const auto sent = Notify();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->fCurrentSamplingRate, 44100);
  EXPECT_EQ(sent->fClockLocked, 1);
  EXPECT_EQ(sent->fDMAEnabled, 1);
  EXPECT_EQ(sent->fConfiguredSamplingRate, 88200);
}

TEST_F(BridgeLogicTest, SizesFollowTheRateMultiplier) {
  const struct {
    std::int32_t rate;
    std::int32_t buffer;
    std::optional<std::int32_t> offset;
    std::int32_t frames;
    std::int32_t safety;
  } cases[] = {{44100, 16, std::nullopt, 16, 16}, {96000, 64, std::nullopt, 128, 128}, {96000, 32, 16, 64, 32},
               {176400, 32, 8, 128, 32},            {48000, 256, 24, 256, 24}};
  // The cases share one mirror and nothing removes an offset once set, so those without an offset
  // must come first.
  for (const auto& c : cases) {
    Set("ext/configuredRate", c.rate);
    Set("host/win/current_buffer_size_1x", c.buffer);
    if (c.offset) {
      Set("host/win/current_safety_offset_1x", *c.offset);
    }
    const auto sent = Notify();
    ASSERT_TRUE(sent) << c.rate;
    EXPECT_EQ(sent->fSampleFramesPerCallback, c.frames) << c.rate;
    EXPECT_EQ(sent->fInSafetyOffset, c.safety) << c.rate;
    EXPECT_EQ(sent->fOutSafetyOffset, c.safety) << c.rate;
  }
}

TEST_F(BridgeLogicTest, NothingIsSentWithoutBufferSizeAndRate) {
  Set("ext/clockLocked", 1);
  EXPECT_FALSE(Notify());
  // The rate alone is not enough either, as the buffer size is still missing.
  Set("ext/configuredRate", 48000);
  EXPECT_FALSE(Notify());
}

TEST_F(BridgeLogicTest, NoComputerBankPostponesTheChanges) {
  // The fixture's own bridge already has Computer banks, so this needs a second one. Both record
  // into the same driver, but only this one is notified.
  AudioDeviceClient bare(NetIOService{8, "UID8"}, driver_->Factory());
  bare.client()->Open();
  bare.mirror().SetInt(&kInterface, "ext/configuredRate", 48000, DataStore::kFromInterface);
  bare.mirror().SetInt(&kInterface, "host/win/current_buffer_size_1x", 64, DataStore::kFromInterface);
  bare.OnDataStoreChanged();
  EXPECT_TRUE(Sent().empty());
  bare.mirror().SetString(&kInterface, "ext/ibank/0/name", "Computer", DataStore::kFromInterface, 0);
  bare.mirror().SetString(&kInterface, "ext/obank/0/name", "Computer", DataStore::kFromInterface, 0);
  // Only the bank names are new here, yet the message carries the buffer size of 64, which shows
  // that the earlier changes were kept and not dropped.
  bare.OnDataStoreChanged();
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].fSampleFramesPerCallback, 64);
}

TEST_F(BridgeLogicTest, TimeCodeSettingsReachTheDriver) {
  Set("ext/obank/2/calcCh", 16);
  // Channel -1 selects the last channel of the Computer output bank: with 16 channels that is
  // index 15.
  Set("smpte/channel", -1);
  Set("smpte/format", "29.97:drop");
  Set("smpte/freewheel", "yes");
  Set("smpte/stopfreewheel", 3);
  Set("smpte/enableautodetect", 1);
  // Neither buffer size nor rate is set, so this also shows that time-code settings do not wait
  // for the engine properties.
  Notify();
  // A format without a suffix means non-drop, so the drop flag of the first message must go back
  // to 0.
  Set("smpte/format", "25");
  Set("smpte/channel", 4);
  Set("smpte/freewheel", "no");
  Notify();
  const auto sent = driver_->Copy(driver_->smpteSent);
  // One message for each notification, however many settings changed in it.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].inputChannel, 15);
  EXPECT_EQ(sent[0].frameRateTimes100, 2997);
  EXPECT_EQ(sent[0].frameRateTimes1001, 30000);
  EXPECT_EQ(sent[0].dropFrame, 1);
  EXPECT_EQ(sent[0].freewheel, 1);
  EXPECT_EQ(sent[0].freewheelStopCount, 3);
  EXPECT_EQ(sent[0].autoDetect, 1);
  EXPECT_EQ(sent[1].inputChannel, 4);
  EXPECT_EQ(sent[1].frameRateTimes100, 2500);
  EXPECT_EQ(sent[1].frameRateTimes1001, 25025);
  EXPECT_EQ(sent[1].dropFrame, 0);
  EXPECT_EQ(sent[1].freewheel, 0);
}

TEST_F(BridgeLogicTest, FootswitchStrokesOnStateChangesOnly) {
  platform::input::ScopedInputRecorder recorder;
  Set("ext/footswitch/mode", "keypress");
  Set("ext/footswitch/keypress/state", 0);
  Set("ext/footswitch/keypress/down", "Ctrl:Shift:KeyS");
  Set("ext/footswitch/keypress/up", "Space");
  Notify();
  EXPECT_TRUE(recorder.Events().empty());  // up at the start: nothing
  Set("ext/footswitch/keypress/state", 1);
  Notify();
  // Ctrl down, Shift down, S down, S up, Ctrl up, Shift up: the key itself is at index 2, behind
  // the two modifiers. Letter key codes equal their capital letters.
  ASSERT_EQ(recorder.Events().size(), 6u);
  EXPECT_EQ(recorder.Events()[2].wVk, 'S');
  Set("ext/footswitch/keypress/down", "Ctrl:Shift:KeyT");  // changed, but the state did not
  Notify();
  EXPECT_EQ(recorder.Events().size(), 6u);
  // Going back to 0 plays the up text. Space has no modifiers, so it adds just two events, at
  // indexes 6 and 7.
  Set("ext/footswitch/keypress/state", 0);
  Notify();
  ASSERT_EQ(recorder.Events().size(), 8u);
  EXPECT_EQ(recorder.Events()[6].wVk, ' ');
  // With the mode off, even a real change of state plays nothing.
  Set("ext/footswitch/mode", "off");
  Set("ext/footswitch/keypress/state", 1);
  Notify();
  EXPECT_EQ(recorder.Events().size(), 8u);
}

using MainLoop = MainLoopThread;

// A bridge on a simulated interface, with the reader and writer running.
class BridgeRoadTest : public ::testing::Test {
 protected:
  BridgeRoadTest()
      : driver_(UsbDriver()),
        link_(driver_),
        interfaceChanges_(link_.interface().datastore().Subscribe(
            [this](const std::string&, const hardware::http::DatastoreValue&, std::uint64_t) { changes_.Bump(); })) {
    // The bridge is created, opened and later destroyed on the main loop, the same loop on which
    // the tests' conditions are looked at.
    main_.Run([&] {
      bridge_ = std::make_unique<AudioDeviceClient>(NetIOService{1, SimulatedInterfaceLink::kUid}, driver_->Factory());
      EXPECT_TRUE(bridge_->Open(main_.loop()));
      changes_.Attach(&bridge_->mirror());
    });
  }
  ~BridgeRoadTest() override {
    main_.Run([&] {
      // The mirror belongs to the bridge, so the counter has to leave it before the bridge goes.
      bridge_->mirror().RemoveClient(&changes_);
      bridge_.reset();
    });
  }

  // Whether `ready` holds, looked at on the main loop at once and after each
  // change of the mirror or of the interface's datastore.
  template <typename Ready>
  bool WaitFor(Ready ready) {
    return HoldsAfterChanges(main_.loop(), changes_, ready, kPatience);
  }
  bool InterfaceHolds(const std::string& path, const hardware::http::DatastoreValue& value) {
    // Returns as soon as the value matches, and false only when the patience runs out.
    return WaitFor([&] { return link_.interface().datastore().Get(path) == value; });
  }

  std::vector<AudioEngineProperties> Sent() { return driver_->Copy(driver_->enginePropertiesSent); }
  std::optional<ChannelNames> LastNames() {
    const auto sent = driver_->Copy(driver_->namesSent);
    return sent.empty() ? std::nullopt : std::optional<ChannelNames>(sent.back());
  }

  std::shared_ptr<driver_testing::FakeDriver> driver_;
  SimulatedInterfaceLink link_;
  // Declared before the subscription, whose callback uses it: it exists before the first callback
  // can come and is destroyed after the subscription.
  ChangeCount changes_;
  hardware::http::Datastore::Subscription interfaceChanges_;
  MainLoop main_;
  std::unique_ptr<AudioDeviceClient> bridge_;
};

TEST_F(BridgeRoadTest, InterfaceSettingsReachTheDriverAndAnswersGoBack) {
  // Once this holds, the later calls of front and back have an element to return.
  ASSERT_TRUE(WaitFor([&] { return !Sent().empty(); }));
  const AudioEngineProperties first = Sent().front();
  EXPECT_EQ(first.fSampleFramesPerCallback, 64);
  // Differs from the buffer size of 64, so it comes from an offset of the interface and not from
  // the fallback.
  EXPECT_EQ(first.fInSafetyOffset, 32);
  EXPECT_EQ(first.fConfiguredSamplingRate, 48000);
  EXPECT_EQ(first.fComputerInNumCh, static_cast<int>(hardware::kComputerChannels));
  // Host mode "UAC" on bus mode 3, and the size lists once.
  EXPECT_TRUE(InterfaceHolds("host/mode", std::string("USB3")));
  EXPECT_TRUE(InterfaceHolds("host/win/buffer_sizes_1x", std::string("16:32:64:128:256:512:1024")));
  EXPECT_TRUE(InterfaceHolds("host/win/safety_offsets_1x", std::string("16:24:32:48:64:128:256")));

  link_.interface().datastore().Set("host/win/current_buffer_size_1x", std::int64_t{256});
  EXPECT_TRUE(WaitFor([&] { return Sent().back().fSampleFramesPerCallback == 256; }));
  // Marks the list so that a second write by the bridge would show. The size change after it
  // serves as a signal: when 128 has reached the driver, the bridge has handled a later change and
  // the mark must still be there.
  link_.interface().datastore().Set("host/win/buffer_sizes_1x", std::string("changed"));
  link_.interface().datastore().Set("host/win/current_buffer_size_1x", std::int64_t{128});
  EXPECT_TRUE(WaitFor([&] { return Sent().back().fSampleFramesPerCallback == 128; }));
  EXPECT_EQ(link_.interface().datastore().Get("host/win/buffer_sizes_1x"),
            hardware::http::DatastoreValue(std::string("changed")));
}

TEST_F(BridgeRoadTest, ChannelNamesFollowTheInterface) {
  ASSERT_TRUE(WaitFor([&] { return LastNames().has_value(); }));
  // The computer records output bank 1 ("Computer"), fed by input bank 1.
  EXPECT_STREQ(LastNames()->inputs[0], "Computer 1");
  // Channels past the bank have generic names.
  const auto past = hardware::kComputerChannels;
  // Channel indexes start at 0 and the numbers in names at 1.
  EXPECT_EQ(std::string(LastNames()->inputs[past]), "In " + std::to_string(past + 1));
  // Renaming a channel of the output bank changes a recording input, since the computer records
  // what that bank sends.
  link_.interface().datastore().Set("ext/obank/1/ch/0/name", std::string("Lead Vox 1"));
  EXPECT_TRUE(WaitFor([&] { return std::string(LastNames()->inputs[0]) == "Lead Vox 1"; }));
}

TEST_F(BridgeRoadTest, FootswitchKeysAndBadTextsAreCleared) {
  platform::input::ScopedInputRecorder recorder;
  link_.interface().datastore().Set("ext/footswitch/keypress/down", std::string("KeyZ"));
  link_.interface().datastore().Set("ext/footswitch/keypress/up", std::string("Bogus"));
  // Set after both key texts, because it is the change of state that plays a stroke.
  link_.interface().datastore().Set("ext/footswitch/keypress/state", std::int64_t{1});
  // KeyZ has no modifiers, so one stroke is a press and a release.
  ASSERT_TRUE(WaitFor([&] { return recorder.Events().size() == 2; }));
  EXPECT_EQ(recorder.Events()[0].wVk, 'Z');
  // Bogus is not a key name, and the bridge answers by writing an empty text back to the
  // interface.
  EXPECT_TRUE(InterfaceHolds("ext/footswitch/keypress/up", std::string()));
}

TEST_F(BridgeRoadTest, DetectedTimeCodeFormatIsWrittenBack) {
  {
    // The inner block gives the lock back before the event is sent.
    std::lock_guard lock(driver_->recordLock);
    driver_->detectedSmpte.frameRateTimes1001 = 24024;
  }
  ASSERT_TRUE(driver_->SendEvent(kSmpteFormatChanged));
  // 24024 is 24 times 1001, a rate whose text is the same whatever the drop flag says.
  EXPECT_TRUE(InterfaceHolds("smpte/format", std::string("24:nondrop")));
}

}  // namespace
