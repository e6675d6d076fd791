/*
 * Joins arguments into one command line and splits such a line again, by the Windows rule that
 * backslashes are literal unless a run of them stands before a double quote. Splitting a joined
 * line gives back the same arguments.
 */
#include <string>
#include <vector>

#include "platform/gui/WinMain.h"

namespace platform::gui {

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    // An empty argument needs quotes, or it would vanish between the blanks. Backslashes alone
    // need none.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
      line += argument;
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        line += c;
        continue;
      }
      // The run is already written once; this doubles it and adds one to escape the quote, so \"
      // becomes \\\".
      if (c == '"') line.append(backslashes + 1, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes, '\\');
    line += '"';
  }
  return line;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = commandLine.size();
  while (true) {
    while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || (commandLine[i] != ' ' && commandLine[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < n && commandLine[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < n && commandLine[i] == '"') {
        // Each pair before a quote gives one backslash. An odd one left over makes the quote
        // literal: three give a backslash and a quote character, two give a backslash and switch
        // quoting.
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      argument.append(backslashes, '\\');
      if (i < n && (quoted || (commandLine[i] != ' ' && commandLine[i] != '\t'))) argument += commandLine[i++];
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace platform::gui
