// The README's road as a new user walks it: a fresh rig on the default root
// (no --root, no TESSARO_ROOT anywhere), then the README's commands in its
// order, as written, from a folder of the user's own, the firmware example
// included. Each must do what the README says; the rig's terminal keeps its
// own lines, the programs' log lines going to their log files.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"
#include "testing/RigProcess.h"

namespace {

namespace fs = std::filesystem;
using tessaro_testing::ChildProcess;
using tessaro_testing::FreePort;

// This helper and the next build a path straight from what getenv returns, and a null pointer
// cannot become a path, so both variables must be set before the test starts.
fs::path BuildDir() { return std::getenv("TESSARO_BUILD_DIR"); }
fs::path SourceDir() { return std::getenv("TESSARO_SOURCE_DIR"); }

// A file that does not exist yet reads as an empty string, since the stream fails to open and the
// iterator is at its end at once. The wait on the rig's output can therefore poll before anything
// has been written.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every command answers within this; it only keeps a stuck one from holding the test up.
constexpr std::chrono::seconds kCommandLimit{120};

struct Outcome {
  // Empty when the program had not ended within the limit, which keeps a stuck program apart from
  // one that ended with any code.
  std::optional<int> exitCode;
  std::string output;
};

// One README command: the program of the build with its arguments, in the current folder.
Outcome RunCommand(const std::string& program, const std::vector<std::string>& arguments) {
  // Each command writes to the same file name, so its text is copied into the outcome before the
  // next command runs.
  ChildProcess child(BuildDir() / program, arguments, fs::current_path() / "command.out");
  Outcome outcome;
  outcome.exitCode = child.WaitAtMost(kCommandLimit);
  outcome.output = ReadWhole(fs::current_path() / "command.out");
  return outcome;
}

// A home of the user's own: the runtime folder the default root lies in, and
// the folder the README's commands run in.
class ReadmeRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable string, and it creates a
    // folder no other run shares.
    std::string pattern = (fs::temp_directory_path() / "tessaro-readme-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    fs::create_directories(home_ / "runtime");
    fs::create_directories(home_ / "work");
    // The values are copied into strings before the environment changes below, because a pointer
    // from getenv may not outlive a setenv or unsetenv of its variable.
    if (const char* root = std::getenv("TESSARO_ROOT")) keptRoot_ = root;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) keptRuntime_ = runtime;
    unsetenv("TESSARO_ROOT");
    // Child processes inherit this, so the rig and every command arrive at the same root,
    // runtime/tessaro under the home, without being told it.
    setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    keptFolder_ = fs::current_path();
    fs::current_path(home_ / "work");
  }
  void TearDown() override {
    // Leaves the work folder before it is deleted, so the test process does not stay in a folder
    // that is gone.
    fs::current_path(keptFolder_);
    if (keptRoot_.empty())
      unsetenv("TESSARO_ROOT");
    else
      setenv("TESSARO_ROOT", keptRoot_.c_str(), 1);
    if (keptRuntime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", keptRuntime_.c_str(), 1);
    // With an error code, a removal that fails does not throw out of the teardown.
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  fs::path home_;
  // An empty string stands for a variable that was not set, so one that was set but empty is unset
  // afterwards.
  std::string keptRoot_, keptRuntime_;
  fs::path keptFolder_;
};

TEST_F(ReadmeRoad, EveryCommandWorksAsWrittenOnAFreshRigWithTheDefaultRoot) {
  const fs::path rigOutput = home_ / "rig.out";
  // The watch on the home, where the rig's output file lies, is set up before the rig starts.
  FolderEvents rigWrites(home_);
  ChildProcess rig(
      "/bin/bash",
      {(SourceDir() / "scripts/rig").string(), "--port", std::to_string(FreePort()), "--build", BuildDir().string()},
      rigOutput);
  // The wait also ends when the rig does, so a failed start is reported at once and not after two
  // minutes. The file is then read again: the answer depends on the text alone, not on what ended
  // the wait.
  const auto rigSaid = [&](const std::string& text) {
    rigWrites.WaitUntil([&] { return ReadWhole(rigOutput).find(text) != std::string::npos || rig.HasEnded(); },
                        std::chrono::seconds(120));
    return ReadWhole(rigOutput).find(text) != std::string::npos;
  };
  ASSERT_TRUE(rigSaid("Control pages: http://127.0.0.1:")) << ReadWhole(rigOutput);
  const fs::path root = home_ / "runtime" / "tessaro";
  EXPECT_NE(ReadWhole(rigOutput).find("Rig root:    " + root.string()), std::string::npos) << ReadWhole(rigOutput);

  struct Step {
    const char* program;
    std::vector<std::string> arguments;
    std::set<int> exitCodes;  // audio may be lost on a loaded machine (3): that is no fault of the road
    // Text the output must contain somewhere. An empty string is found in any output, so such a
    // step is judged by its exit code and the absence of log lines.
    std::string said;
  };
  // The steps keep pointers into these strings, so they must outlive the table.
  const std::string ctl = "kernelhost/kernelhost-ctl";
  const std::string endpoint = "tools/endpoint/endpoint";
  const std::string midi = "tools/midi/midi";
  const std::string image = "tools/firmware-image/firmware-image";
  // The explicit length makes exactly five bytes, which the later send reports as "sent 5 bytes".
  // The temporary stream closes at the end of this statement, so the file is complete before any
  // step reads it.
  std::ofstream("patch.syx", std::ios::binary) << std::string("\xF0\x7D\x01\x02\xF7", 5);
  // Expected both before the unplug and after the plug, so the interface must come back in slot 1
  // with its identifier in lower case, though the serial is given in upper case.
  const std::string interfaces =
      "slot  identifier        model                   bus\n"
      "1     0001f2fffd000001  Tessaro 8 USB           USB\n"
      "2     0001f2fffe000001  Tessaro 16 Thunderbolt  PCI Express\n";
  // The order matters, as steps use what earlier ones left: tone.wav is made before it is played,
  // in.wav is recorded before it is analyzed, and the key pair exists before an image is made,
  // verified and its key trusted.
  const Step steps[] = {
      {ctl.c_str(), {"list"}, {0}, interfaces},
      {ctl.c_str(), {"unplug", "0001f2fffd000001"}, {0}, "ok"},
      {ctl.c_str(), {"plug", "usb", "--serial", "0001F2FFFD000001"}, {0}, "ok 1"},
      {ctl.c_str(), {"list"}, {0}, interfaces},
      {ctl.c_str(), {"rate", "0001f2fffe000001", "96000"}, {0}, "ok"},
      {ctl.c_str(), {"source", "1", "0", "sine", "1000", "0.5"}, {0}, "ok"},
      {ctl.c_str(), {"source", "1", "1", "sine", "1000", "0.5", "-90"}, {0}, "ok"},
      {endpoint.c_str(), {"sine", "tone.wav", "--hz", "440", "--seconds", "3"}, {0}, "wrote tone.wav"},
      {"tools/audioclient/audioclient",
       {"--seconds", "3", "--record", "in.wav", "--inputs", "0,1", "--play", "tone.wav", "--outputs", "0,1"},
       {0, 3},
       "recorded "},
      {"tools/asiohost/asiohost", {"list"}, {0}, "Tessaro"},
      {"tools/asiohost/asiohost",
       {"run", "--seconds", "5", "--record", "in.wav", "--inputs", "0,1"},
       {0, 3},
       "periods"},
      {endpoint.c_str(), {"list"}, {0}, "TessaroWaveOutStereoSRC1"},
      {endpoint.c_str(), {"play", "TessaroWaveOutStereoSRC1", "tone.wav"}, {0, 3}, "endpoint: played"},
      {endpoint.c_str(),
       {"record", "TessaroWaveInStereoSRC1", "--rate", "44100", "--seconds", "3", "in.wav"},
       {0, 3},
       "endpoint: recorded"},
      {endpoint.c_str(),
       {"record", "TessaroWaveInMulti48000", "--channels", "24", "multi.wav"},
       {0, 3},
       "endpoint: recorded"},
      {endpoint.c_str(), {"config", "TessaroWaveOutStereoSRC1", "4"}, {0}, ""},
      {ctl.c_str(), {"source", "1", "0", "loopback", "0"}, {0}, "ok"},
      {midi.c_str(), {"list"}, {0}, "TessaroMidiIn"},
      {midi.c_str(), {"monitor", "TessaroMidiIn", "--seconds", "1"}, {0}, "monitoring TessaroMidiIn"},
      {midi.c_str(), {"send", "TessaroMidiOut", "90", "3C", "64"}, {0}, "sent 3 bytes"},
      {midi.c_str(), {"send", "TessaroMidiOut", "--file", "patch.syx"}, {0}, "sent 5 bytes"},
      {midi.c_str(), {"mtc", "TessaroSyncMidiIn", "--seconds", "1"}, {0}, "monitoring TessaroSyncMidiIn"},
      {ctl.c_str(),
       {"midi", "1", "generate", "notes", "4", "clock", "120", "control", "2", "sysex", "1", "1024"},
       {0},
       "ok"},
      {ctl.c_str(), {"midi", "1", "loopback"}, {0}, "ok"},
      {"tools/sonoptic-analyze/sonoptic-analyze", {"in.wav", "--trigger", "0,rising"}, {0}, ""},
      {image.c_str(), {"keygen", "private.pem", "public.pem"}, {0}, "private key private.pem"},
      {image.c_str(), {"make", "private.pem", "Tessaro 8 USB", "2.5.0", "image.bin", "--size", "1048576"}, {0}, ""},
      {image.c_str(),
       {"verify", "image.bin", "--key", "public.pem", "--model", "Tessaro 8 USB"},
       {0},
       "signature: good\nmodel Tessaro 8 USB: named"},
      {image.c_str(), {"trust", "public.pem"}, {0}, "the web server of the default root " + root.string()},
      {ctl.c_str(), {"firmware-key", "public.pem"}, {0}, "ok"},
      {ctl.c_str(),
       {"firmware"},
       {0},
       "slot  identifier        model                   mode     firmware\n"
       "1     0001f2fffd000001  Tessaro 8 USB           running  1.0.0\n"},
      {ctl.c_str(), {"usb-fault", "1", "phase-ms", "2000"}, {0}, "ok"},
  };
  for (const Step& step : steps) {
    std::string line = step.program;
    for (const auto& argument : step.arguments) line += " " + argument;
    const Outcome outcome = RunCommand(step.program, step.arguments);
    // Stops the test here, since the next check reads the exit code's value. The checks after it
    // let the road go on, so one run shows every step that fails.
    ASSERT_TRUE(outcome.exitCode) << line << " did not end";
    EXPECT_TRUE(step.exitCodes.count(*outcome.exitCode)) << line << " exited " << *outcome.exitCode << "\n"
                                                         << outcome.output;
    EXPECT_NE(outcome.output.find(step.said), std::string::npos) << line << "\n" << outcome.output;
    EXPECT_EQ(outcome.output.find("INFO:"), std::string::npos) << line << " showed log lines\n" << outcome.output;
  }
  // The mask leaves the permission bits alone, and they must be exactly 0600: the owner reads and
  // writes, nobody else does either.
  EXPECT_EQ(fs::status("private.pem").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The signal Ctrl-C sends, but here to the rig's own process alone.
  kill(rig.Pid(), SIGINT);
  // An empty result does not equal 0, so a rig still running after a minute fails here as well.
  EXPECT_EQ(rig.WaitAtMost(std::chrono::seconds(60)), 0) << ReadWhole(rigOutput);
  // Read once the wait for the rig is over, so that the lines it prints while stopping are checked
  // too.
  const std::string terminal = ReadWhole(rigOutput);
  EXPECT_NE(terminal.find("Rig stopped."), std::string::npos) << terminal;
  for (const char* level : {"INFO:", "WARN:", "DEBUG:", "NOTE:"}) {
    EXPECT_EQ(terminal.find(level), std::string::npos) << "the rig's terminal shows log lines\n" << terminal;
  }
  EXPECT_TRUE(fs::exists(root / "logs" / "TessaroService.log"));
}

}  // namespace
