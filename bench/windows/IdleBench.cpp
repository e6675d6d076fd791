// The analysis program's own CPU on the rig while each tool shows: the
// kernel host with a PCI Express interface, the registered driver, and
// QuvoSonoptic on an X server of its own with the tool chosen in its
// settings. Per tool, the program's CPU time over a stretch (20 s by default)
// with silent inputs, beside the same with a 1 kHz sine on input 0 and the
// same 90 degrees behind on input 1, as a share of one core.
// Targets: silence under 3 % of a core and below the sine.
//
// The tools are those of the program's factory table.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "analyzer/windows/ToolWindows.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/SonopticRun.h"
#include "bench/support/StopSignals.h"

namespace {

// The program's share of one core over `stretch` after it settled; negative when it did not start.
double ProgramLoad(const std::filesystem::path& root, std::chrono::seconds stretch) {
  bench_support::SonopticRun program(root, {});
  return program.Shown() ? program.Load(stretch) : -1;
}

}  // namespace

constexpr const char* kUsage =
    "usage: windows_idle_bench [--seconds S]\n"
    "  the analysis program's CPU while idle (S seconds, 20 by default)\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {{"--seconds", true}})) return *ending;
  auto& stop = bench_support::StopSignals::Take();
  long seconds = 20;
  if (argc == 3 && std::string(argv[1]) == "--seconds" && std::atol(argv[2]) > 0) {
    seconds = std::atol(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: windows_idle_bench [--seconds S]\n");
    return 2;
  }
  if (!std::getenv("TESSARO_BUILD_DIR")) setenv("TESSARO_BUILD_DIR", BUILD_DIR, 1);
  tessaro_testing::SonopticRig rig;
  stop.RemoveOnStop(rig.Root());
  if (!rig.Problem().empty()) {
    std::fprintf(stderr, "windows_idle_bench: %s\n", rig.Problem().c_str());
    return 1;
  }

  std::printf("windows_idle_bench: QuvoSonoptic's CPU on the rig, %ld s per tool after 3 s to settle,\n", seconds);
  std::printf("silent inputs beside a 1 kHz sine (input 1 90 degrees behind), in %% of one core.\n\n");
  std::printf("%-13s %10s %10s\n", "tool", "silence", "sine");
  const char* names[kToolCount] = {"spectrum", "oscilloscope", "XY scope", "phase"};
  const ToolWindowFactories tools = BuiltInToolWindows();
  for (std::int32_t tool = 0; tool < kToolCount; ++tool) {
    if (!tools[tool]) continue;
    double load[2] = {};
    for (int signal = 0; signal < 2; ++signal) {
      rig.Kernel().Command(signal == 0 ? "source 1 0 silence" : "source 1 0 sine 1000 0.5");
      rig.Kernel().Command(signal == 0 ? "source 1 1 silence" : "source 1 1 sine 1000 0.5 -90");
      tessaro_testing::ChooseSonopticTool(tool);
      load[signal] = ProgramLoad(rig.Root(), std::chrono::seconds(seconds));
      if (tessaro_testing::SonopticToolSaved() != tool) load[signal] = -1;
    }
    std::printf("%-13s %9.2f%% %9.2f%%\n", names[tool], 100 * load[0], 100 * load[1]);
  }
  std::printf(
      "\ntarget: silence under 3%% of a core and below the sine (a negative figure: the program did not start or "
      "showed another tool)\n");
  return 0;
}
