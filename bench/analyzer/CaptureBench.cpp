// The program's capture on the rig: the kernel host with a PCI Express
// interface at 48 kHz in 256-frame periods, the registered driver, and
// QuvoSonoptic on an X server of its own with no tool shown and its capture
// probe keeping the capture running. Over the stretches (30 s in all by
// default, in two halves): the frames lost, the delay from the oldest and
// from the newest buffer switch of each block to its hand-over to the
// analysis controller (median, p99, worst), and the program's CPU beside
// asiohost recording the same two inputs, the two alternating, as a ratio.
// Then the program idle: the interface pulled, so no driver is open, with no
// tool, then with the spectrum, whose picture stands still.
// Targets: no frame lost, p99 under 100 ms, CPU within 1.5x asiohost's,
// idle under 1 % of a core. It prints its figures; it asserts none.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/Source/AnalysisToolWindow.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/SonopticRun.h"
#include "bench/support/StopSignals.h"
#include "testing/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using bench_support::BuildDir;

constexpr int kRounds = 2;
constexpr int kRate = 48000;
// No tool window asks for blocks.
constexpr std::int32_t kNoTool = tessaro_testing::kNoSonopticTool;

struct ProbeSecond {
  long frames = 0, lost = 0;
  std::vector<double> oldest, newest;  // ms, per block
};

std::vector<ProbeSecond> ReadProbe(const std::filesystem::path& file) {
  std::vector<ProbeSecond> seconds;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    ProbeSecond second;
    long number = 0;
    if (std::sscanf(line.c_str(), "second %ld frames %ld lost %ld", &number, &second.frames, &second.lost) != 3)
      continue;
    const auto blocks = line.find("block_delays_ms ");
    if (blocks == std::string::npos) continue;
    std::istringstream pairs(line.substr(blocks + 16));
    std::string pair;
    while (std::getline(pairs, pair, ',')) {
      double oldest = 0, newest = 0;
      if (std::sscanf(pair.c_str(), "%lf/%lf", &oldest, &newest) != 2) continue;
      second.oldest.push_back(oldest);
      second.newest.push_back(newest);
    }
    seconds.push_back(std::move(second));
  }
  return seconds;
}

struct CaptureFigures {
  bool toolShown = false;
  double load = 0;
  long frames = 0, lost = 0;
  double seconds = 0;
  std::vector<double> oldest, newest;
};

// One stretch of the program capturing, from the first probe second after it
// settled to the last before the stretch ended; false when it did not start.
bool MeasureProgram(const std::filesystem::path& root, int round, std::chrono::seconds stretch,
                    CaptureFigures& figures) {
  const std::filesystem::path probe = root / ("probe-" + std::to_string(round) + ".txt");
  tessaro_testing::ChooseSonopticTool(kNoTool);
  bench_support::SonopticRun program(root, {"--capture-probe", probe.string()});
  if (!program.Shown()) return false;
  // Settled once its first second of frames arrived: on a loaded machine that
  // takes longer than the start.
  const auto patience = std::chrono::steady_clock::now() + 30s;
  while (ReadProbe(probe).empty() && std::chrono::steady_clock::now() < patience) std::this_thread::sleep_for(100ms);
  const std::size_t before = ReadProbe(probe).size();
  const double load = program.Load(stretch);
  if (load < 0) return false;
  figures.toolShown = figures.toolShown || !program.ShowsNoToolWindow();
  figures.load += load * static_cast<double>(stretch.count());
  const std::vector<ProbeSecond> seconds = ReadProbe(probe);
  if (before == 0 || seconds.size() <= before) return false;
  const ProbeSecond& first = seconds[before - 1];
  const ProbeSecond& last = seconds.back();
  figures.frames += last.frames - first.frames;
  figures.lost += last.lost - first.lost;
  figures.seconds += static_cast<double>(seconds.size() - before);
  for (std::size_t i = before; i < seconds.size(); ++i) {
    figures.oldest.insert(figures.oldest.end(), seconds[i].oldest.begin(), seconds[i].oldest.end());
    figures.newest.insert(figures.newest.end(), seconds[i].newest.begin(), seconds[i].newest.end());
  }
  return true;
}

struct IdleFigure {
  double load = -1;  // negative when the program did not run
  bool toolShown = false;
};

// The program over `stretch` with `tool` chosen and no driver open.
IdleFigure MeasureIdle(const std::filesystem::path& root, std::int32_t tool, std::chrono::seconds stretch) {
  tessaro_testing::ChooseSonopticTool(tool);
  bench_support::SonopticRun quiet(root, {});
  IdleFigure figure;
  if (quiet.Shown()) figure.load = quiet.Load(stretch);
  figure.toolShown = !quiet.ShowsNoToolWindow();
  return figure;
}

void PrintIdle(const char* name, bool unplugged, const IdleFigure& figure, bool toolWanted) {
  std::printf("%-34s %6.2f %%%s\n", name, 100 * figure.load,
              !unplugged                           ? "   (the interface could not be pulled)"
              : figure.load < 0                    ? "   (the program did not run)"
              : figure.toolShown && !toolWanted    ? "   (a tool window showed: not idle)"
              : !figure.toolShown && toolWanted    ? "   (no tool window showed)"
                                                   : "");
}

// asiohost recording inputs 0 and 1 over a stretch after it settled; its
// share of one core times the stretch, negative when it did not run.
double MeasureHost(const std::filesystem::path& root, std::chrono::seconds stretch) {
  const auto settle = 3s;
  tessaro_testing::ChildProcess host(BuildDir() / "tools/asiohost/asiohost",
                                     {"run", "--seconds", std::to_string((stretch + settle + 2s).count()), "--record",
                                      (root / "host.wav").string(), "--inputs", "0,1", "--allow-loss"},
                                     root / "host.out");
  if (!host.Started()) return -1;
  std::this_thread::sleep_for(settle);
  const double share = bench_support::ShareOfCore(host.Pid(), stretch);
  if (host.Wait() != 0) return -1;
  return share * static_cast<double>(stretch.count());
}

void PrintDelays(const char* name, std::vector<double> delays) {
  if (delays.empty()) {
    std::printf("%-34s no blocks\n", name);
    return;
  }
  std::sort(delays.begin(), delays.end());
  auto at = [&](double q) { return delays[static_cast<std::size_t>(q * static_cast<double>(delays.size() - 1))]; };
  std::printf("%-34s median %7.2f ms   p99 %7.2f ms   worst %7.2f ms   (%zu blocks)\n", name, at(0.5), at(0.99),
              delays.back(), delays.size());
}

}  // namespace

constexpr const char* kUsage =
    "usage: analyzer_capture_bench [--seconds S]\n"
    "  the analysis program on a rig of its own: frames lost, delay from a buffer switch to its\n"
    "  block and CPU, beside asiohost run --record of the same inputs (S seconds, 30 by default)\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {{"--seconds", true}})) return *ending;
  auto& stop = bench_support::StopSignals::Take();
  long total = 30;
  if (argc == 3 && std::string(argv[1]) == "--seconds" && std::atol(argv[2]) >= kRounds) {
    total = std::atol(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: analyzer_capture_bench [--seconds S]\n");
    return 2;
  }
  if (!std::getenv("TESSARO_BUILD_DIR")) setenv("TESSARO_BUILD_DIR", BUILD_DIR, 1);
  tessaro_testing::SonopticRig rig;
  stop.RemoveOnStop(rig.Root());
  if (!rig.Problem().empty()) {
    std::fprintf(stderr, "analyzer_capture_bench: %s\n", rig.Problem().c_str());
    return 1;
  }
  rig.Kernel().Command("source 1 0 sine 1000 0.5");
  rig.Kernel().Command("source 1 1 sine 440 0.25");
  const std::chrono::seconds stretch(total / kRounds);

  CaptureFigures program;
  double host = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (!MeasureProgram(rig.Root(), round, stretch, program)) {
      // The rig's root goes with the rig: what the program said is shown here.
      std::ifstream said(rig.Root() / "program.out");
      std::fprintf(stderr, "analyzer_capture_bench: QuvoSonoptic did not capture; it said:\n%s\n",
                   std::string(std::istreambuf_iterator<char>(said), {}).c_str());
      return 1;
    }
    const double used = MeasureHost(rig.Root(), stretch);
    if (used < 0) {
      std::fprintf(stderr, "analyzer_capture_bench: asiohost did not record (see %s)\n",
                   (rig.Root() / "host.out").c_str());
      return 1;
    }
    host += used;
  }
  // Idle is no driver open: the program opens the chosen driver (or the first)
  // whenever an interface is there, so the interface goes first.
  const bool unplugged = rig.Kernel().Command("unplug 1") == "ok";
  IdleFigure idle, idleSpectrum;
  if (unplugged) {
    idle = MeasureIdle(rig.Root(), kNoTool, stretch);
    idleSpectrum = MeasureIdle(rig.Root(), kSpectrumTool, stretch);
  }

  const double measured = static_cast<double>(kRounds * stretch.count());
  const double programLoad = program.load / measured;
  const double hostLoad = host / measured;
  std::printf("analyzer_capture_bench: QuvoSonoptic capturing inputs 0 and 1 on the rig (%d Hz, 256-frame periods),\n",
              kRate);
  std::printf("%d stretches of %lld s alternating with asiohost recording the same inputs, after 3 s to settle.\n\n",
              kRounds, static_cast<long long>(stretch.count()));
  std::printf("%-34s %ld received over %.0f probe seconds, %ld lost\n", "frames", program.frames, program.seconds,
              program.lost);
  PrintDelays("delay, oldest switch to block", program.oldest);
  PrintDelays("delay, newest switch to block", program.newest);
  std::printf("%-34s QuvoSonoptic %6.2f %%   asiohost %6.2f %%   ratio %.2fx%s\n", "CPU (share of one core)",
              100 * programLoad, 100 * hostLoad, hostLoad > 0 ? programLoad / hostLoad : 0.0,
              program.toolShown ? "   (a tool window showed: not the capture alone)" : "");
  PrintIdle("CPU idle, no driver open", unplugged, idle, false);
  PrintIdle("CPU idle, spectrum, no driver open", unplugged, idleSpectrum, true);
  std::printf("\ntargets: no frame lost, p99 under 100 ms, CPU within 1.5x asiohost's, idle under 1 %%\n");
  return 0;
}
