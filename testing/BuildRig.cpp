#include "testing/BuildRig.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string_view>

#include "testing/ToolContinuity.h"

namespace tessaro_testing {
namespace {

// A rig comes up within seconds; on a machine busy with builds, within a minute.
constexpr std::chrono::seconds kStartPatience{120};
// Its services and kernel host end within seconds of SIGTERM; one stuck is killed.
constexpr std::chrono::seconds kStopPatience{30};

// The settings service writes this line once it has set an interface's engine
// up from the interface's datastore (it applies the time-code reader's
// settings right after the engine's properties).
constexpr const char* kEngineSetUp = "smpte ds settings";

std::size_t Occurrences(const std::string& text, const std::string& of) {
  std::size_t count = 0;
  for (auto at = text.find(of); at != std::string::npos; at = text.find(of, at + 1)) ++count;
  return count;
}

}  // namespace

std::filesystem::path SourceTreeOf(const std::filesystem::path& build) {
  std::ifstream cache(build / "CMakeCache.txt");
  constexpr std::string_view kHome = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.starts_with(kHome)) return line.substr(kHome.size());
  }
  return {};
}

std::string WhyNoRig(const std::filesystem::path& build) {
  for (const char* program : {"kernelhost/kernelhost", "kernelhost/kernelhost-ctl", "HTTPServer/TessaroHTTPServer",
                              "AVBAudioService/TessaroService", "tools/audioclient/audioclient",
                              "tools/asiohost/asiohost", "ASIO/libTessaroASIO.so"}) {
    if (!std::filesystem::exists(build / program)) return (build / program).string() + " is not built";
  }
  const std::filesystem::path source = SourceTreeOf(build);
  if (source.empty()) return build.string() + " names no source tree in its CMakeCache.txt";
  if (!std::filesystem::exists(source / "scripts/rig")) return (source / "scripts/rig").string() + " is missing";
  return "";
}

BuildRig::BuildRig(const std::filesystem::path& build, const std::filesystem::path& root,
                   const std::vector<std::string>& plugs)
    : build_(build),
      root_(root),
      output_(root / "rig.out"),
      events_(root),
      process_(
          SourceTreeOf(build) / "scripts/rig",
          [&] {
            std::vector<std::string> arguments{"--root",  root.string(), "--port", std::to_string(FreePort()),
                                               "--build", build.string()};
            for (const std::string& plug : plugs) arguments.insert(arguments.end(), {"--plug", plug});
            return arguments;
          }(),
          output_),
      problem_(WaitUntilUp(plugs.size())) {}

BuildRig::~BuildRig() {
  if (process_.HasEnded()) return;
  ChildProcess quit(build_ / "kernelhost/kernelhost-ctl", {"--root", root_.string(), "quit"}, root_ / "quit.out");
  // A rig whose kernel host never came up has none to ask.
  if (quit.WaitAtMost(kStopPatience) != 0) kill(process_.Pid(), SIGTERM);
  process_.WaitAtMost(kStopPatience);
}

std::string BuildRig::Output() const { return ReadTextFile(output_); }

std::string BuildRig::WaitUntilUp(std::size_t interfaces) {
  if (!process_.Started()) return "the rig did not start";
  const auto up = [&] {
    return Output().find("Control pages: http://") != std::string::npos &&
           Occurrences(ReadTextFile(root_ / "logs/TessaroService.log"), kEngineSetUp) >= interfaces;
  };
  events_.WaitUntil([&] { return up() || process_.HasEnded(); }, kStartPatience);
  if (up()) return "";
  return std::string(process_.HasEnded() ? "the rig ended" : "the rig did not come up") + "; it said:\n" + Output();
}

}  // namespace tessaro_testing
