/*
 * Takes the options shared by the tools out of argv and turns text arguments into numbers.
 * TakeCommon asks AnswerHelp first, so a help request wins over a faulty --root. Nothing here ends
 * the process: a filled optional or returned int is an exit code for the caller to act on.
 */
#include "tools/command-line/CommandLine.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/base/HelpOption.h"
#include "platform/debug/DebugOutput.h"
#include "platform/root/SystemRoot.h"
#include "tools/command-line/RigCheck.h"

namespace tools {

CommandLine::CommandLine(std::string program, std::string usage)
    : program_(std::move(program)), usage_(std::move(usage)) {}

std::optional<int> CommandLine::AnswerHelp(int argc, char** argv) const {
  if (!platform::AsksForHelp(argc, argv)) return std::nullopt;
  std::fputs(usage_.c_str(), stdout);
  return 0;
}

std::optional<int> CommandLine::TakeCommon(int* argc, char** argv, bool* verbose) const {
  if (auto ending = AnswerHelp(*argc, argv)) return ending;
  bool echo = false;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--verbose" || argument == "-v") {
      echo = true;
    } else if (argument == "--root") {
      // The next word is taken whatever it looks like, so "--root -v" names a folder "-v".
      if (i + 1 >= *argc || *argv[i + 1] == '\0') return Refuse("--root needs a folder");
      setenv(platform::kSystemRootVariable, argv[++i], 1);
      // Once set, the variable looks the same as an inherited one, so its source is noted
      // separately for DescribeRoot.
      NoteRootFromOption();
    } else {
      // kept never passes i, so no unread argument is overwritten: "tool -v a --root d b" becomes
      // "tool a b" with argc 3.
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
  // A tool's terminal holds what its user asked for; the log file keeps the rest.
  platform::SetDebugOutputEcho(echo);
  if (verbose) *verbose = echo;
  return std::nullopt;
}

int CommandLine::Refuse(const std::string& problem) const {
  std::fprintf(stderr, "%s: %s (%s --help shows the usage)\n", program_.c_str(), problem.c_str(), program_.c_str());
  return kExitUsage;
}

int CommandLine::Fail(const std::string& problem, int exitCode) const {
  std::fprintf(stderr, "%s: %s\n", program_.c_str(), problem.c_str());
  return exitCode;
}

std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12x" leaves end short of the text.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<long long> ParseWholeNumber(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<unsigned long long> ParseUnsigned(std::string_view text) {
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  // from_chars does not accept the prefix itself; a bare "0x" is empty after this and is refused
  // below.
  if (hex) text.remove_prefix(2);
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, hex ? 16 : 10);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tools
