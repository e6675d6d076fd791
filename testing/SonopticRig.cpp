#include "testing/SonopticRig.h"

#include <cstdlib>

#include "testing/ProgramRun.h"

namespace tessaro_testing {

void ChooseSonopticTool(Grandel::Preference& group, std::int32_t tool) {
  group.SetString(u"Device", u"Tessaro");
  group.SetInt(u"LChan", 0);
  group.SetInt(u"RChan", 1);
  group.SetInt(u"ActiveAnalysisView", tool);
}

SonopticRig::SonopticRig() : problem_(SetUp()) {}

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
  for (const auto& file : std::filesystem::directory_iterator(build / "Resources")) {
    std::filesystem::copy_file(file.path(), resources / file.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return "";
}

}  // namespace tessaro_testing
