// A benchmark stopped by SIGTERM in the middle of its run leaves nothing
// behind: the programs it started (here its kernel host) end with it, and the
// root it made in the temporary folder is gone.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/FolderEvents.h"
#include "testing/ProcessExit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path MadeFolder(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  return mkdtemp(pattern.data());
}

// The processes `pid` started that still run, by every one of its threads.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code unreadable;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", unreadable)) {
    std::ifstream listed(task.path() / "children");
    for (pid_t child = 0; listed >> child;) children.push_back(child);
  }
  return children;
}

bool HasEnded(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A root of the benchmark in `temporary` holds a kernel host's control socket.
bool KernelHostRuns(const fs::path& temporary) {
  std::error_code unreadable;
  for (const auto& entry : fs::directory_iterator(temporary, unreadable)) {
    if (fs::exists(entry.path() / "kernelhost.sock")) return true;
  }
  return false;
}

TEST(BenchmarkStop, SigtermInTheMiddleOfARunEndsWhatTheBenchmarkStartedAndRemovesWhatItMade) {
  // The benchmark makes its folders in a temporary folder of the test's own.
  const fs::path temporary = MadeFolder("bench-stop-tmp");
  const fs::path output = MadeFolder("bench-stop-output");
  FolderEvents temporaryEvents(temporary);

  const std::string program = (fs::path(std::getenv("TESSARO_BUILD_DIR")) / "bench/midi/midi_round_trip_bench").string();
  std::vector<std::string> environment = {"TMPDIR=" + temporary.string()};
  for (char** variable = environ; *variable; ++variable) {
    if (std::string(*variable).rfind("TMPDIR=", 0) != 0) environment.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (output / "out.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (output / "error.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t benchmark = 0;
  ASSERT_EQ(posix_spawn(&benchmark, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // No folder event announces the socket one folder down: looked for also at each tick.
  const bool running = temporaryEvents.WaitUntil([&] { return KernelHostRuns(temporary); }, std::chrono::seconds(60),
                                                 std::chrono::milliseconds(50));
  const std::vector<pid_t> started = ChildrenOf(benchmark);
  kill(benchmark, SIGTERM);
  const bool ended = tessaro_testing::EndsWithin(benchmark, std::chrono::seconds(60));
  if (!ended) kill(benchmark, SIGKILL);
  int status = 0;
  waitpid(benchmark, &status, 0);
  std::stringstream said;
  said << std::ifstream(output / "error.txt").rdbuf();

  EXPECT_TRUE(running) << "its kernel host did not come up\n" << said.str();
  EXPECT_FALSE(started.empty()) << said.str();
  EXPECT_TRUE(ended) << said.str();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "status " << status << "\n" << said.str();
  for (pid_t pid : started) {
    EXPECT_TRUE(HasEnded(pid)) << "pid " << pid << " still runs\n" << said.str();
    if (!HasEnded(pid)) kill(pid, SIGKILL);
  }
  EXPECT_TRUE(fs::is_empty(temporary)) << fs::directory_iterator(temporary)->path() << "\n" << said.str();
  fs::remove_all(temporary);
  fs::remove_all(output);
}

}  // namespace
