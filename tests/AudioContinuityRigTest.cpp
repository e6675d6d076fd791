// Continuity of audio on the rig, as a musician hears it: a steady sine from
// the simulated PCI Express interface recorded through the real tools and the
// kernel host in their own processes, in both pacings and at small and large
// periods, played back through the interface's loopback, and recorded through
// the ASIO driver with the settings service setting the engine. A recording
// passes when no sample leaves the sine (a lost, repeated or stale period
// breaks it wherever it falls), when the tool counted no period lost, and when
// it holds as many frames as the time it spans.
//
// These tests survive load, and say how: the machine's floor is measured
// beside each run (a thread for each of the road's paced threads, see
// RealTimeFloor), counting the wake-ups later than the road
// allows: a period for recorded audio, and for played audio no more than the
// output's safety offset, the time the device leaves between a period's
// output being due and playing it. When the machine woke no thread that late,
// nothing may be lost; when it did, each such stall may break the audio once,
// counting as one the glitches that fall within the longest stall and the
// catch-up after it. The road and the floor run on the same few processors
// (RoadProcessors), so a processor the machine stalls counts for both.
//
// Each run also says which breaks lie beside stalls of the floor long enough
// to explain them (BreaksBesideStalls, on the times the tool stamped its
// periods with; stalls shorter than the road allows add up there, as a period
// may be held by two wake-ups of idle virtual processors in turn, each a
// little under a millisecond late), and names the real-time threads of other
// programs that may have taken the road's processors unseen
// (ForeignRealTimeWatch). That is printed, not a condition of passing: on a
// virtual machine about one break in fifty still has no stall of the floor near
// it as long as it needs, idle or loaded, and how many varies with the host
// from one hour to the next. The floor's own wake-ups preempt the road's
// threads, and the scheduler moves a preempted thread at once to another of
// the road's processors, which may be one the host is not running for a
// while: the road meets that stall in full, the floor only where its next
// wake-up falls in it.
//
// Each case is a test of its own for ctest; they run one at a time, so that
// the floor and the road share the machine alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>

#include "hardware/audio/WavFile.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/registry/RegistryStore.h"
#include "testing/BreaksBesideStalls.h"
#include "testing/ChildProcess.h"
#include "testing/EngineRestarts.h"
#include "testing/EngineWatch.h"
#include "testing/FolderEvents.h"
#include "testing/ForeignRealTimeThreads.h"
#include "testing/HandedOverPeriods.h"
#include "testing/KernelHostProcess.h"
#include "testing/RealTimeFloor.h"
#include "testing/RoadProcessors.h"
#include "testing/SineContinuity.h"
#include "testing/ToolContinuity.h"

namespace {

using tessaro_testing::ChildProcess;
using tessaro_testing::KernelHostProcess;

constexpr double kSeconds = 5;
constexpr double kTone = 997;
constexpr double kLevel = 0.5;
constexpr std::uint32_t kRate = 48000;
constexpr double kFullScale = 8388607;       // 24-bit samples
constexpr std::uint32_t kSafetyOffset = 32;  // frames, as audioclient and the settings service set it

std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }

// One program run to its end with its output kept.
struct ProgramRun {
  int exitCode;
  std::string output;
};
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& log) {
  ChildProcess child(program, arguments, log);
  int exitCode = child.Wait();
  return {exitCode, tessaro_testing::ReadTextFile(log)};
}

// The run of a tool with the machine's floor measured beside it, and when the tool's periods came.
enum class Road { kRecorded, kPlayedBack };
struct MeasuredRun {
  ProgramRun run;
  tessaro_testing::FloorResult floor;
  std::vector<std::int64_t> periodTimesNs;
  std::vector<std::string> foreignThreads;  // other programs' threads that may have held the road up unseen
  Road road;
};
MeasuredRun RunBesideTheFloor(const tessaro_testing::RoadProcessors& processors, const std::filesystem::path& program,
                              const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                              std::uint32_t frames, Road road, double seconds = kSeconds) {
  tessaro_testing::ForeignRealTimeWatch foreign(
      processors.Processors(), {tessaro_testing::kLowestLevelOfTheRoad, tessaro_testing::kFloorPriority});
  tessaro_testing::RealTimeFloor floor(
      tessaro_testing::FloorTimingOfTheRoad(frames, kRate, road == Road::kPlayedBack, kSafetyOffset), processors,
      seconds);
  const auto periodTimes = folder / "period-times.txt";
  std::vector<std::string> stamped = arguments;
  stamped.insert(stamped.end(), {"--period-times", periodTimes.string()});
  ProgramRun run = RunProgram(program, stamped, folder / "program.log");
  tessaro_testing::FloorResult measured = floor.Finish();
  return {run, std::move(measured), tessaro_testing::ReadPeriodTimes(periodTimes), foreign.Finish(), road};
}

// The recording against the tool's count, the time it spans and the floor;
// a gap may be longer by `restartMs` where the engine restarted for the
// machine's stalls.
void ExpectContinuous(const MeasuredRun& measured, const std::filesystem::path& recording, std::uint32_t frames,
                      double restartMs = 0) {
  const ProgramRun& run = measured.run;
  const tessaro_testing::FloorResult& floor = measured.floor;
  ASSERT_TRUE(floor.measured) << "the floor's threads measure the machine beside the run";
  const std::string context = run.output + "floor: " + std::to_string(floor.late) + " of " +
                              std::to_string(floor.wakeUps) + " wake-ups later than the road allows, the latest " +
                              std::to_string(floor.maxLatencyUs) + " us, on all processors in turn " +
                              std::to_string(floor.stallsInTurnUs) + " us" +
                              (floor.realTime ? "" : ", at ordinary priority (real-time not permitted)") + "\n";
  EXPECT_EQ(0, run.exitCode) << context;
  const auto parsed = tessaro_testing::ParseToolContinuity(run.output);
  ASSERT_TRUE(parsed) << context;
  const tessaro_testing::ToolContinuity& continuity = *parsed;
  std::string error;
  auto audio = hardware::audio::ReadWav(recording.string(), &error);
  ASSERT_TRUE(audio) << error;
  ASSERT_EQ(1u, audio->channels);
  const auto breaks = tessaro_testing::FindBreaks(audio->samples, kTone, kRate, kLevel * kFullScale);
  const auto disturbances = breaks.Disturbances(floor.StallFrames(kRate), frames);
  const tessaro_testing::PeriodTimeline timeline{measured.periodTimesNs, frames, kRate};
  const auto unexplained =
      tessaro_testing::UnexplainedBreaks(disturbances, breaks.toneStart, timeline, floor, restartMs);
  // The figures of every run, passed or not, for the record.
  std::printf(
      "%llu of %llu periods, %llu lost, longest gap %.1f ms, %zu glitches; floor %llu of %llu late, the "
      "latest %.0f us; %zu of %zu disturbances beside a stall of the floor\n",
      continuity.periods, continuity.expected, continuity.lost, continuity.longestGapMs, breaks.glitches,
      static_cast<unsigned long long>(floor.late), static_cast<unsigned long long>(floor.wakeUps), floor.maxLatencyUs,
      disturbances.size() - unexplained.size(), disturbances.size());
  for (const std::string& line : unexplained) std::printf("  %s\n", line.c_str());
  // A real-time thread of another program on the road's processors may have
  // held the road up while the floor, above it, woke on time.
  if (!measured.foreignThreads.empty()) {
    std::printf("  other programs' real-time threads that may have held up the road unseen:\n");
  }
  for (const std::string& line : measured.foreignThreads) std::printf("    %s\n", line.c_str());
  // Every period the program was called for is in the file, and was stamped.
  EXPECT_EQ(continuity.periods * frames, audio->samples.size()) << context;
  EXPECT_EQ(continuity.periods, measured.periodTimesNs.size()) << context;
  // No gap outlasts the stalls the machine may put in a period's way (and the
  // restart they brought) by more than the period it fell in and the next.
  const double periodMs = 1000.0 * frames / kRate;
  // A program that plays nothing lets a driver catching up after a stall hand
  // its periods over before it reads any: it waits for a millisecond without
  // a signal, which the timer's slack may stretch by another.
  const double catchUpMs = measured.road == Road::kRecorded ? 2.0 : 0.0;
  EXPECT_LE(continuity.longestGapMs, floor.StallsInTurnMs() + restartMs + catchUpMs + 2 * periodMs) << context;
  if (floor.late > 0) {
    EXPECT_LE(disturbances.size(), floor.late) << breaks.Describe() << "\n" << context;
    return;
  }
  EXPECT_EQ(0u, continuity.lost) << context;
  EXPECT_EQ(0u, breaks.glitches) << breaks.Describe() << "\n" << context;
  // The periods fill the time they span.
  EXPECT_NEAR(continuity.seconds * kRate + frames, double(audio->samples.size()), frames) << context;
}

struct Pacing {
  const char* name;
  std::uint32_t frames;
  bool timer;
};
void PrintTo(const Pacing& pacing, std::ostream* out) { *out << pacing.name; }

// Loss is judged by the test, against the floor.
std::vector<std::string> AudioclientArguments(const Pacing& pacing, double seconds) {
  std::vector<std::string> arguments{"--seconds", std::to_string(seconds), "--frames", std::to_string(pacing.frames),
                                     "--allow-loss"};
  if (pacing.timer) arguments.push_back("--timer");
  return arguments;
}

std::filesystem::path Audioclient() { return BuildDir() / "tools/audioclient/audioclient"; }

// The sine for `seconds` and a little more, to play.
bool WriteTone(const std::filesystem::path& file, double seconds) {
  hardware::audio::WavAudio tone{kRate, 1, {}};
  for (std::uint32_t i = 0; i < kRate * std::uint32_t(seconds + 2); ++i) {
    tone.samples.push_back(std::int32_t(std::lround(kLevel * kFullScale * std::sin(2 * M_PI * kTone * i / kRate))));
  }
  return hardware::audio::WriteWav(file.string(), tone);
}

// The periods the machine's stalls beside a take may cost it: each stall of
// the floor the periods it spans and two more.
unsigned long long PeriodsTheFloorExplains(const tessaro_testing::FloorResult& floor, double periodSeconds) {
  return floor.late * (static_cast<unsigned long long>(floor.StallsInTurnMs() / 1000 / periodSeconds) + 2);
}

// The recording ends with the sine, not silence.
void ExpectTheSineInTheLastPeriod(const std::vector<std::int32_t>& samples, std::uint32_t frames,
                                  const std::string& context) {
  ASSERT_GE(samples.size(), std::size_t(frames)) << context;
  const auto lastPeriod = samples.end() - std::ptrdiff_t(frames);
  const auto peak = *std::max_element(lastPeriod, samples.end());
  EXPECT_GT(double(peak), 0.8 * kLevel * kFullScale) << "the sine at the end\n" << context;
}

// What one restart of a USB engine's stream costs at 48 kHz, from its cause
// to the next period: the new stream's input starts 3 frames (ms) after its
// start frame; synchronisation waits for a period of input and its safety
// (at most 256 + 32 frames, 6 ms); the engine looks for it every millisecond.
// Before the start frame the stop and the start themselves: 5 to 15 ms
// measured on a quiet machine. Only a chain of requests that has ended needs one.
constexpr double kRestartSequenceMs = 3 + 6 + 1;
constexpr double kRestartStopAndStartMs = 20;
// What taking the running stream up again after a chase error, or after the
// chase fell behind the bus, costs beyond the time the engine was held up: its
// first period's input and output are placed a safety offset and a period
// from the moment it resumes.
constexpr double kResyncMs = 5;

// The allowance for the restarts `driverLog` shows, each of which must have
// been brought on by a stall the floor saw too: the chase gives up on input
// that does not come for a millisecond.
double AllowanceForRestarts(const std::string& driverLog, const tessaro_testing::FloorResult& floor) {
  const tessaro_testing::EngineRestarts restarts = tessaro_testing::CountEngineRestarts(driverLog);
  const tessaro_testing::MachineStalls stalls{floor.WakeUpsLaterThan(1000)};
  std::printf("driver log: %s; floor: %llu wake-ups more than 1 ms late\n", restarts.Describe().c_str(),
              static_cast<unsigned long long>(stalls.wakesLaterThan1ms));
  const std::string unexplained = tessaro_testing::UnexplainedRestarts(restarts, stalls);
  EXPECT_EQ("", unexplained) << "restarts the machine does not explain";
  return (restarts.restarts > 0 ? kRestartSequenceMs + kRestartStopAndStartMs : 0) +
         (restarts.resyncs > 0 ? kResyncMs : 0);
}

// One interface on the rig, with its kernel host on the road's processors.
class OneInterfaceRig : public ::testing::TestWithParam<Pacing> {
 protected:
  enum class DriverLog { kOff, kOn };
  explicit OneInterfaceRig(const char* hardwareId, DriverLog log = DriverLog::kOff)
      : driverLog_(log == DriverLog::kOn ? tessaro_testing::SwitchTheDriverLogOn(root_.Path())
                                         : std::filesystem::path()),
        kernel_(tessaro_testing::BuiltKernelHost(), root_.Path(), {hardwareId}, {}, driverLog_) {}
  void SetUp() override { ASSERT_TRUE(kernel_.IsReady()); }
  void ChooseSource(const std::string& source) { ASSERT_EQ("ok", kernel_.Command("source 1 " + source)) << source; }
  // A sine on input 0, recorded for `seconds`.
  void ExpectARecordedSineContinuous(double seconds) {
    ChooseSource("0 sine " + std::to_string(kTone) + " " + std::to_string(kLevel));
    const auto recording = root_.Path() / "in.wav";
    auto arguments = AudioclientArguments(GetParam(), seconds);
    arguments.insert(arguments.end(), {"--record", recording.string(), "--inputs", "0"});
    const MeasuredRun measured = RunBesideTheFloor(processors_, Audioclient(), arguments, root_.Path(),
                                                   GetParam().frames, Road::kRecorded, seconds);
    // Why periods were lost: an engine the machine held up past what its
    // input reaches back takes its stream up again, and loses the time it was
    // held and a little more.
    const double restartMs =
        driverLog_.empty() ? 0 : AllowanceForRestarts(tessaro_testing::ReadTextFile(driverLog_), measured.floor);
    ExpectContinuous(measured, recording, GetParam().frames, restartMs);
  }

  // First: the kernel host starts on these processors.
  tessaro_testing::RoadProcessors processors_{tessaro_testing::kPacedThreadsOfTheRoad};
  platform::ScopedTestRoot root_;
  std::filesystem::path driverLog_;  // none when the driver does not log
  KernelHostProcess kernel_;
};

class ContinuityOnTheRig : public OneInterfaceRig {
 protected:
  ContinuityOnTheRig() : OneInterfaceRig(tessaro_testing::kPciInterface) {}
};

TEST_P(ContinuityOnTheRig, RecordedSine) { ExpectARecordedSineContinuous(kSeconds); }

TEST_P(ContinuityOnTheRig, PlayedSineBackThroughLoopback) {
  ChooseSource("1 loopback 0");
  const auto played = root_.Path() / "tone.wav";
  ASSERT_TRUE(WriteTone(played, kSeconds));
  const auto recording = root_.Path() / "back.wav";
  auto arguments = AudioclientArguments(GetParam(), kSeconds);
  arguments.insert(arguments.end(),
                   {"--play", played.string(), "--outputs", "0", "--record", recording.string(), "--inputs", "1"});
  ExpectContinuous(
      RunBesideTheFloor(processors_, Audioclient(), arguments, root_.Path(), GetParam().frames, Road::kPlayedBack),
      recording, GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(Audioclient, ContinuityOnTheRig,
                         ::testing::Values(Pacing{"Interrupt64", 64, false}, Pacing{"Interrupt256", 256, false},
                                           Pacing{"Timer64", 64, true}, Pacing{"Timer256", 256, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The USB interface's road, its driver's log on: on fewer processors than
// its paced threads the road loses audio the floor beside it does not see, and
// a case skips itself, saying why.
class UsbRoadRig : public OneInterfaceRig {
 protected:
  UsbRoadRig() : OneInterfaceRig(tessaro_testing::kUsbInterface, DriverLog::kOn) {}
  void SetUp() override {
    if (const std::string why = processors_.WhyTooFew(); !why.empty()) GTEST_SKIP() << why;
    OneInterfaceRig::SetUp();
  }
};

// The USB interface for as long as a musician's take: a minute at 64 frames a
// period misses no period, in either pacing (beside the floor, as above).
// It needs a processor for each of the road's paced threads: on two, the
// floor's threads, above the road's on the same two processors, take them
// from the road whenever the machine slows down, and the floor then breaks
// what it measures. Traced on a two-processor virtual machine, every thread
// ran several times slower for a millisecond or two every half second (as the
// host's memory monitor took its samples), and each wake-up of the floor took
// 0.4 ms instead of 7 us, its threads waking every third of a millisecond. A
// minute had 35 to 78 breaks with the floor above the road, against 20 to 37
// late wake-ups of it; on timer pacing with the floor below the road, 5 and
// 10. On three processors or more it holds.
class MinuteOnTheUsbRig : public UsbRoadRig {};

TEST_P(MinuteOnTheUsbRig, RecordedSineMissesNoPeriod) { ExpectARecordedSineContinuous(60); }

INSTANTIATE_TEST_SUITE_P(Audioclient, MinuteOnTheUsbRig,
                         ::testing::Values(Pacing{"Interrupt64", 64, false}, Pacing{"Timer64", 64, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The USB interface's input stops for 0.3 s of its clock while a take
// records it, and comes again; its clock and output run on. The periods
// without input are lost, not silence: the take misses the stop and a few
// periods more, holds no period of digital silence, has the sine again after
// the stop, and says it lost audio (exit 3). Short takes, in both pacings, at
// small, middle and large periods. The machine's stalls beside the run may
// cost it more periods, each no more than the floor explains.
class InputStopOnTheUsbRig : public UsbRoadRig {};

TEST_P(InputStopOnTheUsbRig, CostsTheTakeTheStopAndAFewPeriodsAndNeverSilence) {
  constexpr int kStopMicroframes = 2400;  // 0.3 s
  constexpr double kStopSeconds = kStopMicroframes / 8000.0;
  constexpr double kTakeSeconds = 2;
  const Pacing pacing = GetParam();
  ChooseSource("0 sine " + std::to_string(kTone) + " " + std::to_string(kLevel));
  const auto recording = root_.Path() / "in.wav";
  std::vector<std::string> arguments{
      "--seconds", std::to_string(kTakeSeconds), "--frames", std::to_string(pacing.frames),
      "--record",  recording.string(),           "--inputs", "0"};
  if (pacing.timer) arguments.push_back("--timer");
  FolderEvents events(root_.Path());
  tessaro_testing::RealTimeFloor floor(
      tessaro_testing::FloorTimingOfTheRoad(pacing.frames, kRate, false, kSafetyOffset), processors_, kTakeSeconds);
  ChildProcess take(Audioclient(), arguments, root_.Path() / "take.log");
  // The stop falls inside the take once the engine runs its periods.
  ASSERT_TRUE(events.WaitUntil(
      [&] {
        return tessaro_testing::ReadTextFile(driverLog_).find("sync out") != std::string::npos || take.HasEnded();
      },
      std::chrono::seconds(30)));
  ASSERT_EQ("ok", kernel_.Command("usb-fault 1 stop-filling " + std::to_string(kStopMicroframes)));
  const int exitCode = take.Wait();
  const tessaro_testing::FloorResult measured = floor.Finish();
  const std::string output = tessaro_testing::ReadTextFile(root_.Path() / "take.log");
  EXPECT_EQ(3, exitCode) << "a take that lost audio says so\n" << output;
  const auto continuity = tessaro_testing::ParseToolContinuity(output);
  ASSERT_TRUE(continuity) << output;
  const double periodSeconds = double(pacing.frames) / kRate;
  const auto stopPeriods = static_cast<unsigned long long>(std::ceil(kStopSeconds / periodSeconds));
  const unsigned long long stalled = PeriodsTheFloorExplains(measured, periodSeconds);
  // The figures of every run, passed or not, for the record.
  std::printf("exit %d; %llu of %llu periods lost, the stop spans %llu; floor %llu of %llu late\n", exitCode,
              continuity->lost, continuity->expected, stopPeriods, static_cast<unsigned long long>(measured.late),
              static_cast<unsigned long long>(measured.wakeUps));
  EXPECT_GE(continuity->lost, stopPeriods - 1) << "the periods the input stopped for are lost\n" << output;
  EXPECT_LE(continuity->lost, stopPeriods + 3 + stalled) << "and a few more\n" << output;
  std::string error;
  const auto audio = hardware::audio::ReadWav(recording.string(), &error);
  ASSERT_TRUE(audio) << error;
  EXPECT_EQ(0u, tessaro_testing::SilentPeriods(audio->samples, pacing.frames)) << "no period of silence\n" << output;
  ExpectTheSineInTheLastPeriod(audio->samples, pacing.frames, output);
}

INSTANTIATE_TEST_SUITE_P(Audioclient, InputStopOnTheUsbRig,
                         ::testing::Values(Pacing{"Interrupt64", 64, false}, Pacing{"Interrupt256", 256, false},
                                           Pacing{"Interrupt2048", 2048, false}, Pacing{"Timer64", 64, true},
                                           Pacing{"Timer256", 256, true}, Pacing{"Timer2048", 2048, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel host held up longer than the device's ring (the machine stalled,
// or a debugger held it) while a program plays a sine back through the PCI
// Express interface's loopback: the take loses the hold and a few periods,
// and the sine comes back after it, in both pacings. The interrupts of the
// device's burst after the hold do not all step a period: at one period an
// interrupt, an interrupt-paced engine stayed nearly a ring behind the
// device, every later period's output taken before it was written, and played
// silence for the rest of the take.
class HeldUpOnThePciRig : public OneInterfaceRig {
 protected:
  HeldUpOnThePciRig() : OneInterfaceRig(tessaro_testing::kPciInterface, DriverLog::kOn) {}
};

TEST_P(HeldUpOnThePciRig, APlayedSineComesBackAfterTheHoldLosingItAndAFewPeriods) {
  constexpr auto kHold = std::chrono::milliseconds(300);
  constexpr double kTakeSeconds = 2;
  const Pacing pacing = GetParam();
  ChooseSource("1 loopback 0");
  const auto played = root_.Path() / "tone.wav";
  ASSERT_TRUE(WriteTone(played, kTakeSeconds));
  const auto recording = root_.Path() / "back.wav";
  auto arguments = AudioclientArguments(pacing, kTakeSeconds);
  arguments.insert(arguments.end(),
                   {"--play", played.string(), "--outputs", "0", "--record", recording.string(), "--inputs", "1"});
  FolderEvents events(root_.Path());
  tessaro_testing::RealTimeFloor floor(tessaro_testing::FloorTimingOfTheRoad(pacing.frames, kRate, true, kSafetyOffset),
                                       processors_, kTakeSeconds);
  ChildProcess take(Audioclient(), arguments, root_.Path() / "take.log");
  // The hold falls inside the take once the engine has placed its periods
  // on the device's pass (the interrupt-paced and the timer-paced engine say so).
  ASSERT_TRUE(events.WaitUntil(
      [&] {
        const std::string log = tessaro_testing::ReadTextFile(driverLog_);
        return log.find("synchronizing device buffers") != std::string::npos ||
               log.find("wake delta") != std::string::npos || take.HasEnded();
      },
      std::chrono::seconds(30)));
  ASSERT_EQ(0, kill(kernel_.Pid(), SIGSTOP));
  // The hold itself: its length is what the case is about.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + kHold);
  ASSERT_EQ(0, kill(kernel_.Pid(), SIGCONT));
  const int exitCode = take.Wait();
  const tessaro_testing::FloorResult measured = floor.Finish();
  const std::string output = tessaro_testing::ReadTextFile(root_.Path() / "take.log");
  EXPECT_EQ(0, exitCode) << output;
  const auto continuity = tessaro_testing::ParseToolContinuity(output);
  ASSERT_TRUE(continuity) << output;
  const double periodSeconds = double(pacing.frames) / kRate;
  const auto holdPeriods =
      static_cast<unsigned long long>(std::ceil(std::chrono::duration<double>(kHold).count() / periodSeconds));
  // Beyond the hold: the kernel host's own way back to the device, 20 ms.
  const auto wayBack = static_cast<unsigned long long>(std::ceil(0.020 / periodSeconds));
  const unsigned long long stalled = PeriodsTheFloorExplains(measured, periodSeconds);
  std::printf("exit %d; %llu of %llu periods lost, the hold spans %llu; floor %llu of %llu late\n", exitCode,
              continuity->lost, continuity->expected, holdPeriods, static_cast<unsigned long long>(measured.late),
              static_cast<unsigned long long>(measured.wakeUps));
  EXPECT_LE(continuity->lost, holdPeriods + wayBack + stalled) << "the hold and a few periods\n" << output;
  std::string error;
  const auto audio = hardware::audio::ReadWav(recording.string(), &error);
  ASSERT_TRUE(audio) << error;
  ExpectTheSineInTheLastPeriod(audio->samples, pacing.frames, output);
}

INSTANTIATE_TEST_SUITE_P(Audioclient, HeldUpOnThePciRig,
                         ::testing::Values(Pacing{"Interrupt64", 64, false}, Pacing{"Timer64", 64, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One interface, one client after another with another pacing or period: each
// start after a change is as clean as the first after a plug. Six runs in a
// row each add a chance of a stall the floor beside it does not see in full:
// on fewer processors than the road's paced threads it is skipped, as the
// USB minute checks are.
TEST(ContinuityAcrossChanges, EveryRunAfterAChangeOfPacingOrPeriodIsClean) {
  const tessaro_testing::RoadProcessors processors(tessaro_testing::kPacedThreadsOfTheRoad);
  if (const std::string why = processors.WhyTooFew(); !why.empty()) GTEST_SKIP() << why;
  platform::ScopedTestRoot root;
  KernelHostProcess kernel{tessaro_testing::BuiltKernelHost(), root.Path(), {tessaro_testing::kPciInterface}};
  ASSERT_TRUE(kernel.IsReady());
  ASSERT_EQ("ok", kernel.Command("source 1 0 sine " + std::to_string(kTone) + " " + std::to_string(kLevel)));
  constexpr double kRunSeconds = 2;
  for (Pacing pacing :
       {Pacing{"Interrupt64", 64, false}, Pacing{"Timer64", 64, true}, Pacing{"Interrupt64Again", 64, false},
        Pacing{"Interrupt256", 256, false}, Pacing{"Timer256", 256, true}, Pacing{"Interrupt64Last", 64, false}}) {
    SCOPED_TRACE(pacing.name);
    const auto recording = root.Path() / (std::string(pacing.name) + ".wav");
    auto arguments = AudioclientArguments(pacing, kRunSeconds);
    arguments.insert(arguments.end(), {"--record", recording.string(), "--inputs", "0"});
    ExpectContinuous(RunBesideTheFloor(processors, Audioclient(), arguments, root.Path(), pacing.frames,
                                       Road::kRecorded, kRunSeconds),
                     recording, pacing.frames);
  }
}

// The rig's own road, as a music program takes it: the registered ASIO driver,
// with the settings service setting the engine from the interface's datastore
// (timer pacing, 64 frames, as the datastore has them by default).
class AsioContinuityOnTheRig : public ::testing::Test {
 protected:
  std::filesystem::path Asiohost() const { return BuildDir() / "tools/asiohost/asiohost"; }
  // First: the kernel host starts on these processors.
  tessaro_testing::RoadProcessors processors_{tessaro_testing::kPacedThreadsOfTheRoad};
  platform::ScopedTestRoot root_;
  KernelHostProcess kernel_{tessaro_testing::BuiltKernelHost(), root_.Path(), {tessaro_testing::kPciInterface}};
};

TEST_F(AsioContinuityOnTheRig, RecordedSineThroughTheDriverWithTheSettingsService) {
  ASSERT_TRUE(kernel_.IsReady());
  ASSERT_EQ("ok", kernel_.Command("source 1 0 sine " + std::to_string(kTone) + " " + std::to_string(kLevel)));
  const ProgramRun registration = RunProgram(Asiohost(), {"register", (BuildDir() / "ASIO/libTessaroASIO.so").string()},
                                             root_.Path() / "register.log");
  ASSERT_EQ(0, registration.exitCode) << registration.output;
  ChildProcess settings(BuildDir() / "AVBAudioService/TessaroService", {}, root_.Path() / "settings.log");
  ASSERT_TRUE(settings.Started());
  ASSERT_TRUE(tessaro_testing::EngineComesToRun(64)) << "the settings service did not set the engine up";
  const auto recording = root_.Path() / "in.wav";
  ExpectContinuous(RunBesideTheFloor(processors_, Asiohost(),
                                     {"run", "--seconds", std::to_string(kSeconds), "--record", recording.string(),
                                      "--inputs", "0", "--allow-loss"},
                                     root_.Path(), 64, Road::kRecorded),
                   recording, 64);
  EXPECT_EQ(0, settings.Stop());
}

}  // namespace
