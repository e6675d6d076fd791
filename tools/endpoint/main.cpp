// endpoint: the interfaces' WaveRT endpoints from the command line.
//   endpoint list
//   endpoint play <endpoint> <file.wav>
//   endpoint record <endpoint> <file.wav> [--rate <hz>] [--channels <n>] [--seconds <s>]
//   endpoint config <endpoint> [mask]
// Options for all: --interface <n> (as `list` numbers them), --root <folder>.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/root/SystemRoot.h"
#include "tools/endpoint/Session.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: endpoint list\n"
               "       endpoint play <endpoint> <file.wav>\n"
               "       endpoint record <endpoint> <file.wav> [--rate <hz>] [--channels <n>] [--seconds <s>]\n"
               "       endpoint config <endpoint> [mask]\n"
               "options: --interface <n>, --root <folder>\n");
  return endpoint_tool::kExitUsage;
}

bool ParseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && *value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  endpoint_tool::Target target;
  double rate = 0, channels = 2, seconds = 3, interfaceNumber = 0;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    auto value = [&](double* into) { return i + 1 < argc && ParseNumber(argv[++i], into); };
    if (word == "--root" && i + 1 < argc) {
      setenv(platform::kSystemRootVariable, argv[++i], 1);
    } else if (word == "--interface") {
      if (!value(&interfaceNumber)) return Usage();
    } else if (word == "--rate") {
      if (!value(&rate)) return Usage();
    } else if (word == "--channels") {
      if (!value(&channels)) return Usage();
    } else if (word == "--seconds") {
      if (!value(&seconds)) return Usage();
    } else if (word.starts_with("--")) {
      return Usage();
    } else {
      words.push_back(word);
    }
  }
  target.interfaceNumber = static_cast<std::uint32_t>(interfaceNumber);
  if (words.empty()) return Usage();
  const std::string& command = words[0];
  if (words.size() >= 2) target.endpoint = words[1];
  if (command == "list" && words.size() == 1) return endpoint_tool::ListEndpoints(stdout);
  if (command == "play" && words.size() == 3) return endpoint_tool::Play(target, words[2], stdout);
  if (command == "record" && words.size() == 3) {
    return endpoint_tool::Record(target, words[2], static_cast<std::uint32_t>(rate),
                                 static_cast<std::uint32_t>(channels), seconds, stdout);
  }
  if (command == "config" && (words.size() == 2 || words.size() == 3)) {
    std::optional<std::uint32_t> mask;
    if (words.size() == 3) mask = static_cast<std::uint32_t>(std::strtoul(words[2].c_str(), nullptr, 0));
    return endpoint_tool::Config(target, mask, stdout);
  }
  return Usage();
}
