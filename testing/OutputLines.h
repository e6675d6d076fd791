#pragma once
// What a program under test printed into its output file, read whole each
// time: how often a line stands there, and waiting, by the folder's change
// events, until it stands there once more. Header-only, for tests.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/FolderEvents.h"

class OutputLines {
 public:
  // The file lies in the folder the events watch.
  OutputLines(std::filesystem::path file, FolderEvents& events) : file_(std::move(file)), events_(events) {}

  std::string Text() const {
    std::ifstream file(file_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // How many whole lines equal `line`.
  int Count(const std::string& line) const {
    const std::string text = Text();
    int count = 0;
    for (std::size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
      if (at == 0 || text[at - 1] == '\n') ++count;
    }
    return count;
  }
  // Waits for the line to stand there more than `already` times.
  bool WaitFor(const std::string& line, int already = 0,
               std::chrono::milliseconds within = std::chrono::seconds(5)) const {
    return events_.WaitUntil([&] { return Count(line) > already; }, within);
  }
  const std::filesystem::path& Path() const { return file_; }

 private:
  std::filesystem::path file_;
  FolderEvents& events_;
};
