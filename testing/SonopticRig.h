#pragma once
// The analysis program's rig, for its end-to-end tests and benchmarks: an X
// server of its own, a test root with the kernel host and a PCI Express
// interface, the driver registered and the interface's engine set up, the
// program's resources in the root's Program Files. TESSARO_BUILD_DIR names
// the build before a rig is made.

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "analyzer/framework/Preference.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XvfbServer.h"
#include "testing/KernelHostProcess.h"

namespace tessaro_testing {

inline constexpr const char* kSonopticTitle = "Sonoptic - Setup";
// The program's one device names its settings group.
inline constexpr char16_t kSonopticGroup[] = u"com_quvo_driver_ghost_Engine:1234567890";

// Tool numbers outside the program's table stand for no tool.
inline constexpr std::int32_t kNoSonopticTool = -1;

// Runs `use` on the program's settings group where the program itself finds
// it: in the file named after the program, whatever this process is called.
void WithSonopticSettings(const std::function<void(Grandel::Preference&)>& use);

// In the program's settings: the rig's driver with its inputs 0 and 1, and
// `tool` shown (one outside the table: none); `more` adds settings of its
// own. The program takes a saved choice of driver and inputs only whole.
void ChooseSonopticTool(std::int32_t tool, const std::function<void(Grandel::Preference&)>& more = {});

// The tool the program kept in its settings when it closed (none saved: kNoSonopticTool - 1).
std::int32_t SonopticToolSaved();

// Where the Setup window whose frame is `frame` shows its tool area on the
// screen: below its menu bar and the selector strip.
RECT SonopticToolArea(const RECT& frame);

// Whether a shot of the tool area shows nothing but the Setup panel's grey:
// no tool window is there.
bool ShowsNoToolWindow(cairo_surface_t* toolArea);

class SonopticRig {
 public:
  // An X server of `screen` size.
  explicit SonopticRig(SIZE screen = {1920, 1080});
  SonopticRig(const SonopticRig&) = delete;
  SonopticRig& operator=(const SonopticRig&) = delete;

  // Empty when the rig is up; else what failed.
  const std::string& Problem() const { return problem_; }
  const std::filesystem::path& Root() const { return root_.Path(); }
  KernelHostProcess& Kernel() { return kernel_; }

 private:
  // Empty when it went; else what failed.
  std::string SetUp();

  platform::gui::testing::XvfbServer server_;
  platform::gui::testing::ScopedDisplay display_{server_};
  platform::ScopedTestRoot root_;
  KernelHostProcess kernel_{BuiltKernelHost(), root_.Path(), {kPciInterface}};
  std::string problem_;
};

}  // namespace tessaro_testing
