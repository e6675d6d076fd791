// The analysis program on the rig: the Setup window captures the chosen
// inputs, keeps the choices for the next start, says which interface it
// shows as they come and go; the oscilloscope holds a triggered sine and
// outlives the interface and hostile settings.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench/support/BusyCores.h"
#include "testing/ProgramRun.h"
#include "testing/RoadProcessors.h"
#include "testing/SineContinuity.h"
#include "tests/ScopeTraceImage.h"
#include "tests/SonopticOnTheRig.h"

namespace {

using namespace std::chrono_literals;
using namespace sonoptic_testing;

// The identifiers the rig's first USB and PCI Express interfaces get.
constexpr const char* kFirstUsbIdentifier = "0001f2fffd000001";
constexpr const char* kPciSerial = "0001f2fffe000001";

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST_F(SonopticOnTheRig, CapturesTheChosenInputsAndKeepsTheChoicesForTheNextStart) {
  ASSERT_TRUE(driver_.Connected());
  auto program = Start("first.out");
  ASSERT_TRUE(program->Started());
  const ::Window window = driver_.FindWindow(kTitle, 20000);
  ASSERT_NE(window, 0u) << ReadAll(rig_.Root() / "first.out");
  frame_ = driver_.FrameOf(window);
  EXPECT_EQ(frame_.right - frame_.left >= 766, true);

  // Inputs 0 and 1 by default: 1 kHz at -6 dB and 440 Hz at -12 dB.
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) {
    return Near(line.frequency[0], 1000, 1) && Near(line.frequency[1], 440, 1) && Near(line.level[0], -6.02, 1) &&
           Near(line.level[1], -12.04, 1);
  })) << ReadAll(probe_);
  Shoot(frame_, "setup");

  // A second start while this one runs ends at once.
  auto second = Start("second.out");
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_FALSE(program->HasEnded());

  const RECT devices = OpenMenu(100, 57);
  Shoot(RECT{frame_.left, frame_.top, std::max(frame_.right, devices.right), std::max(frame_.bottom, devices.bottom)},
        "device-menu");
  driver_.Chord({}, VK_ESCAPE);

  // Input 3 on the left: its 2 kHz reaches the probe.
  const RECT inputs = OpenMenu(400, 57);
  Shoot(RECT{frame_.left, frame_.top, std::max(frame_.right, inputs.right), std::max(frame_.bottom, inputs.bottom)},
        "left-input-menu");
  driver_.Click(Row(inputs, 2));
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) { return Near(line.frequency[0], 2000, 1); })) << ReadAll(probe_);
  Shoot(frame_, "setup-input-3");
  // The oscilloscope in place of the spectrum.
  ChooseRow(OpenMenu(100, 82), 1);

  driver_.Chord({VK_CONTROL}, 'W');
  std::optional<int> exitCode;
  EXPECT_TRUE(events_.WaitUntil([&] { return (exitCode = program->ExitCodeIfEnded()).has_value(); }, 20s));
  EXPECT_EQ(exitCode, 0) << ReadAll(rig_.Root() / "first.out");
  EXPECT_EQ(tessaro_testing::SonopticToolSaved(), 1);
  const std::string preferences = ReadAll(rig_.Root() / "Users/User/AppData/Local/Quvo/Quvo Sonoptic/Preferences.xml");
  for (const char* key : {"Device", "LChan", "RChan", "ActiveAnalysisView", "SetupWindowTop", "SetupWindowLeft"}) {
    EXPECT_NE(preferences.find(std::string("\"") + key + "\""), std::string::npos) << key << "\n" << preferences;
  }
  // The start, the change of input and the change of tool opened the driver
  // once; its lines went to the log, and the terminal stayed quiet.
  const std::string log = ReadAll(ProgramLog());
  EXPECT_EQ(Occurrences(log, "AVBASIO::init"), 1u) << log;
  EXPECT_EQ(ReadAll(rig_.Root() / "first.out"), "");
  EXPECT_EQ(ReadAll(rig_.Root() / "second.out"), "");

  // The next start captures input 3 on the left again, and shows the log's lines with --verbose.
  std::filesystem::remove(probe_);
  auto again = Start("again.out", {"--verbose"});
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) { return Near(line.frequency[0], 2000, 1); }))
      << ReadAll(probe_) << ReadAll(rig_.Root() / "again.out");
  EXPECT_NE(ReadAll(rig_.Root() / "again.out").find("AVBASIO::init"), std::string::npos);
  const ::Window reopened = driver_.FindWindow(kTitle, 20000);
  ASSERT_NE(reopened, 0u);
  const RECT place = driver_.FrameOf(reopened);
  EXPECT_EQ(place.left, frame_.left);
  EXPECT_EQ(place.top, frame_.top);
  EXPECT_EQ(again->Stop(), -1);
}

// The driver is opened once at the program's start, while interfaces arrive:
// two are there as it starts and its driver's watch lists them one after the
// other, and a third is plugged at once. The driver takes the first, and no
// other makes it ask the program to reset: none would be taken in its place.
TEST_F(SonopticOnTheRig, ItsStartOpensTheDriverOnceWhileInterfacesArrive) {
  ASSERT_TRUE(driver_.Connected());
  const std::string usb = rig_.Kernel().Command(std::string("plug ") + tessaro_testing::kUsbInterface);
  ASSERT_EQ(usb.rfind("ok ", 0), 0u) << usb;
  program_ = Start("once.out");
  ASSERT_TRUE(program_->Started());
  const std::string another = rig_.Kernel().Command(std::string("plug ") + tessaro_testing::kUsbInterface);
  ASSERT_EQ(another.rfind("ok ", 0), 0u) << another;
  const ::Window window = driver_.FindWindow(kTitle, 20000);
  ASSERT_NE(window, 0u) << ReadAll(rig_.Root() / "once.out");
  frame_ = driver_.FrameOf(window);
  ASSERT_TRUE(WaitForProbe([](const ProbeLine& line) { return Near(line.frequency[0], 1000, 1); })) << ReadAll(probe_);
  const long second = ReadProbe(probe_).back().second;
  EXPECT_TRUE(WaitForProbe([&](const ProbeLine& line) { return line.second >= second + 2; })) << ReadAll(probe_);
  Close(*program_, "once.out");
  const std::string log = LogOfThisRun();
  EXPECT_EQ(Occurrences(log, "AVBASIO::init"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "RESET ASIO"), 0u) << log;
}

// The pull of the interface measured, the move to the other one, the pull of
// that one too and the return of the first: each told in the window in the
// user's words, no box in the way, and the capture taken up again.
TEST_F(SonopticOnTheRig, SaysInItsWindowWhichInterfaceWentAndWhichIsShownAndTakesUpOneThatArrives) {
  ASSERT_TRUE(driver_.Connected());
  // A USB interface beside the rig's PCI Express one, with 440 Hz on its first input.
  const std::string usb = rig_.Kernel().Command(std::string("plug ") + tessaro_testing::kUsbInterface);
  ASSERT_EQ(usb.rfind("ok ", 0), 0u) << usb;
  const std::string usbSlot = usb.substr(3);
  SetUpInterface(usbSlot, "sine 440 0.25");

  ASSERT_NE(OpenSetup("moves.out"), 0u) << ReadAll(rig_.Root() / "moves.out");
  ASSERT_TRUE(WaitForProbe([](const ProbeLine& line) { return Near(line.frequency[0], 1000, 1); })) << ReadAll(probe_);

  ExpectNotice([&] { ASSERT_EQ(rig_.Kernel().Command("unplug 1"), "ok"); },
               "The interface \u201cTessaro 16 Thunderbolt\u201d was disconnected. Now showing "
               "\u201cTessaro 8 USB\u201d.",
               440, "interface-moved");
  ExpectNotice([&] { ASSERT_EQ(rig_.Kernel().Command("unplug " + usbSlot), "ok"); },
               "The interface \u201cTessaro 8 USB\u201d was disconnected. No interface is connected: "
               "the picture stands still until one is plugged in.",
               std::nullopt, "interface-none");
  EXPECT_EQ(driver_.FindWindow("Quvo Audio", 0), 0u) << "no box stands in the user's way";
  // Still drawing and taking clicks: its Device menu opens and closes.
  const RECT devices = OpenMenu(100, 57);
  EXPECT_GT(devices.right, devices.left);
  driver_.Chord({}, VK_ESCAPE);

  // The first interface comes back: taken up without a hand, once its engine runs.
  ExpectNotice(
      [&] {
        const std::string back = rig_.Kernel().Command(std::string("plug ") + tessaro_testing::kPciInterface);
        ASSERT_EQ(back.rfind("ok ", 0), 0u) << back;
        SetUpInterface(back.substr(3), "sine 1000 0.5");
      },
      "The interface \u201cTessaro 16 Thunderbolt\u201d was connected and is shown now.", 1000, "interface-back");
  Close(*program_, "moves.out");
}

// At 64 frames a period the capture holds the interface's sine: what it hands
// the analysis lies on the one sine at the interface's own frames, and every
// frame it lost is counted and kept in its place.
class SonopticAtSixtyFourFrames : public SonopticOnTheRig {
 protected:
  static constexpr double kTone = 997;  // no whole number of cycles in any run of whole periods
  // The farthest place the tone tells apart from a period's own: 750 periods hold whole cycles.
  static constexpr std::size_t kFarthestPlace = 749;

  // The engine at 64 frames, the tone on input 0 and `right` (the tone too)
  // on input 1, and the program capturing them into its recording until its
  // probe hears the tone.
  void StartCapturing(const std::string& output, const std::string& right = "sine 997 0.5") {
    Source("0", "sine 997 0.5");
    Source("1", right);
    SetPeriod("64", "1");
    ASSERT_NE(OpenSetup(output, {"--capture-record", record_.string()}), 0u) << ReadAll(rig_.Root() / output);
    ASSERT_TRUE(WaitForProbe([&](const ProbeLine& line) { return Near(line.frequency[0], kTone, 1); }))
        << ReadAll(probe_);
  }
  // Another program's take of `seconds` on the engine at `frames` a period.
  static void SetPeriod(const std::string& frames, const std::string& seconds) {
    tessaro_testing::ProgramRun take("tools/audioclient/audioclient",
                                     "--interface 1 --frames " + frames + " --seconds " + seconds + " --allow-loss");
    ASSERT_EQ(take.Finish(), 0) << take.Output();
  }
  // The capture, `right` on input 1, across the reset another program's take
  // at `frames` a period makes, until two probe seconds after it was counted.
  void CaptureAcrossAReset(const std::string& name, const std::string& frames,
                           const std::string& right = "sine 997 0.5") {
    const std::string output = name + ".out";
    StartCapturing(output, right);
    const long lostBefore = LostSoFar();
    SetPeriod(frames, "1");
    EXPECT_TRUE(WaitForProbe([&](const ProbeLine& line) { return line.lost > lostBefore; }))
        << "the reset's periods are counted\n"
        << ReadAll(probe_);
    Finish(output, "sixty-four-frames-" + name);
  }
  // The frames lost by the probe's last second.
  long LostSoFar() { return ReadProbe(probe_).back().lost; }
  // Two more probe seconds after what is counted now, then the window closed.
  void Finish(const std::string& output, const std::string& shot) {
    const long after = ReadProbe(probe_).back().second;
    EXPECT_TRUE(WaitForProbe([&](const ProbeLine& line) { return line.second >= after + 2; })) << ReadAll(probe_);
    Shoot(frame_, shot);
    Close(*program_, output);
  }
  // Each input as recorded.
  std::vector<std::vector<float>> Recorded() {
    SF_INFO info{};
    SNDFILE* file = sf_open(record_.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file) return {};
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    std::vector<float> frames(2 * static_cast<std::size_t>(info.frames));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<std::vector<float>> inputs(2);
    for (std::size_t i = 0; i < frames.size(); ++i) inputs[i % 2].push_back(frames[i]);
    return inputs;
  }
  // Every frame of both inputs lies on the one sine, each lost one silence in
  // its place, and the silence is whole periods, as many as the probe counted.
  // Judged period by period, each holds its own place or is silent: none
  // holds another place's audio, none is torn, every break is at a silence.
  void ExpectTheSineWithEveryLossInItsPlace(std::size_t atLeastSilent) {
    const long lost = LostSoFar();
    for (const std::vector<float>& samples : Recorded()) {
      const tessaro_testing::OneSine sine = tessaro_testing::FollowOneSine(samples, kTone, 48000, 0.5);
      EXPECT_GT(samples.size() - sine.start, 48000u * 3) << "seconds of the tone captured";
      EXPECT_EQ(sine.offCount, 0u) << "frames off the sine, the first at " << (sine.off.empty() ? 0 : sine.off.front())
                                   << " of " << samples.size();
      EXPECT_GE(sine.silentFrames, atLeastSilent) << "the frames lost, in their place";
      EXPECT_GE(sine.silentFrames, static_cast<std::size_t>(lost)) << "every frame counted lost, in its place";
      EXPECT_EQ(sine.silentFrames % 64, 0u) << "whole periods";
      const tessaro_testing::PeriodsJudged periods =
          tessaro_testing::JudgePeriods(samples, kTone, 48000, 0.5, 64, kFarthestPlace);
      EXPECT_TRUE(periods.ofAnotherPlace.empty())
          << periods.ofAnotherPlace.size() << " periods hold another place's audio, the first at frame "
          << (periods.ofAnotherPlace.empty() ? 0 : periods.ofAnotherPlace.front().frame) << ", of the place "
          << (periods.ofAnotherPlace.empty() ? 0 : periods.ofAnotherPlace.front().periodsAway) << " periods away";
      EXPECT_EQ(periods.neither, 0u) << "periods torn, neither their own place nor silence";
      EXPECT_EQ(periods.silent * 64, sine.silentFrames) << "every silence whole periods in their place";
    }
  }

  std::filesystem::path record_ = rig_.Root() / "capture.wav";
};

// The program is held up for a while, its driver thread with it, so that
// periods are lost on any machine; the load of the moment may lose more.
TEST_F(SonopticAtSixtyFourFrames, TheCaptureHoldsTheSineAndCountsWhatItLosesInPlace) {
  ASSERT_TRUE(driver_.Connected());
  StartCapturing("sixty-four.out");
  const long lostBefore = LostSoFar();
  kill(program_->Pid(), SIGSTOP);
  // Held up while another take runs 50 ms on the same engine: at least 37 of
  // the driver's periods go by.
  SetPeriod("64", "0.05");
  kill(program_->Pid(), SIGCONT);
  ASSERT_TRUE(WaitForProbe([&](const ProbeLine& line) { return line.lost > lostBefore; }))
      << "the periods lost while it was held up are counted\n"
      << ReadAll(probe_);
  Finish("sixty-four.out", "sixty-four-frames");
  ExpectTheSineWithEveryLossInItsPlace(1);
}

// A program held up again and again while this exists, as a busy machine
// holds up a thread: for 20 ms (15 periods at 64 frames), and once let go, a
// moment later (0 to 100 us, a little later each time) for 1.6 to 3.2 ms
// (one to three periods, a little longer each time) while it catches up, then
// let run for 30 ms. The thread that holds it runs on any processor at the
// highest real-time priority, so the holds keep their times on a busy machine.
class HeldUpAgainAndAgain {
 public:
  explicit HeldUpAgainAndAgain(pid_t program)
      : thread_([this, program] {
          cpu_set_t any;
          CPU_ZERO(&any);
          for (int processor = 0; processor < CPU_SETSIZE; ++processor) CPU_SET(processor, &any);
          sched_setaffinity(0, sizeof any, &any);
          sched_param realTime{};
          realTime.sched_priority = sched_get_priority_max(SCHED_FIFO);
          pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
          std::unique_lock lock(mutex_);
          for (int round = 0;; ++round) {
            kill(program, SIGSTOP);
            const bool done = changed_.wait_for(lock, 20ms, [&] { return done_; });
            kill(program, SIGCONT);
            // Too short a wait for the clock's slack: counted off instead.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10 * (round % 11));
            while (std::chrono::steady_clock::now() < until) {
            }
            kill(program, SIGSTOP);
            changed_.wait_for(lock, std::chrono::microseconds(1600 + 400 * (round % 5)), [&] { return done_; });
            kill(program, SIGCONT);
            if (done || changed_.wait_for(lock, 30ms, [&] { return done_; })) return;
          }
        }) {}
  ~HeldUpAgainAndAgain() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  HeldUpAgainAndAgain(const HeldUpAgainAndAgain&) = delete;
  HeldUpAgainAndAgain& operator=(const HeldUpAgainAndAgain&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// A machine of two processors, both kept busy by ordinary threads: the
// program's audio thread may lose periods to it, but never hands the analysis
// a period that is not the interface's own in its place.
class SonopticAtSixtyFourFramesOnTwoBusyProcessors : public SonopticAtSixtyFourFrames {
 protected:
  static constexpr std::uint32_t kProcessors = 2;

  // The rig and the program on two processors, each kept busy, for 20 of the
  // probe's seconds of capture, the program held up again and again besides
  // where asked; then the capture judged. `name` names its output and shot.
  void CaptureAndJudge(const std::string& name, bool heldUpAgainAndAgain) {
    const tessaro_testing::RoadProcessors processors(kProcessors);
    processors.Take(rig_.Kernel().Pid());
    StartCapturing(name + ".out");
    {
      const bench_support::BusyCores busy(processors.Processors());
      std::optional<HeldUpAgainAndAgain> heldUp;
      if (heldUpAgainAndAgain) heldUp.emplace(program_->Pid());
      const long second = ReadProbe(probe_).back().second;
      EXPECT_TRUE(WaitForProbe([&](const ProbeLine& line) { return line.second >= second + 20; }, 120s))
          << ReadAll(probe_);
    }
    Finish(name + ".out", "sixty-four-frames-" + name);
    ExpectTheSineWithEveryLossInItsPlace(0);
  }
};

TEST_F(SonopticAtSixtyFourFramesOnTwoBusyProcessors, NoPeriodOffTheSineReachesTheAnalysis) {
  ASSERT_TRUE(driver_.Connected());
  CaptureAndJudge("two-busy", false);
}

// As above, the program held up again and again besides: let go after 20 ms,
// its audio thread restores the periods gone by from the driver's history,
// and held up again a moment later, often while it restores, as the driver
// hands over one, two or three periods more. No period reaches the analysis
// as another's, and each lost one is silence in its place.
TEST_F(SonopticAtSixtyFourFramesOnTwoBusyProcessors, HeldUpWhileItRestoresItHandsTheAnalysisNoPeriodOfAnotherPlace) {
  ASSERT_TRUE(driver_.Connected());
  CaptureAndJudge("two-busy-held-up", true);
}

// Another program changes the engine's period while the program captures:
// the driver asks for a reset, and the capture goes on at the new period.
// The periods the reset took are counted and kept as silence in their place,
// so no jump of the sine goes unmarked; their number is known by the time the
// reset took.
TEST_F(SonopticAtSixtyFourFrames, AResetCountsItsPeriodsAndLeavesNoJumpUnmarked) {
  ASSERT_TRUE(driver_.Connected());
  CaptureAcrossAReset("reset", "256");
  EXPECT_NE(LogOfThisRun().find("RESET ASIO"), std::string::npos) << LogOfThisRun();
  for (const std::vector<float>& samples : Recorded()) {
    const tessaro_testing::OneSine sine = tessaro_testing::FollowSineBetweenLosses(samples, kTone, 48000, 0.5);
    EXPECT_EQ(sine.offCount, 0u) << "frames off the sine between losses, the first at "
                                 << (sine.off.empty() ? 0 : sine.off.front()) << " of " << samples.size();
    EXPECT_GE(sine.silentFrames, 64u) << "the reset's periods, in their place";
  }
}

// A reset's silence stands for the interface's time the reset took, as the
// interface's clock tells when it began the periods around it: a low tone on
// input 1 lies after it where the tone before it leads, to within what the
// engine's reading of the device's clock is off by, and after every other
// loss of at least four periods. Timed by when the driver's callbacks came,
// the tone lay 35-41 frames late in an optimised build (a callback comes
// later after a 2048-frame period's last frame than after a 64-frame one's);
// counted in whole periods of the new length, it would lie anywhere up to
// 1024 frames off.
TEST_F(SonopticAtSixtyFourFrames, AResetsSilenceStandsForTheTimeItTook) {
  ASSERT_TRUE(driver_.Connected());
  constexpr double kLowTone = 23;  // 2087 frames a cycle: a shift tells itself apart within 1043
  // The engine reads the device's clock through the interrupts it serviced
  // soonest, of the few a run at 2048 frames has had by its first period:
  // 0-3 frames off on a quiet machine, up to 8 with every processor busy.
  constexpr double kDeviceClockFrames = 16;
  CaptureAcrossAReset("reset-time", "2048", "sine 23 0.5");
  const std::vector<std::vector<float>> inputs = Recorded();
  ASSERT_EQ(inputs.size(), 2u);
  const std::vector<tessaro_testing::SilenceShift> shifts =
      tessaro_testing::ShiftsAcrossSilences(inputs[1], kLowTone, 48000, 256, 9600);
  std::string described;
  for (const tessaro_testing::SilenceShift& shift : shifts) {
    described += std::to_string(shift.silentFrames) + " frames at " + std::to_string(shift.frame) + ": " +
                 (shift.framesLate ? std::to_string(*shift.framesLate) + " late\n" : "too little tone to tell\n");
  }
  EXPECT_FALSE(shifts.empty()) << "the reset's silence";
  for (const tessaro_testing::SilenceShift& shift : shifts) {
    EXPECT_LE(std::abs(shift.framesLate.value_or(INFINITY)), kDeviceClockFrames) << described;
  }
}

// Another program sets the interface to other rates while the program
// captures: the capture recording ends its file at each change and goes on
// in a file of its own for the new rate (capture-2-44100Hz.wav, ...), each
// file saying the rate of every frame in it, which lie on the tone at it.
TEST_F(SonopticAtSixtyFourFrames, ItsCaptureRecordingAcrossRateChangesIsAFileForEachRateTrueToIt) {
  ASSERT_TRUE(driver_.Connected());
  StartCapturing("rates.out");
  const std::uint32_t rates[] = {44100, 96000, 48000};
  std::vector<std::pair<std::filesystem::path, std::uint32_t>> parts{{record_, 48000}};
  for (const std::uint32_t rate : rates) {
    const auto part =
        rig_.Root() / ("capture-" + std::to_string(parts.size() + 1) + "-" + std::to_string(rate) + "Hz.wav");
    parts.emplace_back(part, rate);
    tessaro_testing::ProgramRun take(
        "tools/audioclient/audioclient",
        "--interface 1 --frames 64 --rate " + std::to_string(rate) + " --seconds 0.3 --allow-loss");
    ASSERT_EQ(take.Finish(), 0) << take.Output();
    // The capture goes on at the new rate into a file of its own.
    ASSERT_TRUE(events_.WaitUntil([&] { return std::filesystem::exists(part); }, 30s)) << part << "\n"
                                                                                       << ReadAll(probe_);
    const long second = ReadProbe(probe_).back().second;
    ASSERT_TRUE(WaitForProbe([&](const ProbeLine& line) { return line.second >= second + 1; }));
  }
  Finish("rates.out", "sixty-four-frames-rates");
  for (const auto& [part, rate] : parts) {
    SF_INFO info{};
    SNDFILE* file = sf_open(part.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << part << ": " << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, static_cast<int>(rate)) << part;
    std::vector<float> frames(2 * static_cast<std::size_t>(info.frames));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> left;
    for (std::size_t i = 0; i < frames.size(); i += 2) left.push_back(frames[i]);
    const tessaro_testing::OneSine sine =
        tessaro_testing::FollowSineBetweenLosses(left, kTone, static_cast<double>(info.samplerate), 0.5);
    EXPECT_GT(left.size() - sine.start, rate / 2) << part << ": half a second of the tone at least";
    EXPECT_EQ(sine.offCount, 0u) << part << ": frames off the tone at " << info.samplerate << " Hz, the first at "
                                 << (sine.off.empty() ? 0 : sine.off.front()) << " of " << left.size();
  }
}

// The rig's PCI Express interface was pulled and plugged again by its serial
// number before the program started: back in its slot, so the device list
// names it first, while the driver knows it after the USB one, which it
// takes. The program shows the interface the driver took, says so when that
// one goes, and goes back to it when it comes again. Each notice goes after
// its while, and the terminal stays quiet throughout.
TEST_F(SonopticOnTheRig, GoesBackToTheInterfaceWatchedWhenItComesAgainAndSaysEveryMove) {
  ASSERT_TRUE(driver_.Connected());
  const std::string usb = rig_.Kernel().Command(std::string("plug ") + tessaro_testing::kUsbInterface);
  ASSERT_EQ(usb.rfind("ok ", 0), 0u) << usb;
  const std::string usbSlot = usb.substr(3);
  ASSERT_EQ(rig_.Kernel().Command(std::string("unplug 1")), "ok");
  ASSERT_EQ(rig_.Kernel().Command(std::string("plug ") + tessaro_testing::kPciInterface + " --serial " + kPciSerial),
            "ok 1");
  SetUpInterface(usbSlot, "sine 440 0.25");
  SetUpInterface("1", "sine 1000 0.5");

  ASSERT_NE(OpenSetup("back.out"), 0u) << ReadAll(rig_.Root() / "back.out");
  ASSERT_TRUE(WaitForProbe([](const ProbeLine& line) { return Near(line.frequency[0], 440, 1); }))
      << "the USB interface, which the driver took\n"
      << ReadAll(probe_);
  ExpectNotice([&] { ASSERT_EQ(rig_.Kernel().Command("unplug " + usbSlot), "ok"); },
               "The interface \u201cTessaro 8 USB\u201d was disconnected. Now showing "
               "\u201cTessaro 16 Thunderbolt\u201d.",
               1000, "interface-left");
  ExpectNotice(
      [&] {
        ASSERT_EQ(rig_.Kernel().Command(std::string("plug ") + tessaro_testing::kUsbInterface + " --serial " +
                                        kFirstUsbIdentifier),
                  "ok " + usbSlot);
        SetUpInterface(usbSlot, "sine 440 0.25");
      },
      "The interface \u201cTessaro 8 USB\u201d was connected and is shown now.", 440, "interface-came-again");

  // Read, the notice goes.
  EXPECT_TRUE(driver_.WaitForScreen(
      Screen(kNoticeArea), [](cairo_surface_t* shown) { return !ShowsNoticeText(shown); }, 30s))
      << "the notice stays";
  Shoot(frame_, "interface-notice-gone");
  Close(*program_, "back.out");
  EXPECT_EQ(ReadAll(rig_.Root() / "back.out"), "") << "the terminal stays quiet";
}

TEST_F(SonopticOnTheRig, WithoutAnInterfaceItsWindowSaysNoneIsThere) {
  ASSERT_EQ(rig_.Kernel().Command("unplug 1"), "ok");
  ASSERT_NE(OpenSetup("alone.out"), 0u) << ReadAll(rig_.Root() / "alone.out");
  EXPECT_TRUE(WaitForNotice("No interface is connected: the picture stands still until one is plugged in."))
      << LogOfThisRun();
  ShootNotice("no-interface", Shot(nullptr, cairo_surface_destroy));
  EXPECT_EQ(driver_.FindWindow("Quvo Audio", 0), 0u) << "no box stands in the user's way";
  const std::string log = LogOfThisRun();
  EXPECT_NE(log.find("Opening the driver \"Tessaro\" failed while initialising it"), std::string::npos) << log;
  // The keys go to the window the user clicked into last.
  driver_.Click(At(600, 20));
  Close(*program_, "alone.out");
}

// "No tool" chosen: the capture runs, the tool area stays empty while it
// captures and after the interface went, and the choice is kept.
TEST_F(SonopticOnTheRig, WithNoToolChosenItShowsNoToolWindowWhileItCapturesOrWaits) {
  ASSERT_TRUE(driver_.Connected());
  tessaro_testing::ChooseSonopticTool(tessaro_testing::kNoSonopticTool);
  ASSERT_NE(OpenSetup("no-tool.out"), 0u) << ReadAll(rig_.Root() / "no-tool.out");
  ASSERT_TRUE(WaitForProbe([](const ProbeLine& line) { return Near(line.frequency[0], 1000, 1); })) << ReadAll(probe_);
  const RECT toolArea = tessaro_testing::SonopticToolArea(frame_);
  EXPECT_TRUE(driver_.WaitForScreen(toolArea, tessaro_testing::ShowsNoToolWindow, 10s)) << "a tool window shows";
  Shoot(frame_, "no-tool");

  ASSERT_EQ(rig_.Kernel().Command("unplug 1"), "ok");
  EXPECT_TRUE(
      WaitForNotice("The interface \u201cTessaro 16 Thunderbolt\u201d was disconnected. No interface is "
                    "connected: the picture stands still until one is plugged in."))
      << LogOfThisRun();
  EXPECT_TRUE(driver_.WaitForScreen(toolArea, tessaro_testing::ShowsNoToolWindow, 10s)) << "a tool window shows";
  Shoot(frame_, "no-tool-no-interface");
  Close(*program_, "no-tool.out");
  EXPECT_EQ(tessaro_testing::SonopticToolSaved(), tessaro_testing::kNoSonopticTool);
}

// The oscilloscope set by hand: its menus by clicks, its fields by drags and
// wheel notches (they take no typed text).
class OscilloscopeOnTheRig : public ToolOnTheRig {
 protected:
  static constexpr int kTool = 1;
  // Its first size in the tool area; the trace view is 273 narrower, 80 lower.
  static constexpr int kToolWidth = 1000;
  static constexpr int kToolHeight = 512;
  static constexpr int kPaneWidth = kToolWidth - 273;
  // The control panel's and the trace view's places in the Setup window's client area.
  static constexpr int kPanelLeft = kToolWidth - 134;
  static constexpr int kPanelTop = kToolAreaTop + 10;
  static constexpr int kPaneLeft = 80;
  static constexpr int kPaneTop = kToolAreaTop + 40;
  // Panel controls, in panel coordinates: menu buttons (9 x 7) and fields (50 x 12) by their centres.
  static constexpr POINT kViewMenu{24, 21};
  static constexpr POINT kHorizontalMenu{94, 76};
  static constexpr POINT kAxesField{77, 53};
  static constexpr POINT kHorizontalUpperField{77, 88};
  static constexpr POINT kHorizontalLowerField{77, 102};
  static constexpr POINT kTriggerMenu{24, 221};
  static constexpr POINT kLevelField{77, 295};

  POINT Panel(POINT at) const { return At(kPanelLeft + at.x, kPanelTop + at.y); }
  // The measure fields (75 x 13) stand 14 pixels above the trace view, at its two ends.
  POINT LeftMeasureField() const { return At(kPaneLeft + 37, kPaneTop - 14 + 6); }
  POINT RightMeasureField() const { return At(kPaneLeft + kPaneWidth - 38, kPaneTop - 14 + 6); }

  // Waits until the trace rises through the crossing of the level and
  // time-zero lines (within 2 px), the next rise 48 +/- 1 samples on, and the
  // lamp shows triggered (green).
  bool WaitForCrossingAtZero() {
    const RECT screen{frame_.left, frame_.top, std::min<LONG>(frame_.left + 1100, 1920),
                      std::min<LONG>(frame_.top + 800, 1080)};
    return driver_.WaitForScreen(
        screen,
        [&](cairo_surface_t* image) {
          const std::optional<scope_image::Geometry> geometry = scope_image::FindGeometry(image);
          if (!geometry) return false;
          const std::vector<double> crossings = scope_image::RisingCrossings(image, *geometry);
          const auto atZero = std::find_if(crossings.begin(), crossings.end(),
                                           [&](double x) { return std::fabs(x - geometry->timeZeroColumn) <= 2.0; });
          if (atZero == crossings.end() || atZero + 1 == crossings.end()) return false;
          const double period = (*(atZero + 1) - *atZero) * 192.0 / geometry->Width();
          const int toolLeft = geometry->paneLeft - kPaneLeft;
          const int toolTop = geometry->paneTop - (kPaneTop - kToolAreaTop);
          const scope_image::Rgb lamp =
              scope_image::At(image, toolLeft + kPanelLeft + 90 + 4, toolTop + (kPanelTop - kToolAreaTop) + 202 + 4);
          return std::fabs(period - 48.0) <= 1.0 && lamp.g > 180 && lamp.r < 140;
        },
        20s);
  }

  // Where the window shows its settings, in the Setup window's client area:
  // the measure fields and readout above the trace view, the panel above and
  // below the trigger lamp, the time labels below the trace view and the
  // level labels left of it. Nothing there moves with the signal.
  static std::vector<RECT> SettingsAreas() {
    const int paneBottom = kPaneTop + kToolHeight - 80;
    return {{kPaneLeft, kPaneTop - 14, kPaneLeft + kPaneWidth, kPaneTop - 1},
            {kPanelLeft, kPanelTop, kPanelLeft + 119, kPanelTop + 200},
            {kPanelLeft, kPanelTop + 214, kPanelLeft + 119, kPanelTop + 320},
            {kPaneLeft - 25, paneBottom, kPaneLeft + kPaneWidth + 25, paneBottom + 14},
            {kPaneLeft - 42, kPaneTop, kPaneLeft - 2, paneBottom}};
  }
  void Choose(POINT menuButton, int row) {
    SCOPED_TRACE(testing::Message() << "row " << row << " of the menu at " << menuButton.x << ", " << menuButton.y);
    ChooseRow(OpenMenuAt(Panel(menuButton)), row);
  }
  void Turn(POINT field, int notches) {
    driver_.MoveTo(field);
    driver_.Sync();
    driver_.Wheel(notches);
    driver_.Sync();
  }
  // "Samples" of the horizontal menu's "TimeUnits" submenu, which opens
  // beside its row (below two items and a separator) while the pointer rests on it.
  void ChooseSamples() {
    const RECT menu = OpenMenuAt(Panel(kHorizontalMenu));
    const int rowTop = menu.top + 3 + 2 * 22 + 9;
    driver_.MoveTo({menu.left + 40, rowTop + 11});
    const RECT submenu{menu.right, rowTop - 3, menu.right + 80, rowTop - 3 + 2 * 22 + 6};
    // A menu's light face where the display's dark background was.
    const auto light = [](cairo_surface_t* shot) {
      const int width = cairo_image_surface_get_width(shot), height = cairo_image_surface_get_height(shot);
      int lit = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) lit += (platform::gui::testing::RgbAt(shot, x, y) & 0xFF) > 200 ? 1 : 0;
      }
      return lit > width * height / 2;
    };
    ASSERT_TRUE(driver_.WaitForScreen(submenu, light, 5000ms)) << "the time-units submenu did not open";
    SCOPED_TRACE("Samples");
    ChooseRow(submenu, 1);
  }
};

// 1 kHz at half scale on input 1 and a quarter period later on input 2; the
// user sets the oscilloscope to Shared, triggered Normal at 0.25 on the
// rising slope, axes at 50 %, time -96..96 samples, rulers at 0 and 48
// samples. Leaving the tool and a new start keep it so.
TEST_F(OscilloscopeOnTheRig, TheRisingCrossingSetByHandStandsAtTimeZeroStaysSetAndOutlivesTheInterface) {
  ASSERT_TRUE(driver_.Connected());
  Source("0", "sine 1000 0.5");
  Source("1", "sine 1000 0.5 -90");
  Seed(kTool, [](Grandel::Preference&) {});
  const ::Window window = OpenSetup("scope.out");
  ASSERT_NE(window, 0u) << ReadAll(rig_.Root() / "scope.out");
  ASSERT_TRUE(WaitForToolWidth(window, kToolWidth));
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) {
    return Near(line.frequency[0], 1000, 1) && Near(line.frequency[1], 1000, 1);
  })) << ReadAll(probe_)
      << ReadAll(rig_.Root() / "scope.out");

  Choose(kViewMenu, 3);               // Shared
  Choose(kTriggerMenu, 2);            // Normal
  Drag(Panel(kLevelField), 0, -250);  // up, 0.001 a pixel: 0.25
  Drag(Panel(kAxesField), -50, 0);    // left, 1 % a pixel: 50 %
  // From -1000 and 1000 samples, a sample a notch.
  Turn(LeftMeasureField(), 1000);
  Turn(RightMeasureField(), -952);
  // Zoom 4 pixels a sample (a notch goes up to the next whole zoom) keeps
  // the time axis centred on 0; then in MinMax and Samples a notch takes
  // each end to the next whole sample and on by one.
  Turn(Panel(kHorizontalUpperField), 4);
  Choose(kHorizontalMenu, 1);  // MinMax
  ChooseSamples();
  const int toWholeEnds = 96 - kPaneWidth / 8;
  Turn(Panel(kHorizontalUpperField), -toWholeEnds);
  Turn(Panel(kHorizontalLowerField), toWholeEnds);

  ASSERT_TRUE(WaitForCrossingAtZero()) << "no level line, time-zero line and green trace rising at the crossing\n"
                                       << ReadAll(rig_.Root() / "scope.out");
  Shoot(frame_, "scope-triggered");

  // Leaving for the XY scope and coming back shows every setting again.
  const std::vector<Shot> settings = ShootAreas(SettingsAreas());
  ChooseRow(OpenMenu(100, 82), 2);
  ASSERT_TRUE(driver_.WaitForScreen(
      Screen(SettingsAreas()[1]),
      [&](cairo_surface_t* now) {
        return platform::gui::testing::LargestChannelDifference(now, settings[1].get()) != 0;
      },
      20s))
      << "the XY scope did not show";
  Shoot(frame_, "scope-left-for-xy");
  ChooseRow(OpenMenu(100, 82), 1);
  ExpectShownAgain(SettingsAreas(), settings, "scope-back-from-xy");
  Shoot(frame_, "scope-back-from-xy");

  // So does the next start, on the same device.
  Close("scope.out");
  const RECT place = frame_;
  const ::Window again = OpenSetup("again.out");
  ASSERT_NE(again, 0u) << ReadAll(rig_.Root() / "again.out");
  ASSERT_TRUE(WaitForToolWidth(again, kToolWidth));
  EXPECT_EQ(frame_.left, place.left);
  EXPECT_EQ(frame_.top, place.top);
  ExpectShownAgain(SettingsAreas(), settings, "scope-reopened");
  EXPECT_TRUE(WaitForCrossingAtZero());
  Shoot(frame_, "scope-reopened");

  // Without the interface the window says so, and the program goes on answering.
  const Shot notice = NoticeShown();
  ASSERT_EQ(rig_.Kernel().Command("unplug 1"), "ok");
  EXPECT_TRUE(
      WaitForNotice("The interface \u201cTessaro 16 Thunderbolt\u201d was disconnected. No interface is "
                    "connected: the picture stands still until one is plugged in."))
      << LogOfThisRun();
  ShootNotice("scope-unplugged", notice);
  EXPECT_EQ(driver_.FindWindow("Quvo Audio", 0), 0u);
  EXPECT_FALSE(program_->HasEnded());
  Shoot(frame_, "scope-unplugged-answering");
  Close("again.out");
  // What the clicks set is what was kept, in the device's group.
  const std::string preferences = ReadAll(PreferencesFile());
  for (const char* kept :
       {"<SINT name=\"ScopeViewMode\" value=\"3\"/>", "<SINT name=\"ScopeTriggerMethod\" value=\"2\"/>",
        "<SINT name=\"ScopeHorizontalMode\" value=\"1\"/>", "<SINT name=\"ScopeTimeUnit\" value=\"1\"/>",
        "<DBLE name=\"ScopeTriggerValue\" value=\"0.25", "<DBLE name=\"ScopeAxesBrightness\" value=\"0.5",
        "<DBLE name=\"ScopeXMin\" value=\"-96\"/>", "<DBLE name=\"ScopeXMax\" value=\"96\"/>",
        "<DBLE name=\"ScopeMeasureLow\" value=\"0\"/>", "<DBLE name=\"ScopeMeasureHigh\" value=\"48\"/>"}) {
    EXPECT_GT(preferences.find(kept), preferences.find(kGhostGroup)) << kept << "\n" << preferences;
    EXPECT_NE(preferences.find(kept), std::string::npos) << kept << "\n" << preferences;
  }
}

// Settings a hand broke: the oscilloscope starts with its defaults for them,
// names them, and runs until closed.
TEST_F(SonopticOnTheRig, TheOscilloscopeStartsWithDefaultsForHostileSettings) {
  ASSERT_TRUE(driver_.Connected());
  StorePreferences(Whole("ActiveAnalysisView", "1") + Real("ScopeXMin", "5") + Real("ScopeXMax", "-5") +
                   Real("ScopeYMin", "0.5") + Real("ScopeYMax", "0.5") + Real("ScopeAxesBrightness", "nan") +
                   Real("ScopeTriggerValue", "inf") + Real("ScopeTriggerHoldoff", "1e300") +
                   Real("ScopeMeasureLow", "-inf") + Whole("ScopeViewMode", "9") + Whole("ScopeTimeUnit", "7") +
                   Whole("ScopeTriggerMethod", "-2"));
  auto program = Start("hostile.out");
  const ::Window window = driver_.FindWindow(kTitle, 20000);
  ASSERT_NE(window, 0u) << ReadAll(rig_.Root() / "hostile.out");
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) { return line.frames > 0; })) << ReadAll(probe_);
  frame_ = driver_.FrameOf(window);
  // The refused settings give way to the defaults, which draw as ever: the
  // unknown view mode shows the left input's 1 kHz at half scale as a white
  // trace, untriggered (method None), filling the band up to 0.5.
  const RECT screen{frame_.left, frame_.top, std::min<LONG>(frame_.left + 1100, 1920),
                    std::min<LONG>(frame_.top + 800, 1080)};
  double share = 0;
  int beyond = 0;
  const bool drawn = driver_.WaitForScreen(
      screen,
      [&](cairo_surface_t* image) {
        const std::optional<scope_image::Geometry> geometry = scope_image::FindGeometry(image);
        if (!geometry) return false;
        // Level 1 lies `full` rows above the level line at 0; the trace keeps within 0.5.
        const int full = geometry->levelRow - geometry->paneTop;
        const int reach = full * 55 / 100;
        share = static_cast<double>(scope_image::WhiteTraceColumns(image, *geometry, geometry->levelRow - reach,
                                                                   geometry->levelRow + reach, 2)) /
                geometry->Width();
        // Above 0.6 only the time-zero line is white.
        beyond = scope_image::WhiteTraceColumns(image, *geometry, 0, geometry->levelRow - full * 6 / 10, 0);
        return share > 0.95 && beyond <= 2;
      },
      20s);
  frame_ = driver_.FrameOf(window);
  Shoot(frame_, "scope-hostile-settings");
  EXPECT_TRUE(drawn) << "a white trace in " << share << " of the columns, " << beyond << " columns above 0.6";
  EXPECT_FALSE(program->HasEnded());
  Close(*program, "hostile.out");
  const std::string output = ReadAll(rig_.Root() / "hostile.out");
  for (const char* key : {"ScopeXMin", "ScopeYMin", "ScopeAxesBrightness", "ScopeTriggerValue", "ScopeTriggerHoldoff",
                          "ScopeMeasureLow"}) {
    EXPECT_NE(output.find(std::string("\"") + key + "\""), std::string::npos) << key << "\n" << output;
  }
  // Written back sane: the defaults of the refused pairs.
  const std::string preferences = ReadAll(PreferencesFile());
  EXPECT_NE(preferences.find("<DBLE name=\"ScopeXMin\" value=\"-3000"), std::string::npos) << preferences;
}

}  // namespace
