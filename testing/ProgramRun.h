#pragma once
// One run of a program of the build (TESSARO_BUILD_DIR), its output and errors
// read line by line as they come, for tests that follow a tool's progress.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaro_testing {

class ProgramRun {
 public:
  // `program` relative to the build folder, `arguments` as a shell would take them.
  ProgramRun(const std::filesystem::path& program, const std::string& arguments) {
    const std::string command =
        (std::filesystem::path(std::getenv("TESSARO_BUILD_DIR")) / program).string() + " " + arguments + " 2>&1";
    pipe_ = popen(command.c_str(), "r");
  }
  ~ProgramRun() { Finish(); }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Reads until a line containing `text` (true) or the end of the output.
  bool WaitFor(const std::string& text) {
    char line[1024];
    while (pipe_ && std::fgets(line, sizeof line, pipe_)) {
      output_ += line;
      if (std::string(line).find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Reads the rest and waits for the end; the exit code (-1 when it did not exit).
  int Finish() {
    if (!pipe_) return exitCode_;
    WaitFor("\x01never");
    int status = pclose(pipe_);
    pipe_ = nullptr;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }
  const std::string& Output() const { return output_; }

 private:
  FILE* pipe_ = nullptr;
  std::string output_;
  int exitCode_ = -1;
};

}  // namespace tessaro_testing
