// sonoptic-analyze on files written here: peaks and their levels, the
// correlation, trigger points, a band set's response, and bad input.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/wait.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

#include "analyzer/Source/FFTProcessor.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "tools/sonoptic-analyze/Analysis.h"
#include "tools/sonoptic-analyze/EqBandSet.h"

namespace {

constexpr int kRate = 48000;

// The phase starts at zero, so the first sample is exactly 0 and has no negative sample before it.
// The first rising crossing comes a full cycle later.
std::vector<float> Sine(int frames, double hertz, double amplitude) {
  std::vector<float> samples(frames);
  for (int i = 0; i < frames; ++i) samples[i] = float(amplitude * std::sin(2 * M_PI * hertz * i / kRate));
  return samples;
}

// The right input must be at least as long as the left, whose length drives the loop. Samples are
// interleaved left then right, as libsndfile expects for frames.
void WriteStereo(const std::filesystem::path& file, const std::vector<float>& left, const std::vector<float>& right) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
  SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sound, nullptr);
  std::vector<float> frames;
  for (std::size_t i = 0; i < left.size(); ++i) {
    frames.push_back(left[i]);
    frames.push_back(right[i]);
  }
  sf_writef_float(sound, frames.data(), sf_count_t(left.size()));
  // Closing completes the file, so it has to happen before the file is read back or given to the
  // program.
  sf_close(sound);
}

// The engine's level of a full-scale-relative sine at a bin's centre.
double SineLevel(double amplitude) {
  auto engine = std::make_unique<FFTProcessor>();
  // The window's sum is its gain for a steady tone. Taking it from the engine keeps the expected
  // level in step if the window changes.
  const double sum = std::accumulate(engine->Window(), engine->Window() + FFTProcessor::kWindowLength, 0.0);
  return 10.0 * std::log10(std::pow(amplitude * sum / 2.0, 2.0)) - 34.0;
}

struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

// Runs the built program, unlike sonoptic::Analyze, which the tests call directly to reach the
// unrounded report. The build directory variable must be set, as a string cannot be made from a
// null pointer.
ProgramRun Analyze(const std::string& arguments) {
  const std::string command =
      std::string(std::getenv("TESSARO_BUILD_DIR")) + "/tools/sonoptic-analyze/sonoptic-analyze " + arguments + " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  const int status = pclose(pipe);
  // A program that did not exit normally is reported as -1, which no test expects.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A new fixture and root for each test, so file names need to be unique only within one test.
class SonopticAnalyze : public ::testing::Test {
 protected:
  std::filesystem::path Path(const char* name) const { return root_.Path() / name; }
  platform::ScopedTestRoot root_;
};

TEST_F(SonopticAnalyze, FindsEachInputsPeakWithinABinAndItsLevel) {
  const int frames = 2 * kRate;
  WriteStereo(Path("tones.wav"), Sine(frames, 1000, 0.5), Sine(frames, 440, 0.25));
  sonoptic::SoundData sound;
  ASSERT_EQ(sonoptic::ReadSoundFile(Path("tones.wav"), &sound), "");
  const auto report = sonoptic::Analyze(sound, 3, std::nullopt);
  // Only full windows count: (96000 - 16384) / 1024 is 77 in whole numbers, and the window at the
  // start makes 78.
  EXPECT_EQ(report.windows, (frames - 16384) / 1024 + 1);
  const double bin = double(kRate) / FFTProcessor::kWindowLength;
  ASSERT_FALSE(report.leftPeaks.empty());
  ASSERT_FALSE(report.rightPeaks.empty());
  EXPECT_NEAR(report.leftPeaks[0].hertz, 1000, bin);
  EXPECT_NEAR(report.rightPeaks[0].hertz, 440, bin);
  EXPECT_NEAR(report.leftPeaks[0].decibels, SineLevel(0.5), 1.0);
  EXPECT_NEAR(report.rightPeaks[0].decibels, SineLevel(0.25), 1.0);
  // A pure tone has no second peak of note.
  if (report.leftPeaks.size() > 1) {
    // 60 dB down is a thousandth of the amplitude. The list may also hold just the one peak, hence
    // the condition.
    EXPECT_LT(report.leftPeaks[1].decibels, report.leftPeaks[0].decibels - 60);
  }

  // The second half checks the printed form of the same result, through the program itself.
  const ProgramRun run = Analyze(Path("tones.wav").string());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  double hertz = 0, level = 0;
  const auto left = run.output.find("left: ");
  ASSERT_NE(left, std::string::npos) << run.output;
  ASSERT_EQ(std::sscanf(run.output.c_str() + left, "left: %lf Hz %lf dB", &hertz, &level), 2) << run.output;
  EXPECT_NEAR(hertz, 1000, bin);
}

TEST_F(SonopticAnalyze, CorrelationOfIdenticalAndOppositeInputs) {
  // Long enough for more than one analysis window, so the peak and correlation lines come from
  // real spectra and samples.
  const auto tone = Sine(40000, 997, 0.5);
  std::vector<float> inverted(tone.size());
  for (std::size_t i = 0; i < tone.size(); ++i) inverted[i] = -tone[i];
  WriteStereo(Path("same.wav"), tone, tone);
  WriteStereo(Path("opposite.wav"), tone, inverted);
  const ProgramRun same = Analyze(Path("same.wav").string());
  const ProgramRun opposite = Analyze(Path("opposite.wav").string());
  // Matching the text "0.999" accepts 0.99900 to 0.99999 as printed; a value rounded to 1.00000
  // would fail. The sign is part of the match, so the two cases cannot pass for each other.
  EXPECT_NE(same.output.find("correlation: 0.999"), std::string::npos) << same.output;
  EXPECT_NE(opposite.output.find("correlation: -0.999"), std::string::npos) << opposite.output;
  // With no energy in either input a normalised correlation would divide zero by zero. The
  // expected output is a plain 0.00000, neither nan nor a negative zero, and no peak at all.
  const std::vector<float> silence(40000, 0.0f);
  WriteStereo(Path("silence.wav"), silence, silence);
  const ProgramRun quiet = Analyze(Path("silence.wav").string());
  EXPECT_NE(quiet.output.find("correlation: 0.00000"), std::string::npos) << quiet.output;
  EXPECT_NE(quiet.output.find("left: no peak"), std::string::npos) << quiet.output;
}

TEST_F(SonopticAnalyze, TriggerPointsAreTheRisingZeroCrossings) {
  // 441 Hz does not divide the rate evenly: a cycle is about 108.84 samples, so crossings fall
  // between samples, and the first after the start shows at sample 109. The count should be 275.6
  // give or take one, so 275 or 276.
  const auto tone = Sine(30000, 441, 0.5);
  WriteStereo(Path("t.wav"), tone, Sine(30000, 1000, 0.5));
  sonoptic::TriggerRequest request;
  ASSERT_EQ(sonoptic::ParseTrigger("0,rising", &request), "");
  sonoptic::SoundData sound;
  ASSERT_EQ(sonoptic::ReadSoundFile(Path("t.wav"), &sound), "");
  const auto report = sonoptic::Analyze(sound, 1, request);
  // One crossing per cycle.
  EXPECT_NEAR(double(report.leftTriggers.size()), 30000.0 * 441 / kRate, 1.0);
  // The point is the sample where the signal has just reached zero or more, not the last negative
  // one.
  for (const std::int64_t point : report.leftTriggers) {
    ASSERT_LT(sound.left[point - 1], 0.0f) << point;
    ASSERT_GE(sound.left[point], 0.0f) << point;
  }
  // The request applies to both inputs: 30000 samples of 1 kHz make 625 cycles.
  EXPECT_NEAR(double(report.rightTriggers.size()), 30000.0 * 1000 / kRate, 1.0);
  const ProgramRun run = Analyze(Path("t.wav").string() + " --trigger 0,rising");
  // Ties the program's count and its first listed point to the report, including the colon that
  // PrintTriggers puts before the list.
  EXPECT_NE(run.output.find("trigger left: " + std::to_string(report.leftTriggers.size()) +
                            " points: " + std::to_string(report.leftTriggers[0])),
            std::string::npos)
      << run.output;
}

TEST_F(SonopticAnalyze, ABandSetsResponse) {
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // program runs. The comment line adds no band, which leaves two.
  std::ofstream(Path("bands.txt")) << "# a bell and a high pass\nbell 1000 6 2\nhighpass 100 0 1 4\n";
  const ProgramRun run = Analyze("--eq " + Path("bands.txt").string() + " --rate 48000");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("eq: 2 bands at 48000 Hz"), std::string::npos) << run.output;
  double level = 0;
  // The program prints third-octave centres, and 20 * 2^(17/3) = 1015.9 Hz is the one nearest the
  // bell. The high pass lies more than three octaves below, so the level stays close to the bell's
  // 6 dB.
  const auto at = run.output.find("1015.9 Hz");
  ASSERT_NE(at, std::string::npos) << run.output;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "1015.9 Hz %lf dB", &level), 1);
  EXPECT_NEAR(level, 6.0, 0.2);
}

TEST_F(SonopticAnalyze, BadInputIsAClearErrorNeverACrash) {
  std::ofstream(Path("garbage.wav")) << "RIFF\x10\0\0\0WAVEjunk";
  // The fault is on the second line, so the case also shows that the error counts lines from 1.
  std::ofstream(Path("bad-bands.txt")) << "bell 1000 6 2\nshelf 100 0 1\n";
  std::ofstream(Path("wide-bands.txt")) << "bell 1000 6 9\n";
  // 30000 Hz is too high at the default 48000 but fits at 96000, so this one file serves a refused
  // and an accepted case.
  std::ofstream(Path("high-bands.txt")) << "bell 1000 6 2\nbell 30000 3 1\n";
  // The text in says has to appear somewhere in the joined stdout and stderr. Code 2 stands for
  // refused arguments and 1 for a file that failed. The cases with x.wav, which is never written,
  // and the one with missing.txt expect 2: arguments are judged before a file is opened.
  struct Case {
    std::string arguments;
    int exitCode;
    const char* says;
  } cases[] = {
      {Path("missing.wav").string(), 1, "missing.wav"},
      {Path("garbage.wav").string(), 1, "garbage.wav"},
      {"", 2, "no sound file"},
      {"x.wav --peaks 0", 2, "--peaks"},
      {"x.wav --trigger 2,rising", 2, "trigger level"},
      {"x.wav --trigger 0,up", 2, "slope"},
      {"--eq " + Path("bad-bands.txt").string(), 1, "line 2: unknown band type shelf"},
      {"--eq " + Path("wide-bands.txt").string(), 1, "line 1: the width"},
      {"--eq " + Path("missing.txt").string() + " --rate 12", 2, "--rate takes 8000 to 768000 Hz, not '12'"},
      {"--eq " + Path("high-bands.txt").string(), 1,
       "line 2: the frequency is above 0 Hz and below half the rate (24000 Hz at 48000 Hz)"},
      {"--eq " + Path("high-bands.txt").string() + " --rate 96000", 0, "eq: 2 bands at 96000 Hz"},
      {"x.wav --bogus", 2, "unknown option --bogus"},
      {"x.wav --peaks", 2, "--peaks needs a value"},
  };
  // EXPECT lets the remaining cases run after a failure, and the arguments in the message tell
  // which one it was. A crash cannot pass, since only exit codes 0 to 2 are expected.
  for (const Case& c : cases) {
    const ProgramRun run = Analyze(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
  }
}

}  // namespace
