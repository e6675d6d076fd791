// The host program on the rig: the real kernel host with a simulated PCI
// Express interface, the registered libTessaroASIO.so created through COM, and
// the interface's audio through the kernel driver. Most cases run without the
// settings service, so the host sets the engine up itself (--configure-engine).
//
// These cases are about the road, not its continuity (the continuity rig tests
// judge that against the machine's floor): their runs allow loss, frequencies
// are counted over the whole recording and levels allowed a few dB.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/ChildProcess.h"
#include "testing/EngineWatch.h"
#include "testing/KernelHostProcess.h"
#include "testing/ProgramRun.h"
#include "testing/ToolContinuity.h"
#include "tools/asiohost/WavFile.h"

namespace {

std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }

// One run of asiohost, its output read line by line as it comes.
class HostRun : public tessaro_testing::ProgramRun {
 public:
  explicit HostRun(const std::string& arguments) : ProgramRun("tools/asiohost/asiohost", arguments) {}
};

// The interface in the rig's first slot.
constexpr const char* kSlot = "1";

// "in N: peak P dBFS, rms R dBFS, F Hz"
struct Measured {
  double peak = -1000, rms = -1000, frequency = 0;
};
Measured InputMeasure(const std::string& output, int input = 0) {
  Measured measured;
  const std::string label = "in " + std::to_string(input) + ": peak ";
  const auto at = output.find(label);
  if (at == std::string::npos || std::sscanf(output.c_str() + at + label.size(), "%lf dBFS, rms %lf dBFS, %lf Hz",
                                             &measured.peak, &measured.rms, &measured.frequency) != 3) {
    return {};
  }
  return measured;
}

// "the driver was reset R time(s); N period(s) were lost while the host set it up again": N, or 0 without it.
std::uint64_t LostInResets(const std::string& output) {
  const auto at = output.find("the driver was reset ");
  unsigned long long lost = 0;
  if (at == std::string::npos || std::sscanf(output.c_str() + output.find("; ", at), "; %llu period", &lost) != 1) {
    return 0;
  }
  return lost;
}

double Dbfs(double level) { return 20 * std::log10(level); }

// Whole seconds of a mono sine at `level` of full scale.
asiohost::WavAudio Sine(double hz, double level, std::uint32_t rate, int seconds) {
  asiohost::WavAudio audio{rate, 1, {}};
  for (std::uint32_t i = 0; i < rate * std::uint32_t(seconds); ++i) {
    audio.samples.push_back(
        static_cast<std::int32_t>(std::lround(level * 2147483647.0 * std::sin(2 * M_PI * hz * i / rate))));
  }
  return audio;
}

// Each period the run lost joins two pieces of the signal, which can add or
// take away at most one cycle: the frequency over the recording may move by
// that much for each ("continuity: ... L lost", "recorded N frames").
double LossAllowanceHz(const std::string& output) {
  unsigned long long lost = 0, frames = 0;
  const auto continuity = output.find(", ", output.find("continuity: "));
  const auto recorded = output.find("recorded ");
  if (continuity == std::string::npos || recorded == std::string::npos ||
      std::sscanf(output.c_str() + continuity, ", %llu lost", &lost) != 1 ||
      std::sscanf(output.c_str() + recorded, "recorded %llu frames", &frames) != 1 || frames == 0) {
    return 0;
  }
  return double(lost) * 48000.0 / double(frames);
}

void ExpectSine(const Measured& measured, double hz, double level, const std::string& output) {
  EXPECT_NEAR(measured.frequency, hz, hz * 0.03 + LossAllowanceHz(output)) << output;
  EXPECT_NEAR(measured.peak, Dbfs(level), 2.0) << output;
  // A sine's RMS lies 3 dB under its peak.
  EXPECT_NEAR(measured.peak - measured.rms, 3.01, 1.0) << output;
}

class AsioHostOnTheRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kernel_.IsReady());
    HostRun registration("register " + (BuildDir() / "ASIO/libTessaroASIO.so").string());
    ASSERT_EQ(registration.Finish(), 0) << registration.Output();
    HostRun info("info --configure-engine");
    ASSERT_EQ(info.Finish(), 0) << info.Output();
    ASSERT_NE(info.Output().find("engine configured"), std::string::npos) << info.Output();
    ASSERT_NE(info.Output().find("driver: Tessaro version 2"), std::string::npos) << info.Output();
  }

  void ChooseSource(const std::string& source) {
    ASSERT_EQ(kernel_.Command("source " + std::string(kSlot) + " " + source), "ok") << source;
  }

  platform::ScopedTestRoot root_;
  tessaro_testing::KernelHostProcess kernel_{
      tessaro_testing::BuiltKernelHost(), root_.Path(), {tessaro_testing::kPciInterface}};
};

// The driver starts with no names; setting the engine up gives it those the
// settings service builds from the interface's datastore, and every later host
// lists them.
TEST_F(AsioHostOnTheRig, ListsTheChannelNamesFromTheInterfacesDatastore) {
  HostRun info("info");
  ASSERT_EQ(info.Finish(), 0) << info.Output();
  for (const char* line : {"  in  0: Computer 1\n", "  in  31: Computer 32\n", "  out 31: Computer 32\n"}) {
    EXPECT_NE(info.Output().find(line), std::string::npos) << line << info.Output();
  }
}

TEST_F(AsioHostOnTheRig, RecordsTheInterfacesSine) {
  ChooseSource("0 sine 1000 0.5");
  HostRun run("run --allow-loss --seconds 2 --record " + (root_.Path() / "in.wav").string() + " --inputs 0");
  ASSERT_EQ(run.Finish(), 0) << run.Output();
  ASSERT_EQ(run.Output().find("periods: 0\n"), std::string::npos) << run.Output();
  ExpectSine(InputMeasure(run.Output()), 1000, 0.5, run.Output());
}

TEST_F(AsioHostOnTheRig, APlayedFileComesBackThroughLoopback) {
  ChooseSource("1 loopback 0");
  const auto played = root_.Path() / "tone.wav";
  ASSERT_EQ(asiohost::WriteWav(played, Sine(3000, 0.25, 48000, 4)), "");
  HostRun run("run --allow-loss --seconds 2 --play " + played.string() + " --outputs 0 --record " +
              (root_.Path() / "back.wav").string() + " --inputs 1");
  ASSERT_EQ(run.Finish(), 0) << run.Output();
  // The first periods come back before the played ones do; the sine outweighs them.
  Measured back = InputMeasure(run.Output(), 1);
  EXPECT_NEAR(back.frequency, 3000, 3000 * 0.03 + LossAllowanceHz(run.Output())) << run.Output();
  EXPECT_NEAR(back.peak, Dbfs(0.25), 2.0) << run.Output();
}

// The whole road of a rate chosen by the host: the driver posts it to the
// interface's datastore, the interface takes it, the settings service carries
// it to the engine, and the driver reports it and asks the host to reset (the
// latency doubles). The recording at each rate is a file of its own.
TEST_F(AsioHostOnTheRig, ARateChangeGoesThroughTheInterfaceAndComesBackAsAReset) {
  tessaro_testing::ChildProcess settings(BuildDir() / "AVBAudioService/TessaroService", {},
                                         root_.Path() / "settings.log");
  ASSERT_TRUE(settings.Started());
  ASSERT_TRUE(tessaro_testing::EngineComesToRun(64)) << "the settings service did not set the engine up";

  HostRun run("run --allow-loss --seconds 5 --rate 48000 --change-rate 1:96000 --record " +
              (root_.Path() / "r.wav").string() + " --inputs 0");
  EXPECT_TRUE(run.WaitFor("sample rate set to 96000 Hz")) << run.Output();
  EXPECT_TRUE(run.WaitFor("the driver reports the sample rate 96000 Hz")) << run.Output();
  EXPECT_TRUE(run.WaitFor("the driver asked for a reset")) << run.Output();
  EXPECT_TRUE(run.WaitFor("set up again at 96000 Hz")) << run.Output();
  EXPECT_EQ(run.Finish(), 0) << run.Output();
  EXPECT_EQ(run.Output().find("periods: 0\n"), std::string::npos) << run.Output();
  EXPECT_GT(LostInResets(run.Output()), 0u) << run.Output();
  EXPECT_NE(run.Output().find("the recording at each is a file of its own"), std::string::npos) << run.Output();
  EXPECT_NE(run.Output().find("r-2-96000Hz.wav at 96000 Hz"), std::string::npos) << run.Output();
  EXPECT_EQ(settings.Stop(), 0);
}

// A take whose buffer size another program changes part way through (as the
// interface's page would) runs on after the driver's reset, and the periods of
// the silence while the host set the driver up again are lost audio, with the
// reason said (exit 3), unless loss is allowed.
TEST_F(AsioHostOnTheRig, ATakeSetUpAgainAfterABufferSizeChangeLosesTheSilenceBetween) {
  struct Case {
    const char* allowLoss;
    int exitCode;
  };
  for (const Case c : {Case{"", 3}, Case{"--allow-loss ", 0}}) {
    HostRun run(std::string("run ") + c.allowLoss + "--configure-engine --seconds 8 --record " +
                (root_.Path() / "b.wav").string() + " --inputs 0");
    ASSERT_TRUE(run.WaitFor("first period")) << run.Output();
    // The other program's own short take is not what this test judges.
    tessaro_testing::ProgramRun other("tools/audioclient/audioclient", "--seconds 0.2 --frames 128 --allow-loss");
    EXPECT_EQ(other.Finish(), 0) << other.Output();
    EXPECT_TRUE(run.WaitFor("set up again at")) << run.Output();
    EXPECT_EQ(run.Finish(), c.exitCode) << run.Output();
    EXPECT_EQ(run.Output().find("the take stopped"), std::string::npos) << run.Output();
    const std::uint64_t lostInResets = LostInResets(run.Output());
    EXPECT_GT(lostInResets, 0u) << run.Output();
    const auto continuity = tessaro_testing::ParseToolContinuity(run.Output());
    ASSERT_TRUE(continuity) << run.Output();
    EXPECT_GE(continuity->lost, lostInResets) << run.Output();
    EXPECT_EQ(run.Output().find("audio was lost") != std::string::npos, c.exitCode == 3) << run.Output();
  }
}

// A take whose interface is pulled part way through stops there: the host
// says why, still writes what it recorded, and counts the rest of the take as
// lost (exit 3), unless loss is allowed.
TEST_F(AsioHostOnTheRig, PullingTheInterfaceMidRunStopsTheTakeAsALoss) {
  struct Case {
    const char* allowLoss;
    int exitCode;
  };
  std::string slot = kSlot;
  for (const Case c : {Case{"", 3}, Case{"--allow-loss ", 0}}) {
    if (c.exitCode == 0) {
      const std::string plugged = kernel_.Command("plug " + std::string(tessaro_testing::kPciInterface));
      ASSERT_EQ(plugged.rfind("ok ", 0), 0u) << plugged;
      slot = plugged.substr(3);
    }
    HostRun run(std::string("run ") + c.allowLoss + "--configure-engine --seconds 30 --record " +
                (root_.Path() / "p.wav").string() + " --inputs 0");
    ASSERT_TRUE(run.WaitFor("first period")) << run.Output();
    EXPECT_EQ(kernel_.Command("unplug " + slot), "ok");
    EXPECT_TRUE(run.WaitFor("the interface is gone")) << run.Output();
    EXPECT_EQ(run.Finish(), c.exitCode) << run.Output();
    EXPECT_NE(run.Output().find("the take stopped after"), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find(" s of 30 s: the interface is gone ("), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find("recorded "), std::string::npos) << run.Output();
    const auto continuity = tessaro_testing::ParseToolContinuity(run.Output());
    ASSERT_TRUE(continuity) << run.Output();
    EXPECT_GT(continuity->lost, continuity->periods) << "most of the 30 s take never came\n" << run.Output();
  }
}

}  // namespace
