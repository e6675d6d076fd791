// The road of audio in real time, as a musician hears it: the simulated PCI
// Express interface's clock, the kernel host with the driver, and a program in
// its own process, through the control device (audioclient: recorded, and
// played back through the interface's loopback) and through the ASIO driver
// (asiohost: recorded), for each pacing at 32, 64 and 256 frames, and the
// played-back road through a USB interface at 64 frames. Each run
// records a 997 Hz sine and counts where it broke, beside the machine's floor
// (RealTimeFloor: threads waking as often as the interface's clock, above the
// programs' real-time level): a thread the machine wakes later
// than the road allows (a period; for played audio at most the output's safety
// offset) may lose audio through no fault of the road. The road and the floor
// share the same processors, one floor thread on each. Prints periods delivered, the places the sine broke
// (in all and per minute) and the glitches they make per minute, the longest
// gap between two periods, the periods handed over as digital silence and
// those handed over faster than the interface's clock (HandedOverPeriods),
// the floor's wake-ups later than the road's own deadline (in all, beside the
// breaks, and per minute), and glitches per late wake-up of the floor.
//
// A glitch is one disturbance of the audio, counted as the continuity tests
// judge them (SineBreaks::Disturbances): one stall of the machine may break
// the sine in several places, through the catch-up after it and, on the
// played-back road, once more a round trip later. The floor counts such a
// stall once for each of its threads it held up.
//
//   continuity_bench [--seconds S] [--busy] [--road recorded|played|asio|usb-played] [--pacing interrupt|timer]
//                    [--frames N]
// --busy keeps every core busy with a spinning thread of ordinary priority;
// --road, --pacing and --frames measure only the roads named (all by default).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/BenchCommandLine.h"
#include "bench/support/BuildTree.h"
#include "bench/support/BusyCores.h"
#include "bench/support/StopSignals.h"
#include "hardware/audio/WavFile.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/ChildProcess.h"
#include "testing/HandedOverPeriods.h"
#include "testing/KernelHostProcess.h"
#include "testing/RealTimeFloor.h"
#include "testing/RoadProcessors.h"
#include "testing/SineContinuity.h"
#include "testing/ToolContinuity.h"

namespace {

constexpr double kTone = 997;
constexpr double kLevel = 0.5;
constexpr std::uint32_t kRate = 48000;
constexpr double kFullScale = 8388607;
constexpr std::uint32_t kSafetyOffset = 32;  // frames, as audioclient and the settings service set it

std::filesystem::path BuildDir() { return bench_support::BenchBuildTree(); }

struct Road {
  const char* program;  // "audioclient" or "asiohost"
  bool playedBack;      // through the loopback, rather than recorded
  std::uint32_t frames;
  bool timer;
  const char* interface;  // the kernel host's hardware identifier
};

struct Figures {
  tessaro_testing::ToolContinuity run;
  std::size_t breaks = 0;
  std::size_t glitches = 0;
  std::size_t silentPeriods = 0;
  std::size_t fasterThanTheClock = 0;
  tessaro_testing::FloorResult floor;
  bool ok = false;
};

std::vector<std::string> AudioclientArguments(const Road& road, double seconds) {
  std::vector<std::string> arguments{"--seconds", std::to_string(seconds), "--frames", std::to_string(road.frames),
                                     "--allow-loss"};
  if (road.timer) arguments.push_back("--timer");
  return arguments;
}

Figures Measure(const Road& road, double seconds) {
  Figures figures;
  // The road and its floor on the same processors, so a stalled one counts for both.
  const tessaro_testing::RoadProcessors processors(tessaro_testing::kPacedThreadsOfTheRoad);
  platform::ScopedTestRoot root;
  bench_support::StopSignals::Take().RemoveOnStop(root.Path());
  tessaro_testing::KernelHostProcess kernel(BuildDir() / "kernelhost/kernelhost", root.Path(), {road.interface});
  if (!kernel.IsReady() ||
      kernel.Command("source 1 0 sine " + std::to_string(kTone) + " " + std::to_string(kLevel)) != "ok") {
    return figures;
  }
  const auto recording = root.Path() / "in.wav";
  const auto periodTimes = root.Path() / "period-times.txt";
  const auto audioclient = BuildDir() / "tools/audioclient/audioclient";
  std::filesystem::path program = audioclient;
  std::vector<std::string> arguments;
  if (std::string(road.program) == "asiohost") {
    // The engine set as the settings service would, then the host through the registered driver.
    // (A short run: whether periods came in time on a loaded machine is no matter here.)
    tessaro_testing::ChildProcess setup(audioclient, AudioclientArguments(road, 0.5), root.Path() / "setup.log");
    tessaro_testing::ChildProcess registration(BuildDir() / "tools/asiohost/asiohost",
                                               {"register", (BuildDir() / "ASIO/libTessaroASIO.so").string()},
                                               root.Path() / "register.log");
    setup.Wait();
    if (registration.Wait() != 0) {
      std::fprintf(stderr, "%s", tessaro_testing::ReadTextFile(root.Path() / "register.log").c_str());
      return figures;
    }
    program = BuildDir() / "tools/asiohost/asiohost";
    arguments = {"run",      "--seconds", std::to_string(seconds), "--record", recording.string(),
                 "--inputs", "0",         "--allow-loss"};
  } else if (road.playedBack) {
    if (kernel.Command("source 1 1 loopback 0") != "ok") return figures;
    const auto played = root.Path() / "tone.wav";
    hardware::audio::WavAudio tone{kRate, 1, {}};
    for (std::uint32_t i = 0; i < std::uint32_t((seconds + 2) * kRate); ++i) {
      tone.samples.push_back(std::int32_t(std::lround(kLevel * kFullScale * std::sin(2 * M_PI * kTone * i / kRate))));
    }
    if (!hardware::audio::WriteWav(played.string(), tone)) return figures;
    arguments = AudioclientArguments(road, seconds);
    arguments.insert(arguments.end(),
                     {"--play", played.string(), "--outputs", "0", "--record", recording.string(), "--inputs", "1"});
  } else {
    arguments = AudioclientArguments(road, seconds);
    arguments.insert(arguments.end(), {"--record", recording.string(), "--inputs", "0"});
  }
  tessaro_testing::RealTimeFloor floor(
      tessaro_testing::FloorTimingOfTheRoad(road.frames, kRate, road.playedBack, kSafetyOffset), processors, seconds);
  arguments.insert(arguments.end(), {"--period-times", periodTimes.string()});
  tessaro_testing::ChildProcess run(program, arguments, root.Path() / "run.log");
  const int exitCode = run.Wait();
  figures.floor = floor.Finish();
  const std::string output = tessaro_testing::ReadTextFile(root.Path() / "run.log");
  const auto continuity = tessaro_testing::ParseToolContinuity(output);
  std::string error;
  auto audio = hardware::audio::ReadWav(recording.string(), &error);
  if (exitCode != 0 || !continuity || !audio) {
    std::fprintf(stderr, "%s", output.c_str());
    return figures;
  }
  figures.run = *continuity;
  const auto breaks = tessaro_testing::FindBreaks(audio->samples, kTone, kRate, kLevel * kFullScale);
  figures.breaks = breaks.glitches;
  figures.glitches = breaks.Disturbances(figures.floor.StallFrames(kRate), road.frames).size();
  figures.silentPeriods = tessaro_testing::SilentPeriods(audio->samples, road.frames, breaks.toneStart);
  figures.fasterThanTheClock = tessaro_testing::PeriodsFasterThanTheClock(tessaro_testing::ReadPeriodTimes(periodTimes),
                                                                          double(road.frames) / kRate);
  figures.ok = true;
  return figures;
}

}  // namespace

constexpr const char* kUsage =
    "usage: continuity_bench [--seconds S] [--busy] [--road recorded|played|asio|usb-played]\n"
    "                        [--pacing interrupt|timer] [--frames 32|64|256]\n"
    "  the continuity of a sine recorded and played through the tools on each road, beside\n"
    "  the machine's floor on the same processors (S seconds per road, 60 by default)\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(
          argc, argv, kUsage,
          {{"--seconds", true}, {"--busy", false}, {"--road", true}, {"--pacing", true}, {"--frames", true}}))
    return *ending;
  bench_support::StopSignals::Take();
  double seconds = 60;
  bool busy = false;
  std::string onlyRoad, onlyPacing;
  std::uint32_t onlyFrames = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--seconds" && std::atof(value.c_str()) > 0) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--busy") {
      busy = true;
    } else if (arg == "--road" &&
               (value == "recorded" || value == "played" || value == "asio" || value == "usb-played")) {
      onlyRoad = argv[++i];
    } else if (arg == "--pacing" && (value == "interrupt" || value == "timer")) {
      onlyPacing = argv[++i];
    } else if (arg == "--frames" && (value == "32" || value == "64" || value == "256")) {
      onlyFrames = std::uint32_t(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "continuity_bench: '%s' or its value is not one it takes\n%s", argv[i], kUsage);
      return 2;
    }
  }
  std::printf(
      "continuity of a %g Hz sine, %g s per road, %s; floor: threads waking every block of the clock, one on each "
      "of the road's %u processors\n",
      kTone, seconds, busy ? "every core busy" : "idle", tessaro_testing::kPacedThreadsOfTheRoad);
  std::printf("%-21s %6s %-9s %15s %7s %11s %11s %11s %7s %7s | %10s %14s %12s %14s\n", "road", "frames", "pacing",
              "periods", "breaks", "breaks/min", "glitch/min", "longest ms", "silent", "faster", "floor late",
              "floor late/min", "floor max us", "glitches/late");
  std::unique_ptr<bench_support::BusyCores> load;
  if (busy) load = std::make_unique<bench_support::BusyCores>(0);
  int failures = 0;
  struct Kind {
    const char* option;
    const char* program;
    bool playedBack;
    bool usb;  // the USB interface, at 64 frames only; else PCI Express
  };
  for (const auto& [option, program, playedBack, usb] :
       {Kind{"recorded", "audioclient", false, false}, Kind{"played", "audioclient", true, false},
        Kind{"asio", "asiohost", false, false}, Kind{"usb-played", "audioclient", true, true}}) {
    if (!onlyRoad.empty() && onlyRoad != option) continue;
    const std::string name = std::string(program) + (playedBack ? " played" : " recorded") + (usb ? " USB" : "");
    for (bool timer : {false, true}) {
      if (!onlyPacing.empty() && onlyPacing != (timer ? "timer" : "interrupt")) continue;
      for (std::uint32_t frames : {32u, 64u, 256u}) {
        if (onlyFrames != 0 && onlyFrames != frames) continue;
        // A played period on USB has little room: the road a change eats into first.
        if (usb && frames != 64) continue;
        const Road road{program, playedBack, frames, timer,
                        usb ? tessaro_testing::kUsbInterface : tessaro_testing::kPciInterface};
        const Figures f = Measure(road, seconds);
        if (!f.ok) {
          std::printf("%-21s %6u %-9s   (the run failed)\n", name.c_str(), frames, timer ? "timer" : "interrupt");
          ++failures;
          continue;
        }
        const double minutes = seconds / 60;
        char periods[32], ratio[32];
        std::snprintf(periods, sizeof periods, "%llu/%llu", f.run.periods, f.run.expected);
        if (f.floor.late > 0) {
          std::snprintf(ratio, sizeof ratio, "%.2f", double(f.glitches) / double(f.floor.late));
        } else {
          std::snprintf(ratio, sizeof ratio, f.glitches ? "inf" : "0 (of 0)");
        }
        std::printf("%-21s %6u %-9s %15s %7zu %11.1f %11.1f %11.1f %7zu %7zu | %10llu %14.1f %12.0f %14s\n",
                    name.c_str(), frames, timer ? "timer" : "interrupt", periods, f.breaks, double(f.breaks) / minutes,
                    double(f.glitches) / minutes, f.run.longestGapMs, f.silentPeriods, f.fasterThanTheClock,
                    static_cast<unsigned long long>(f.floor.late), double(f.floor.late) / minutes, f.floor.maxLatencyUs,
                    ratio);
        std::fflush(stdout);
      }
    }
  }
  return failures ? 1 : 0;
}
