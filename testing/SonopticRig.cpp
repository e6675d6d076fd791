/*
 * Brings up what the analysis program needs for a test, and reads and writes that program's
 * settings. The rig's constructor runs SetUp over its X server, kernel host and test root, and the
 * first check that fails becomes the text Problem() returns. The settings functions all go through
 * WithSonopticSettings, while the two screen helpers work out where the tool area lies and judge a
 * shot of it.
 */
#include "testing/SonopticRig.h"

#include <cstdlib>

#include "analyzer/framework/ApplicationName.h"
#include "analyzer/framework/ResourceLocator.h"
#include "platform/gui/testing/XTestDriver.h"
#include "testing/ProgramRun.h"

namespace tessaro_testing {

namespace {

// The Setup panel's background, (0.27, 0.27, 0.27), as the screen shows it.
constexpr std::uint32_t kPanelGrey = 0x444444;

}  // namespace

void WithSonopticSettings(const std::function<void(Grandel::Preference&)>& use) {
  Grandel::SetApplicationNameSource([] { return UString(Grandel::kApplicationName, UString::kLatin1); });
  Grandel::Preference::ResetForTesting();
  {
    // The inner scope ends `group` before the second reset and before the name source is replaced.
    Grandel::Preference group(kSonopticGroup);
    use(group);
  }
  Grandel::Preference::ResetForTesting();
  Grandel::SetApplicationNameSource({});
}

void ChooseSonopticTool(std::int32_t tool, const std::function<void(Grandel::Preference&)>& more) {
  WithSonopticSettings([&](Grandel::Preference& group) {
    group.SetString(u"Device", u"Tessaro");
    group.SetInt(u"LChan", 0);
    group.SetInt(u"RChan", 1);
    group.SetInt(u"ActiveAnalysisView", tool);
    if (more) more(group);
  });
}

std::int32_t SonopticToolSaved() {
  // Starts at -2, which is what comes back when nothing is saved, so that case differs from a
  // saved -1 (no tool).
  std::int32_t tool = kNoSonopticTool - 1;
  WithSonopticSettings([&](Grandel::Preference& group) { group.GetInt(u"ActiveAnalysisView", tool); });
  return tool;
}

RECT SonopticToolArea(const RECT& frame) {
  constexpr int kSelectorStrip = 115;
  return RECT{frame.left, frame.top + GetSystemMetrics(SM_CYMENU) + kSelectorStrip, frame.right, frame.bottom};
}

bool ShowsNoToolWindow(cairo_surface_t* toolArea) {
  const int width = cairo_image_surface_get_width(toolArea);
  const int height = cairo_image_surface_get_height(toolArea);
  // Without pixels the loops below would find no mismatch and report an empty panel.
  if (width <= 0 || height <= 0) return false;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (platform::gui::testing::RgbAt(toolArea, x, y) != kPanelGrey) return false;
    }
  }
  return true;
}

// `problem_` is declared last, so SetUp runs only after the server, display, root and kernel host
// are constructed.
SonopticRig::SonopticRig(SIZE screen)
    : server_(static_cast<int>(screen.cx), static_cast<int>(screen.cy)), problem_(SetUp()) {}

std::string SonopticRig::SetUp() {
  if (!server_.Running()) return "the X server did not start";
  if (!kernel_.IsReady()) return "the kernel host did not start";
  const std::filesystem::path build = std::getenv("TESSARO_BUILD_DIR");
  // One after the other: the engine is set up through the registered driver.
  ProgramRun registration("tools/asiohost/asiohost", "register " + (build / "ASIO/libTessaroASIO.so").string());
  if (registration.Finish() != 0) return "registering the driver failed: " + registration.Output();
  ProgramRun engine("tools/asiohost/asiohost", "info --configure-engine");
  if (engine.Finish() != 0) return "setting up the interface's engine failed: " + engine.Output();
  const std::filesystem::path resources = root_.Path() / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
  std::filesystem::create_directories(resources);
  // Only the top level is copied and it must hold plain files: copy_file throws on a directory,
  // and that leaves the constructor as an exception, not as a Problem() text.
  for (const auto& file : std::filesystem::directory_iterator(build / "Resources")) {
    std::filesystem::copy_file(file.path(), resources / file.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return "";
}

}  // namespace tessaro_testing
