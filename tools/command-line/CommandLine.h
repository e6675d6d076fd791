#pragma once
// The command line as every tool reads it. --help or -h prints the tool's usage
// on standard output and ends it with 0; a wrong argument is named on standard
// error and ends it with 2; --root DIR names the rig's root; --verbose (-v)
// brings the log lines back onto standard error (they always go to the log
// file). These may stand anywhere on the line.

#include <optional>
#include <string>
#include <string_view>

namespace tools {

inline constexpr int kExitUsage = 2;

class CommandLine {
 public:
  // `usage` is the text --help prints, starting "usage: ".
  CommandLine(std::string program, std::string usage);

  // Takes the options every tool has out of argv (the rest keep their order):
  // the exit code when the program is to end now (--help, or --root without a
  // folder). `verbose`, when given, learns whether --verbose was there.
  std::optional<int> TakeCommon(int* argc, char** argv, bool* verbose = nullptr) const;

  // 0 after printing the usage on standard output when --help or -h is among
  // the arguments; for programs that read the rest of their line themselves.
  std::optional<int> AnswerHelp(int argc, char** argv) const;

  // "<program>: <problem>" and where to read the usage, on standard error; kExitUsage.
  int Refuse(const std::string& problem) const;

  // "<program>: <problem>" on standard error; `exitCode`.
  int Fail(const std::string& problem, int exitCode = 1) const;

 private:
  std::string program_;
  std::string usage_;
};

// A number as a whole argument ("1e3" and "48000" yes; "", "12x" and "abc" no).
std::optional<double> ParseNumber(std::string_view text);

// A whole decimal number as a whole argument ("-3" yes; "7.5", "0x10" and "" no).
std::optional<long long> ParseWholeNumber(std::string_view text);

// A number of no sign, decimal or in hex after "0x" ("3", "0x3" yes; "zz", "-1" and "" no).
std::optional<unsigned long long> ParseUnsigned(std::string_view text);

}  // namespace tools
