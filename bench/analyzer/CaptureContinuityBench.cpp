// The program's capture at the rig's own period, 64 frames with timer pacing,
// beside an endpoint recording of the same two inputs at the same time: the
// kernel host with a PCI Express interface playing a 997 Hz sine on inputs 0
// and 1, QuvoSonoptic with no tool shown keeping its capture in a file
// (--capture-record) while `endpoint record` takes the multichannel endpoint's
// first two channels. Each recording's sine is followed for where it breaks
// (FindBreaks), silence taken out first, so that a loss counts once whether a
// recording keeps it as silence in its place or leaves it out. The program's
// capture, which keeps the interface's time, is also judged period by period:
// a period holding exactly the audio of another place (JudgePeriods) is a
// period the program was handed as another's. Prints the breaks a minute of
// both, side by side, their ratio, the program's periods of another place
// (and the stretches they make), the frames its probe counted lost and of
// them the periods its ring dropped, and the machine's load average, idle and
// with every core busy (or only the load asked for); with --peer, another
// checkout's build takes turns with this one, round by round, each on a rig
// of its own.
// Target: the program's capture breaks no more than 1.5 times the endpoint
// recording, and holds no period of another place. It prints its figures; it
// asserts none.
//
//   analyzer_capture_continuity_bench [--seconds S] [--rounds R] [--load idle|busy] [--peer BUILD]

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/BenchCommandLine.h"
#include "bench/support/BusyCores.h"
#include "bench/support/SonopticRun.h"
#include "bench/support/StopSignals.h"
#include "testing/ChildProcess.h"
#include "testing/SineContinuity.h"
#include "testing/ToolContinuity.h"

namespace {

constexpr double kTone = 997;  // no whole number of cycles in any run of fewer than 750 periods
constexpr double kLevel = 0.5;
constexpr double kRate = 48000;
constexpr std::size_t kPeriodFrames = 64;
// How far another place may lie: the tone tells apart every place within it.
constexpr std::size_t kFarthestPlace = 749;
// The samples as 24-bit values, which FindBreaks judges in their units.
constexpr double kFullScale = 8388607;

struct Build {
  const char* label;  // "this" or "peer"
  std::filesystem::path tree;
};

struct Recording {
  std::size_t breaks = 0;
  double seconds = 0;
  // For the program's capture: periods judged of another place, and the
  // stretches they make (one place after another a whole number of periods
  // off, as a recording that lost the interface's time holds from there on).
  std::size_t ofAnotherPlace = 0;
  std::size_t stretchesOfAnotherPlace = 0;
};

// The first channel of a WAV file; empty when it cannot be read.
std::vector<float> FirstChannel(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (!sound) return {};
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(sound, frames.data(), info.frames);
  sf_close(sound);
  std::vector<float> samples;
  for (std::size_t at = 0; at < frames.size(); at += static_cast<std::size_t>(info.channels)) {
    samples.push_back(frames[at]);
  }
  return samples;
}

// The samples as 24-bit values without their silent stretches: two frames or
// more of zeros (a sine crosses zero in one).
std::vector<std::int32_t> Sounding(const std::vector<float>& samples) {
  std::vector<std::int32_t> sounding;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    std::size_t end = n;
    while (end < samples.size() && samples[end] == 0.0f) ++end;
    if (end - n >= 2) {
      n = end - 1;
      continue;
    }
    sounding.push_back(static_cast<std::int32_t>(std::lround(samples[n] * kFullScale)));
  }
  return sounding;
}

// The breaks of a recording and the seconds it holds, its losses counted
// in; for one that keeps the interface's time, its periods of another place.
Recording Judge(const std::filesystem::path& file, bool keepsTime) {
  const std::vector<float> samples = FirstChannel(file);
  const auto breaks = tessaro_testing::FindBreaks(Sounding(samples), kTone, kRate, kLevel * kFullScale);
  Recording recording{breaks.glitches, static_cast<double>(samples.size()) / kRate};
  if (!keepsTime) return recording;
  const auto periods = tessaro_testing::JudgePeriods(samples, kTone, kRate, kLevel, kPeriodFrames, kFarthestPlace);
  recording.ofAnotherPlace = periods.ofAnotherPlace.size();
  for (std::size_t i = 0; i < periods.ofAnotherPlace.size(); ++i) {
    const auto& period = periods.ofAnotherPlace[i];
    const bool goesOn = i > 0 && periods.ofAnotherPlace[i - 1].frame + kPeriodFrames == period.frame &&
                        periods.ofAnotherPlace[i - 1].periodsAway == period.periodsAway;
    if (!goesOn) ++recording.stretchesOfAnotherPlace;
  }
  return recording;
}

// What the program's probe counted by its last second: the frames lost, and
// of them the periods the capture's ring dropped, where the build tells.
struct ProbeCounts {
  long lost = 0;
  std::optional<long> ringDropped;
};
ProbeCounts ReadProbe(const std::filesystem::path& probe) {
  std::ifstream in(probe);
  std::string line;
  ProbeCounts counts;
  while (std::getline(in, line)) {
    long second = 0, frames = 0, lost = 0;
    if (std::sscanf(line.c_str(), "second %ld frames %ld lost %ld", &second, &frames, &lost) != 3) continue;
    counts.lost = lost;
    long dropped = 0;
    const auto at = line.find(" ring_dropped ");
    if (at != std::string::npos && std::sscanf(line.c_str() + at, " ring_dropped %ld", &dropped) == 1) {
      counts.ringDropped = dropped;
    }
  }
  return counts;
}

// The machine's load average over the last minute.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

struct Round {
  Recording program, endpoint;
  ProbeCounts probe;
  double load = 0;
  std::string problem;  // empty when the round ran
};

// A round of `seconds` on a rig of `build`'s own: the program capturing
// while the endpoint records.
Round MeasureRound(const Build& build, long seconds, bench_support::StopSignals& stop) {
  Round round;
  setenv("TESSARO_BUILD_DIR", build.tree.c_str(), 1);
  tessaro_testing::SonopticRig rig;
  const std::filesystem::path root = rig.Root();
  stop.RemoveOnStop(root);
  if (!rig.Problem().empty()) {
    round.problem = rig.Problem();
    return round;
  }
  for (const char* input : {"0", "1"}) {
    rig.Kernel().Command(std::string("source 1 ") + input + " sine " + std::to_string(kTone) + " " +
                         std::to_string(kLevel));
  }
  // The rig's own period and pacing, set as the settings service would.
  tessaro_testing::ChildProcess engine(
      build.tree / "tools/audioclient/audioclient",
      {"--interface", "1", "--frames", "64", "--timer", "--seconds", "0.5", "--allow-loss"}, root / "engine.out");
  if (engine.Wait() != 0) {
    round.problem = "the engine could not be set to 64 frames:\n" + tessaro_testing::ReadTextFile(root / "engine.out");
    return round;
  }
  tessaro_testing::ChooseSonopticTool(tessaro_testing::kNoSonopticTool);
  const std::filesystem::path probe = root / "probe.txt", captured = root / "program.wav",
                              endpoint = root / "endpoint.wav";
  {
    bench_support::SonopticRun program(root, {"--capture-probe", probe.string(), "--capture-record", captured.string()},
                                       build.tree);
    if (!program.Shown()) {
      round.problem = "the program did not show its window:\n" + tessaro_testing::ReadTextFile(root / "program.out");
      return round;
    }
    tessaro_testing::ChildProcess recorder(build.tree / "tools/endpoint/endpoint",
                                           {"record", "TessaroWaveInMulti48000", endpoint.string(), "--interface", "1",
                                            "--channels", "2", "--seconds", std::to_string(seconds), "--allow-loss"},
                                           root / "endpoint.out");
    if (recorder.Wait() != 0) {
      round.problem = "the endpoint recording failed:\n" + tessaro_testing::ReadTextFile(root / "endpoint.out");
      return round;
    }
  }
  round.load = LoadAverage();
  round.program = Judge(captured, true);
  round.endpoint = Judge(endpoint, false);
  round.probe = ReadProbe(probe);
  if (round.program.seconds <= 0 || round.endpoint.seconds <= 0) round.problem = "a recording holds nothing";
  return round;
}

// Periods of another place, and in how many stretches.
std::string OfAnotherPlace(const Recording& recording) {
  return std::to_string(recording.ofAnotherPlace) + " (" + std::to_string(recording.stretchesOfAnotherPlace) + ")";
}

double PerMinute(std::size_t breaks, double seconds) { return seconds > 0 ? 60.0 * breaks / seconds : 0; }

// One rate to another; against one that broke nowhere, any break is past every ratio.
std::string Ratio(double rate, double against) {
  if (against == 0) return rate == 0 ? "1 (0/0)" : "inf";
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f", rate / against);
  return ratio;
}

// A build's rounds of one load, added up.
struct Totals {
  Recording program, endpoint;
  std::size_t rounds = 0;
  void Add(const Round& round) {
    program.breaks += round.program.breaks;
    program.seconds += round.program.seconds;
    program.ofAnotherPlace += round.program.ofAnotherPlace;
    program.stretchesOfAnotherPlace += round.program.stretchesOfAnotherPlace;
    endpoint.breaks += round.endpoint.breaks;
    endpoint.seconds += round.endpoint.seconds;
    ++rounds;
  }
  double ProgramRate() const { return PerMinute(program.breaks, program.seconds); }
  double EndpointRate() const { return PerMinute(endpoint.breaks, endpoint.seconds); }
};

}  // namespace

constexpr const char* kUsage =
    "usage: analyzer_capture_continuity_bench [--seconds S] [--rounds R] [--load idle|busy] [--peer BUILD]\n"
    "  the analysis program's capture at 64 frames (timer pacing) beside an endpoint recording of\n"
    "  the same inputs at the same time: breaks a minute of each recorded sine, their ratio, and the\n"
    "  program's periods holding another place's audio (S seconds a round, 60 by default; R rounds a\n"
    "  load, 2 by default; idle and busy by default). --peer BUILD: another checkout's build tree\n"
    "  (say build/release of the code before a change) takes turns with this one, round by round\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(
          argc, argv, kUsage, {{"--seconds", true}, {"--rounds", true}, {"--load", true}, {"--peer", true}}))
    return *ending;
  auto& stop = bench_support::StopSignals::Take();
  long seconds = 60, rounds = 2;
  std::string onlyLoad;
  std::vector<Build> builds{{"this", std::getenv("TESSARO_BUILD_DIR") ? std::getenv("TESSARO_BUILD_DIR") : BUILD_DIR}};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--seconds" && std::atol(value.c_str()) > 0) {
      seconds = std::atol(value.c_str());
    } else if (option == "--rounds" && std::atol(value.c_str()) > 0) {
      rounds = std::atol(value.c_str());
    } else if (option == "--load" && (value == "idle" || value == "busy")) {
      onlyLoad = value;
    } else if (option == "--peer" && std::filesystem::exists(std::filesystem::path(value) / "analyzer/QuvoSonoptic")) {
      builds.push_back({"peer", std::filesystem::absolute(value)});
    } else {
      std::fprintf(stderr, "analyzer_capture_continuity_bench: '%s %s' is not taken\n%s", argv[i], argv[i + 1], kUsage);
      return 2;
    }
  }

  std::printf(
      "analyzer_capture_continuity_bench: a %g Hz sine on inputs 0 and 1 of a PCI Express interface at\n"
      "%g Hz, 64-frame periods, timer pacing; QuvoSonoptic's capture and an endpoint recording of the same\n"
      "inputs at the same time, %ld rounds of %ld s for each load%s%s.\n\n",
      kTone, kRate, rounds, seconds, builds.size() > 1 ? ", this build and the peer in turn: " : "",
      builds.size() > 1 ? builds[1].tree.c_str() : "");
  std::printf("%-6s %-5s %5s %9s %16s %16s %8s %16s %14s %13s\n", "load", "build", "round", "load avg",
              "program br/min", "endpoint br/min", "ratio", "another place", "program lost", "ring dropped");
  int failures = 0;
  for (const char* load : {"idle", "busy"}) {
    if (!onlyLoad.empty() && onlyLoad != load) continue;
    std::unique_ptr<bench_support::BusyCores> busy;
    if (std::string(load) == "busy") busy = std::make_unique<bench_support::BusyCores>(0);
    std::vector<Totals> totals(builds.size());
    for (long r = 1; r <= rounds; ++r) {
      for (std::size_t b = 0; b < builds.size(); ++b) {
        const Round round = MeasureRound(builds[b], seconds, stop);
        if (!round.problem.empty()) {
          std::printf("%-6s %-5s %5ld   (the round failed: %s)\n", load, builds[b].label, r, round.problem.c_str());
          ++failures;
          continue;
        }
        const double programRate = PerMinute(round.program.breaks, round.program.seconds);
        const double endpointRate = PerMinute(round.endpoint.breaks, round.endpoint.seconds);
        std::printf("%-6s %-5s %5ld %9.1f %16.1f %16.1f %8s %16s %14ld %13s\n", load, builds[b].label, r, round.load,
                    programRate, endpointRate, Ratio(programRate, endpointRate).c_str(),
                    OfAnotherPlace(round.program).c_str(), round.probe.lost,
                    round.probe.ringDropped ? std::to_string(*round.probe.ringDropped).c_str() : "-");
        std::fflush(stdout);
        totals[b].Add(round);
      }
    }
    for (std::size_t b = 0; b < builds.size(); ++b) {
      std::printf("%-6s %-5s %5s %9s %16.1f %16.1f %8s %16s\n", load, builds[b].label, "all", "",
                  totals[b].ProgramRate(), totals[b].EndpointRate(),
                  Ratio(totals[b].ProgramRate(), totals[b].EndpointRate()).c_str(),
                  OfAnotherPlace(totals[b].program).c_str());
    }
    if (builds.size() > 1) {
      std::printf("%-6s program breaks a minute, this build to the peer: %s\n", load,
                  Ratio(totals[0].ProgramRate(), totals[1].ProgramRate()).c_str());
    }
  }
  std::printf(
      "\ntarget: the program's capture breaks no more than 1.5 times the endpoint recording, and holds no\n"
      "period of another place\n");
  return failures ? 1 : 0;
}
