#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/Source/DeviceControllerClient.h"
#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/StreamListener.h"
#include "analyzer/Source/StreamListenerData.h"
#include "analyzer/Source/Value.h"
#include "analyzer/Source/tests/CaptureTesting.h"
#include "analyzer/Source/tests/ModelTesting.h"

namespace {

using capture_testing::FakeDrivers;
using fake_asio::Step;

// Samples that tell the input and the frame apart.
std::int32_t Marked(int input, int frame) { return (input + 1) * 1000000 + frame; }

class Blocks : public StreamListener::AudioProcessor {
 public:
  void ProcessBlock(float* const* channels, const bool* enabled, std::int32_t, std::int32_t,
                    std::int32_t frames) override {
    sizes.push_back(frames);
    firstLeft.push_back(channels[0][0]);
    firstRight.push_back(channels[1][0]);
    lastLeft.push_back(channels[0][frames - 1]);
    bothEnabled = enabled[0] && enabled[1];
  }
  std::vector<std::int32_t> sizes;
  std::vector<float> firstLeft, firstRight, lastLeft;
  bool bothEnabled = false;
};

float AsFloat(std::int32_t sample) { return static_cast<float>(sample * (1.0 / 2147483648.0)); }

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Install("Tessaro", "Tessaro", 1);
    fake_.Install("Other", "Other Vendor", 2);
    fake_.Install("Tessaro2", "Tessaro Second", 3);
  }
  std::unique_ptr<StreamListener> MakeListener() {
    auto listener = std::make_unique<StreamListener>(device_.get());
    listener->SetWarn([this](const UString& text) { warnings_.push_back(text.ToUTF8()); });
    listener->SetAudioProcessor(&blocks_);
    return listener;
  }
  // Periods of the fake until `frames` were delivered, alternating halves.
  void Periods(int count) {
    for (int i = 0; i < count; ++i) fake_.Period(half_++ & 1, Marked);
  }
  void Tick() { clock_.AdvanceMilliseconds(17); }
  float Global(std::int32_t param) { return device_->GetGlobalValue(param)->GetDisplay(); }

  FakeDrivers fake_;
  model_testing::OnTestClock clock_;
  std::unique_ptr<DeviceGhost> device_ =
      std::make_unique<DeviceGhost>(DeviceInfo{u"Sonoptic", u"com_quvo_driver_ghost_Engine:1234567890", -1, 0});
  Blocks blocks_;
  std::vector<std::string> warnings_;
  int half_ = 0;
};

TEST_F(Capture, OffersOnlyTessaroDriversAndCapturesTheFirstTwoInputs) {
  auto listener = MakeListener();
  ASSERT_EQ(listener->Drivers().size(), 2u);
  EXPECT_EQ(listener->Drivers()[1].name, u"Tessaro Second");
  EXPECT_EQ(listener->CurrentDriver().name, u"Tessaro");
  EXPECT_TRUE(listener->Inputs().empty()) << "nothing is listed before an open";

  // The device's values 16 and 17 hold the chosen list positions.
  device_->GetGlobalValue(DeviceGhost::kRightInput)->SetFromControl(1.0f, 0, nullptr);
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  ASSERT_EQ(listener->Inputs().size(), 8u);
  EXPECT_EQ(listener->Inputs()[1].name, u"Input 2");
  EXPECT_EQ(listener->LeftInput().bufferIndex, 0);
  EXPECT_EQ(listener->RightInput().bufferIndex, 1);
  EXPECT_EQ(Global(DeviceGhost::kSampleRate), 48000.0f);
  EXPECT_EQ(fake_.Script().startCalls, 1);
  EXPECT_EQ(fake_.Script().bufferCount, 8) << "the inputs alone: the capture plays nothing";

  // 256-frame periods: 12 are 3072 frames, below 1/15 s; the 13th passes it.
  Periods(12);
  Tick();
  EXPECT_TRUE(blocks_.sizes.empty());
  Periods(1);
  Tick();
  ASSERT_EQ(blocks_.sizes, std::vector<std::int32_t>{3328});
  EXPECT_EQ(blocks_.firstLeft[0], AsFloat(Marked(0, 0)));
  EXPECT_EQ(blocks_.firstRight[0], AsFloat(Marked(1, 0)));
  EXPECT_EQ(blocks_.lastLeft[0], AsFloat(Marked(0, 255)));
  EXPECT_TRUE(blocks_.bothEnabled);
}

TEST_F(Capture, BlocksStartAtOneFifteenthOfASecondAtEitherRate) {
  for (double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    fake_.Script().rate = rate;
    fake_.Script().minimum = fake_.Script().maximum = fake_.Script().preferred = 20;
    auto listener = MakeListener();
    ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
    const int threshold = rate == 48000.0 ? 3200 : 2940;
    EXPECT_EQ(listener->BlockThreshold(), threshold);
    blocks_.sizes.clear();
    Periods(threshold / 20 - 1);
    Tick();
    EXPECT_TRUE(blocks_.sizes.empty());
    Periods(1);
    Tick();
    EXPECT_EQ(blocks_.sizes, std::vector<std::int32_t>{threshold});
  }
}

// The GUI thread held up (a tool window built on a busy machine) for seconds
// loses nothing until the ring is full; then a period that would fill it is
// dropped whole, and the reader catches up a block a tick.
TEST_F(Capture, TheRingWrapsAndAPeriodThatWouldOvertakeTheReaderIsDropped) {
  fake_.Script().minimum = fake_.Script().maximum = fake_.Script().preferred = 4096;
  auto listener = MakeListener();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  CaptureRing& ring = listener->GetData().Ring();
  // Twenty seconds at 48 kHz, as long as a start on a loaded machine held the reader up.
  constexpr int kHeldUp = 20 * 48000 / 4096;
  Periods(kHeldUp);
  EXPECT_EQ(ring.DroppedPeriods(), 0u) << "twenty seconds of a held-up reader lose nothing";
  constexpr int kFitting = CaptureRing::kFrames / 4096 - 1;
  Periods(kFitting - kHeldUp);
  EXPECT_EQ(ring.WriteIndex(), kFitting * 4096);
  EXPECT_EQ(ring.DroppedPeriods(), 0u);
  Periods(1);
  EXPECT_EQ(ring.DroppedPeriods(), 1u) << "the next would fill the ring: dropped whole";
  EXPECT_EQ(ring.WriteIndex(), kFitting * 4096);
  std::int64_t taken = 0;
  while (ring.Pending() > 0) {
    Tick();
    ASSERT_LE(blocks_.sizes.back(), 32767) << "a block at a time";
    taken += blocks_.sizes.back();
  }
  EXPECT_EQ(taken, kFitting * 4096);
  Periods(2);
  EXPECT_EQ(ring.WriteIndex(), 4096) << "a period ending at the ring's end leaves the index at 0, then goes on";
  Tick();
  EXPECT_EQ(blocks_.sizes.back(), 3 * 4096) << "the period dropped as silence in its place, then two";
  EXPECT_EQ(blocks_.firstLeft.back(), 0.0f);
  EXPECT_EQ(blocks_.lastLeft.back(), AsFloat(Marked(0, 4095)));
}

// The driver's audio thread woke too late for two periods: the position of
// the next switch moves on over them, and they count as lost beside what the
// ring dropped; the analysis gets them as silence in their place.
TEST_F(Capture, PeriodsTheDriverPassedOverCountAsLostAndAreSilenceInTheirPlace) {
  auto listener = MakeListener();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  for (const std::int64_t position : {256, 512, 1280, 1536}) fake_.Period(half_++ & 1, Marked, position);
  EXPECT_EQ(listener->LostFrames(), 512);
  Periods(10);
  Tick();
  ASSERT_EQ(blocks_.sizes, std::vector<std::int32_t>{16 * 256});
  const std::vector<CaptureRing::Gap> gaps(listener->GapsInBlock().begin(), listener->GapsInBlock().end());
  EXPECT_EQ(gaps, (std::vector<CaptureRing::Gap>{{512, 512}})) << "in front of the third period handed over";
  EXPECT_EQ(blocks_.lastLeft[0], AsFloat(Marked(0, 255)));
  listener->CloseDriver();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  fake_.Period(half_++ & 1, Marked, 256);
  EXPECT_EQ(listener->LostFrames(), 512) << "a new start's first position counts nothing";
}

// The driver counts the periods lost: one it wrote over while the capture
// read it (the audio thread was held up past two periods) it counts after
// that period's switch, beside those its position passed over. The capture
// holds each period back until the next switch, so the one written over
// reaches the analysis as silence in its place, and counts as lost.
TEST_F(Capture, APeriodWrittenOverWhileItWasReadIsSilenceInItsPlace) {
  fake_.Script().countsLostPeriods = true;
  auto listener = MakeListener();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  const auto period = [&](std::int64_t position, std::uint64_t lost) {
    fake_.Script().lostPeriods = lost;
    fake_.Period(
        half_++ & 1, [&](int input, int frame) { return Marked(input, frame) + position; }, position);
  };
  period(256, 0);
  period(512, 0);
  period(768, 1);   // the period at 512 was written over while it was read
  period(1280, 2);  // one period passed over, and counted: nothing else lost
  for (std::int64_t position = 1536; position <= 4096; position += 256) period(position, 2);
  EXPECT_EQ(listener->LostFrames(), 512);
  Tick();
  ASSERT_EQ(blocks_.sizes, std::vector<std::int32_t>{15 * 256}) << "the newest period is still held";
  const std::vector<CaptureRing::Gap> gaps(listener->GapsInBlock().begin(), listener->GapsInBlock().end());
  EXPECT_EQ(gaps, (std::vector<CaptureRing::Gap>{{256, 256}, {768, 256}}));
  EXPECT_EQ(blocks_.lastLeft[0], AsFloat(Marked(0, 255) + 3840));
}

// The driver asked for a reset while the capture ran (its period changed):
// the capture goes on with the frames that came before it, and the periods
// the reset took, from the driver's last switch before it to its first after,
// count as lost and are silence in their place.
TEST_F(Capture, AResetCountsItsPeriodsAndKeepsTheFramesBeforeIt) {
  auto listener = MakeListener();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  for (const std::int64_t position : {256, 512, 768}) fake_.Period(half_++ & 1, Marked, position);
  fake_.Script().minimum = fake_.Script().maximum = fake_.Script().preferred = 64;
  std::thread([&] { fake_.Script().callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr); }).join();
  Tick();
  ASSERT_EQ(fake_.Script().startCalls, 2) << "opened anew";
  // 17 ms after the last switch before: 816 frames, the first period's own 64
  // among them; not 12.75 periods rounded to 13, which would put the frames
  // after the reset 16 frames late.
  for (std::int64_t position = 64; position <= 27 * 64; position += 64) fake_.Period(half_++ & 1, Marked, position);
  EXPECT_EQ(listener->LostFrames(), 816 - 64);
  Tick();
  ASSERT_EQ(blocks_.sizes, std::vector<std::int32_t>{3 * 256 + 752 + 27 * 64});
  EXPECT_EQ(blocks_.firstLeft[0], AsFloat(Marked(0, 0))) << "the frames before the reset";
  const std::vector<CaptureRing::Gap> gaps(listener->GapsInBlock().begin(), listener->GapsInBlock().end());
  EXPECT_EQ(gaps, (std::vector<CaptureRing::Gap>{{3 * 256, 752}}));
}

// The driver tells when the interface began each period (its system time):
// the reset is counted by those times, to the frame, not by when the
// switches came, which is as late as the driver's thread woke.
TEST_F(Capture, AResetIsCountedByWhenTheInterfaceBeganThePeriodsAroundIt) {
  auto listener = MakeListener();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  const auto nanoseconds = [](std::int64_t frames) { return 1'000'000'000ull + frames * 1'000'000'000ull / 48000; };
  for (const std::int64_t position : {256, 512, 768}) {
    fake_.Period(half_++ & 1, Marked, position, nanoseconds(position - 256));
  }
  fake_.Script().minimum = fake_.Script().maximum = fake_.Script().preferred = 64;
  std::thread([&] { fake_.Script().callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr); }).join();
  Tick();
  ASSERT_EQ(fake_.Script().startCalls, 2) << "opened anew";
  // The switches came 17 ms apart (816 frames, 752 of them lost); the
  // interface began the period after 700 frames past the end of the last one before.
  const std::int64_t after = 512 + 256 + 700;
  for (std::int64_t position = 64; position <= 28 * 64; position += 64) {
    fake_.Period(half_++ & 1, Marked, position, nanoseconds(after + position - 64));
  }
  EXPECT_EQ(listener->LostFrames(), 700);
  Tick();
  const std::vector<CaptureRing::Gap> gaps(listener->GapsInBlock().begin(), listener->GapsInBlock().end());
  EXPECT_EQ(gaps, (std::vector<CaptureRing::Gap>{{3 * 256, 700}}));
}

TEST_F(Capture, PeriodsTheRingCannotHoldAreRefusedAtOpen) {
  auto listener = MakeListener();
  for (std::int32_t size : {32768, 65536, 32767}) {
    fake_.Script().minimum = fake_.Script().maximum = fake_.Script().preferred = size;
    EXPECT_EQ(listener->OpenDriver(listener->CurrentDriver()), size < 32768) << size;
  }
  ASSERT_EQ(warnings_.size(), 1u) << "one warning per driver until it opens";
  EXPECT_NE(warnings_[0].find("does not fit the capture ring"), std::string::npos) << warnings_[0];
}

TEST_F(Capture, EveryFailingStepIsUndoneAsFarAsItWasDone) {
  const Step steps[] = {Step::kInit,          Step::kChannels,    Step::kBufferSize, Step::kSampleRate,
                        Step::kCreateBuffers, Step::kChannelInfo, Step::kLatencies,  Step::kStart};
  auto listener = MakeListener();
  for (Step step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    fake_.Script().failAt = step;
    // More failures than there are dispatch slots: none stays taken.
    for (int attempt = 0; attempt < 5; ++attempt) EXPECT_FALSE(listener->OpenDriver(listener->CurrentDriver()));
    EXPECT_EQ(fake_.Script().liveDrivers, 0);
    EXPECT_FALSE(fake_.Script().buffersLive) << "buffers created are disposed";
    for (std::size_t slot = 0; slot < ASIODispatch::kSlots; ++slot)
      EXPECT_EQ(ASIODispatch::Instance().Slot(slot), nullptr);
    EXPECT_EQ(listener->GetData().State(), StreamListener::Data::kClosed);
    EXPECT_TRUE(listener->LeftInput().none);
  }
  EXPECT_EQ(warnings_.size(), 1u) << "shown once until the driver opens";
  fake_.Script().failAt = Step::kNone;
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  EXPECT_NE(listener->GetData().Ring().WriteIndex(), -1);
  listener->CloseDriver();
  fake_.Script().failAt = Step::kCreateBuffers;
  warnings_.clear();
  EXPECT_FALSE(listener->OpenDriver(listener->CurrentDriver()));
  ASSERT_EQ(warnings_.size(), 1u) << "after a successful open a new failure is shown again";
  EXPECT_NE(warnings_[0].find("creating its buffers"), std::string::npos) << warnings_[0];
}

// Hears what the capture tells the setup panel.
class NoticeRecorder : public StreamListener::Selector {
 public:
  void DriversChanged(const std::vector<DeviceInfo>&) override {}
  void ChannelsChanged(const std::vector<ChannelEntry>&) override {}
  void InterfaceNoticeChanged(const UString& notice) override { notices.push_back(notice); }
  std::vector<UString> notices;
};

TEST_F(Capture, ADriverThatFindsNoInterfaceShowsNoBoxAndTheWindowIsToldOnce) {
  auto listener = MakeListener();
  NoticeRecorder selector;
  listener->SetSelector(&selector);
  fake_.Script().failAt = Step::kInit;
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(listener->OpenDriver(listener->CurrentDriver()));
  EXPECT_TRUE(warnings_.empty()) << warnings_.front();
  EXPECT_EQ(selector.notices.size(), 1u) << "that none is there, once";
  NoticeRecorder later;
  listener->SetSelector(&later);
  EXPECT_EQ(later.notices, selector.notices) << "a selector set later hears the notice standing";
  listener->SetSelector(nullptr);
}

// The interface the user watched went, and the capture moved to the other;
// it came again, and the capture went back to it. The driver is asked each
// time for the interface watched first, then the one measured, so a reset
// never moves the capture elsewhere. Each notice of what happened goes after
// its while; that none is there stays as long as none is.
TEST_F(Capture, TheCaptureGoesBackToTheInterfaceWatchedFirstWhenItComesAgain) {
  using capture_testing::kPciSerial;
  using capture_testing::kUsbSerial;
  capture_testing::NoticeTexts texts;
  capture_testing::DeviceList list;
  list.Plug(capture_testing::kPciId, 1, "Tessaro 16 Thunderbolt", kPciSerial);
  list.Plug(capture_testing::kUsbId, 2, "Tessaro 8 USB", kUsbSerial);
  fake_.Script().interfaces = {kPciSerial, kUsbSerial};
  auto listener = MakeListener();
  NoticeRecorder selector;
  listener->SetSelector(&selector);
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  EXPECT_TRUE(selector.notices.empty());
  const auto reset = [&] {
    std::thread([&] { fake_.Script().callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr); }).join();
    Tick();
  };
  struct Turn {
    const char* what;
    std::vector<std::string> there;
    std::string preferred;  // by the open after the reset
    const char16_t* said;
  };
  const Turn turns[] = {
      {"the one watched goes", {kUsbSerial}, kPciSerial, u"gone: Tessaro 16 Thunderbolt. shown: Tessaro 8 USB."},
      {"it comes again",
       {kUsbSerial, kPciSerial},
       std::string(kPciSerial) + "," + kUsbSerial,
       u"came and shown: Tessaro 16 Thunderbolt."},
  };
  for (const Turn& turn : turns) {
    SCOPED_TRACE(turn.what);
    fake_.Script().interfaces = turn.there;
    turn.there.size() == 1 ? list.Unplug(capture_testing::kPciId, 1)
                           : list.Plug(capture_testing::kPciId, 1, "Tessaro 16 Thunderbolt", kPciSerial);
    reset();
    EXPECT_EQ(fake_.Script().preferredInterfaces, turn.preferred);
    ASSERT_FALSE(selector.notices.empty());
    EXPECT_EQ(selector.notices.back(), UString(turn.said));
    clock_.AdvanceMilliseconds(9000);
    EXPECT_EQ(selector.notices.back(), UString(turn.said)) << "read for a while";
    clock_.AdvanceMilliseconds(1100);
    EXPECT_EQ(selector.notices.back(), UString()) << "then gone";
  }
  fake_.Script().failAt = Step::kInit;
  reset();
  const UString none(u"gone: Tessaro 16 Thunderbolt. none there.");
  EXPECT_EQ(selector.notices.back(), none);
  clock_.AdvanceMilliseconds(60000);
  EXPECT_EQ(selector.notices.back(), none) << "none is there still";
  listener->SetSelector(nullptr);
}

TEST_F(Capture, AtMost96InputsAreListedAndASavedChoiceOutsideThemIsIgnored) {
  fake_.Script().inputs = 100;
  device_->GetGlobalValue(DeviceGhost::kLeftInput)->SetFromControl(97.0f, 0, nullptr);
  device_->GetGlobalValue(DeviceGhost::kRightInput)->SetFromControl(95.0f, 0, nullptr);
  auto listener = MakeListener();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  EXPECT_EQ(listener->Inputs().size(), 96u);
  EXPECT_EQ(listener->GetData().InputBuffers(), 96);
  EXPECT_EQ(listener->LeftInput().bufferIndex, 0);
  EXPECT_EQ(listener->RightInput().bufferIndex, 95);
}

TEST_F(Capture, ChosenInputsAreCapturedAndPublished) {
  auto listener = MakeListener();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  ASSERT_TRUE(listener->SelectLeftInputByName(u"Input 5"));
  listener->SetRightInput(listener->Inputs()[6], true);
  EXPECT_EQ(Global(DeviceGhost::kLeftInput), 4.0f);
  EXPECT_EQ(Global(DeviceGhost::kRightInput), 6.0f);
  EXPECT_FALSE(listener->SelectRightInputByName(u"Input 99"));
  Periods(13);
  Tick();
  ASSERT_EQ(blocks_.sizes.size(), 1u);
  EXPECT_EQ(blocks_.firstLeft[0], AsFloat(Marked(4, 0)));
  EXPECT_EQ(blocks_.firstRight[0], AsFloat(Marked(6, 0)));

  // Inputs the capture cannot copy give silence, not what the ring held.
  fake_.Script().sampleType = ASIOSTFloat32LSB;
  listener->CloseDriver();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  EXPECT_EQ(listener->LeftInput().bufferIndex, 4) << "values 16 and 17 choose the inputs at the next open";
  Periods(13);
  Tick();
  ASSERT_EQ(blocks_.sizes.size(), 2u);
  EXPECT_EQ(blocks_.firstLeft[1], 0.0f);
  EXPECT_EQ(blocks_.lastLeft[1], 0.0f);
}

TEST_F(Capture, FramesPendingAtOpenAreDiscarded) {
  auto listener = MakeListener();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  Periods(10);
  listener->CloseDriver();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  Periods(13);
  Tick();
  EXPECT_EQ(blocks_.sizes, std::vector<std::int32_t>{13 * 256});
}

// A tool window that starts the analysis while the capture runs (a change of
// tool) loses no audio: the driver is neither closed nor opened again.
TEST_F(Capture, AnOpenOfTheDriverCapturingAlreadyKeepsItAndItsFrames) {
  auto listener = MakeListener();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  Periods(10);
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  EXPECT_EQ(fake_.Script().startCalls, 1);
  EXPECT_EQ(fake_.Script().stopCalls, 0);
  Periods(3);
  Tick();
  EXPECT_EQ(blocks_.sizes, std::vector<std::int32_t>{13 * 256});
}

TEST_F(Capture, ARateChangeReachesTheProcessorAndValue5AndAResetReopens) {
  auto listener = MakeListener();
  ASSERT_TRUE(listener->OpenDriver(listener->CurrentDriver()));
  EXPECT_EQ(blocks_.RateMultiple(), 1u);
  std::thread([&] { fake_.Script().callbacks.sampleRateDidChange(96000.0); }).join();
  EXPECT_EQ(blocks_.RateMultiple(), 2u);
  EXPECT_EQ(listener->BlockThreshold(), 6400);
  Tick();
  EXPECT_EQ(Global(DeviceGhost::kSampleRate), 96000.0f);

  for (double low : {22050.0, 0.0}) {
    std::thread([&] { fake_.Script().callbacks.sampleRateDidChange(low); }).join();
    EXPECT_EQ(blocks_.RateMultiple(), 1u) << "never 0, so a hop is never 0";
  }

  fake_.Script().inputs = 4;
  EXPECT_EQ(fake_.Script().callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr), 1);
  const int starts = fake_.Script().startCalls;
  Tick();
  EXPECT_EQ(fake_.Script().startCalls, starts + 1);
  EXPECT_EQ(listener->Inputs().size(), 4u) << "the driver was opened anew";
  EXPECT_EQ(Global(DeviceGhost::kSampleRate), 48000.0f);
}

// The controller's owner, as the device controller is.
class Owner : public DeviceControllerClient {
 public:
  void DeviceStateChanged() override {}
  DeviceListManagerClient* GetListClient() override { return nullptr; }
  void WindowActivationChanged(bool) override {}
  void CloseRequested() override {}
  Device* GetDevice() override { return nullptr; }
  NVEQAnalysisController* GetAnalysisController() override { return nullptr; }
  StreamListener* GetStreamListener() override { return listener; }
  WindowManagerSonoptic* GetWindowManager() override { return nullptr; }
  StreamListener* listener = nullptr;
};

class Graph : public GraphViewLink {
 public:
  std::int32_t DisplayFlags() const override { return flags; }
  bool Started() const override { return started; }
  std::int32_t ChannelBits() const override { return bits; }
  bool Paused() const override { return false; }
  bool GridRestyled() const override { return false; }
  void ClearGridRestyled() override {}
  bool PaneShown() const override { return true; }
  void InvalidatePane() override {}
  void UpdateSpectrumDisplay() override { ++updates; }
  void AddSpectrogramRow(FFTProcessor*) override { ++rows; }
  std::int32_t flags = kShowsCurve;
  bool started = true;
  std::int32_t bits = FFTProcessor::kLeft;
  int updates = 0;
  int rows = 0;
};

class Phase : public PhaseViewLink {
 public:
  void ProcessBlock(FFTProcessor* processor, std::int32_t windows) override {
    this->windows.push_back(windows);
    writePosition = processor->WritePosition();
  }
  std::vector<std::int32_t> windows;
  std::int32_t writePosition = 0;
};

class Controller : public Capture {
 protected:
  void SetUp() override {
    Capture::SetUp();
    listener_ = MakeListener();
    owner_.listener = listener_.get();
    listener_->SetAudioProcessor(&controller_);
  }
  void Feed(std::int32_t frames) {
    std::vector<float> left(frames, 0.25f), right(frames, -0.25f);
    float* channels[2] = {left.data(), right.data()};
    bool enabled[2] = {true, true};
    controller_.ProcessBlock(channels, enabled, 2, 0, frames);
  }

  Owner owner_;
  NVEQAnalysisController controller_{&owner_};
  std::unique_ptr<StreamListener> listener_;
};

TEST_F(Controller, BlocksGoToTheEngineInHopsAndWindowsFollowTheRate) {
  Phase phase;
  controller_.SetPhaseView(&phase);
  controller_.SetRunning(true);
  ASSERT_TRUE(controller_.Running());
  EXPECT_EQ(controller_.Hop(), 1024);
  Feed(3200);
  EXPECT_EQ(phase.writePosition, 3200) << "1024, 1024, 1024 and 128 frames";
  EXPECT_EQ(controller_.ChannelBits(), FFTProcessor::kMaximum) << "phase alone: both inputs and their maximum";
  std::int32_t windows = 0;
  for (int block = 0; block < 29; ++block) {
    Feed(3200);
    windows += phase.windows.back();
  }
  // 96000 frames: each hop after the first 16384 frames completes a window.
  EXPECT_EQ(windows, (96000 - 16384) / 1024 + 1);
  std::thread([&] { fake_.Script().callbacks.sampleRateDidChange(96000.0); }).join();
  EXPECT_EQ(controller_.Hop(), 2048);
  controller_.SetPhaseView(nullptr);
}

TEST_F(Controller, DemandFollowsTheAttachedViews) {
  Graph fourth;
  fourth.bits = FFTProcessor::kDifference;
  controller_.SetGraphView4(&fourth);
  controller_.SetRunning(true);
  ASSERT_TRUE(controller_.Running());
  Feed(3200);
  EXPECT_FALSE(controller_.Running()) << "a fourth graph alone gives nothing to do";

  Graph first;
  first.flags = 0;
  controller_.SetGraphView1(&first);
  controller_.SetRunning(true);
  Feed(3200);
  EXPECT_FALSE(controller_.Running()) << "a graph that shows nothing gives nothing to do";

  first.flags = GraphViewLink::kShowsCurve;
  first.started = false;
  controller_.SetRunning(true);
  Feed(3200);
  EXPECT_FALSE(controller_.Running()) << "nor one not yet started";

  first.started = true;
  first.bits = FFTProcessor::kRight;
  controller_.SetRunning(true);
  Feed(3200);
  EXPECT_TRUE(controller_.Running());
  EXPECT_EQ(controller_.ChannelBits(), FFTProcessor::kRight | FFTProcessor::kDifference);
  for (int i = 0; i < 5; ++i) Feed(3200);
  EXPECT_GT(first.updates, 0);
  EXPECT_EQ(first.rows, 0) << "no spectrogram shown";
  first.flags = GraphViewLink::kShowsCurve | GraphViewLink::kShowsSpectrogram;
  Feed(3200);
  EXPECT_EQ(first.rows, 3) << "a row per window";
  EXPECT_EQ(fourth.rows, 3);
  controller_.SetGraphView1(nullptr);
  controller_.SetGraphView4(nullptr);
}

TEST_F(Controller, AnIdleControllerStopsTheCaptureFromInsideItsDrain) {
  Phase phase;
  controller_.SetPhaseView(&phase);
  controller_.SetRunning(true);
  ASSERT_TRUE(controller_.Running());
  controller_.SetPhaseView(nullptr);
  Periods(13);
  Tick();
  EXPECT_FALSE(controller_.Running());
  EXPECT_EQ(fake_.Script().stopCalls, 1);
  EXPECT_FALSE(fake_.Script().buffersLive);
  EXPECT_EQ(fake_.Script().liveDrivers, 0);
  Tick();
  EXPECT_TRUE(phase.windows.empty());
}

TEST_F(Controller, AFailedStartLeavesItStoppedSoTheNextStartRetries) {
  Phase phase;
  controller_.SetPhaseView(&phase);
  fake_.Script().failAt = Step::kStart;
  controller_.SetRunning(true);
  EXPECT_FALSE(controller_.Running());
  EXPECT_EQ(warnings_.size(), 1u);
  fake_.Script().failAt = Step::kNone;
  controller_.SetRunning(true);
  EXPECT_TRUE(controller_.Running());
  controller_.SetRunning(true);
  EXPECT_EQ(fake_.Script().startCalls, 2) << "a start while running keeps the capture";
  controller_.SetPhaseView(nullptr);
}

}  // namespace
