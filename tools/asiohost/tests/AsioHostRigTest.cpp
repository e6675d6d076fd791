// The host program on the rig: the real kernel host with a simulated PCI
// Express interface, the registered libTessaroASIO.so created through COM, and
// the interface's audio through the kernel driver.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "tests/KernelHostProcess.h"

namespace {

std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }

// One run of asiohost, its output read line by line as it comes.
class HostRun {
 public:
  explicit HostRun(const std::string& arguments) {
    const std::string command = (BuildDir() / "tools/asiohost/asiohost").string() + " " + arguments + " 2>&1";
    pipe_ = popen(command.c_str(), "r");
  }
  ~HostRun() { Finish(); }

  // Reads until a line containing `text` (true) or the end of the output.
  bool WaitFor(const std::string& text) {
    char line[1024];
    while (std::fgets(line, sizeof line, pipe_)) {
      output_ += line;
      if (std::string(line).find(text) != std::string::npos) return true;
    }
    return false;
  }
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

// "in 0: peak P dBFS, rms R dBFS, F Hz"
struct Measured {
  double peak = -1000, rms = -1000, frequency = 0;
};
Measured InputMeasure(const std::string& output) {
  Measured measured;
  const auto at = output.find("in 0: peak ");
  if (at == std::string::npos ||
      std::sscanf(output.c_str() + at, "in 0: peak %lf dBFS, rms %lf dBFS, %lf Hz", &measured.peak, &measured.rms,
                  &measured.frequency) != 3) {
    return {};
  }
  return measured;
}

class AsioHostOnTheRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kernel_.IsReady());
    HostRun registration("register " + (BuildDir() / "ASIO/libTessaroASIO.so").string());
    ASSERT_EQ(registration.Finish(), 0) << registration.Output();
    HostRun info("info");
    if (info.Finish() != 0 && info.Output().find("init failed") != std::string::npos) {
      GTEST_SKIP() << "the interface answers no engine properties yet:\n" << info.Output();
    }
    ASSERT_NE(info.Output().find("driver: Tessaro version 2"), std::string::npos) << info.Output();
    HostRun probe("run --seconds 0.5");
    if (probe.Finish() == 0 && probe.Output().find("periods: 0\n") != std::string::npos) {
      GTEST_SKIP() << "the interface's engine delivers no audio periods yet:\n" << probe.Output();
    }
  }

  platform::ScopedTestRoot root_;
  tessaro_testing::KernelHostProcess kernel_{tessaro_testing::BuiltKernelHost(), root_.Path(),
                                             {tessaro_testing::kPciInterface}};
};

TEST_F(AsioHostOnTheRig, RecordsTheInterfacesSine) {
  const auto file = root_.Path() / "in.wav";
  HostRun run("run --seconds 2 --record " + file.string() + " --inputs 0");
  ASSERT_EQ(run.Finish(), 0) << run.Output();
  Measured sine = InputMeasure(run.Output());
  EXPECT_GT(sine.frequency, 20) << run.Output();
  EXPECT_LT(sine.frequency, 20000) << run.Output();
  EXPECT_GT(sine.peak, -40) << run.Output();
  // A sine's RMS lies 3 dB under its peak.
  EXPECT_NEAR(sine.peak - sine.rms, 3.01, 0.5) << run.Output();
}

TEST_F(AsioHostOnTheRig, ARateChangeIsPostedAndReportedByTheEngine) {
  HostRun run("run --seconds 4 --rate 48000 --change-rate 1:96000 --record " + (root_.Path() / "r.wav").string() +
              " --inputs 0");
  EXPECT_TRUE(run.WaitFor("setSampleRate(96000): 0")) << run.Output();
  EXPECT_TRUE(run.WaitFor("the driver reports the sample rate 96000 Hz")) << run.Output();
  EXPECT_EQ(run.Finish(), 0) << run.Output();
}

TEST_F(AsioHostOnTheRig, PullingTheInterfaceMidRunEndsCleanly) {
  HostRun run("run --seconds 30 --record " + (root_.Path() / "p.wav").string() + " --inputs 0");
  ASSERT_TRUE(run.WaitFor("running")) << run.Output();
  EXPECT_EQ(kernel_.Command("unplug 1"), "ok");
  EXPECT_TRUE(run.WaitFor("the interface is gone")) << run.Output();
  EXPECT_EQ(run.Finish(), 0) << run.Output();
  EXPECT_NE(run.Output().find("recorded "), std::string::npos) << run.Output();
}

}  // namespace
