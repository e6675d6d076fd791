/*
 * Starts the rig script under bash with its output going to a file, and answers every question
 * about the run by reading that file again from the start. WaitFor sleeps on the folder's change
 * events and counts the matches afresh at each check, so no reading position is kept between
 * calls. Destruction interrupts a rig that still runs and waits for it for a bounded time.
 */
#include "testing/RigProcess.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tessaro_testing {
namespace {

std::filesystem::path RigScript() { return std::filesystem::path(std::getenv("TESSARO_SOURCE_DIR")) / "scripts/rig"; }

// Both environment variables must be set, because neither a path nor a string can be built from a
// null pointer. Each plug gets a `--plug` of its own.
std::vector<std::string> RigArguments(const std::filesystem::path& root, int port,
                                      const std::vector<std::string>& plugs) {
  std::vector<std::string> arguments{RigScript().string(),
                                     "--root",
                                     root.string(),
                                     "--port",
                                     std::to_string(port),
                                     "--build",
                                     std::getenv("TESSARO_BUILD_DIR")};
  for (const auto& plug : plugs) arguments.insert(arguments.end(), {"--plug", plug});
  return arguments;
}

// How long the rig may take to stop its services and the kernel host at Ctrl-C.
constexpr std::chrono::seconds kStopPatience{60};

}  // namespace

// A root `/tmp/a` with the name `rig` writes to `/tmp/a-rig.out`, so two rigs on one root need
// different names to keep their outputs apart.
RigProcess::RigProcess(const std::filesystem::path& root, int port, const std::vector<std::string>& plugs,
                       const std::string& name)
    : output_(root.parent_path() / (root.filename().string() + "-" + name + ".out")),
      outputEvents_(output_.parent_path()),
      process_("/bin/bash", RigArguments(root, port, plugs), output_) {}

RigProcess::~RigProcess() {
  if (process_.HasEnded()) return;
  kill(process_.Pid(), SIGINT);
  process_.WaitAtMost(kStopPatience);
}

std::string RigProcess::Output() const {
  std::ifstream in(output_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool RigProcess::WaitFor(const std::string& text, int count, std::chrono::milliseconds within) {
  const auto appeared = [&] { return Occurrences(text).size() >= std::size_t(count); };
  // The end of the process also ends the wait, so a rig that fails at its start does not use up
  // the whole time. The text is looked for once more afterwards, since it may stand in the last
  // lines written before the end.
  outputEvents_.WaitUntil([&] { return appeared() || process_.HasEnded(); }, within);
  return appeared();
}

std::vector<std::string> RigProcess::Occurrences(const std::string& text) const {
  const std::string output = Output();
  std::vector<std::string> rests;
  for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
    const auto start = at + text.size();
    // On a last line without a newline the length comes out larger than what is left, and `substr`
    // cuts it at the end of the output.
    rests.push_back(output.substr(start, output.find('\n', start) - start));
  }
  return rests;
}

}  // namespace tessaro_testing
