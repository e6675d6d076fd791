// Runs that start and stop while another program switches the engine's
// period, across real processes: the kernel host runs the driver and a
// simulated PCI Express interface; four programs run 32 inputs and stop in a
// loop, holding each run whatever the driver says meanwhile, and `audioclient`
// takes of 32 inputs follow one another beside them; this test is the program
// that sets the period to 16 and 1024 frames in turn every 2 to 20 ms, often
// enough to fall between a run's read of the engine and its join many times
// a minute (every 100 to 400 ms, as a person would, it hardly ever does).
// Whatever change comes between a run's read of the engine and its join, the
// kernel host stays up, no sanitizer of any of the processes reports a read or
// write outside a buffer, and every take ends with audio or says in words why
// it has none.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "DriverCommon/Client/NetIOUserServiceHost.h"
#include "WDM/public/ControlRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/ChildProcess.h"
#include "testing/EngineRestarts.h"
#include "testing/KernelHostProcess.h"

namespace {

namespace fs = std::filesystem;
using tessaro_testing::ChildProcess;
using tessaro_testing::KernelHostProcess;

constexpr auto kTestTime = std::chrono::seconds(60);
constexpr int kRunLoops = 4;
// Far beyond a take's length and its patience for late periods: a take still running then is stuck.
constexpr std::chrono::seconds kTakePatience{60};

fs::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of `text` in which a sanitizer reports, empty when none does.
std::string SanitizerReports(const std::string& text) {
  std::istringstream lines(text);
  std::ostringstream reports;
  for (std::string line; std::getline(lines, line);) {
    for (const char* report : {"AddressSanitizer", "runtime error", "LeakSanitizer"}) {
      if (line.find(report) != std::string::npos) reports << line << "\n";
    }
  }
  return reports.str();
}

// Ends the takes and the switches when the test's time is up.
class TimeUp {
 public:
  void Now() {
    {
      std::lock_guard guard(lock_);
      up_ = true;
    }
    changed_.notify_all();
  }
  // Waits `time` or until the time is up; true when it is.
  bool WaitFor(std::chrono::milliseconds time) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, time, [this] { return up_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool up_ = false;
};

// How the takes ended, and those that went wrong, in their words.
struct Takes {
  std::map<int, int> byExitCode;
  int refusedAtTheStart = 0;  // the engine's period was not the one the take read
  std::vector<std::string> failures;
};

// audioclient takes of 32 inputs, one after the other, until the time is up.
Takes TakeUntil(TimeUp& timeUp, const fs::path& output) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> milliseconds(200, 1500);
  Takes takes;
  while (!timeUp.WaitFor(std::chrono::milliseconds(0))) {
    ChildProcess take(BuildDir() / "tools/audioclient/audioclient",
                      {"--seconds", std::to_string(milliseconds(random) / 1000.0), "--inputs", "0,31", "--allow-loss"},
                      output);
    const int exitCode = take.WaitAtMost(kTakePatience).value_or(-2);
    const std::string said = ReadWhole(output);
    ++takes.byExitCode[exitCode];
    if (said.find("the take stopped and recorded nothing") != std::string::npos) ++takes.refusedAtTheStart;
    // With --allow-loss a take ends with its periods (0), or without audio and says why (1).
    if ((exitCode != 0 && exitCode != 1) || !SanitizerReports(said).empty()) {
      takes.failures.push_back("exit " + std::to_string(exitCode) + ":\n" + said);
    }
  }
  return takes;
}

TEST(EngineChangesBesideRuns, TheKernelHostOutlivesAMinuteOfPeriodSwitchesWhileProgramsStartAndStop) {
  platform::ScopedTestRoot root;
  // The driver's log says what each run and change did, should the host die.
  const fs::path hostLog = tessaro_testing::SwitchTheDriverLogOn(root.Path());
  {
    KernelHostProcess host(tessaro_testing::BuiltKernelHost(), root.Path(), {tessaro_testing::kPciInterface}, {},
                           hostLog);
    ASSERT_TRUE(host.IsReady());
    auto& channel = NetIOUserServiceHost::Instance();
    ASSERT_TRUE(channel.IsOpen() || channel.Open());
    const auto ids = channel.MatchServices(kDeviceServiceClassName);
    ASSERT_EQ(1u, ids.size());
    auto switcher = NetIOServiceClient::Create(NetIOService(ids[0]), kClientTypeKernel, nullptr, nullptr);
    ASSERT_TRUE(switcher->Open());

    std::vector<std::unique_ptr<ChildProcess>> runLoops;
    for (int n = 0; n < kRunLoops; ++n) {
      runLoops.push_back(std::make_unique<ChildProcess>(BuildDir() / "tests/run_loop/run_loop",
                                                        std::vector<std::string>{std::to_string(n + 1)},
                                                        root.Path() / ("run-loop-" + std::to_string(n) + ".out")));
    }
    TimeUp timeUp;
    Takes takes;
    std::jthread taking([&] { takes = TakeUntil(timeUp, root.Path() / "take.out"); });
    std::mt19937 random(99);
    std::uniform_int_distribution<int> pause(2, 20);
    const auto end = std::chrono::steady_clock::now() + kTestTime;
    for (int turn = 0; std::chrono::steady_clock::now() < end && host.IsRunning(); ++turn) {
      // The engine as audioclient sets it, but for its period.
      const AudioEngineProperties next{1, 0, 1, 48000, 48000, 32, 32, 32, 32, turn % 2 == 0 ? 16 : 1024, 32, 32};
      switcher->SetAudioEngineProperties(&next);
      timeUp.WaitFor(std::chrono::milliseconds(pause(random)));
    }
    timeUp.Now();
    taking.join();
    switcher->Close();
    EXPECT_TRUE(host.IsRunning()) << "the kernel host died\n" << SanitizerReports(ReadWhole(hostLog));

    for (int n = 0; n < kRunLoops; ++n) {
      const int exitCode = runLoops[n]->Stop();
      const std::string said = ReadWhole(root.Path() / ("run-loop-" + std::to_string(n) + ".out"));
      EXPECT_EQ(0, exitCode) << said;
      EXPECT_EQ("", SanitizerReports(said));
      std::printf("run loop %d: %s", n, said.c_str());
    }
    int all = 0;
    std::ostringstream endings;
    for (const auto& [exitCode, count] : takes.byExitCode) {
      all += count;
      endings << " exit " << exitCode << ": " << count;
    }
    for (const auto& failure : takes.failures) ADD_FAILURE() << failure;
    EXPECT_GT(all, 5) << "the takes hardly ran";
    std::printf("%d takes (%s), %d refused as the engine's period changed between their read and their run\n", all,
                endings.str().c_str(), takes.refusedAtTheStart);
  }
  EXPECT_EQ("", SanitizerReports(ReadWhole(hostLog)));
}

}  // namespace
