// The analysis program's own CPU on the rig while each tool shows: the
// kernel host with a PCI Express interface, the registered driver, and
// QuvoSonoptic on an X server of its own with the tool chosen in its
// settings. Per tool, the program's CPU time over a stretch (20 s by default)
// with silent inputs, beside the same with a 1 kHz sine on input 0 and the
// same 90 degrees behind on input 1, as a share of one core.
// Targets: silence under 3 % of a core and below the sine.
//
// The tools are those of the program's factory table.

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/framework/Preference.h"
#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/windows/ToolWindows.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XTestDriver.h"
#include "platform/gui/testing/XvfbServer.h"
#include "tests/ChildProcess.h"
#include "tests/KernelHostProcess.h"
#include "tests/ProgramRun.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Sonoptic - Setup";
// The program's one device names its settings group.
constexpr const char16_t* kGhostGroup = u"com_quvo_driver_ghost_Engine:1234567890";
constexpr auto kSettle = 3s;

std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }

// User and system time of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.c_str() + close + 1);
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) user = std::stoull(field);
    if (i == 13) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void ChooseTool(std::int32_t tool) {
  Grandel::Preference::ResetForTesting();
  Grandel::Preference preference(kGhostGroup);
  preference.SetInt(u"ActiveAnalysisView", tool);
}

// The tool the program kept when it closed: the one it showed.
std::int32_t ToolShown() {
  Grandel::Preference::ResetForTesting();
  std::int32_t tool = -1;
  Grandel::Preference(kGhostGroup).GetInt(u"ActiveAnalysisView", tool);
  return tool;
}

void InstallResources(const std::filesystem::path& root) {
  const std::filesystem::path target = root / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
  std::filesystem::create_directories(target);
  for (const auto& file : std::filesystem::directory_iterator(BuildDir() / "Resources")) {
    std::filesystem::copy_file(file.path(), target / file.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// The program's share of one core over `stretch` after it settled; negative when it did not start.
double ProgramLoad(const std::filesystem::path& root, std::chrono::seconds stretch) {
  platform::gui::testing::XTestDriver driver;
  tessaro_testing::ChildProcess program(BuildDir() / "analyzer/QuvoSonoptic", {}, root / "program.out");
  if (!program.Started() || driver.FindWindow(kTitle, 20000) == 0) return -1;
  std::this_thread::sleep_for(kSettle);
  const double before = CpuSeconds(program.Pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(stretch);
  const double used = CpuSeconds(program.Pid()) - before;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  driver.Chord({VK_CONTROL}, 'W');
  for (int i = 0; i < 100 && !program.HasEnded(); ++i) std::this_thread::sleep_for(100ms);
  return used / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 20;
  if (argc == 3 && std::string(argv[1]) == "--seconds" && std::atol(argv[2]) > 0) {
    seconds = std::atol(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: windows_idle_bench [--seconds S]\n");
    return 2;
  }
  if (!std::getenv("TESSARO_BUILD_DIR")) setenv("TESSARO_BUILD_DIR", BUILD_DIR, 1);
  platform::gui::testing::XvfbServer server(1920, 1080);
  platform::gui::testing::ScopedDisplay display(server);
  platform::ScopedTestRoot root;
  tessaro_testing::KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root.Path(),
                                            {tessaro_testing::kPciInterface});
  if (!kernel.IsReady()) {
    std::fprintf(stderr, "windows_idle_bench: the kernel host did not start\n");
    return 1;
  }
  tessaro_testing::ProgramRun registration("tools/asiohost/asiohost",
                                           "register " + (BuildDir() / "ASIO/libTessaroASIO.so").string());
  tessaro_testing::ProgramRun engine("tools/asiohost/asiohost", "info --configure-engine");
  if (registration.Finish() != 0 || engine.Finish() != 0) {
    std::fprintf(stderr, "windows_idle_bench: registering the driver failed\n");
    return 1;
  }
  InstallResources(root.Path());
  Grandel::ResourceLocator::Instance().Init();

  std::printf("windows_idle_bench: QuvoSonoptic's CPU on the rig, %ld s per tool after %lld s to settle,\n", seconds,
              static_cast<long long>(kSettle.count()));
  std::printf("silent inputs beside a 1 kHz sine (input 1 90 degrees behind), in %% of one core.\n\n");
  std::printf("%-13s %10s %10s\n", "tool", "silence", "sine");
  const char* names[kToolCount] = {"spectrum", "oscilloscope", "XY scope", "phase"};
  const ToolWindowFactories tools = BuiltInToolWindows();
  for (std::int32_t tool = 0; tool < kToolCount; ++tool) {
    if (!tools[tool]) continue;
    double load[2] = {};
    for (int signal = 0; signal < 2; ++signal) {
      kernel.Command(signal == 0 ? "source 1 0 silence" : "source 1 0 sine 1000 0.5");
      kernel.Command(signal == 0 ? "source 1 1 silence" : "source 1 1 sine 1000 0.5 -90");
      ChooseTool(tool);
      load[signal] = ProgramLoad(root.Path(), std::chrono::seconds(seconds));
      if (ToolShown() != tool) load[signal] = -1;
    }
    std::printf("%-13s %9.2f%% %9.2f%%\n", names[tool], 100 * load[0], 100 * load[1]);
  }
  std::printf(
      "\ntarget: silence under 3%% of a core and below the sine (a negative figure: the program did not start or "
      "showed another tool)\n");
  return 0;
}
