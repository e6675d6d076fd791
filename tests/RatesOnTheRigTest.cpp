// Takes at any rate on the rig as a user starts it (scripts/rig: the kernel
// host with a USB and a PCI Express interface, the web server and the
// settings service), through the tools a user runs: whoever changes the rate,
// the take runs at it from its first period, is not dropped by the settings
// service's answer to the change, and leaves no file that says a rate part
// of it was not recorded at. The rig puts a 1 kHz sine on input 0 of each
// interface; every take records it, and every stretch of every file holds it
// at 1 kHz. So on a rig that gave up its settings service, and when two
// programs set the rate at once.

#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AVBAudioService/tests/ServiceProcess.h"
#include "hardware/audio/WavFile.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"
#include "testing/RigProcess.h"
#include "tools/command-line/KernelHostControl.h"

namespace {

namespace fs = std::filesystem;
using tessaro_testing::ChildProcess;

fs::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }
fs::path AudioClient() { return BuildDir() / "tools/audioclient/audioclient"; }
fs::path AsioHost() { return BuildDir() / "tools/asiohost/asiohost"; }
fs::path Control() { return BuildDir() / "kernelhost/kernelhost-ctl"; }

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Far beyond any run's length: a tool still running then is stuck.
constexpr std::chrono::seconds kToolPatience{90};

struct Outcome {
  int exitCode;
  std::string output;
};

// Runs a program of the build to its end with the test's environment (its root included).
Outcome RunToEnd(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& output) {
  ChildProcess tool(program, arguments, output);
  const int exitCode = tool.WaitAtMost(kToolPatience).value_or(-2);
  return {exitCode, ReadWhole(output)};
}

// The frequency of each stretch of `seconds` of a channel, from the median
// spacing of its rising zero crossings (placed between samples), so a period
// lost on a busy machine does not move it: a stretch recorded at one rate and
// labelled with another plays its sine at another pitch. A recording shorter
// than a stretch (a part that ended at a change soon after its start) is one.
std::vector<double> StretchFrequencies(const hardware::audio::WavAudio& audio, double seconds) {
  std::vector<double> frequencies;
  const std::size_t frames = audio.channels ? audio.samples.size() / audio.channels : 0;
  const std::size_t stretch = std::min(static_cast<std::size_t>(seconds * audio.rate), frames > 0 ? frames - 1 : 0);
  const auto sample = [&](std::size_t frame) { return double(audio.samples[frame * audio.channels]); };
  for (std::size_t begin = 1; stretch > 0 && begin + stretch <= frames; begin += stretch) {
    std::vector<double> crossings;
    for (std::size_t frame = begin; frame < begin + stretch; ++frame) {
      if (sample(frame - 1) < 0 && sample(frame) >= 0) {
        crossings.push_back(double(frame) - sample(frame) / (sample(frame) - sample(frame - 1)));
      }
    }
    std::vector<double> spacings;
    for (std::size_t i = 1; i < crossings.size(); ++i) spacings.push_back(crossings[i] - crossings[i - 1]);
    if (spacings.empty()) {
      frequencies.push_back(0);
      continue;
    }
    std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
    frequencies.push_back(audio.rate / spacings[spacings.size() / 2]);
  }
  return frequencies;
}

// The recording says `rate` and holds the rig's 1 kHz sine at 1 kHz in every
// stretch of it: no part of it was recorded at another rate.
void ExpectOneKilohertzAt(const fs::path& recording, std::uint32_t rate, const std::string& what) {
  std::string error;
  const auto audio = hardware::audio::ReadWav(recording.string(), &error);
  ASSERT_TRUE(audio) << what << ": " << error;
  EXPECT_EQ(audio->rate, rate) << what;
  const std::vector<double> frequencies = StretchFrequencies(*audio, 0.2);
  EXPECT_FALSE(frequencies.empty()) << what << ": the recording is empty";
  for (std::size_t i = 0; i < frequencies.size(); ++i) {
    EXPECT_NEAR(frequencies[i], 1000, 15) << what << ": stretch " << i << " of " << recording.filename();
  }
}

// A tool a user takes with, and the options it takes before those of the take.
struct Tool {
  const char* name;
  fs::path program;
  std::vector<std::string> arguments;
};

// Each takes the USB interface in slot 1: asiohost's driver takes the interface plugged first.
std::vector<Tool> Tools() {
  return {{"audioclient", AudioClient(), {"--interface", "1"}}, {"asiohost run", AsioHost(), {"run"}}};
}

class RatesOnTheRig : public ::testing::Test {
 protected:
  // Until the settings service has set the interfaces' engines from their
  // datastores, its first answer could drop a take. It runs once it holds its
  // name and has taken up the interfaces; then `kernelhost-ctl rate` answers
  // once it has set the engine (which starts configured for no rate of the
  // interface's). The client library's host is the test process's own, for
  // one root only: the test asks the rig through its programs.
  void SetUp() override {
    ASSERT_TRUE(rig_.WaitFor("Stop with Ctrl-C")) << rig_.Output();
    ASSERT_TRUE(ServiceLog().WaitForRunning(std::chrono::seconds(60))) << rig_.Output();
    const Outcome set = RunToEnd(Control(), {"rate", "1", "48000"}, File("rate.out"));
    ASSERT_EQ(set.exitCode, 0) << set.output << rig_.Output();
  }

  fs::path File(const std::string& name) const { return root_.Path() / name; }

  // The rate the interface in slot 1 is set to, as the interface's page
  // sets it: in its datastore, through the kernel host, which sets nothing else.
  void WriteRateAsThePageDoes(std::uint32_t rate) {
    ASSERT_EQ(tools::AskKernelHost("rate 1 " + std::to_string(rate), false), "ok\n") << rig_.Output();
  }

  // The process of the settings service the rig started last.
  pid_t SettingsService() {
    const std::vector<std::string> started = rig_.Occurrences("rig: TessaroService started (pid ");
    return started.empty() ? 0 : std::stoi(started.back());
  }

  // A take of input 0 for `seconds` with `tool` and `options`: it runs to its end,
  // is not dropped, and its file holds the sine at 1 kHz at `rate`, as it says.
  void ExpectATakeAt(const Tool& tool, const std::vector<std::string>& options, std::uint32_t rate,
                     const std::string& what, const std::string& seconds = "1") {
    std::vector<std::string> arguments = tool.arguments;
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(),
                     {"--seconds", seconds, "--allow-loss", "--record", File("take.wav").string(), "--inputs", "0"});
    const Outcome run = RunToEnd(tool.program, arguments, File("take.out"));
    ASSERT_EQ(run.exitCode, 0) << what << "\n" << run.output << "the rig:\n" << rig_.Output();
    EXPECT_EQ(run.output.find("the take stopped"), std::string::npos) << what << "\n" << run.output;
    ExpectOneKilohertzAt(File("take.wav"), rate, what);
  }

  platform::ScopedTestRoot root_;
  tessaro_testing::RigProcess rig_{root_.Path(), tessaro_testing::FreePort()};
};

// A take that asks for a rate the interface does not run sets it, as a music
// program does, and runs at it from its first period: the settings service's
// answer to the new rate comes before the take, never into it.
TEST_F(RatesOnTheRig, TenTakesInARowAlternatingRatesEachRecordTheirRateAndNoneIsDropped) {
  for (const Tool& tool : Tools()) {
    for (int take = 0; take < 10; ++take) {
      const std::uint32_t rate = take % 2 ? 48000 : 44100;
      ExpectATakeAt(tool, {"--rate", std::to_string(rate)}, rate,
                    std::string(tool.name) + " take " + std::to_string(take) + " at " + std::to_string(rate) + " Hz");
    }
  }
}

// The interface's rate changed by hand (kernelhost-ctl rate, as on its own
// page): a plain take right after runs at it, is not dropped, and leaves it as it is.
TEST_F(RatesOnTheRig, ATakeRightAfterTheRateIsSetByHandRunsAtIt) {
  for (const std::uint32_t rate : {44100u, 96000u, 48000u}) {
    for (const Tool& tool : Tools()) {
      const std::string what = std::string(tool.name) + " after rate " + std::to_string(rate);
      const Outcome set = RunToEnd(Control(), {"rate", "1", std::to_string(rate)}, File("rate.out"));
      ASSERT_EQ(set.exitCode, 0) << what << "\n" << set.output;
      ExpectATakeAt(tool, {}, rate, what);
    }
  }
}

// The rate set on the interface's page during a take: the settings service
// sets the engine to it, which stops the take, and the take says the rate changed.
TEST_F(RatesOnTheRig, ATakeStoppedByARateSetOnThePageSaysTheRateChanged) {
  const fs::path output = File("stopped.out");
  FolderEvents events(root_.Path());
  ChildProcess take(AudioClient(), {"--interface", "1", "--seconds", "30", "--allow-loss"}, output);
  ASSERT_TRUE(
      events.WaitUntil([&] { return ReadWhole(output).find("running:") != std::string::npos || take.HasEnded(); },
                       std::chrono::seconds(60)));
  WriteRateAsThePageDoes(44100);
  ASSERT_EQ(take.WaitAtMost(kToolPatience).value_or(-2), 0) << ReadWhole(output);
  EXPECT_NE(ReadWhole(output).find("the engine's properties were set anew (the rate was set to 44100 Hz, by another "
                                   "program or the interface's page)"),
            std::string::npos)
      << ReadWhole(output);
}

// Another program sets the interface to another rate while a host records:
// the host's recording at each rate is a file of its own, each true to its rate.
TEST_F(RatesOnTheRig, ARateChangedByAnotherProgramMidTakeLeavesNoFileWithTwoRates) {
  const fs::path takes = File("takes");
  fs::create_directories(takes);
  const fs::path output = File("host.out");
  FolderEvents events(root_.Path());
  ChildProcess host(AsioHost(),
                    {"run", "--rate", "48000", "--seconds", "6", "--allow-loss", "--record",
                     (takes / "in.wav").string(), "--inputs", "0"},
                    output);
  ASSERT_TRUE(
      events.WaitUntil([&] { return ReadWhole(output).find("first period") != std::string::npos || host.HasEnded(); },
                       std::chrono::seconds(60)));
  ASSERT_NE(ReadWhole(output).find("first period"), std::string::npos) << ReadWhole(output);
  // The other program's own short take is not what this test judges.
  RunToEnd(AudioClient(), {"--interface", "1", "--rate", "44100", "--seconds", "0.5", "--allow-loss"},
           File("other.out"));
  ASSERT_EQ(host.WaitAtMost(kToolPatience).value_or(-2), 0) << ReadWhole(output);
  const std::string said = ReadWhole(output);
  EXPECT_NE(said.find("the recording at each is a file of its own"), std::string::npos) << said;
  ExpectOneKilohertzAt(takes / "in.wav", 48000, "the take before the change\n" + said);
  ExpectOneKilohertzAt(takes / "in-2-44100Hz.wav", 44100, "the take after the change\n" + said);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(takes)) files.push_back(entry.path().filename().string());
  EXPECT_EQ(files.size(), 2u) << said;
}

// The rig gives up on a settings service that ends five times within a
// minute. Then nothing but the program that sets the rate sets the engine:
// `kernelhost-ctl rate` sets it with the clock, and a plain take after it
// runs at the rate. A rate written as the interface's page writes it sets the
// clock alone: every take refuses, in words, an engine whose rate is not the
// clock's, and keeps no file.
class RatesWithoutTheSettingsService : public RatesOnTheRig {
 protected:
  void SetUp() override {
    RatesOnTheRig::SetUp();
    for (int end = 1; end <= 5; ++end) {
      ASSERT_TRUE(rig_.WaitFor("rig: TessaroService started (pid ", end)) << rig_.Output();
      kill(SettingsService(), SIGKILL);
    }
    ASSERT_TRUE(rig_.WaitFor("giving up on it")) << rig_.Output();
  }
};

TEST_F(RatesWithoutTheSettingsService, TheRateSetByHandSetsTheEngineAndATakeRefusesAnEngineOffTheClock) {
  for (const std::uint32_t rate : {96000u, 44100u}) {
    const Outcome set = RunToEnd(Control(), {"rate", "1", std::to_string(rate)}, File("rate.out"));
    ASSERT_EQ(set.exitCode, 0) << set.output;
    EXPECT_EQ(set.output, "ok\n");
    for (const Tool& tool : Tools()) {
      ExpectATakeAt(tool, {}, rate, std::string(tool.name) + " after kernelhost-ctl rate 1 " + std::to_string(rate));
    }
  }
  WriteRateAsThePageDoes(96000);
  struct Take {
    const char* name;
    fs::path program;
    std::vector<std::string> arguments;
  };
  const fs::path recording = File("refused.wav");
  const Take takes[] = {
      {"audioclient",
       AudioClient(),
       {"--interface", "1", "--seconds", "1", "--allow-loss", "--record", recording.string(), "--inputs", "0"}},
      {"asiohost run",
       AsioHost(),
       {"run", "--seconds", "1", "--allow-loss", "--record", recording.string(), "--inputs", "0"}},
  };
  for (const Take& take : takes) {
    const Outcome run = RunToEnd(take.program, take.arguments, File("refused.out"));
    EXPECT_NE(run.exitCode, 0) << take.name << "\n" << run.output;
    EXPECT_NE(run.output.find("the interface's clock runs at 96000 Hz and its engine at 44100 Hz"), std::string::npos)
        << take.name << "\n"
        << run.output;
    EXPECT_FALSE(fs::exists(recording)) << take.name << "\n" << run.output;
  }
}

// Two programs set the rate at once: the one whose rate the other replaced
// says so at once, naming the rate the other set, and leaves no file; the
// other answers once the engine runs at its rate, and a take after runs at
// it. The settings service is held up while both write, so the two writes
// come before its answer to either, whichever program starts first.
TEST_F(RatesOnTheRig, OfTwoProgramsSettingTheRateAtOnceTheOneReplacedSaysSoAtOnce) {
  const std::uint32_t rates[] = {44100, 48000, 96000};
  std::uint32_t current = 48000;
  // Each round costs a few seconds of the sanitizer build's programs starting and ending.
  for (int round = 0; round < 20; ++round) {
    // The two rates the interface does not run, so each program waits for the service.
    std::vector<std::uint32_t> others;
    for (std::uint32_t rate : rates) {
      if (rate != current) others.push_back(rate);
    }
    if (round % 2) std::swap(others[0], others[1]);
    const std::string what = "round " + std::to_string(round) + ": kernelhost-ctl rate " + std::to_string(others[0]) +
                             " beside audioclient --rate " + std::to_string(others[1]);
    const fs::path recording = File("round.wav");
    fs::remove(recording);
    const pid_t service = SettingsService();
    ASSERT_EQ(kill(service, SIGSTOP), 0) << what;
    FolderEvents events(root_.Path());
    ChildProcess control(Control(), {"rate", "1", std::to_string(others[0])}, File("control.out"));
    ChildProcess take(AudioClient(),
                      {"--interface", "1", "--rate", std::to_string(others[1]), "--seconds", "0.3", "--allow-loss",
                       "--record", recording.string(), "--inputs", "0"},
                      File("take.out"));
    // The one replaced ends before the service answers.
    std::optional<int> controlEnd, takeEnd;
    const bool oneEnded = events.WaitUntil(
        [&] {
          if (!controlEnd) controlEnd = control.ExitCodeIfEnded();
          if (!takeEnd) takeEnd = take.ExitCodeIfEnded();
          return controlEnd || takeEnd;
        },
        kToolPatience);
    kill(service, SIGCONT);
    ASSERT_TRUE(oneEnded) << what;
    const bool controlLost = controlEnd.has_value();
    if (!controlEnd) controlEnd = control.WaitAtMost(kToolPatience);
    if (!takeEnd) takeEnd = take.WaitAtMost(kToolPatience);
    const std::string controlSaid = ReadWhole(File("control.out")), takeSaid = ReadWhole(File("take.out"));
    const std::uint32_t stayed = controlLost ? others[1] : others[0];
    const std::string replaced = "another program set the rate to " + std::to_string(stayed) + " Hz";
    const std::string said = what + "\nkernelhost-ctl:\n" + controlSaid + "audioclient:\n" + takeSaid;
    EXPECT_EQ(controlEnd, controlLost ? 1 : 0) << said;
    EXPECT_EQ(takeEnd, controlLost ? 0 : 1) << said;
    EXPECT_NE((controlLost ? controlSaid : takeSaid).find(replaced), std::string::npos) << said;
    if (controlLost) {
      ExpectOneKilohertzAt(recording, stayed, said);
    } else {
      EXPECT_FALSE(fs::exists(recording)) << "the take replaced leaves no file\n" << said;
    }
    current = stayed;
    ExpectATakeAt(Tools()[0], {}, stayed, "a take after " + what, "0.3");
  }
}

}  // namespace
