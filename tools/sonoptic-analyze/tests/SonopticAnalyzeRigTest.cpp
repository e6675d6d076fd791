// The whole road on the rig: the kernel host with a simulated PCI Express
// interface puts sines on its inputs, asiohost records them through the
// registered driver, and sonoptic-analyze finds them. Runs may lose periods
// under load, so levels come from the peak hold and frequencies within a bin.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>

#include "analyzer/Source/FFTProcessor.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/KernelHostProcess.h"
#include "tools/asiohost/WavFile.h"
#include "tools/sonoptic-analyze/Analysis.h"

namespace {

// The variable has to be set, since a path cannot be built from a null pointer.
std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }

struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

// Runs a program through the shell and gathers stdout and stderr in one text, so a failed
// expectation can show the error message. The shell splits the arguments, so paths within them
// must not contain spaces. A program that did not exit normally leaves -1.
ProgramRun Program(const std::filesystem::path& program, const std::string& arguments) {
  ProgramRun run;
  FILE* pipe = popen((program.string() + " " + arguments + " 2>&1").c_str(), "r");
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  // Called once the output has been read to its end; it waits for the program and returns a wait
  // status, which the macros below turn into the exit code.
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ProgramRun AsioHost(const std::string& arguments) { return Program(BuildDir() / "tools/asiohost/asiohost", arguments); }
ProgramRun SonopticAnalyze(const std::string& arguments) {
  return Program(BuildDir() / "tools/sonoptic-analyze/sonoptic-analyze", arguments);
}

// "NAME: F Hz L dB, ..." of the first peak.
bool FirstPeak(const std::string& output, const std::string& name, double* hertz, double* level) {
  // The first match counts: the peak lines are printed before the "trigger left: " line, which
  // contains the same text. For "left: no peak" the name is found but no number follows, so the
  // result is false.
  const auto at = output.find(name + ": ");
  return at != std::string::npos &&
         std::sscanf(output.c_str() + at + name.size() + 2, "%lf Hz %lf dB", hertz, level) == 2;
}

double SineLevel(double amplitude) {
  auto engine = std::make_unique<FFTProcessor>();
  const double sum = std::accumulate(engine->Window(), engine->Window() + FFTProcessor::kWindowLength, 0.0);
  // A sine's energy is shared between its positive and negative frequency, so at a bin's centre
  // its magnitude is amplitude * sum / 2. Half the amplitude therefore gives a level 6.02 dB
  // lower.
  return 10.0 * std::log10(std::pow(amplitude * sum / 2.0, 2.0)) - 34.0;
}

constexpr double kBinHertz = 48000.0 / FFTProcessor::kWindowLength;

// Each test gets its own kernel host and test root, so sources and recordings do not carry over
// from one test to the next.
class SonopticAnalyzeOnTheRig : public ::testing::Test {
 protected:
  // The driver is registered before the info call and before a test records through it. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(kernel_.IsReady());
    const ProgramRun registration = AsioHost("register " + (BuildDir() / "ASIO/libTessaroASIO.so").string());
    ASSERT_EQ(registration.exitCode, 0) << registration.output;
    const ProgramRun info = AsioHost("info --configure-engine");
    ASSERT_EQ(info.exitCode, 0) << info.output;
  }
  void Source(const std::string& input, const std::string& source) {
    // A failed ASSERT leaves only this helper; the test itself carries on with the failure
    // recorded.
    ASSERT_EQ(kernel_.Command("source 1 " + input + " " + source), "ok") << source;
  }
  std::string Record(const char* name, const std::string& extra = "") {
    const auto file = root_.Path() / name;
    const ProgramRun run =
        AsioHost("run --allow-loss --seconds 2 " + extra + " --record " + file.string() + " --inputs 0,1");
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Lost periods are allowed in the run, so the tests have to cope with gaps.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return file.string();
  }

  // Declared before kernel_, whose initialiser uses its path. Members are destroyed in reverse
  // order, so the host is gone before the root is.
  platform::ScopedTestRoot root_;
  tessaro_testing::KernelHostProcess kernel_{
      tessaro_testing::BuiltKernelHost(), root_.Path(), {tessaro_testing::kPciInterface}};
};

// The longest stretch of the recording whose 1 kHz rising crossings come every
// 48 samples: a lost period breaks that rhythm, and a window across the break
// shows the tone lower than it is.
std::pair<std::int64_t, std::int64_t> LongestUnbrokenStretch(const std::vector<std::int64_t>& crossings) {
  std::pair<std::int64_t, std::int64_t> best{0, 0};
  std::size_t first = 0;
  // Runs one step past the last crossing so that the final stretch is closed like the others.
  // Crossings 0, 48, 96, 150, 198 break at 150: the stretch 0 to 96 is kept, and 150 to 198 is
  // shorter. An empty list or a single crossing gives {0, 0}.
  for (std::size_t i = 1; i <= crossings.size(); ++i) {
    if (i < crossings.size() && crossings[i] - crossings[i - 1] == 48) continue;
    if (crossings[i - 1] - crossings[first] > best.second - best.first) best = {crossings[first], crossings[i - 1]};
    first = i;
  }
  return best;
}

TEST_F(SonopticAnalyzeOnTheRig, FindsBothInputsSinesAndTheirRisingZeroCrossings) {
  Source("0", "sine 1000 0.5");
  Source("1", "sine 440 0.25");
  // In samples, like the trigger points: one full window and one hop more.
  constexpr std::int64_t kEnough = FFTProcessor::kWindowLength + sonoptic::kHop;
  // A recording may lose periods on a busy machine; the levels are judged on a
  // stretch without loss, recorded again when none is long enough.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string file = Record("in.wav");
    const ProgramRun run = SonopticAnalyze(file + " --trigger 0,rising");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    double hertz = 0, level = 0;
    ASSERT_TRUE(FirstPeak(run.output, "left", &hertz, &level)) << run.output;
    EXPECT_NEAR(hertz, 1000, kBinHertz) << run.output;
    ASSERT_TRUE(FirstPeak(run.output, "right", &hertz, &level)) << run.output;
    EXPECT_NEAR(hertz, 440, kBinHertz) << run.output;

    // The same file is analysed again in the process, because the program prints only the first
    // trigger points and the stretch search needs them all.
    sonoptic::SoundData sound;
    ASSERT_EQ(sonoptic::ReadSoundFile(file, &sound), "");
    sonoptic::TriggerRequest request;
    ASSERT_EQ(sonoptic::ParseTrigger("0,rising", &request), "");
    const auto report = sonoptic::Analyze(sound, 1, request);
    // Two seconds of 1 kHz hold about 2000 crossings, so this bound leaves ample room for lost
    // periods.
    ASSERT_GT(report.leftTriggers.size(), 100u);
    for (const std::int64_t point : report.leftTriggers) {
      // A rising point is the first sample at or above zero after a negative one.
      ASSERT_LT(sound.left[point - 1], 0.0f) << point;
      ASSERT_GE(sound.left[point], 0.0f) << point;
    }
    EXPECT_NE(run.output.find("trigger left: " + std::to_string(report.leftTriggers.size()) + " points"),
              std::string::npos)
        << run.output;

    // Only the left input carries the 1 kHz tone whose period is 48 samples. Both inputs come from
    // one recording, so the same cut serves the right.
    const auto [from, to] = LongestUnbrokenStretch(report.leftTriggers);
    if (to - from < kEnough) continue;
    // Copied whole to keep the sample rate and channel count; only the samples are replaced.
    sonoptic::SoundData stretch = sound;
    stretch.left.assign(sound.left.begin() + from, sound.left.begin() + to);
    stretch.right.assign(sound.right.begin() + from, sound.right.begin() + to);
    const auto unbroken = sonoptic::Analyze(stretch, 1, std::nullopt);
    ASSERT_FALSE(unbroken.leftPeaks.empty());
    ASSERT_FALSE(unbroken.rightPeaks.empty());
    // The expected level holds at a bin's centre, and the tolerance allows for a tone that lies
    // beside it.
    EXPECT_NEAR(unbroken.leftPeaks[0].decibels, SineLevel(0.5), 1.0) << run.output;
    EXPECT_NEAR(unbroken.rightPeaks[0].decibels, SineLevel(0.25), 1.0) << run.output;
    return;
  }
  // Reached only when all three recordings were too broken up; the test is then skipped rather
  // than failed.
  GTEST_SKIP() << "no recording held " << kEnough << " samples without a lost period: the road's continuity is "
               << "the continuity tests' to judge";
}

// Both inputs take the same output, so they should carry the same signal and correlate close to 1.
TEST_F(SonopticAnalyzeOnTheRig, OneOutputLoopedBackToBothInputsCorrelates) {
  Source("0", "loopback 0");
  Source("1", "loopback 0");
  const auto tone = root_.Path() / "tone.wav";
  // A sine longer than the recording.
  asiohost::WavAudio audio{48000, 1, {}};
  // Four seconds of tone against the two seconds that Record asks for, so playback does not run
  // out.
  for (int i = 0; i < 4 * 48000; ++i) {
    // Half of full scale in 32-bit samples peaks near 1073741824, well within the integer's range.
    audio.samples.push_back(std::int32_t(std::lround(0.5 * 2147483647.0 * std::sin(2 * M_PI * 700.0 * i / 48000))));
  }
  ASSERT_EQ(asiohost::WriteWav(tone, audio), "");
  const std::string file = Record("back.wav", "--play " + tone.string() + " --outputs 0");
  const ProgramRun run = SonopticAnalyze(file);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  double correlation = 0;
  const auto at = run.output.find("correlation: ");
  ASSERT_NE(at, std::string::npos) << run.output;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "correlation: %lf", &correlation), 1);
  EXPECT_GT(correlation, 0.99) << run.output;
}

}  // namespace
