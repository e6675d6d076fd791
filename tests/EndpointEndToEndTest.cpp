// The endpoint tool on the rig: the real kernel host with a simulated PCI
// Express interface whose inputs loop back from its outputs, the engine set up
// as a 'KERN' client would (48 kHz, 256 frames), and the tool playing and
// recording through the driver's WaveRT endpoints in processes of its own.
//
// Tones are measured by their spectral peak, which a lost period on a loaded
// machine shifts far less than it shifts a count of zero crossings, and levels
// by RMS, which such a jump in phase leaves alone.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"
#include "testing/KernelHostProcess.h"
#include "testing/OutputLines.h"
#include "testing/ProgramRun.h"
#include "testing/SineContinuity.h"
#include "tools/endpoint/SoundFile.h"

namespace {

std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }

using ToolRun = tessaro_testing::ProgramRun;

constexpr const char* kEndpointTool = "tools/endpoint/endpoint";

struct Recording {
  int rate = 0;
  int channels = 0;
  std::vector<std::vector<double>> samples;  // per channel, full scale 1
};

Recording Read(const std::filesystem::path& path) {
  std::string error;
  auto file = endpoint_tool::SoundFile::OpenForReading(path.string(), &error);
  Recording recording;
  if (!file) return recording;
  recording.rate = file->Rate();
  recording.channels = file->Channels();
  std::vector<std::int32_t> frames(static_cast<std::size_t>(file->Frames() * file->Channels()));
  std::int64_t got = file->ReadFrames(frames.data(), file->Frames());
  recording.samples.resize(static_cast<std::size_t>(recording.channels));
  for (std::int64_t f = 0; f < got; ++f) {
    for (int c = 0; c < recording.channels; ++c) {
      recording.samples[c].push_back(frames[static_cast<std::size_t>(f * recording.channels + c)] / 2147483648.0);
    }
  }
  return recording;
}

void WriteTone(const std::filesystem::path& path, int rate, int channels, double seconds,
               const std::vector<double>& frequencies, double level) {
  std::string error;
  auto file = endpoint_tool::SoundFile::Create(path.string(), rate, channels, &error);
  ASSERT_TRUE(file) << error;
  const auto count = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int32_t> frames(count * static_cast<std::size_t>(channels));
  for (std::size_t f = 0; f < count; ++f) {
    for (int c = 0; c < channels; ++c) {
      double hz = frequencies[static_cast<std::size_t>(c) % frequencies.size()];
      frames[f * channels + c] =
          static_cast<std::int32_t>(level * 2147483647.0 * std::sin(2 * std::numbers::pi * hz * double(f) / rate));
    }
  }
  file->WriteFrames(frames.data(), static_cast<std::int64_t>(count));
}

// A signal under a Hann window, ready for looking at single frequencies.
struct Windowed {
  std::vector<double> samples;
  double windowSum = 0;

  Windowed(const std::vector<double>& x, int rate) : samples(x.size()), rate_(rate) {
    for (std::size_t n = 0; n < x.size(); ++n) {
      double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(n) / double(x.size()));
      samples[n] = w * x[n];
      windowSum += w;
    }
  }
  // The spectrum's amplitude at `hz` (a sine of amplitude A gives A).
  double Amplitude(double hz) const {
    // One rotation per sample instead of a sine and a cosine. Read through a
    // plain pointer: a case asks for thousands of frequencies over tens of
    // thousands of samples, and tests are built unoptimised, where each
    // iterator step would be a call.
    const double step = 2 * std::numbers::pi * hz / rate_;
    const double c = std::cos(step), s = std::sin(step);
    double re = 0, im = 0, pr = 1, pi = 0;
    const double* const end = samples.data() + samples.size();
    for (const double* sample = samples.data(); sample != end; ++sample) {
      const double value = *sample;
      re += value * pr;
      im -= value * pi;
      double next = pr * c - pi * s;
      pi = pr * s + pi * c;
      pr = next;
    }
    return 2 * std::hypot(re, im) / windowSum;
  }

 private:
  int rate_;
};

struct Peak {
  double hz = 0;
  double amplitude = 0;
};

// The strongest frequency between `from` and `to`, to 0.02 Hz.
Peak PeakBetween(const std::vector<double>& x, int rate, double from, double to) {
  Windowed windowed(x, rate);
  Peak best;
  for (double step : {1.0, 0.02}) {
    double low = best.hz ? best.hz - 1.0 : from;
    double high = best.hz ? best.hz + 1.0 : to;
    for (double hz = low; hz <= high; hz += step) {
      double amplitude = windowed.Amplitude(hz);
      if (amplitude > best.amplitude) best = {hz, amplitude};
    }
  }
  return best;
}

// The second half: the start of a recording holds what was there before the tone.
std::vector<double> Settled(const std::vector<double>& x) { return {x.begin() + x.size() / 2, x.end()}; }

double Db(double ratio) { return 20 * std::log10(ratio); }

// Where the settled part of a recorded `hz` sine of peak `amplitude` (full
// scale 1) leaves itself: a period lost, repeated or out of place on the way
// breaks it whether or not the endpoint counted an underrun.
tessaro_testing::SineBreaks Breaks(const std::vector<double>& x, int rate, double hz, double amplitude) {
  constexpr double kFullScale = 8388607;  // 24-bit samples
  std::vector<std::int32_t> samples;
  for (double value : x) samples.push_back(std::int32_t(std::lround(value * kFullScale)));
  return tessaro_testing::FindBreaks(samples, hz, rate, amplitude * kFullScale);
}

double Rms(const std::vector<double>& x) {
  double power = 0;
  for (double value : x) power += value * value;
  return std::sqrt(power / double(x.size()));
}

// A kernel host with one PCI Express interface and a root of its own.
struct Rig {
  platform::ScopedTestRoot root;
  tessaro_testing::KernelHostProcess kernel{
      tessaro_testing::BuiltKernelHost(), root.Path(), {tessaro_testing::kPciInterface}};
  bool engineSetUp = false;
};

// Setting the engine up takes seconds (the multichannel pair comes 2 s after
// it), so the cases that leave the rig as they found it share one.
class EndpointOnTheRig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = std::make_unique<Rig>(); }
  static void TearDownTestSuite() { shared_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(TheRig().kernel.IsReady());
    if (TheRig().engineSetUp) return;
    ToolRun registration("tools/asiohost/asiohost", "register " + (BuildDir() / "ASIO/libTessaroASIO.so").string());
    registration.Finish();
    ASSERT_NE(registration.Output().find("done"), std::string::npos) << registration.Output();
    ConfigureEngine(48000);
    ASSERT_TRUE(ListShows("TessaroWaveInMulti48000")) << "the multichannel pair did not come";
    TheRig().engineSetUp = true;
  }

  virtual Rig& TheRig() { return *shared_; }
  tessaro_testing::KernelHostProcess& Kernel() { return TheRig().kernel; }

  // The engine's rate as a 'KERN' client sets it; what the setting said. Judged
  // by what the host says it did, not by how its process ended: the host's own
  // exit is the ASIO driver's business, not the endpoints'.
  std::string ConfigureEngine(int rate) {
    ToolRun info("tools/asiohost/asiohost", "info --configure-engine --rate " + std::to_string(rate));
    info.Finish();
    EXPECT_NE(info.Output().find("engine configured on"), std::string::npos) << info.Output();
    return info.Output();
  }

  // Whether `endpoint list` shows `name` within 30 s. Asked again at each
  // line the kernel host prints: a new engine setting takes a pair away and
  // brings it back about 2 s later, and the host announces both.
  bool ListShows(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const std::size_t heard = Kernel().LinesSaid();
      ToolRun list(kEndpointTool, "list");
      list.Finish();
      if (list.Output().find(name) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Kernel().SaysMoreThan(heard, left)) return false;
    }
  }

  void Source(const std::string& source) { ASSERT_EQ(Kernel().Command("source 1 " + source), "ok") << source; }

  std::filesystem::path File(const std::string& name) { return TheRig().root.Path() / name; }

 private:
  static inline std::unique_ptr<Rig> shared_;
};

// Cases that set the engine anew, pull the interface or configure an endpoint
// leave a rig nobody else should use: each has its own.
class EndpointOnAFreshRig : public EndpointOnTheRig {
 protected:
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}
  Rig& TheRig() override { return own_; }

 private:
  Rig own_;
};

TEST_F(EndpointOnTheRig, ListsEachEndpointWithDirectionChannelsAndRates) {
  ToolRun list(kEndpointTool, "list");
  ASSERT_EQ(list.Finish(), 0) << list.Output();
  const std::string& out = list.Output();
  EXPECT_NE(out.find("1 TessaroWaveOutStereoSRC1     out     2 ch  44100-192000 Hz 24-32 bits"), std::string::npos)
      << out;
  EXPECT_NE(out.find("1 TessaroWaveInStereoSRC1      in      2 ch  44100-192000 Hz 24-32 bits"), std::string::npos)
      << out;
  EXPECT_NE(out.find("1 TessaroWaveInMulti48000      in     24 ch  48000-48000 Hz 24-32 bits"), std::string::npos)
      << out;
}

TEST_F(EndpointOnTheRig, AToneAt44100ComesBackThroughLoopbackAt44100AndAt48000) {
  Source("0 loopback 0");
  Source("1 loopback 1");
  WriteTone(File("tone.wav"), 44100, 2, 8, {1000.0}, 0.5);
  ToolRun player(kEndpointTool, "play TessaroWaveOutStereoSRC1 " + File("tone.wav").string());
  ASSERT_TRUE(player.WaitFor("playing 44100 Hz, 2 channels")) << player.Output();
  ASSERT_TRUE(player.WaitFor("running")) << player.Output();
  struct Case {
    int rate;
    double gainDb;  // the converters' 0.98 each, where they convert
  };
  for (Case c : {Case{44100, Db(0.98 * 0.98)}, Case{48000, Db(0.98)}}) {
    const auto path = File("back" + std::to_string(c.rate) + ".wav");
    ToolRun recorder(kEndpointTool, "record TessaroWaveInStereoSRC1 " + path.string() + " --rate " +
                                        std::to_string(c.rate) + " --seconds 2");
    ASSERT_EQ(recorder.Finish(), 0) << recorder.Output();
    Recording back = Read(path);
    ASSERT_EQ(c.rate, back.rate);
    for (int channel = 0; channel < 2; ++channel) {
      auto settled = Settled(back.samples[channel]);
      EXPECT_NEAR(1000.0, PeakBetween(settled, back.rate, 900, 1100).hz, 1.0) << c.rate << " channel " << channel;
      EXPECT_NEAR(Db(0.5 / std::sqrt(2.0)) + c.gainDb, Db(Rms(settled)), 0.5) << c.rate << " channel " << channel;
      const auto breaks = Breaks(settled, back.rate, 1000.0, 0.5 * std::pow(10.0, c.gainDb / 20));
      EXPECT_EQ(breaks.glitches, 0u) << c.rate << " channel " << channel << ": " << breaks.Describe();
    }
  }
  EXPECT_EQ(player.Finish(), 0) << player.Output();
  // Neither the play nor the end of its file is a gap.
  EXPECT_EQ(player.Output().find("underrun"), std::string::npos) << player.Output();
}

TEST_F(EndpointOnTheRig, TwoPlayersOnOneEndpointMixInTheLoopback) {
  Source("0 loopback 0");
  WriteTone(File("low.wav"), 48000, 2, 6, {700.0}, 0.25);
  WriteTone(File("high.wav"), 48000, 2, 6, {1300.0}, 0.25);
  ToolRun low(kEndpointTool, "play TessaroWaveOutStereoSRC1 " + File("low.wav").string());
  ToolRun high(kEndpointTool, "play TessaroWaveOutStereoSRC1 " + File("high.wav").string());
  ASSERT_TRUE(low.WaitFor("running")) << low.Output();
  ASSERT_TRUE(high.WaitFor("running")) << high.Output();
  ToolRun recorder(kEndpointTool,
                   "record TessaroWaveInStereoSRC1 " + File("mix.wav").string() + " --rate 48000 --seconds 2");
  ASSERT_EQ(recorder.Finish(), 0) << recorder.Output();
  auto mix = Settled(Read(File("mix.wav")).samples.at(0));
  for (double hz : {700.0, 1300.0}) EXPECT_NEAR(hz, PeakBetween(mix, 48000, hz - 50, hz + 50).hz, 1.0);
  // Two tones of 0.25 each: the power of both.
  EXPECT_NEAR(Db(0.25), Db(Rms(mix)), 1.0);
}

TEST_F(EndpointOnTheRig, TwentyFourChannelsCarryEachATone) {
  for (int input = 0; input < 24; ++input)
    Source(std::to_string(input) + " sine " + std::to_string(300 + 100 * input) + " 0.25");
  ToolRun recorder(kEndpointTool, "record TessaroWaveInMulti48000 " + File("multi.wav").string() +
                                      " --rate 48000 --channels 24 --seconds 1");
  ASSERT_EQ(recorder.Finish(), 0) << recorder.Output();
  Recording multi = Read(File("multi.wav"));
  ASSERT_EQ(24, multi.channels);
  for (int channel = 0; channel < 24; ++channel) {
    double hz = 300.0 + 100.0 * channel;
    auto settled = Settled(multi.samples[channel]);
    EXPECT_NEAR(hz, PeakBetween(settled, 48000, hz - 40, hz + 40).hz, 1.0) << "channel " << channel;
    EXPECT_NEAR(Db(0.25 / std::sqrt(2.0)), Db(Rms(settled)), 1.0) << "channel " << channel;
  }
}

TEST_F(EndpointOnAFreshRig, ARateChangeReplacesTheMultichannelPairUnderItsPlayer) {
  WriteTone(File("long.wav"), 48000, 2, 30, {1000.0}, 0.25);
  ToolRun player(kEndpointTool, "play TessaroWaveOutMulti48000 " + File("long.wav").string());
  ASSERT_TRUE(player.WaitFor("playing 48000 Hz")) << player.Output();
  ASSERT_TRUE(player.WaitFor("running")) << player.Output();
  std::string configured = ConfigureEngine(96000);
  EXPECT_TRUE(player.WaitFor("endpoint: TessaroWaveOutMulti48000 went")) << player.Output() << configured;
  const auto went = std::chrono::steady_clock::now();
  EXPECT_EQ(3, player.Finish()) << player.Output();
  EXPECT_TRUE(ListShows("TessaroWaveOutMulti96000"));
  // The new pair comes about 2000 ms after the old one went.
  const auto later = std::chrono::steady_clock::now() - went;
  EXPECT_GE(later, std::chrono::milliseconds(1000));
  EXPECT_LE(later, std::chrono::milliseconds(6000));
  ToolRun list(kEndpointTool, "list");
  list.Finish();
  EXPECT_EQ(list.Output().find("TessaroWaveOutMulti48000"), std::string::npos) << list.Output();
}

// A recording whose endpoint goes part way through (its interface is pulled)
// stops there: the tool says why and how much of the take it lost, and fails
// the run unless loss is allowed.
TEST_F(EndpointOnAFreshRig, ARecordingWhoseEndpointWentIsAStoppedTake) {
  struct Case {
    const char* allowLoss;
    int exitCode;
  };
  std::string slot = "1";
  for (const Case c : {Case{"", 3}, Case{" --allow-loss", 0}}) {
    if (c.exitCode == 0) {
      const std::string plugged = Kernel().Command("plug " + std::string(tessaro_testing::kPciInterface));
      ASSERT_EQ(plugged.rfind("ok ", 0), 0u) << plugged;
      slot = plugged.substr(3);
      ConfigureEngine(48000);
      ASSERT_TRUE(ListShows("TessaroWaveInMulti48000"));
    }
    ToolRun recorder(kEndpointTool, "record TessaroWaveInMulti48000 " + File("stopped.wav").string() +
                                        " --seconds 30" + c.allowLoss);
    ASSERT_TRUE(recorder.WaitFor("running")) << recorder.Output();
    ASSERT_EQ(Kernel().Command("unplug " + slot), "ok");
    EXPECT_EQ(c.exitCode, recorder.Finish()) << recorder.Output();
    EXPECT_NE(recorder.Output().find("endpoint: TessaroWaveInMulti48000 went"), std::string::npos)
        << recorder.Output();
    EXPECT_NE(recorder.Output().find(" s of 30 s: the endpoint went (its interface was pulled, or its engine was set "
                                     "anew); "),
              std::string::npos)
        << recorder.Output();
    EXPECT_NE(recorder.Output().find(" frames lost"), std::string::npos) << recorder.Output();
  }
}

// A recorder held until the device has written over what it had not read
// lost audio nobody can count: the take says how often it overran and fails
// the run unless loss is allowed. Each case on an endpoint of its own, so the
// kernel host's word of the overrun is that recorder's.
TEST_F(EndpointOnTheRig, ARecordingThatOverranLostAudio) {
  struct Case {
    const char* endpoint;
    const char* allowLoss;
    int exitCode;
  };
  const auto folder = File("held");
  std::filesystem::create_directory(folder);
  FolderEvents events(folder);
  for (const Case c : {Case{"TessaroWaveInStereoSRC1", "", 3}, Case{"TessaroWaveInMulti48000", "--allow-loss", 0}}) {
    SCOPED_TRACE(c.endpoint);
    const auto log = folder / (std::string(c.endpoint) + ".out");
    OutputLines output(log, events);
    std::vector<std::string> arguments{"record", c.endpoint, (folder / "held.wav").string(),
                                       "--rate", "48000", "--seconds", "2"};
    if (*c.allowLoss) arguments.push_back(c.allowLoss);
    tessaro_testing::ChildProcess recorder(BuildDir() / kEndpointTool, arguments, log);
    ASSERT_TRUE(output.WaitFor("endpoint: running", 0, std::chrono::seconds(30))) << output.Text();
    ASSERT_EQ(0, kill(recorder.Pid(), SIGSTOP));
    const bool overran = Kernel().Said("endpoint " + std::string(c.endpoint) + " overrun 1", std::chrono::seconds(30));
    ASSERT_EQ(0, kill(recorder.Pid(), SIGCONT));
    ASSERT_TRUE(overran) << "the kernel host did not count an overrun";
    EXPECT_EQ(c.exitCode, recorder.WaitAtMost(std::chrono::seconds(60))) << output.Text();
    EXPECT_NE(output.Text().find("\noverrun 1 at frame "), std::string::npos) << output.Text();
    EXPECT_NE(output.Text().find("\nendpoint: 1 overrun: audio was lost\n"), std::string::npos) << output.Text();
    // The take is as long as asked: only the overrun lost audio.
    EXPECT_NE(output.Text().find("endpoint: recorded 96000 frames\n"), std::string::npos) << output.Text();
    EXPECT_EQ(output.Text().find("the take stopped"), std::string::npos) << output.Text();
  }
}

TEST_F(EndpointOnAFreshRig, RefusedFormatsAndSilentRunsFail) {
  WriteTone(File("odd.wav"), 22050, 2, 1, {1000.0}, 0.25);
  ToolRun refused(kEndpointTool, "play TessaroWaveOutStereoSRC1 " + File("odd.wav").string());
  EXPECT_EQ(1, refused.Finish());
  EXPECT_NE(refused.Output().find("TessaroWaveOutStereoSRC1 takes 44100 to 192000 Hz, not 22050"), std::string::npos)
      << refused.Output();
  ToolRun config(kEndpointTool, "config TessaroWaveOutStereoSRC1 4");
  EXPECT_EQ(0, config.Finish()) << config.Output();
  ToolRun wrongMask(kEndpointTool, "config TessaroWaveOutStereoSRC1 0x3F");
  EXPECT_EQ(2, wrongMask.Finish());
  EXPECT_NE(wrongMask.Output().find("the mask 0000003f names 6 channels; TessaroWaveOutStereoSRC1 has 2"),
            std::string::npos)
      << wrongMask.Output();
  ToolRun missing(kEndpointTool, "play TessaroWaveOutNowhere " + File("odd.wav").string());
  EXPECT_EQ(1, missing.Finish());
  EXPECT_NE(missing.Output().find("no endpoint named TessaroWaveOutNowhere on any interface"), std::string::npos)
      << missing.Output();
}

}  // namespace
