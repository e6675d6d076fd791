#pragma once
// The analysis program's rig for benchmarks: an X server of its own, a test
// root with the kernel host and a PCI Express interface, the driver
// registered and the interface's engine set up, the program's resources in
// the root's Program Files; and a process's CPU time read from /proc.
// TESSARO_BUILD_DIR names the build before a rig is made.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/framework/Preference.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XTestDriver.h"
#include "platform/gui/testing/XvfbServer.h"
#include "tests/ChildProcess.h"
#include "tests/KernelHostProcess.h"
#include "tests/ProgramRun.h"

namespace bench_support {

// The program's one device names its settings group.
constexpr const char16_t* kSonopticGroup = u"com_quvo_driver_ghost_Engine:1234567890";
constexpr const char* kSonopticTitle = "Sonoptic - Setup";

inline std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }

// User and system time of a process so far, in seconds.
inline double CpuSeconds(pid_t pid) {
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

// A process's share of one core over the next `stretch`.
inline double ShareOfCore(pid_t pid, std::chrono::seconds stretch) {
  const double before = CpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(stretch);
  const double used = CpuSeconds(pid) - before;
  return used / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The tool the program shows at its next start (one outside the table:
// none), with the rig's driver and inputs 0 and 1: the program takes a saved
// choice only whole.
inline void ChooseSonopticTool(std::int32_t tool) {
  Grandel::Preference::ResetForTesting();
  Grandel::Preference preference(kSonopticGroup);
  preference.SetString(u"Device", u"Tessaro");
  preference.SetInt(u"LChan", 0);
  preference.SetInt(u"RChan", 1);
  preference.SetInt(u"ActiveAnalysisView", tool);
}

// The tool the program kept when it closed: the one it showed.
inline std::int32_t SonopticToolShown() {
  Grandel::Preference::ResetForTesting();
  std::int32_t tool = -100;
  Grandel::Preference(kSonopticGroup).GetInt(u"ActiveAnalysisView", tool);
  return tool;
}

class SonopticRig {
 public:
  SonopticRig() {
    if (!kernel_.IsReady()) {
      problem_ = "the kernel host did not start";
      return;
    }
    // One after the other: the engine is set up through the registered driver.
    tessaro_testing::ProgramRun registration("tools/asiohost/asiohost",
                                             "register " + (BuildDir() / "ASIO/libTessaroASIO.so").string());
    if (registration.Finish() != 0) {
      problem_ = "registering the driver failed: " + registration.Output();
      return;
    }
    tessaro_testing::ProgramRun engine("tools/asiohost/asiohost", "info --configure-engine");
    if (engine.Finish() != 0) {
      problem_ = "setting up the interface's engine failed: " + engine.Output();
      return;
    }
    const std::filesystem::path target = root_.Path() / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
    std::filesystem::create_directories(target);
    for (const auto& file : std::filesystem::directory_iterator(BuildDir() / "Resources")) {
      std::filesystem::copy_file(file.path(), target / file.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  SonopticRig(const SonopticRig&) = delete;
  SonopticRig& operator=(const SonopticRig&) = delete;

  // Empty when the rig is up; else what failed.
  const std::string& Problem() const { return problem_; }
  const std::filesystem::path& Root() const { return root_.Path(); }
  tessaro_testing::KernelHostProcess& Kernel() { return kernel_; }

 private:
  platform::gui::testing::XvfbServer server_{1920, 1080};
  platform::gui::testing::ScopedDisplay display_{server_};
  platform::ScopedTestRoot root_;
  tessaro_testing::KernelHostProcess kernel_{
      tessaro_testing::BuiltKernelHost(), root_.Path(), {tessaro_testing::kPciInterface}};
  std::string problem_;
};

// QuvoSonoptic running on the rig's display until Ctrl+W closes it at the end.
class SonopticRun {
 public:
  SonopticRun(const std::filesystem::path& root, std::vector<std::string> arguments)
      : program_(BuildDir() / "analyzer/QuvoSonoptic", std::move(arguments), root / "program.out") {
    using namespace std::chrono_literals;
    shown_ = program_.Started() && driver_.FindWindow(kSonopticTitle, 20000) != 0;
    if (shown_) std::this_thread::sleep_for(3s);  // past the start and the driver's open
  }
  ~SonopticRun() {
    using namespace std::chrono_literals;
    if (!shown_) return;
    driver_.Chord({VK_CONTROL}, 'W');
    for (int i = 0; i < 100 && !program_.HasEnded(); ++i) std::this_thread::sleep_for(100ms);
  }
  SonopticRun(const SonopticRun&) = delete;
  SonopticRun& operator=(const SonopticRun&) = delete;

  // Its window came up and it settled.
  bool Shown() const { return shown_; }
  // Its share of one core over `stretch`; negative when it ended meanwhile.
  double Load(std::chrono::seconds stretch) {
    const double share = ShareOfCore(program_.Pid(), stretch);
    return program_.HasEnded() ? -1 : share;
  }

 private:
  platform::gui::testing::XTestDriver driver_;
  tessaro_testing::ChildProcess program_;
  bool shown_ = false;
};

}  // namespace bench_support
