#pragma once
// The analysis program run on its rig (tests/SonopticRig.h) for benchmarks:
// the tool it shows chosen in its settings, and its CPU time read from /proc.

#include <cairo.h>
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

#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XTestDriver.h"
#include "testing/ChildProcess.h"
#include "testing/SonopticRig.h"

namespace bench_support {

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

// QuvoSonoptic running on the rig's display until Ctrl+W closes it at the end:
// the one of this build tree, or of `build` when given.
class SonopticRun {
 public:
  SonopticRun(const std::filesystem::path& root, std::vector<std::string> arguments,
              const std::filesystem::path& build = BuildDir())
      : program_(build / "analyzer/QuvoSonoptic", std::move(arguments), root / "program.out") {
    using namespace std::chrono_literals;
    shown_ = program_.Started() && driver_.FindWindow(tessaro_testing::kSonopticTitle, 20000) != 0;
    if (shown_) std::this_thread::sleep_for(3s);  // past the start and the driver's open
  }
  ~SonopticRun() {
    using namespace std::chrono_literals;
    if (!shown_) return;
    driver_.Chord({VK_CONTROL}, 'W');
    program_.WaitAtMost(10s);
  }
  SonopticRun(const SonopticRun&) = delete;
  SonopticRun& operator=(const SonopticRun&) = delete;

  // Its window came up and it settled.
  bool Shown() const { return shown_; }
  pid_t Pid() const { return program_.Pid(); }
  // Whether its Setup window shows no tool window.
  bool ShowsNoToolWindow() {
    const ::Window window = driver_.FindWindow(tessaro_testing::kSonopticTitle, 0);
    if (window == 0) return false;
    cairo_surface_t* shot = driver_.Capture(tessaro_testing::SonopticToolArea(driver_.FrameOf(window)));
    if (!shot) return false;
    const bool none = tessaro_testing::ShowsNoToolWindow(shot);
    cairo_surface_destroy(shot);
    return none;
  }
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
