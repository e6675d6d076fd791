// The tools as a user runs them against the real kernel host: which interface
// they take and how they name it, and how they refuse what they cannot do.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hardware/audio/WavFile.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/ChildProcess.h"
#include "testing/EngineRestarts.h"
#include "testing/FolderEvents.h"
#include "testing/KernelHostProcess.h"
#include "testing/ToolContinuity.h"

namespace {

using tessaro_testing::ChildProcess;
using tessaro_testing::KernelHostProcess;
using tessaro_testing::kPciInterface;
using tessaro_testing::kUsbInterface;

std::filesystem::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }
std::filesystem::path AudioClient() { return BuildDir() / "tools/audioclient/audioclient"; }
std::filesystem::path AsioHost() { return BuildDir() / "tools/asiohost/asiohost"; }

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
  int exitCode;
  std::string output;
};

// A test's own folder for what the tools print, beside its root.
std::filesystem::path OutputFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-tools-XXXXXX").string();
    return std::filesystem::path(mkdtemp(pattern.data()));
  }();
  return folder;
}

// Waits, by the folder's change events, until the audio client has reported
// its engine (it then streams) or has ended; bounded only to fail instead of hanging.
void WaitForEngineLine(FolderEvents& events, const std::filesystem::path& output, ChildProcess& client) {
  events.WaitUntil([&] { return ReadWhole(output).find("engine:") != std::string::npos || client.HasEnded(); },
                   std::chrono::seconds(60));
}

// Far beyond any run's length: a tool still running then is stuck.
constexpr std::chrono::seconds kToolPatience{90};
constexpr int kStuck = -2;

// Waits for a tool's end; a stuck one is killed and reported, so no case hangs.
int EndOf(ChildProcess& tool) { return tool.WaitAtMost(kToolPatience).value_or(kStuck); }

// Runs a tool to its end with the test's environment (its root included).
Outcome RunTool(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  const auto output = OutputFolder() / "tool.out";
  ChildProcess tool(program, arguments, output);
  const int exitCode = EndOf(tool);
  std::string text = ReadWhole(output);
  if (exitCode == kStuck) text += "\n(" + program.filename().string() + " did not end within its time and was killed)";
  return {exitCode, text};
}

// The identifiers the rig's PCI Express interfaces get, in plugging order.
constexpr const char* kFirstPci = "0001f2fffe000001";
constexpr const char* kSecondPci = "0001f2fffe000002";
// The identifier the rig's first USB interface gets.
constexpr const char* kFirstUsb = "0001f2fffd000001";
constexpr double kFullScale = 8388607;  // 24-bit samples

class ToolsOnTheRig : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { std::filesystem::remove_all(OutputFolder()); }

  platform::ScopedTestRoot root_;
};

TEST_F(ToolsOnTheRig, AudioclientUsesTheInterfaceNamedBySlotOrIdentifierAndSaysWhichItIs) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kPciInterface, kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  struct Case {
    const char* name;
    std::string said;
  };
  const Case cases[] = {
      {kFirstPci, "interface: slot 1 (" + std::string(kFirstPci) + ", Tessaro 16 Thunderbolt on PCI Express)"},
      {"2", "interface: slot 2 (" + std::string(kSecondPci) + ", Tessaro 16 Thunderbolt on PCI Express)"},
  };
  for (const Case& c : cases) {
    Outcome run = RunTool(AudioClient(), {"--interface", c.name, "--seconds", "2", "--allow-loss"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("passed over"), std::string::npos) << run.output;
  }
}

TEST_F(ToolsOnTheRig, AudioclientTakesTheFirstInterfaceOfEitherBus) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kUsbInterface, kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  Outcome run = RunTool(AudioClient(), {"--seconds", "2", "--allow-loss"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("interface: slot 1 (0001f2fffd000001, Tessaro 8 USB on USB)"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("passed over"), std::string::npos) << run.output;
}

TEST_F(ToolsOnTheRig, ToolsRefuseWhatTheyCannotDoBeforeAnythingRuns) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kUsbInterface, kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  ASSERT_EQ(RunTool(AsioHost(), {"register", (BuildDir() / "ASIO/libTessaroASIO.so").string()}).exitCode, 0);
  struct Case {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {AudioClient(), {"--inputs", "abc"}, 2, "--inputs takes channel numbers such as 0,1, not 'abc'"},
      {AudioClient(), {"--outputs", "1,,2"}, 2, "--outputs takes channel numbers such as 0,1, not '1,,2'"},
      {AudioClient(), {"--seconds", "0"}, 2, "--seconds takes a time above 0"},
      {AudioClient(), {"--frobnicate", "1"}, 2, "unknown option --frobnicate"},
      {AudioClient(), {"--record", "/nonexistent/in.wav"}, 2, "cannot record: the folder /nonexistent does not exist"},
      {AudioClient(), {"--inputs", "0,40"}, 2, "input 40 is past the engine's 32 inputs (--channels 32)"},
      {AudioClient(), {"--outputs", "32"}, 2, "output 32 is past the engine's 32 outputs (--channels 32)"},
      {AudioClient(), {"--interface", "0001f2fffe0000ff"}, 1, "no interface has the identifier '0001f2fffe0000ff'"},
      {AsioHost(), {"run", "--inputs", "abc"}, 2, "--inputs takes channel numbers such as 0,1, not 'abc'"},
      {AsioHost(), {"run", "--first-period-ms", "0"}, 2, "--first-period-ms takes 1 to 600000 ms, not '0'"},
      {AsioHost(),
       {"run", "--record", "/nonexistent/in.wav", "--inputs", "0"},
       2,
       "cannot record: the folder /nonexistent does not exist"},
  };
  for (const Case& c : cases) {
    Outcome run = RunTool(c.program, c.arguments);
    const std::string what = c.program.filename().string() + " " + c.arguments.front();
    EXPECT_EQ(run.exitCode, c.exitCode) << what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << what << "\n" << run.output;
    EXPECT_EQ(run.output.find("recorded"), std::string::npos) << what << "\n" << run.output;
  }
}

TEST_F(ToolsOnTheRig, ToolsNameTheRootTheyLookedAt) {
  const std::string wrong = (root_.Path() / "no-rig-here").string();
  setenv(platform::kSystemRootVariable, wrong.c_str(), 1);
  Outcome listed = RunTool(AsioHost(), {"list"});
  Outcome recorded = RunTool(AudioClient(), {"--root", wrong});
  setenv(platform::kSystemRootVariable, root_.Path().c_str(), 1);
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_NE(listed.output.find("no rig runs in the root " + wrong + " (from TESSARO_ROOT)"), std::string::npos)
      << listed.output;
  EXPECT_EQ(recorded.exitCode, 1);
  EXPECT_NE(recorded.output.find("no rig runs in the root " + wrong + " (from --root)"), std::string::npos)
      << recorded.output;
  EXPECT_FALSE(std::filesystem::exists(wrong)) << "a wrong root is looked at, not made";
}

TEST_F(ToolsOnTheRig, AsiohostSaysWhatToCheckWhenNoSettingsServiceSetsTheEngine) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  ASSERT_EQ(RunTool(AsioHost(), {"register", (BuildDir() / "ASIO/libTessaroASIO.so").string()}).exitCode, 0);
  // No settings service and no --configure-engine: the engine keeps its rate
  // apart from the clock's, so its audio would be taken for another rate; the
  // take is refused at once and says what sets the engine.
  Outcome run = RunTool(AsioHost(), {"run", "--seconds", "1", "--first-period-ms", "1000"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(
      run.output.find("interface: slot 1 (" + std::string(kFirstPci) + ", Tessaro 16 Thunderbolt on PCI Express)"),
      std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("the take is refused"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("TessaroService"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("kernelhost-ctl rate 1 48000 sets both"), std::string::npos) << run.output;

  Outcome lacking = RunTool(AsioHost(), {"run", "--configure-engine", "--seconds", "1", "--record",
                                         (root_.Path() / "in.wav").string(), "--inputs", "40"});
  EXPECT_EQ(lacking.exitCode, 2) << lacking.output;
  EXPECT_NE(lacking.output.find("input 40 is past the interface's 32 inputs"), std::string::npos) << lacking.output;
}

TEST_F(ToolsOnTheRig, AudioclientStopsWhenItsInterfaceIsPulled) {
  struct Case {
    const char* interface;
    std::string named;
  };
  const Case cases[] = {
      {kPciInterface, "the interface slot 1 (" + std::string(kFirstPci) + ", Tessaro 16 Thunderbolt on PCI Express)"},
      {kUsbInterface, "the interface slot 1 (" + std::string(kFirstUsb) + ", Tessaro 8 USB on USB)"}};
  for (const Case& c : cases) {
    platform::ScopedTestRoot root;
    KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root.Path(), {c.interface});
    ASSERT_TRUE(kernel.IsReady());
    const auto output = root.Path() / "pulled.out";
    FolderEvents events(root.Path());
    ChildProcess client(AudioClient(), {"--seconds", "120"}, output);
    WaitForEngineLine(events, output, client);
    ASSERT_EQ(kernel.Command("unplug 1"), "ok") << ReadWhole(output);
    EXPECT_EQ(EndOf(client), 4) << ReadWhole(output);
    EXPECT_NE(ReadWhole(output).find(c.named), std::string::npos) << ReadWhole(output);
    EXPECT_NE(ReadWhole(output).find("was pulled during the run"), std::string::npos) << ReadWhole(output);
  }
}

// A take whose engine is set anew by another program part way through (as
// the interface's page or the settings service would set it) stops there: the
// audio client says why, and the rest of the take it never had is lost.
TEST_F(ToolsOnTheRig, AudioclientCallsATakeThatStoppedEarlyALoss) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  const auto output = root_.Path() / "take.out";
  FolderEvents events(root_.Path());
  ChildProcess take(AudioClient(), {"--seconds", "30", "--record", (root_.Path() / "take.wav").string()}, output);
  events.WaitUntil([&] { return ReadWhole(output).find("running:") != std::string::npos || take.HasEnded(); },
                   std::chrono::seconds(60));
  // The other program's own short take is not what this test judges.
  const Outcome other = RunTool(AudioClient(), {"--seconds", "0.2", "--frames", "128", "--allow-loss"});
  EXPECT_EQ(other.exitCode, 0) << other.output;
  EXPECT_EQ(EndOf(take), 3) << ReadWhole(output);
  const std::string text = ReadWhole(output);
  EXPECT_NE(text.find("the take stopped after"), std::string::npos) << text;
  EXPECT_NE(text.find("the engine's properties were set anew"), std::string::npos) << text;
  const auto continuity = tessaro_testing::ParseToolContinuity(text);
  ASSERT_TRUE(continuity) << text;
  EXPECT_GT(continuity->lost, continuity->periods) << "most of the 30 s take never came\n" << text;
}

// The peak and the frequency of the last half second of one channel of a
// recording; the frequency from the median spacing of its rising zero
// crossings, so a period lost on a busy machine does not move it. A recording
// keeps only the periods that arrived, so half a second of them is enough
// even when a busy machine cost the run a restart.
struct Tone {
  double peak = 0;
  double hertz = 0;
};
Tone MeasureTone(const std::filesystem::path& recording, std::size_t channel = 0) {
  std::string error;
  auto audio = hardware::audio::ReadWav(recording.string(), &error);
  EXPECT_TRUE(audio) << error;
  Tone tone;
  if (!audio || audio->channels == 0 || audio->samples.size() / audio->channels <= audio->rate / 2) return tone;
  const std::size_t frames = audio->samples.size() / audio->channels;
  auto sample = [&](std::size_t frame) { return audio->samples[frame * audio->channels + channel]; };
  std::vector<std::size_t> rising;
  for (std::size_t frame = frames - audio->rate / 2; frame < frames; ++frame) {
    tone.peak = std::max(tone.peak, std::abs(double(sample(frame))) / kFullScale);
    if (sample(frame - 1) < 0 && sample(frame) >= 0) rising.push_back(frame);
  }
  std::vector<std::size_t> spacings;
  for (std::size_t i = 1; i < rising.size(); ++i) spacings.push_back(rising[i] - rising[i - 1]);
  if (spacings.empty()) return tone;
  std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
  tone.hertz = double(audio->rate) / double(spacings[spacings.size() / 2]);
  return tone;
}

// The USB interface records its input's sine at its level and hears a played
// tone back through loopback, in both pacings, at 48 and 96 kHz (the
// interface's clock set to the rate first, as a host program sets it); at
// 96 kHz a two-channel interface, which a busy machine keeps up with.
TEST_F(ToolsOnTheRig, UsbInterfaceRecordsItsSineAndHearsAPlayedToneBackAtBothRates) {
  struct Case {
    const char* model;
    const char* channels;
    std::uint32_t rate;
  };
  constexpr int kSeconds = 3;
  for (const Case c : {Case{kUsbInterface, "32", 48000}, Case{"usb2", "2", 96000}}) {
    platform::ScopedTestRoot root;
    KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root.Path(), {c.model});
    ASSERT_TRUE(kernel.IsReady());
    const std::uint32_t rate = c.rate;
    // A source plays at the rate the interface had when it was chosen.
    ASSERT_EQ(kernel.Command("rate 1 " + std::to_string(rate)), "ok");
    ASSERT_EQ(kernel.Command("source 1 0 sine 1000 0.5"), "ok");
    ASSERT_EQ(kernel.Command("source 1 1 loopback 0"), "ok");
    const auto played = root.Path() / "tone.wav";
    hardware::audio::WavAudio tone{rate, 1, {}};
    for (std::uint32_t i = 0; i < rate * (kSeconds + 1); ++i) {
      tone.samples.push_back(std::int32_t(std::lround(0.25 * kFullScale * std::sin(2 * M_PI * 500.0 * i / rate))));
    }
    ASSERT_TRUE(hardware::audio::WriteWav(played.string(), tone));
    for (const bool timer : {false, true}) {
      const std::string what = std::to_string(rate) + (timer ? " Hz, timer" : " Hz, interrupt");
      const auto recorded = root.Path() / "sine.wav";
      const auto back = root.Path() / "back.wav";
      // What both runs share: the length, the rate, the channels and the pacing.
      std::vector<std::string> common{"--seconds", std::to_string(kSeconds), "--allow-loss",
                                      "--rate",    std::to_string(rate),     "--channels",
                                      c.channels};
      if (timer) common.push_back("--timer");
      std::vector<std::string> arguments = common;
      arguments.insert(arguments.end(), {"--record", recorded.string(), "--inputs", "0"});
      Outcome run = RunTool(AudioClient(), arguments);
      ASSERT_EQ(run.exitCode, 0) << what << "\n" << run.output;
      EXPECT_NE(run.output.find("interface: slot 1 (" + std::string(kFirstUsb) + ", "), std::string::npos)
          << run.output;
      std::string error;
      const auto audio = hardware::audio::ReadWav(recorded.string(), &error);
      ASSERT_TRUE(audio) << error;
      EXPECT_EQ(audio->rate, rate) << what;
      // Every period that arrived is in the recording, whole: a busy machine may cost the run some.
      const auto continuity = tessaro_testing::ParseToolContinuity(run.output);
      ASSERT_TRUE(continuity) << run.output;
      EXPECT_EQ(audio->samples.size(), continuity->periods * 256) << what << "\n" << run.output;
      EXPECT_GT(audio->samples.size(), std::size_t(rate) / 2) << what << "\n" << run.output;
      const Tone sine = MeasureTone(recorded);
      EXPECT_NEAR(sine.peak, 0.5, 0.02) << what << "\n" << run.output;
      EXPECT_NEAR(sine.hertz, 1000, 20) << what << "\n" << run.output;

      arguments = common;
      arguments.insert(arguments.end(),
                       {"--play", played.string(), "--outputs", "0", "--record", back.string(), "--inputs", "1"});
      run = RunTool(AudioClient(), arguments);
      ASSERT_EQ(run.exitCode, 0) << what << "\n" << run.output;
      const Tone heard = MeasureTone(back);
      EXPECT_NEAR(heard.peak, 0.25, 0.02) << what << "\n" << run.output;
      EXPECT_NEAR(heard.hertz, 500, 20) << what << "\n" << run.output;
    }
    EXPECT_EQ(kernel.Command("rate 1 12345"), "error usage: rate <slot> <44100|48000|88200|96000|176400|192000>");
    EXPECT_EQ(kernel.Command("rate 9 48000"), "error no running interface in that slot");
  }
}

// What is plugged into an interface's inputs stays with the unit: pulled and
// plugged back by its serial number it records the same signals, while a new
// interface from the shelf hears nothing.
TEST_F(ToolsOnTheRig, AnInterfacePluggedBackByItsSerialKeepsItsInputsSignal) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kUsbInterface, kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  ASSERT_EQ(kernel.Command("source 1 0 sine 1000 0.5"), "ok");
  ASSERT_EQ(kernel.Command("source 1 1 sine 440 0.25"), "ok");
  ASSERT_EQ(kernel.Command("unplug 1"), "ok");
  ASSERT_EQ(kernel.Command("plug usb --serial 0001F2FFFD000001"), "ok 1");
  ASSERT_EQ(kernel.Command("plug usb"), "ok 3");
  struct Case {
    const char* slot;
    Tone input0, input1;
  };
  for (const Case& c : {Case{"1", {0.5, 1000}, {0.25, 440}}, Case{"3", {0, 0}, {0, 0}}}) {
    const auto recorded = root_.Path() / "inputs.wav";
    const Outcome run = RunTool(AudioClient(), {"--interface", c.slot, "--seconds", "1", "--allow-loss", "--record",
                                                recorded.string(), "--inputs", "0,1"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (std::size_t input : {0u, 1u}) {
      const Tone heard = MeasureTone(recorded, input);
      const Tone& plugged = input == 0 ? c.input0 : c.input1;
      EXPECT_NEAR(heard.peak, plugged.peak, 0.02) << "slot " << c.slot << ", input " << input << "\n" << run.output;
      EXPECT_NEAR(heard.hertz, plugged.hertz, 20) << "slot " << c.slot << ", input " << input << "\n" << run.output;
    }
  }
}

// A take at a rate the interface's clock does not run sets the clock to it
// first, as a host program changes it (through the interface's datastore):
// the file says the rate it holds, and a 1 kHz sine is 1 kHz in it. A host
// that asks the driver for another rate, with no settings service to set the
// engine to it, is refused in words before the clock is touched.
TEST_F(ToolsOnTheRig, ATakeAtARateTheClockDoesNotRunSetsTheClockToItOrIsRefused) {
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kPciInterface});
  ASSERT_TRUE(kernel.IsReady());
  ASSERT_EQ(kernel.Command("source 1 0 sine 1000 0.5"), "ok");
  ASSERT_EQ(RunTool(AsioHost(), {"register", (BuildDir() / "ASIO/libTessaroASIO.so").string()}).exitCode, 0);
  const std::string take = (root_.Path() / "take.wav").string();
  struct Case {
    const char* what;
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"audioclient",
       AudioClient(),
       {"--rate", "44100", "--seconds", "1", "--allow-loss", "--record", take, "--inputs", "0"},
       44100},
      {"asiohost setting the engine up",
       AsioHost(),
       {"run", "--configure-engine", "--rate", "88200", "--seconds", "1", "--allow-loss", "--record", take, "--inputs",
        "0"},
       88200},
  };
  for (const Case& c : cases) {
    const Outcome run = RunTool(c.program, c.arguments);
    ASSERT_EQ(run.exitCode, 0) << c.what << "\n" << run.output;
    std::string error;
    const auto audio = hardware::audio::ReadWav(take, &error);
    ASSERT_TRUE(audio) << error;
    EXPECT_EQ(audio->rate, c.rate) << c.what;
    EXPECT_NEAR(MeasureTone(take).hertz, 1000, 20) << c.what << ": the sine at its own frequency\n" << run.output;
  }
  const Outcome refused =
      RunTool(AsioHost(), {"run", "--rate", "48000", "--seconds", "1", "--record", take, "--inputs", "0"});
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(refused.output.find("the interface's engine runs at 88200 Hz, and no settings service runs on this rig to "
                                "set it to 48000 Hz"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(refused.output.find("sample rate set to"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("the take is refused"), std::string::npos) << refused.output;
}

// A failed isochronous input request ends the stream's chain; the engine
// restarts audio once and the run goes on.
TEST_F(ToolsOnTheRig, AFailedUsbAudioRequestGivesOneRestartAndAudioAgain) {
  const auto driverLog = tessaro_testing::SwitchTheDriverLogOn(root_.Path());
  KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {kUsbInterface}, {}, driverLog);
  ASSERT_TRUE(kernel.IsReady());
  const auto output = root_.Path() / "restart.out";
  FolderEvents events(root_.Path());
  ChildProcess client(AudioClient(), {"--seconds", "4", "--allow-loss"}, output);
  WaitForEngineLine(events, output, client);
  // Two: a stream that is only starting spends the first on its priming request, whose data it never uses.
  ASSERT_EQ(kernel.Command("usb-fault 1 audio-request 2"), "ok");
  ASSERT_EQ(EndOf(client), 0) << ReadWhole(output);
  const auto continuity = tessaro_testing::ParseToolContinuity(ReadWhole(output));
  ASSERT_TRUE(continuity) << ReadWhole(output);
  // The driver says it started the stream again, or took the running stream
  // up again: the failed request took the path it names, whether or not the
  // recovery cost the take a period.
  const auto restarts = tessaro_testing::CountEngineRestarts(ReadWhole(driverLog));
  EXPECT_GE(restarts.restarts + restarts.resyncs, 1u)
      << "the failed request brought no restart: " << restarts.Describe() << "\n"
      << ReadWhole(output);
  EXPECT_LT(continuity->longestGapMs, 1000) << "one restart, then audio again\n" << ReadWhole(output);
  EXPECT_GT(continuity->periods, continuity->expected / 2) << ReadWhole(output);
  EXPECT_EQ(kernel.Command("usb-fault 1 bogus"), "error usage: usb-fault <slot> <kind> [<count>]");
  EXPECT_EQ(kernel.Command("usb-fault 9 stall"), "error no USB interface in slot '9'");
}

// Interfaces with channel counts that are not multiples of four carry every channel.
TEST_F(ToolsOnTheRig, UsbInterfacesOfTwoAndSixChannelsCarryEveryChannel) {
  for (const char* model : {"usb2", "usb6"}) {
    platform::ScopedTestRoot root;
    KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root.Path(), {model});
    ASSERT_TRUE(kernel.IsReady());
    const int channels = model == std::string("usb2") ? 2 : 6;
    for (int input = 0; input < channels; ++input) {
      const std::string line =
          "source 1 " + std::to_string(input) + " sine " + std::to_string(500 + 100 * input) + " 0.5";
      ASSERT_EQ(kernel.Command(line), "ok") << line;
    }
    std::string inputs = "0";
    for (int input = 1; input < channels; ++input) inputs += "," + std::to_string(input);
    const auto recorded = root.Path() / "in.wav";
    Outcome run = RunTool(AudioClient(), {"--seconds", "2", "--allow-loss", "--channels", std::to_string(channels),
                                          "--record", recorded.string(), "--inputs", inputs});
    ASSERT_EQ(run.exitCode, 0) << model << "\n" << run.output;
    for (int input = 0; input < channels; ++input) {
      const Tone tone = MeasureTone(recorded, std::size_t(input));
      EXPECT_NEAR(tone.peak, 0.5, 0.02) << model << " input " << input << "\n" << run.output;
      EXPECT_NEAR(tone.hertz, 500 + 100 * input, 20) << model << " input " << input << "\n" << run.output;
    }
  }
}

}  // namespace
