// The road of audio in real time, as a musician hears it, measured on the rig
// as ./run starts it (scripts/rig: the kernel host with a PCI Express and a
// USB interface, the web server and the settings service), with this build
// and, with --peer, another checkout's build taking turns: each build on its
// own rig (its own root and port) and with its own tools, one take of this
// build and one of the peer's in each round, the peer first in every other.
// The roads: a program in its own process through the control device
// (audioclient: recorded, and played back through the interface's loopback)
// and through the ASIO driver (asiohost: recorded), on the PCI Express
// interface, and audioclient recorded and played back on the USB interface;
// each at 64 and 256 frames (or 32 or 2048 when asked), in both pacings, with
// the machine idle and with every core busy.
//
// Each take records a 997 Hz sine (no period of 32, 64 or 256 frames holds a
// whole number of its cycles) and is judged by what it recorded, the same for
// both builds whatever their tools print: the places the sine broke
// (FindBreaks, in all and per minute), the periods handed over as digital
// silence, the periods handed over twice (audio a period or two before
// repeated), and the breaks the periods the tool reported lost do not explain
// (UncountedBreaks: by place on the times the tool stamped its calls with,
// else by count), beside the machine's floor in the same take (RealTimeFloor:
// threads waking as often as the interface's clock, above the programs'
// real-time level, one on each of the processors the road runs on): a thread
// the machine wakes later than the road allows (a period; for played audio at
// most the output's safety offset) may lose audio through no fault of the
// road. Also the tool's own periods and longest gap, the periods handed over
// faster than the interface's clock (HandedOverPeriods), and the glitches
// per late wake of the floor. The road and its floor share three processors
// (RoadProcessors); with --spread the road runs as a user's programs do, on
// every processor the bench may use and with no floor beside it.
//
// A glitch is one disturbance of the audio, counted as the continuity tests
// judge them (SineBreaks::Disturbances): one stall of the machine may break
// the sine in several places, through the catch-up after it and, on the
// played-back road, once more a round trip later. The floor counts such a
// stall once for each of its threads it held up.
//
// With --driver-log, the driver of each rig logs what its engines do, and
// each USB take lists its chase errors (the engine's chase found no input for
// a millisecond, fell behind the bus, or its chain of requests ended): when
// each came, how the engine came back (the stream taken up again or started
// anew) and how long it ran no period, the periods it passed over and the
// input packets the bus brought nothing in meanwhile, the longest gap between
// the tool's calls around it, and the floor's worst stall beside it, so a
// chase error costs what the machine's stall behind it explains or more.
//
// At the end, each case side by side: for each build its breaks a minute
// over its takes and in its median take, silent, repeated and uncounted
// periods, the floor's late wakes and its breaks a late wake over its takes,
// and the ratio of this build's breaks a minute to the peer's, of its breaks a
// late wake and of its median take's, and in how many rounds this build's
// take broke less and more often than the peer's beside it: on an idle
// machine the floor's late wakes in one build's takes and the other's, taken
// in turn, differ by a sixth or more by chance alone, and the breaks follow
// them; one take the machine stalled in can hold more breaks than all the
// others of its build.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/BenchCommandLine.h"
#include "bench/support/BuildTree.h"
#include "bench/support/BusyCores.h"
#include "bench/support/StopSignals.h"
#include "hardware/audio/WavFile.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/BuildRig.h"
#include "testing/ChildProcess.h"
#include "testing/EngineRestarts.h"
#include "testing/HandedOverPeriods.h"
#include "testing/RealTimeFloor.h"
#include "testing/RoadProcessors.h"
#include "testing/SineContinuity.h"
#include "testing/ToolContinuity.h"
#include "testing/UncountedBreaks.h"

namespace {

constexpr double kTone = 997;
constexpr double kLevel = 0.5;
constexpr std::uint32_t kRate = 48000;
constexpr double kFullScale = 8388607;
constexpr double kAmplitude = kLevel * kFullScale;
constexpr std::uint32_t kSafetyOffset = 32;  // frames, as audioclient and the settings service set it
// More processors than a machine has: RoadProcessors then gives the road every one allowed.
constexpr std::uint32_t kEveryProcessor = CPU_SETSIZE;
// A tool that has not ended this long after its take is stuck.
constexpr std::chrono::seconds kToolPatience{90};

struct Road {
  const char* option;   // its --road name
  const char* program;  // "audioclient" or "asiohost"
  bool playedBack;      // through the loopback, rather than recorded
  bool usb;             // the USB interface, else the PCI Express one
  std::string Name() const {
    return std::string(program) + (playedBack ? " played" : " recorded") + (usb ? " USB" : "");
  }
};

constexpr Road kRoads[] = {{"recorded", "audioclient", false, false},
                           {"played", "audioclient", true, false},
                           {"asio", "asiohost", false, false},
                           {"usb-played", "audioclient", true, true},
                           {"usb-recorded", "audioclient", false, true}};

struct Case {
  const Road* road;
  std::uint32_t frames;
  bool timer;
  bool busy;
};

struct Build {
  const char* label;  // "this" or "peer"
  std::filesystem::path tree;
};

// How the takes run: the calls' times are asked of the tools only when the
// tools of every build can stamp them, so both builds are judged alike.
struct TakeOptions {
  double seconds = 60;
  bool stampCalls = true;
  bool driverLog = false;
  // The road on every processor the bench may use and no floor beside it,
  // as a user's programs run, rather than on the road's few beside the floor.
  bool spread = false;
};

// One chase error of a take, beside what the tool and the floor saw around it.
struct ChaseErrorFigures {
  tessaro_testing::ChaseError error;
  double intoTakeS = 0;          // after the tool's first call
  double longestCallGapMs = 0;   // between two of the tool's calls near it
  double worstFloorStallMs = 0;  // of the floor's wake-ups due near it
};

// What one take measured. The tool's line (periods, lost, longest gap) may be
// missing from a build that prints it otherwise.
struct Figures {
  bool ok = false;
  double minutes = 0;
  std::optional<tessaro_testing::ToolContinuity> tool;
  std::size_t periods = 0;  // recorded
  std::size_t breaks = 0;
  std::size_t glitches = 0;
  std::size_t silentPeriods = 0;
  std::size_t repeatedPeriods = 0;
  std::optional<std::size_t> fasterThanTheClock;  // with the calls' times
  std::optional<std::size_t> uncounted;
  tessaro_testing::FloorResult floor;
  std::vector<ChaseErrorFigures> chaseErrors;  // with the driver's log, on USB

  double BreaksPerMinute() const { return double(breaks) / minutes; }
};

// A program of the build run to its end, its output kept.
struct ToolRun {
  std::optional<int> exitCode;  // none when it was stuck, and killed
  std::string output;
};
ToolRun RunTool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& log) {
  tessaro_testing::ChildProcess child(program, arguments, log);
  const std::optional<int> exitCode = child.WaitAtMost(kToolPatience);
  return {exitCode, tessaro_testing::ReadTextFile(log)};
}

std::vector<std::string> AudioclientArguments(const Case& c, double seconds) {
  std::vector<std::string> arguments{
      "--interface", "1", "--seconds", std::to_string(seconds), "--frames", std::to_string(c.frames), "--allow-loss"};
  if (c.timer) arguments.push_back("--timer");
  return arguments;
}

// A tone of `seconds` and a little more, to play.
bool WriteTone(const std::filesystem::path& file, double seconds) {
  hardware::audio::WavAudio tone{kRate, 1, {}};
  for (std::uint32_t i = 0; i < std::uint32_t((seconds + 2) * kRate); ++i) {
    tone.samples.push_back(std::int32_t(std::lround(kAmplitude * std::sin(2 * M_PI * kTone * i / kRate))));
  }
  return hardware::audio::WriteWav(file.string(), tone);
}

// Sets the rig up for the take and says how the tool runs it; none when a step failed (said on standard error).
std::optional<std::pair<std::filesystem::path, std::vector<std::string>>> PrepareTake(
    const Build& build, const Case& c, double seconds, const std::filesystem::path& folder) {
  const auto said = [&](const ToolRun& run) {
    if (run.exitCode == 0) return true;
    std::fprintf(stderr, "%s", run.output.c_str());
    return false;
  };
  const auto control = build.tree / "kernelhost/kernelhost-ctl";
  const auto audioclient = build.tree / "tools/audioclient/audioclient";
  const auto asiohost = build.tree / "tools/asiohost/asiohost";
  if (!said(RunTool(control, {"source", "1", "0", "sine", std::to_string(kTone), std::to_string(kLevel)},
                    folder / "source.log"))) {
    return std::nullopt;
  }
  const auto recording = (folder / "in.wav").string();
  std::vector<std::string> arguments = AudioclientArguments(c, seconds);
  if (std::string(c.road->program) == "asiohost") {
    // The engine set as the take asks, as a host program's settings would,
    // then the host through the registered driver. (A short run: whether its
    // periods came in time is no matter here.)
    if (!said(RunTool(asiohost, {"register", (build.tree / "ASIO/libTessaroASIO.so").string()},
                      folder / "register.log"))) {
      return std::nullopt;
    }
    RunTool(audioclient, AudioclientArguments(c, 0.5), folder / "setup.log");
    return std::pair{asiohost, std::vector<std::string>{"run", "--seconds", std::to_string(seconds), "--record",
                                                        recording, "--inputs", "0", "--allow-loss"}};
  }
  if (c.road->playedBack) {
    const auto played = folder / "tone.wav";
    if (!said(RunTool(control, {"source", "1", "1", "loopback", "0"}, folder / "loopback.log")) ||
        !WriteTone(played, seconds)) {
      return std::nullopt;
    }
    arguments.insert(arguments.end(),
                     {"--play", played.string(), "--outputs", "0", "--record", recording, "--inputs", "1"});
  } else {
    arguments.insert(arguments.end(), {"--record", recording, "--inputs", "0"});
  }
  return std::pair{audioclient, arguments};
}

// Judges a take by its recording, the tool's line and its calls' times (when
// it stamped them), beside the floor.
Figures Judge(const Case& c, double seconds, const std::string& output, const std::filesystem::path& recording,
              const std::optional<std::filesystem::path>& periodTimes, tessaro_testing::FloorResult floor) {
  Figures figures;
  std::string error;
  const auto audio = hardware::audio::ReadWav(recording.string(), &error);
  if (!audio) {
    std::fprintf(stderr, "%s%s\n", output.c_str(), error.c_str());
    return figures;
  }
  figures.minutes = seconds / 60;
  figures.tool = tessaro_testing::ParseToolContinuity(output);
  figures.periods = audio->samples.size() / c.frames;
  const auto breaks = tessaro_testing::FindBreaks(audio->samples, kTone, kRate, kAmplitude);
  figures.breaks = breaks.glitches;
  figures.glitches = breaks.Disturbances(floor.StallFrames(kRate), c.frames).size();
  figures.silentPeriods = tessaro_testing::SilentPeriods(audio->samples, c.frames, breaks.toneStart);
  figures.repeatedPeriods = tessaro_testing::RepeatedPeriods(audio->samples, c.frames, kAmplitude, breaks.toneStart);
  const tessaro_testing::PeriodTimeline timeline{
      periodTimes ? tessaro_testing::ReadPeriodTimes(*periodTimes) : std::vector<std::int64_t>{}, c.frames, kRate};
  if (periodTimes) {
    figures.fasterThanTheClock = tessaro_testing::PeriodsFasterThanTheClock(timeline.callNs, double(c.frames) / kRate);
  }
  if (figures.tool) {
    figures.uncounted = tessaro_testing::UncountedBreaks(breaks.starts, timeline, figures.tool->lost,
                                                         c.road->playedBack ? breaks.toneStart : 0);
  }
  figures.floor = std::move(floor);
  figures.ok = true;
  return figures;
}

// How near a chase error the tool's calls and the floor's stalls are looked at:
// the error's millisecond of patience and the stall behind it come before it,
// what it cost after it.
constexpr std::int64_t kNearBeforeNs = 300'000'000;
constexpr std::int64_t kNearAfterNs = 400'000'000;

// Each chase error the driver logged that came while the tool ran, beside the
// longest gap of the tool's calls and the floor's worst stall near it.
std::vector<ChaseErrorFigures> ChaseErrorsOfTheTake(const std::string& driverLog,
                                                    const std::vector<std::int64_t>& callNs,
                                                    const tessaro_testing::FloorResult& floor) {
  std::vector<ChaseErrorFigures> figures;
  if (callNs.empty()) return figures;
  for (const tessaro_testing::ChaseError& error : tessaro_testing::ChaseErrorsIn(driverLog)) {
    if (!error.atNs || *error.atNs < callNs.front() || *error.atNs > callNs.back()) continue;
    const std::int64_t from = *error.atNs - kNearBeforeNs;
    const std::int64_t to = *error.atNs + kNearAfterNs;
    ChaseErrorFigures f{error, double(*error.atNs - callNs.front()) / 1e9, 0, 0};
    for (std::size_t k = 1; k < callNs.size(); ++k) {
      if (callNs[k] < from || callNs[k - 1] > to) continue;
      f.longestCallGapMs = std::max(f.longestCallGapMs, double(callNs[k] - callNs[k - 1]) / 1e6);
    }
    for (const tessaro_testing::LateWake& stall : floor.stalls) {
      if (stall.dueNs < from || stall.dueNs > to) continue;
      f.worstFloorStallMs = std::max(f.worstFloorStallMs, double(stall.latenessNs) / 1e6);
    }
    figures.push_back(f);
  }
  return figures;
}

Figures Measure(const Build& build, const Case& c, const TakeOptions& options) {
  const double seconds = options.seconds;
  // The rig, the road and its floor on the same processors, so a stalled one
  // counts for both (spread: the rig and the road on every one, no floor).
  const tessaro_testing::RoadProcessors processors(options.spread ? kEveryProcessor
                                                                  : tessaro_testing::kPacedThreadsOfTheRoad);
  platform::ScopedTestRoot root;
  bench_support::StopSignals::Take().RemoveOnStop(root.Path());
  const bool driverLog = options.driverLog && c.road->usb;
  if (driverLog) tessaro_testing::SwitchTheDriverLogOn(root.Path());
  // The road's interface first: slot 1, and the one the ASIO driver takes.
  const tessaro_testing::BuildRig rig(
      build.tree, root.Path(),
      c.road->usb ? std::vector<std::string>{"usb", "pcie"} : std::vector<std::string>{"pcie", "usb"});
  if (!rig.Problem().empty()) {
    std::fprintf(stderr, "%s\n", rig.Problem().c_str());
    return {};
  }
  const auto take = PrepareTake(build, c, seconds, root.Path());
  if (!take) return {};
  std::optional<std::filesystem::path> periodTimes;
  std::vector<std::string> arguments = take->second;
  if (options.stampCalls) {
    periodTimes = root.Path() / "period-times.txt";
    arguments.insert(arguments.end(), {"--period-times", periodTimes->string()});
  }
  tessaro_testing::FloorTiming timing =
      tessaro_testing::FloorTimingOfTheRoad(c.frames, kRate, c.road->playedBack, kSafetyOffset);
  // Its real-time threads would take the road's processors from it as no
  // program beside a user's does.
  if (options.spread) timing.threads = 0;
  tessaro_testing::RealTimeFloor floor(timing, processors, seconds);
  const ToolRun run = RunTool(take->first, arguments, root.Path() / "run.log");
  tessaro_testing::FloorResult measured = floor.Finish();
  if (run.exitCode != 0) {
    std::fprintf(stderr, "%s", run.output.c_str());
    return {};
  }
  Figures figures = Judge(c, seconds, run.output, root.Path() / "in.wav", periodTimes, std::move(measured));
  if (driverLog && periodTimes) {
    figures.chaseErrors =
        ChaseErrorsOfTheTake(rig.Output(), tessaro_testing::ReadPeriodTimes(*periodTimes), figures.floor);
  }
  return figures;
}

// Whether both tools of the build write when each of their calls came (--period-times), as their usage says.
bool ToolsStampCalls(const Build& build) {
  const platform::ScopedTestRoot folder;
  return std::all_of(std::begin(kRoads), std::end(kRoads), [&](const Road& road) {
    const ToolRun help =
        RunTool(build.tree / "tools" / road.program / road.program, {"--help"}, folder.Path() / "help");
    return help.output.find("--period-times") != std::string::npos;
  });
}

// The takes of one build in one case, added up.
struct Totals {
  double minutes = 0;
  std::size_t takes = 0, breaks = 0, silent = 0, repeated = 0, uncounted = 0;
  bool uncountedKnown = true;
  std::uint64_t floorLate = 0;
  // With the driver's log: its chase errors, those that started the stream
  // anew, and at worst the time to the next period run, the tool's calls' gap
  // near one and the floor's stall near one.
  std::size_t chaseErrors = 0, restarts = 0;
  double longestToRunAgainMs = 0, longestCallGapMs = 0, worstFloorStallMs = 0;
  std::vector<double> takeBreaksPerMinute;

  void Add(const Figures& f) {
    ++takes;
    minutes += f.minutes;
    takeBreaksPerMinute.push_back(f.BreaksPerMinute());
    breaks += f.breaks;
    silent += f.silentPeriods;
    repeated += f.repeatedPeriods;
    uncountedKnown = uncountedKnown && f.uncounted.has_value();
    uncounted += f.uncounted.value_or(0);
    floorLate += f.floor.late;
    for (const ChaseErrorFigures& e : f.chaseErrors) {
      ++chaseErrors;
      restarts += e.error.restart;
      if (e.error.resumedNs) {
        longestToRunAgainMs = std::max(longestToRunAgainMs, double(*e.error.resumedNs - *e.error.atNs) / 1e6);
      }
      longestCallGapMs = std::max(longestCallGapMs, e.longestCallGapMs);
      worstFloorStallMs = std::max(worstFloorStallMs, e.worstFloorStallMs);
    }
  }
  // None without a take, or without a late wake of the floor to set the breaks beside.
  std::optional<double> BreaksPerMinute() const {
    return minutes > 0 ? std::optional(double(breaks) / minutes) : std::nullopt;
  }
  std::optional<double> BreaksPerLateWake() const {
    return floorLate > 0 ? std::optional(double(breaks) / double(floorLate)) : std::nullopt;
  }
  // The pooled figure follows the few takes the machine stalled in; the
  // median take follows the road.
  std::optional<double> MedianBreaksPerMinute() const {
    if (takeBreaksPerMinute.empty()) return std::nullopt;
    std::vector<double> sorted = takeBreaksPerMinute;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }
};

// How the builds' takes side by side in a round compare.
struct RoundsCompared {
  std::size_t fewer = 0, more = 0, rounds = 0;
  void Add(const Figures& ours, const Figures& peer) {
    ++rounds;
    fewer += ours.BreaksPerMinute() < peer.BreaksPerMinute();
    more += ours.BreaksPerMinute() > peer.BreaksPerMinute();
  }
};

std::string CaseName(const Case& c) {
  char name[96];
  std::snprintf(name, sizeof name, "%-24s %6u %-9s %-5s", c.road->Name().c_str(), c.frames,
                c.timer ? "timer" : "interrupt", c.busy ? "busy" : "idle");
  return name;
}

// A figure, or "?" where the take could not tell it.
std::string Shown(std::optional<unsigned long long> value) { return value ? std::to_string(*value) : "?"; }

void PrintTakeHeading() {
  std::printf("%-24s %6s %-9s %-5s %-5s %15s %7s %10s %10s %10s %6s %8s %6s %6s %9s | %10s %9s %12s %13s\n", "road",
              "frames", "pacing", "load", "build", "periods", "breaks", "breaks/min", "glitch/min", "longest ms",
              "silent", "repeated", "faster", "lost", "uncounted", "floor late", "late/min", "floor max us",
              "glitches/late");
}

void PrintTake(const Case& c, const Build& build, const Figures& f) {
  if (!f.ok) {
    std::printf("%s %-5s   (the take failed)\n", CaseName(c).c_str(), build.label);
    std::fflush(stdout);
    return;
  }
  char periods[40], longest[16], ratio[32];
  if (f.tool) {
    std::snprintf(periods, sizeof periods, "%llu/%llu", f.tool->periods, f.tool->expected);
    std::snprintf(longest, sizeof longest, "%.1f", f.tool->longestGapMs);
  } else {
    std::snprintf(periods, sizeof periods, "%zu", f.periods);
    std::snprintf(longest, sizeof longest, "?");
  }
  if (f.floor.late > 0) {
    std::snprintf(ratio, sizeof ratio, "%.2f", double(f.glitches) / double(f.floor.late));
  } else {
    std::snprintf(ratio, sizeof ratio, f.glitches ? "inf" : "0 (of 0)");
  }
  std::printf("%s %-5s %15s %7zu %10.1f %10.1f %10s %6zu %8zu %6s %6s %9s | %10llu %9.1f %12.0f %13s\n",
              CaseName(c).c_str(), build.label, periods, f.breaks, f.BreaksPerMinute(), double(f.glitches) / f.minutes,
              longest, f.silentPeriods, f.repeatedPeriods, Shown(f.fasterThanTheClock).c_str(),
              Shown(f.tool ? std::optional(f.tool->lost) : std::nullopt).c_str(), Shown(f.uncounted).c_str(),
              static_cast<unsigned long long>(f.floor.late), double(f.floor.late) / f.minutes, f.floor.maxLatencyUs,
              ratio);
  for (const ChaseErrorFigures& e : f.chaseErrors) {
    char resumed[64];
    if (e.error.resumedNs) {
      std::snprintf(resumed, sizeof resumed, "ran periods again %.1f ms later",
                    double(*e.error.resumedNs - *e.error.atNs) / 1e6);
    } else {
      std::snprintf(resumed, sizeof resumed, "ran no period again");
    }
    std::printf(
        "    chase error %.3f s in: %s, %s, %u periods passed over, %u empty input packets; the tool's calls' "
        "longest gap near it %.1f ms, the floor's worst stall %.1f ms\n",
        e.intoTakeS, e.error.restart ? "stream started anew" : "stream taken up again", resumed,
        e.error.periodsPassedOver, e.error.emptyInputPackets, e.longestCallGapMs, e.worstFloorStallMs);
  }
  std::fflush(stdout);
}

std::string Summary(const Totals& t) {
  char text[112], perLateWake[16] = "-";
  if (t.takes == 0) return "  (no take)";
  if (const std::optional<double> figure = t.BreaksPerLateWake()) {
    std::snprintf(perLateWake, sizeof perLateWake, "%.2f", *figure);
  }
  std::snprintf(text, sizeof text, "%10.1f %10.1f %6zu %8zu %9s %10llu %11s", t.BreaksPerMinute().value_or(0),
                t.MedianBreaksPerMinute().value_or(0), t.silent, t.repeated,
                Shown(t.uncountedKnown ? std::optional(t.uncounted) : std::nullopt).c_str(),
                static_cast<unsigned long long>(t.floorLate), perLateWake);
  return text;
}

// This build's `figure` over the peer's.
std::string Ratio(const Totals& ours, const Totals& peer, std::optional<double> (Totals::*figure)() const) {
  char text[32];
  const std::optional<double> ourFigure = (ours.*figure)(), peerFigure = (peer.*figure)();
  if (!ourFigure || !peerFigure) return "-";
  if (*peerFigure == 0) return *ourFigure == 0 ? "1 (0 of 0)" : "inf";
  std::snprintf(text, sizeof text, "%.2f", *ourFigure / *peerFigure);
  return text;
}

constexpr const char* kUsage =
    "usage: continuity_bench [--seconds S] [--rounds N] [--peer BUILD] [--load idle|busy|both] [--busy]\n"
    "                        [--road recorded|played|asio|usb-played|usb-recorded] [--pacing interrupt|timer]\n"
    "                        [--frames 32|64|256|2048] [--driver-log] [--spread]\n"
    "  the continuity of a sine recorded and played through the tools on each road, on the rig as ./run\n"
    "  starts it, beside the machine's floor on the same processors\n"
    "  --seconds S    each take's length (default 60)\n"
    "  --rounds N     takes of each case for each build (default 1); with --peer, the builds take turns\n"
    "  --peer BUILD   another checkout's build tree (say build/release of the code before a change),\n"
    "                 measured the same way on its own rig, with its own tools\n"
    "  --load L       idle, busy (every core busy with a spinning thread of ordinary priority) or both\n"
    "                 (the default); --busy is --load busy\n"
    "  --road, --pacing, --frames  only the roads, pacings and periods named (default: every road,\n"
    "                 both pacings, 64 and 256 frames)\n"
    "  --driver-log   each rig's driver logs what its engines do; each USB take lists its chase errors,\n"
    "                 what each cost and the floor's worst stall near it\n"
    "  --spread       the road's processes on every processor and no floor beside them, as a user's\n"
    "                 programs run (default: the road and the floor on the same few processors, so the\n"
    "                 floor counts every stall the road can meet)\n"
    "  prints each take as it ends, then each case side by side: breaks a minute, periods handed over\n"
    "  as silence, periods repeated, breaks the tool did not count as lost, the floor's late wakes and\n"
    "  the breaks a late wake, and this build's breaks a minute, and a late wake, to the peer's\n";

struct Options {
  TakeOptions take;
  int rounds = 1;
  std::optional<std::filesystem::path> peer;
  std::vector<bool> loads{false, true};  // busy
  std::string road, pacing;
  std::vector<std::uint32_t> frames{64, 256};
};

// None when the arguments are good; else the exit code.
std::optional<int> Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The options without a value first: every other takes the next argument.
    if (arg == "--busy") {
      options.loads = {true};
      continue;
    }
    if (arg == "--driver-log") {
      options.take.driverLog = true;
      continue;
    }
    if (arg == "--spread") {
      options.take.spread = true;
      continue;
    }
    const std::string value = ++i < argc ? argv[i] : "";
    bool good = true;
    if (arg == "--seconds") {
      options.take.seconds = std::atof(value.c_str());
      good = options.take.seconds > 0 && options.take.seconds <= 3600;
    } else if (arg == "--rounds") {
      options.rounds = std::atoi(value.c_str());
      good = options.rounds >= 1 && options.rounds <= 1000;
    } else if (arg == "--peer") {
      options.peer = std::filesystem::absolute(value);
      if (const std::string why = tessaro_testing::WhyNoRig(*options.peer); !why.empty()) {
        std::fprintf(stderr, "continuity_bench: --peer %s: %s\n", value.c_str(), why.c_str());
        return 2;
      }
    } else if (arg == "--load") {
      good = value == "idle" || value == "busy" || value == "both";
      options.loads = value == "both" ? std::vector<bool>{false, true} : std::vector<bool>{value == "busy"};
    } else if (arg == "--road") {
      good = std::any_of(std::begin(kRoads), std::end(kRoads), [&](const Road& r) { return value == r.option; });
      options.road = value;
    } else if (arg == "--pacing") {
      good = value == "interrupt" || value == "timer";
      options.pacing = value;
    } else if (arg == "--frames") {
      good = value == "32" || value == "64" || value == "256" || value == "2048";
      options.frames = {std::uint32_t(std::atoi(value.c_str()))};
    }
    if (!good) {
      std::fprintf(stderr, "continuity_bench: %s takes no '%s'\n%s", arg.c_str(), value.c_str(), kUsage);
      return 2;
    }
  }
  return std::nullopt;
}

std::vector<Case> Cases(const Options& options) {
  std::vector<Case> cases;
  for (bool busy : options.loads) {
    for (const Road& road : kRoads) {
      if (!options.road.empty() && options.road != road.option) continue;
      for (bool timer : {false, true}) {
        if (!options.pacing.empty() && options.pacing != (timer ? "timer" : "interrupt")) continue;
        for (std::uint32_t frames : options.frames) cases.push_back({&road, frames, timer, busy});
      }
    }
  }
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage,
                                                       {{"--seconds", true},
                                                        {"--rounds", true},
                                                        {"--peer", true},
                                                        {"--load", true},
                                                        {"--busy", false},
                                                        {"--driver-log", false},
                                                        {"--spread", false},
                                                        {"--road", true},
                                                        {"--pacing", true},
                                                        {"--frames", true}})) {
    return *ending;
  }
  bench_support::StopSignals::Take();
  Options options;
  if (auto ending = Parse(argc, argv, options)) return *ending;
  std::vector<Build> builds{{"this", bench_support::BenchBuildTree()}};
  if (const std::string why = tessaro_testing::WhyNoRig(builds.front().tree); !why.empty()) {
    std::fprintf(stderr, "continuity_bench: %s\n", why.c_str());
    return 1;
  }
  if (options.peer) builds.push_back({"peer", *options.peer});
  options.take.stampCalls = std::all_of(builds.begin(), builds.end(), ToolsStampCalls);
  if (!options.take.stampCalls) {
    std::printf("a build's tools do not stamp their calls: the breaks they did not count are judged by count alone\n");
  }
  const std::string peer = options.peer ? " and the peer " + options.peer->string() + " in turn" : "";
  const std::string where = options.take.spread
                                ? "the road on every processor, no floor"
                                : "floor: threads waking every block of the clock, one on each of the road's " +
                                      std::to_string(tessaro_testing::kPacedThreadsOfTheRoad) + " processors";
  std::printf("continuity of a %g Hz sine, %g s a take, %d round%s of this build%s; %s\n", kTone, options.take.seconds,
              options.rounds, options.rounds == 1 ? "" : "s", peer.c_str(), where.c_str());
  PrintTakeHeading();
  const std::vector<Case> cases = Cases(options);
  std::vector<std::vector<Totals>> totals(cases.size(), std::vector<Totals>(builds.size()));
  std::vector<RoundsCompared> compared(cases.size());
  int failures = 0;
  std::optional<bool> loaded;
  std::unique_ptr<bench_support::BusyCores> load;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Spinning on every core, before the road's processors are chosen (they would hold the spinners too).
    if (loaded != c.busy) {
      load.reset();
      if (c.busy) load = std::make_unique<bench_support::BusyCores>(0);
      loaded = c.busy;
    }
    for (int round = 0; round < options.rounds; ++round) {
      // Every other round the peer goes first: a machine still settling after
      // the last case, or growing busier over a round, falls on both builds.
      std::vector<Figures> takes(builds.size());
      for (std::size_t turn = 0; turn < builds.size(); ++turn) {
        const std::size_t b = round % 2 ? builds.size() - 1 - turn : turn;
        takes[b] = Measure(builds[b], c, options.take);
        const Figures& f = takes[b];
        PrintTake(c, builds[b], f);
        if (f.ok) {
          totals[i][b].Add(f);
        } else {
          ++failures;
        }
      }
      if (takes.size() == 2 && takes[0].ok && takes[1].ok) compared[i].Add(takes[0], takes[1]);
    }
  }
  load.reset();
  std::printf("\n%-24s %6s %-9s %-5s | this %10s %10s %6s %8s %9s %10s %11s", "case", "frames", "pacing", "load",
              "breaks/min", "median", "silent", "repeated", "uncounted", "floor late", "breaks/late");
  if (options.peer) {
    std::printf(" | peer %10s %10s %6s %8s %9s %10s %11s | %s", "breaks/min", "median", "silent", "repeated",
                "uncounted", "floor late", "breaks/late",
                "this/peer (breaks/late, median take) rounds this broke less/more");
  }
  std::printf("\n");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::printf("%s | this %s", CaseName(cases[i]).c_str(), Summary(totals[i][0]).c_str());
    if (options.peer) {
      std::printf(" | peer %s | %s (%s, %s) %zu/%zu of %zu", Summary(totals[i][1]).c_str(),
                  Ratio(totals[i][0], totals[i][1], &Totals::BreaksPerMinute).c_str(),
                  Ratio(totals[i][0], totals[i][1], &Totals::BreaksPerLateWake).c_str(),
                  Ratio(totals[i][0], totals[i][1], &Totals::MedianBreaksPerMinute).c_str(), compared[i].fewer,
                  compared[i].more, compared[i].rounds);
    }
    std::printf("\n");
  }
  if (options.take.driverLog) {
    std::printf(
        "\nchase errors on the USB roads: count (stream started anew), at worst the time to the next period "
        "run, the tool's calls' longest gap near one, the floor's worst stall near one (ms)\n");
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (!cases[i].road->usb) continue;
      std::printf("%s", CaseName(cases[i]).c_str());
      for (std::size_t b = 0; b < builds.size(); ++b) {
        const Totals& t = totals[i][b];
        std::printf(" | %s %4zu (%zu) %7.1f %7.1f %7.1f", builds[b].label, t.chaseErrors, t.restarts,
                    t.longestToRunAgainMs, t.longestCallGapMs, t.worstFloorStallMs);
      }
      std::printf("\n");
    }
  }
  return failures ? 1 : 0;
}
