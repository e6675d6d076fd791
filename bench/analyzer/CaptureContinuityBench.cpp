// The program's capture at the rig's own period, 64 frames with timer pacing,
// beside an endpoint recording of the same two inputs at the same time: the
// kernel host with a PCI Express interface playing a 997 Hz sine on inputs 0
// and 1, QuvoSonoptic with no tool shown keeping its capture in a file
// (--capture-record) while `endpoint record` takes the multichannel endpoint's
// first two channels. Each recording's sine is followed for where it breaks
// (FindBreaks), silence taken out first, so that a loss counts once whether a
// recording keeps it as silence in its place or leaves it out. Prints the
// breaks a minute of both, side by side, and their ratio, idle and with every
// core busy (or only the load asked for), and the frames the program's probe
// counted lost.
// Target: the program's capture breaks no more than 1.5 times the endpoint
// recording. It prints its figures; it asserts none.
//
//   analyzer_capture_continuity_bench [--seconds S] [--rounds R] [--load idle|busy]

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchCommandLine.h"
#include "bench/support/BusyCores.h"
#include "bench/support/SonopticRun.h"
#include "bench/support/StopSignals.h"
#include "testing/ChildProcess.h"
#include "testing/SineContinuity.h"

namespace {

using namespace std::chrono_literals;
using bench_support::BuildDir;

constexpr double kTone = 997;  // no whole number of cycles in any run of whole periods
constexpr double kLevel = 0.5;
constexpr double kRate = 48000;
// The samples as 24-bit values, which FindBreaks judges in their units.
constexpr double kFullScale = 8388607;

struct Recording {
  std::size_t breaks = 0;
  double seconds = 0;
};

// The first channel of a WAV file as 24-bit values; empty when it cannot be read.
std::vector<std::int32_t> FirstChannel(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (!sound) return {};
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(sound, frames.data(), info.frames);
  sf_close(sound);
  std::vector<std::int32_t> samples;
  for (std::size_t at = 0; at < frames.size(); at += static_cast<std::size_t>(info.channels)) {
    samples.push_back(static_cast<std::int32_t>(std::lround(frames[at] * kFullScale)));
  }
  return samples;
}

// The samples without their silent stretches: two frames or more of zeros
// (a sine crosses zero in one).
std::vector<std::int32_t> Sounding(const std::vector<std::int32_t>& samples) {
  std::vector<std::int32_t> sounding;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    std::size_t end = n;
    while (end < samples.size() && samples[end] == 0) ++end;
    if (end - n >= 2) {
      n = end - 1;
      continue;
    }
    sounding.push_back(samples[n]);
  }
  return sounding;
}

// The breaks of a recording, and the seconds it holds, its losses counted in.
Recording Judge(const std::filesystem::path& file) {
  const std::vector<std::int32_t> samples = FirstChannel(file);
  const auto breaks = tessaro_testing::FindBreaks(Sounding(samples), kTone, kRate, kLevel * kFullScale);
  return {breaks.glitches, static_cast<double>(samples.size()) / kRate};
}

// The frames the program's probe counted lost by its last second.
long LostFrames(const std::filesystem::path& probe) {
  std::ifstream in(probe);
  std::string line;
  long lost = 0;
  while (std::getline(in, line)) {
    long second = 0, frames = 0, now = 0;
    if (std::sscanf(line.c_str(), "second %ld frames %ld lost %ld", &second, &frames, &now) == 3) lost = now;
  }
  return lost;
}

struct Round {
  Recording program, endpoint;
  long lost = 0;
  bool ok = false;
};

// The program capturing while the endpoint records `seconds`.
Round MeasureRound(const std::filesystem::path& root, std::chrono::seconds seconds) {
  const std::filesystem::path probe = root / "probe.txt", captured = root / "program.wav",
                              endpoint = root / "endpoint.wav";
  std::filesystem::remove(probe);
  Round round;
  {
    bench_support::SonopticRun program(root,
                                       {"--capture-probe", probe.string(), "--capture-record", captured.string()});
    if (!program.Shown()) return round;
    tessaro_testing::ChildProcess recorder(
        BuildDir() / "tools/endpoint/endpoint",
        {"record", "TessaroWaveInMulti48000", endpoint.string(), "--interface", "1", "--channels", "2", "--seconds",
         std::to_string(seconds.count()), "--allow-loss"},
        root / "endpoint.out");
    if (recorder.Wait() != 0) return round;
  }
  round.program = Judge(captured);
  round.endpoint = Judge(endpoint);
  round.lost = LostFrames(probe);
  round.ok = round.program.seconds > 0 && round.endpoint.seconds > 0;
  return round;
}

double PerMinute(std::size_t breaks, double seconds) { return seconds > 0 ? 60.0 * breaks / seconds : 0; }

// The program's breaks to the endpoint's; against an endpoint that broke
// nowhere, any break of the program's is past every ratio.
std::string Ratio(double program, double endpoint) {
  if (endpoint == 0) return program == 0 ? "1 (0/0)" : "inf";
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f", program / endpoint);
  return ratio;
}

}  // namespace

constexpr const char* kUsage =
    "usage: analyzer_capture_continuity_bench [--seconds S] [--rounds R] [--load idle|busy]\n"
    "  the analysis program's capture at 64 frames (timer pacing) beside an endpoint recording of\n"
    "  the same inputs at the same time: breaks a minute of each recorded sine and their ratio\n"
    "  (S seconds a round, 60 by default; R rounds a load, 2 by default; idle and busy by default)\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage,
                                                       {{"--seconds", true}, {"--rounds", true}, {"--load", true}}))
    return *ending;
  auto& stop = bench_support::StopSignals::Take();
  long seconds = 60, rounds = 2;
  std::string onlyLoad;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--seconds" && std::atol(value.c_str()) > 0) {
      seconds = std::atol(value.c_str());
    } else if (option == "--rounds" && std::atol(value.c_str()) > 0) {
      rounds = std::atol(value.c_str());
    } else if (option == "--load" && (value == "idle" || value == "busy")) {
      onlyLoad = value;
    } else {
      std::fprintf(stderr, "analyzer_capture_continuity_bench: '%s %s' is not taken\n%s", argv[i], argv[i + 1], kUsage);
      return 2;
    }
  }
  if (!std::getenv("TESSARO_BUILD_DIR")) setenv("TESSARO_BUILD_DIR", BUILD_DIR, 1);
  tessaro_testing::SonopticRig rig;
  stop.RemoveOnStop(rig.Root());
  if (!rig.Problem().empty()) {
    std::fprintf(stderr, "analyzer_capture_continuity_bench: %s\n", rig.Problem().c_str());
    return 1;
  }
  for (const char* input : {"0", "1"}) {
    rig.Kernel().Command(std::string("source 1 ") + input + " sine " + std::to_string(kTone) + " " +
                         std::to_string(kLevel));
  }
  // The rig's own period and pacing, set as the settings service would.
  tessaro_testing::ChildProcess engine(
      BuildDir() / "tools/audioclient/audioclient",
      {"--interface", "1", "--frames", "64", "--timer", "--seconds", "0.5", "--allow-loss"}, rig.Root() / "engine.out");
  if (engine.Wait() != 0) {
    std::ifstream said(rig.Root() / "engine.out");
    std::fprintf(stderr, "analyzer_capture_continuity_bench: the engine could not be set to 64 frames:\n%s\n",
                 std::string(std::istreambuf_iterator<char>(said), {}).c_str());
    return 1;
  }
  tessaro_testing::ChooseSonopticTool(tessaro_testing::kNoSonopticTool);

  std::printf(
      "analyzer_capture_continuity_bench: a %g Hz sine on inputs 0 and 1 of a PCI Express interface at\n"
      "%g Hz, 64-frame periods, timer pacing; QuvoSonoptic's capture and an endpoint recording of the same\n"
      "inputs at the same time, %ld rounds of %ld s for each load.\n\n",
      kTone, kRate, rounds, seconds);
  std::printf("%-6s %5s %16s %16s %8s %14s\n", "load", "round", "program br/min", "endpoint br/min", "ratio",
              "program lost");
  int failures = 0;
  for (const char* load : {"idle", "busy"}) {
    if (!onlyLoad.empty() && onlyLoad != load) continue;
    std::unique_ptr<bench_support::BusyCores> busy;
    if (std::string(load) == "busy") busy = std::make_unique<bench_support::BusyCores>(0);
    Recording program, endpoint;
    for (long r = 1; r <= rounds; ++r) {
      const Round round = MeasureRound(rig.Root(), std::chrono::seconds(seconds));
      if (!round.ok) {
        std::printf("%-6s %5ld   (the round failed: see %s)\n", load, r, (rig.Root() / "endpoint.out").c_str());
        ++failures;
        continue;
      }
      const double programRate = PerMinute(round.program.breaks, round.program.seconds);
      const double endpointRate = PerMinute(round.endpoint.breaks, round.endpoint.seconds);
      std::printf("%-6s %5ld %16.1f %16.1f %8s %14ld\n", load, r, programRate, endpointRate,
                  Ratio(programRate, endpointRate).c_str(), round.lost);
      std::fflush(stdout);
      program.breaks += round.program.breaks;
      program.seconds += round.program.seconds;
      endpoint.breaks += round.endpoint.breaks;
      endpoint.seconds += round.endpoint.seconds;
    }
    const double programRate = PerMinute(program.breaks, program.seconds);
    const double endpointRate = PerMinute(endpoint.breaks, endpoint.seconds);
    std::printf("%-6s %5s %16.1f %16.1f %8s\n", load, "all", programRate, endpointRate,
                Ratio(programRate, endpointRate).c_str());
  }
  std::printf("\ntarget: the program's capture breaks no more than 1.5 times the endpoint recording\n");
  return failures ? 1 : 0;
}
