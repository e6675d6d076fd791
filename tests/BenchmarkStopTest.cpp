// A benchmark stopped by SIGTERM in the middle of its run leaves nothing
// behind: the programs it started (kernel hosts, daemons) end with it, and
// what it made (roots in the temporary folder, network namespaces) is gone.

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
#include "testing/NetworkHosts.h"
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

// One run of a benchmark of the build, its temporary folder one of the test's own.
class BenchmarkRun {
 public:
  explicit BenchmarkRun(const std::string& program)
      : temporary_(MadeFolder("bench-stop-tmp")), output_(MadeFolder("bench-stop-output")) {
    const std::string path = (fs::path(std::getenv("TESSARO_BUILD_DIR")) / program).string();
    std::vector<std::string> environment = {"TMPDIR=" + temporary_.string()};
    for (char** variable = environ; *variable; ++variable) {
      if (std::string(*variable).rfind("TMPDIR=", 0) != 0) environment.emplace_back(*variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (output_ / "out.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (output_ / "error.txt").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BenchmarkRun() {
    fs::remove_all(temporary_);
    fs::remove_all(output_);
  }

  pid_t Pid() const { return pid_; }
  const fs::path& Temporary() const { return temporary_; }

  // Stops it with SIGTERM and checks that it ended as a stopped benchmark
  // does: with 128 + SIGTERM, every program it started ended, its temporary
  // folder empty.
  void StopAndCheck() {
    const std::vector<pid_t> started = ChildrenOf(pid_);
    kill(pid_, SIGTERM);
    const bool ended = tessaro_testing::EndsWithin(pid_, std::chrono::seconds(60));
    if (!ended) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::stringstream said;
    said << std::ifstream(output_ / "error.txt").rdbuf();

    EXPECT_FALSE(started.empty()) << said.str();
    EXPECT_TRUE(ended) << said.str();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "status " << status << "\n" << said.str();
    for (pid_t pid : started) {
      EXPECT_TRUE(HasEnded(pid)) << "pid " << pid << " still runs\n" << said.str();
      if (!HasEnded(pid)) kill(pid, SIGKILL);
    }
    EXPECT_TRUE(fs::is_empty(temporary_)) << fs::directory_iterator(temporary_)->path() << "\n" << said.str();
  }

 private:
  fs::path temporary_;
  fs::path output_;
  pid_t pid_ = 0;
};

TEST(BenchmarkStop, SigtermInTheMiddleOfARunEndsWhatTheBenchmarkStartedAndRemovesWhatItMade) {
  BenchmarkRun run("bench/midi/midi_round_trip_bench");
  FolderEvents temporaryEvents(run.Temporary());
  // No folder event announces the socket one folder down: looked for also at each tick.
  EXPECT_TRUE(temporaryEvents.WaitUntil([&] { return KernelHostRuns(run.Temporary()); }, std::chrono::seconds(60),
                                        std::chrono::milliseconds(50)))
      << "its kernel host did not come up";
  run.StopAndCheck();
}

// Stopped while it makes its two computers, starts their daemons and its
// kernel host, or asks its first questions (seconds from its start), the
// discovery benchmark leaves neither a network namespace nor a link behind.
class DiscoveryBenchStop : public ::testing::TestWithParam<int> {};

TEST_P(DiscoveryBenchStop, SigtermDuringItsSetUpLeavesNoNetworkNamespace) {
  if (const std::string missing = tessaro_testing::MissingNetworkPrerequisite(); !missing.empty()) {
    if (tessaro_testing::UnderCI()) FAIL() << "missing " << missing;
    GTEST_SKIP() << "missing " << missing;
  }
  BenchmarkRun run("bench/webserver/discovery_bench");
  // Its stop is due at a time of its run: waited for as for its end, which must not come first.
  EXPECT_FALSE(tessaro_testing::EndsWithin(run.Pid(), std::chrono::seconds(GetParam()))) << "it ended by itself";
  run.StopAndCheck();
  EXPECT_EQ(tessaro_testing::NetworkLeftOverBy(run.Pid()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(SecondsIn, DiscoveryBenchStop, ::testing::Values(1, 3, 6),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

}  // namespace
