// Every program as a new user first meets it: --help (and -h) prints its usage
// on standard output and ends with 0; an option it does not know ends it with 2
// and is named; a bad value is refused, in words, before any work starts; a
// root with no rig and a missing X display are said, not waited on; on a rig,
// every tool lists the interfaces alike and names one by its slot or identifier.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/portcls/MidiClient.h"
#include "testing/HeldControlCommands.h"
#include "testing/KernelHostProcess.h"
#include "testing/ProcessExit.h"

// Spawns built programs as child processes and compares their exit codes and printed words with
// expected ones. The free function Run sends a child's two output streams to files and reads them
// back once it has ended; the fixture's Run does this inside its own test root, and ExpectEach
// feeds it rows of a table. Tests that need interfaces start a kernel host first, and the rows
// after it run one at a time against that same host, so a row can depend on what an earlier one
// plugged or set. Children inherit this process's environment through environ, which POSIX leaves
// to the program to declare.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A refused command line or a missing display is answered at once; this only
// keeps a program that waits instead from holding the test up.
constexpr std::chrono::seconds kAnswerLimit{60};

// What one run left behind. The exit code has three kinds of value: none when the program could
// not be started or outlived kAnswerLimit, -1 when a signal ended it, and otherwise its own code.
// An empty optional equals no number, so a program that hangs fails every comparison with an
// expected code instead of passing by accident.
struct Outcome {
  std::optional<int> exitCode;  // none when it had not ended within the limit
  std::string out;
  std::string error;
};

// Reads up to the end-of-stream iterator, in binary so that the bytes arrive as written. A file
// that cannot be opened yields an empty string, not an error, so a failed expectation about words
// can also mean that the file was never created.
std::string ReadFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Runs a program of the build with standard output and error in files of `folder`.
Outcome Run(const std::string& program, std::vector<std::string> arguments, const fs::path& folder) {
  // TESSARO_BUILD_DIR must be set, since a path cannot be made from a null pointer. The joined
  // path also serves as argv[0], and posix_spawn takes it as it stands, without a search along
  // PATH.
  const fs::path path = fs::path(std::getenv("TESSARO_BUILD_DIR")) / program;
  arguments.insert(arguments.begin(), path.string());
  // The pointers lead into the strings of `arguments`, so the program's path has to be inserted
  // before they are collected, and the vector must stay unchanged until the spawn: a later
  // insertion could move the strings and leave argv dangling.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // The argument list ends at a null pointer; without it the spawn would read past the vector.
  argv.push_back(nullptr);
  const fs::path out = folder / "out.txt", error = folder / "error.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The files are opened in the child, in place of its standard streams. Both names are the same
  // for every run in a folder, so O_TRUNC is what keeps a long answer of the previous program from
  // showing behind a short one of this program. It also means that two runs in one folder must not
  // overlap.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  // Nothing was spawned, so there is no pid to wait for; the outcome goes back with no exit code
  // and no text.
  if (!started) return outcome;
  // The wait must leave the child's status uncollected, because waitpid below is what reads it.
  const bool ended = tessaro_testing::EndsWithin(pid, kAnswerLimit);
  // The kill comes before waitpid, which has no limit of its own and would block for as long as a
  // hanging program ran. Waiting after the kill also collects the dead child, so no zombie stays
  // behind.
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // A killed program keeps the empty exit code, since the status would only tell of the SIGKILL
  // sent here. WEXITSTATUS has a meaning only when WIFEXITED holds, hence -1 for a program that a
  // signal of its own ended.
  if (ended) outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read only after waitpid, when the child can write no more. A program that ran out of time
  // still has its partial output read, which then shows up in the failure message.
  outcome.out = ReadFile(out);
  outcome.error = ReadFile(error);
  return outcome;
}

// Each program of the build, and the words its usage begins with.
struct Program {
  // Relative to TESSARO_BUILD_DIR, as Run expects it.
  const char* path;
  // Compared with the very start of standard output, so a banner or a warning printed ahead of the
  // usage fails the help test.
  const char* usage;
};

// The help and unknown-option tests walk this whole table, so a row added here puts a program
// under both rules: --help wins over other words, and --frobnicate ends with 2.
const Program kPrograms[] = {
    {"tools/audioclient/audioclient", "usage: audioclient"},
    {"tools/asiohost/asiohost", "usage:\n  asiohost list"},
    {"tools/endpoint/endpoint", "usage: endpoint list"},
    {"tools/midi/midi", "usage: midi list"},
    {"tools/itemtree/itemtree", "usage: itemtree"},
    {"tools/firmware-image/firmware-image", "usage: firmware-image keygen"},
    {"tools/sonoptic-analyze/sonoptic-analyze", "usage:\n  sonoptic-analyze"},
    {"tools/graphgallery/graphgallery", "usage: graphgallery"},
    {"kernelhost/kernelhost", "usage: kernelhost"},
    {"kernelhost/kernelhost-ctl", "usage: kernelhost-ctl"},
    {"HTTPServer/TessaroHTTPServer", "usage: TessaroHTTPServer"},
    {"AVBAudioService/TessaroService", "usage: TessaroService"},
    {"analyzer/QuvoSonoptic", "usage: QuvoSonoptic"},
    {"analyzer/framework/demo/grandel-demo", "usage: grandel-demo"},
};

// The rig of a kernel host started with a USB and a PCI Express interface, as every tool lists it.
const std::string kRigTable =
    "slot  identifier        model                   bus\n"
    "1     0001f2fffd000001  Tessaro 8 USB           USB\n"
    "2     0001f2fffe000001  Tessaro 16 Thunderbolt  PCI Express\n";

// A command on a rig, how it ends and words its output holds.
struct Case {
  // A path below the build folder, also printed as the start of the command line in failure
  // messages.
  std::string program;
  std::vector<std::string> arguments;
  int exitCode;
  // A fragment looked for anywhere in standard output followed by standard error. Line breaks
  // inside it pin it to a place: "slot  name\n1     TessaroWaveInStereoSRC1\n" holds only if that
  // endpoint is the first row under the header.
  std::string words;
};

// Gives each test a fresh root, because GoogleTest builds a new fixture object for every test.
// Programs find that root through the environment, as the "(from TESSARO_ROOT)" in their answers
// shows, and their captured output lands in the same folder.
class ProgramCommandLine : public ::testing::Test {
 protected:
  // Hides the free function of the same name, so the call inside needs the leading :: to reach the
  // version that takes a folder.
  Outcome Run(const std::string& program, std::vector<std::string> arguments) {
    return ::Run(program, std::move(arguments), root_.Path());
  }
  // Runs each case in turn.
  void ExpectEach(const std::vector<Case>& cases) {
    // The order of the rows is part of a test: each program has ended, or has been killed, before
    // the next one starts. The checks are EXPECTs, so a failed row does not stop the later ones,
    // and one broken step can make the rows that build on it fail too.
    for (const Case& c : cases) {
      const Outcome outcome = Run(c.program, c.arguments);
      // The two streams are joined, so a row does not tell which of them carried the words. Tests
      // that care about the stream call Run and look at `out` or `error` themselves.
      const std::string said = outcome.out + outcome.error;
      std::string line = c.program;
      for (const auto& argument : c.arguments) line += " " + argument;
      EXPECT_EQ(outcome.exitCode, c.exitCode) << line << "\n" << said;
      EXPECT_NE(said.find(c.words), std::string::npos) << line << "\n" << said;
    }
  }

  platform::ScopedTestRoot root_;
};

// Wherever it stands on the line, before any other word is looked at.
TEST_F(ProgramCommandLine, HelpPrintsTheUsageOnStandardOutputAndEndsWithZero) {
  // The last two lines put other words in front of the help option. --frobnicate alone ends with
  // 2, so {"--frobnicate", "--help"} ending with 0 shows that help is searched for before options
  // are judged. With 14 programs and 4 lines this makes 56 runs.
  const std::vector<std::vector<std::string>> helps = {
      {"--help"}, {"-h"}, {"--frobnicate", "--help"}, {"x", "y", "-h"}};
  for (const Program& program : kPrograms) {
    for (const auto& help : helps) {
      const Outcome outcome = Run(program.path, help);
      // Only the first word is printed, with dots for the rest: the third line reads
      // "tools/midi/midi --frobnicate ..." in a failure.
      const std::string line = std::string(program.path) + " " + help.front() + (help.size() > 1 ? " ..." : "");
      EXPECT_EQ(outcome.exitCode, 0) << line << "\n" << outcome.error;
      // Searching backwards from position 0 can match only at position 0, so this tests for a
      // prefix and does not scan the whole usage text.
      EXPECT_EQ(outcome.out.rfind(program.usage, 0), 0u) << line << "\n" << outcome.out;
      EXPECT_EQ(outcome.error, "") << line;
    }
  }
}

TEST_F(ProgramCommandLine, AnUnknownOptionIsNamedAndEndsWithTwo) {
  for (const Program& program : kPrograms) {
    // The option is given with no command word beside it, so programs that otherwise expect one,
    // such as midi or endpoint, must still complain about the option itself.
    const Outcome outcome = Run(program.path, {"--frobnicate"});
    EXPECT_EQ(outcome.exitCode, 2) << program.path << "\n" << outcome.out << outcome.error;
    EXPECT_NE(outcome.error.find("--frobnicate"), std::string::npos) << program.path << "\n" << outcome.error;
  }
}

// Nothing runs on this root: every case ends on its arguments, before any
// interface is looked for, with the words that say what to change.
TEST_F(ProgramCommandLine, AudioToolsRefuseValuesTheyWouldNotHonourBeforeAnyAudio) {
  // The parent folder is deliberately never created. The recording tools must notice that before
  // any audio starts, and the check at the end of the test makes sure that none of them helped
  // itself by creating it.
  const std::string unwritable = (root_.Path() / "no-such-folder" / "in.wav").string();
  // Hides the Case of the enclosing namespace inside this test. It has no exit code because every
  // row here must end with 2.
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    std::string words;
  };
  // Values are picked to break one rule each. A period of 7 frames is below the least of 16; "90
  // 3C" brings one data byte where the message takes two; "F0 7D" opens a System Exclusive message
  // and never closes it with F7; "9G" is not hex.
  const Case cases[] = {
      {"tools/audioclient/audioclient",
       {"--frames", "7"},
       "--frames: a period takes 16 to 4096 frames in steps of 4, not 7"},
      {"tools/audioclient/audioclient", {"--frames", "abc"}, "--frames takes a whole number, not 'abc'"},
      {"tools/audioclient/audioclient",
       {"--rate", "12345"},
       "--rate: the interface takes 44100, 48000, 88200, 96000, 176400 or 192000 Hz, not 12345"},
      {"tools/audioclient/audioclient", {"--channels", "0"}, "--channels: the engine takes 1 to 128 channels"},
      {"tools/audioclient/audioclient", {"--seconds", "x"}, "--seconds takes a time above 0, not 'x'"},
      {"tools/audioclient/audioclient", {"--inputs", "1,a"}, "--inputs takes channel numbers such as 0,1"},
      {"tools/audioclient/audioclient", {"--record", unwritable}, "cannot record: the folder"},
      {"tools/asiohost/asiohost",
       {"run", "--rate", "12345"},
       "--rate: the interface takes 44100, 48000, 88200, 96000, 176400 or 192000 Hz, not 12345"},
      {"tools/asiohost/asiohost", {"run", "--change-rate", "1:7"}, "--change-rate: the interface takes 44100"},
      {"tools/asiohost/asiohost", {"run", "--record", unwritable, "--inputs", "0"}, "cannot record: the folder"},
      {"tools/endpoint/endpoint", {"record", "TessaroWaveInStereoSRC1", unwritable}, "cannot write: the folder"},
      {"tools/endpoint/endpoint",
       {"config", "TessaroWaveOutStereoSRC1", "zz"},
       "a channel mask is a number of 32 bits such as 3 or 0x3, not 'zz'"},
      {"tools/endpoint/endpoint", {"record", "X", "a.wav", "--rate", "1"}, "--rate takes a number from 8000 to 192000"},
      {"tools/endpoint/endpoint", {"play"}, "play takes <endpoint> <file.wav>"},
      {"tools/midi/midi", {"send", "TessaroMidiOut", "90", "3C"}, "the message 90 takes 2 data bytes"},
      {"tools/midi/midi", {"send", "TessaroMidiOut", "F0", "7D"}, "the System Exclusive message does not end with F7"},
      {"tools/midi/midi", {"send", "TessaroMidiOut", "9G"}, "send takes bytes in hex such as 90 3C 64, not '9G'"},
      {"tools/midi/midi", {"monitor", "TessaroMidiIn", "--seconds", "-1"}, "--seconds takes a time of 0 or more"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run(c.program, c.arguments);
    EXPECT_EQ(outcome.exitCode, 2) << c.program << " " << c.words << "\n" << outcome.out << outcome.error;
    EXPECT_NE(outcome.error.find(c.words), std::string::npos) << c.program << "\n" << outcome.error;
    // The root has no kernel host, so a program that went looking for an interface before it had
    // checked its arguments would give this answer instead.
    EXPECT_EQ(outcome.error.find("no rig runs"), std::string::npos) << c.program << "\n" << outcome.error;
  }
  EXPECT_FALSE(fs::exists(root_.Path() / "no-such-folder"));
}

// Each wrong word is named for what it is, with the program's exit code for
// it, on a rig that has slots 1 and 2: an unknown option is not a value
// missing, a file that is not there is not a file of the wrong kind, a slot
// the rig lacks is not an empty listing, and a value out of its range says
// which value and its range.
TEST_F(ProgramCommandLine, EveryRefusalNamesTheRealProblemWithItsExitCode) {
  // The host plugs its interfaces in the order named, which puts USB in slot 1 and PCI Express in
  // slot 2, as kRigTable has them. It must be ready before the first row, or the tools would
  // report that no rig runs.
  tessaro_testing::KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {"usb", "pcie"});
  ASSERT_TRUE(kernel.IsReady());
  const std::string missing = (root_.Path() / "missing.wav").string();
  const std::string text = (root_.Path() / "words.txt").string();
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // a program opens it. Its content makes it a file that exists but has no RIFF header, the
  // counterpart of `missing`.
  std::ofstream(text) << "not a recording\n";
  // Not created here. The row with 30000 Hz at 48000 Hz is refused, as half the rate is 24000; the
  // next row asks for 96000 Hz, where half is 48000, and that one writes the file.
  const std::string sine = (root_.Path() / "sine.wav").string();
  const std::string audioclient = "tools/audioclient/audioclient", asiohost = "tools/asiohost/asiohost";
  const std::string endpoint = "tools/endpoint/endpoint", midi = "tools/midi/midi";
  const std::string ctl = "kernelhost/kernelhost-ctl", firmware = "tools/firmware-image/firmware-image";
  // The refusal carries the full listing, so the user sees at once which slots could have been
  // named.
  const std::string inSlot9 = "no interface is in slot 9; the rig has:\n" + kRigTable;
  // Refusals end with 2 or 1 depending on the command, so each row states its own code, and three
  // rows succeed to show where a limit lies. The rows listing a single interface begin at "bus\n":
  // the row right after the header must be the chosen one, so the other interface cannot stand
  // between them. Their model column is only as wide as the one model shown, unlike the padded
  // column of kRigTable.
  ExpectEach({
      {audioclient, {"--bogus"}, 2, "audioclient: unknown option --bogus"},
      {audioclient, {"--seconds", "1", "--bogus", "x"}, 2, "audioclient: unknown option --bogus"},
      {audioclient, {"--seconds"}, 2, "audioclient: --seconds needs a value"},
      {asiohost, {"run", "--bogus"}, 2, "asiohost: unknown option --bogus"},
      {asiohost, {"info", "--bogus", "x"}, 2, "asiohost: unknown option --bogus"},
      {asiohost, {"run", "--seconds"}, 2, "asiohost: --seconds needs a value"},
      {asiohost, {"run", "--seconds", "0"}, 2, "--seconds takes a time above 0 and up to 3600, not '0'"},
      {"tools/sonoptic-analyze/sonoptic-analyze", {"x.wav", "--bogus"}, 2, "unknown option --bogus"},
      {audioclient, {"--play", missing}, 2, "audioclient: cannot play: " + missing + " does not exist"},
      {asiohost,
       {"run", "--play", missing, "--outputs", "0"},
       2,
       "asiohost: cannot play: " + missing + " does not exist"},
      {audioclient, {"--play", text}, 2, "audioclient: cannot play " + text + ": not a RIFF WAVE file"},
      {asiohost, {"run", "--play", text, "--outputs", "0"}, 2, "asiohost: cannot play: " + text},
      {ctl, {"firmware-key", missing}, 2, "kernelhost-ctl: " + missing + " does not exist"},
      {firmware, {"verify", missing}, 1, "firmware-image: " + missing + " does not exist"},
      {audioclient, {"--channels", "2", "--inputs", "2"}, 2, "input 2 is past the engine's 2 inputs (--channels 2)"},
      {audioclient,
       {"--channels", "4", "--outputs", "0,5"},
       2,
       "output 5 is past the engine's 4 outputs (--channels 4)"},
      {endpoint,
       {"sine", sine, "--hz", "30000"},
       2,
       "--hz takes a frequency below half the rate (24000 Hz at 48000 Hz), not 30000"},
      {endpoint, {"sine", sine, "--hz", "30000", "--rate", "96000"}, 0, "wrote " + sine + ": 30000 Hz"},
      {endpoint, {"--interface", "9", "list"}, 1, inSlot9},
      {midi, {"--interface", "9", "list"}, 1, inSlot9},
      {endpoint,
       {"--interface", "2", "list"},
       0,
       "bus\n2     0001f2fffe000001  Tessaro 16 Thunderbolt  PCI Express\n\nendpoints"},
      {midi, {"--interface", "1", "list"}, 0, "bus\n1     0001f2fffd000001  Tessaro 8 USB  USB\n\nports"},
      {ctl,
       {"source", "1", "0", "sine", "30000", "0.5"},
       1,
       "error a sine's frequency (Hz) is above 0 and below 24000 (half the rate), not '30000'"},
      {ctl, {"source", "1", "0", "sine", "1000", "2"}, 1, "error the level is from 0 to 1, not '2'"},
      {ctl, {"source", "1", "0", "noise", "loud"}, 1, "error the level is from 0 to 1, not 'loud'"},
      {ctl,
       {"source", "1", "0", "sine", "1000", "0.5", "east"},
       1,
       "error a sine's phase is a number of degrees, not 'east'"},
      {ctl, {"source", "1", "99", "silence"}, 1, "error the input is a whole number from 0 to "},
      {ctl, {"source", "1", "0", "loopback", "99"}, 1, "error the output is a whole number from 0 to "},
      {ctl, {"source", "1", "0", "square", "1"}, 1, "error no signal is called 'square'"},
      {ctl, {"source", "1", "0", "ltc", "23.976"}, 1, "error time code runs at 24, 25, 29.97 df or 30 frames a second"},
  });
}

TEST_F(ProgramCommandLine, AProgramOnARootWithNoRigSaysSoNamingTheRootAndEndsWithOne) {
  // The words in brackets tell where the root came from. No --root is given in these rows, so the
  // fixture's root must be named as taken from the environment.
  const std::string said = "no rig runs in the root " + root_.Path().string() + " (from TESSARO_ROOT)";
  // tone.wav and public.pem are not created by this test. The answer still has to be about the
  // rig, so these commands must look for the host before they complain about the file.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"tools/asiohost/asiohost", {"list"}},
      {"tools/endpoint/endpoint", {"list"}},
      {"tools/endpoint/endpoint", {"play", "TessaroWaveOutStereoSRC1", "tone.wav"}},
      {"tools/midi/midi", {"list"}},
      {"tools/midi/midi", {"monitor", "TessaroMidiIn"}},
      {"tools/firmware-image/firmware-image", {"trust", "public.pem"}},
      {"kernelhost/kernelhost-ctl", {"list"}},
  };
  for (const auto& [program, arguments] : cases) {
    const Outcome outcome = Run(program, arguments);
    // 1 and not 2: the command line is in order, and it is the state of the machine that stops the
    // program.
    EXPECT_EQ(outcome.exitCode, 1) << program << "\n" << outcome.out << outcome.error;
    EXPECT_NE(outcome.error.find(said), std::string::npos) << program << "\n" << outcome.error;
  }
}

// A root given with --root is named as such, and a folder that is not there is
// looked at, not made into a root.
TEST_F(ProgramCommandLine, TheRootOptionNamesTheRootForEveryTool) {
  // A folder below the fixture's root, so the two paths differ and the message shows which one the
  // program used. TESSARO_ROOT is still in force, hence this also checks that --root wins over it.
  const std::string other = (root_.Path() / "elsewhere").string();
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"tools/asiohost/asiohost", {"list"}}, {"tools/asiohost/asiohost", {"info"}},
      {"tools/endpoint/endpoint", {"list"}}, {"tools/midi/midi", {"list"}},
      {"tools/audioclient/audioclient", {}}, {"kernelhost/kernelhost-ctl", {"list"}},
  };
  // Taken by value, since the loop appends to the arguments and the table is const.
  for (auto [program, arguments] : cases) {
    // Appended behind the command word, so the option must be understood there as well. For
    // audioclient, whose row is empty, it is the whole command line.
    arguments.insert(arguments.end(), {"--root", other});
    const Outcome outcome = Run(program, arguments);
    EXPECT_EQ(outcome.exitCode, 1) << program;
    EXPECT_NE(outcome.error.find("no rig runs in the root " + other + " (from --root)"), std::string::npos)
        << program << "\n"
        << outcome.error;
    // Checked after each program, not once at the end, so that a failure names the tool that
    // created the folder.
    EXPECT_FALSE(fs::exists(other)) << program;
  }
}

TEST_F(ProgramCommandLine, EveryListingIsOneTableAndEveryToolNamesAnInterfaceBySlotOrIdentifier) {
  tessaro_testing::KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {"usb", "pcie"});
  ASSERT_TRUE(kernel.IsReady());
  for (const char* program :
       {"kernelhost/kernelhost-ctl", "tools/endpoint/endpoint", "tools/midi/midi", "tools/asiohost/asiohost"}) {
    const Outcome outcome = Run(program, {"list"});
    EXPECT_EQ(outcome.exitCode, 0) << program << "\n" << outcome.error;
    // Looks for the table as one unbroken piece of text, so column widths and row order must agree
    // to the character in all four tools, while each may print more before or after it.
    EXPECT_NE(outcome.out.find(kRigTable), std::string::npos) << program << "\n" << outcome.out;
  }
  // The rate rows build on each other: 96000 is set through the identifier 0001f2fffe000001 and
  // read back through slot 2, which shows that both names reach the same interface. The value
  // 12345 after that is a usage error and ends with 2, whereas an identifier that fits no
  // interface ends with 1. Commands that appear twice, such as endpoints, are run again because a
  // row can check only one piece of text.
  ExpectEach({
      {"kernelhost/kernelhost-ctl",
       {"firmware"},
       0,
       "slot  identifier        model                   mode     firmware\n"
       "1     0001f2fffd000001  Tessaro 8 USB           running  1.0.0\n"
       "2     0001f2fffe000001  Tessaro 16 Thunderbolt  running  1.0.0\n"},
      {"kernelhost/kernelhost-ctl", {"endpoints"}, 0, "slot  name\n1     TessaroWaveInStereoSRC1\n"},
      {"kernelhost/kernelhost-ctl", {"endpoints"}, 0, "\n2     TessaroMidiIn\n"},
      {"kernelhost/kernelhost-ctl", {"pool"}, 0, "tag     allocations  bytes\n'"},
      {"kernelhost/kernelhost-ctl", {"pool"}, 0, "\n'QUVO'  "},
      {"kernelhost/kernelhost-ctl", {"rate", "0001f2fffe000001", "96000"}, 0, "ok\n"},
      {"kernelhost/kernelhost-ctl", {"rate", "2"}, 0, "set to 96000 Hz; the clock is stopped\n"},
      {"kernelhost/kernelhost-ctl", {"rate", "2", "12345"}, 2, "error usage: rate <slot>"},
      {"kernelhost/kernelhost-ctl",
       {"rate", "0001f2fffe0000ff", "96000"},
       1,
       "no interface has the identifier '0001f2fffe0000ff'; the rig has:\n" + kRigTable},
      {"tools/midi/midi",
       {"send", "TessaroMidiOut", "90", "3C", "64", "--interface", "0001f2fffe000001"},
       0,
       "sent 3 bytes to TessaroMidiOut"},
      {"tools/midi/midi", {"send", "TessaroMidiOut", "90", "3C", "64", "--interface", "1"}, 0, "sent 3 bytes"},
      {"tools/midi/midi",
       {"monitor", "TessaroMidiIn", "--interface", "9"},
       1,
       "no interface is in slot 9; the rig has:\n" + kRigTable},
      {"tools/endpoint/endpoint",
       {"config", "TessaroWaveOutStereoSRC1", "--interface", "0001f2fffd000001"},
       0,
       "channel mask 00000003"},
      {"tools/endpoint/endpoint",
       {"config", "TessaroWaveOutStereoSRC1", "--interface", "nope"},
       1,
       "no interface has the identifier 'nope'; the rig has:\n" + kRigTable},
      {"tools/audioclient/audioclient",
       {"--interface", "9", "--seconds", "1"},
       1,
       "no interface is in slot 9; the rig has:\n" + kRigTable},
  });
}

// Every place of the kernel host's control socket serving a command: a tool
// that names an interface says the host is busy, never that the interface is
// missing.
TEST_F(ProgramCommandLine, AToolThatFindsTheKernelHostBusySaysSo) {
  tessaro_testing::KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {"usb", "pcie"});
  ASSERT_TRUE(kernel.IsReady());
  // Has to come after the host is ready, and to live through ExpectEach, because the places count
  // as taken only while it holds them. Slot 2 does exist on this rig, so an answer that the
  // interface is missing would be untrue.
  tessaro_testing::HeldControlCommands held(root_.Path(), 32);
  ExpectEach({
      {"tools/audioclient/audioclient",
       {"--interface", "2", "--seconds", "1"},
       1,
       "error busy: every place of the kernel host's control socket is taken"},
  });
}

// A serial number names the interface: pulled and plugged back, it has the
// identifier and the slot it had, in the kernel host's listing and in the
// endpoints'; an interface plugged without one is a new one.
TEST_F(ProgramCommandLine, AnInterfacePluggedBackWithItsSerialNumberKeepsItsIdentifierAndSlot) {
  tessaro_testing::KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {"usb", "pcie"});
  ASSERT_TRUE(kernel.IsReady());
  const std::string ctl = "kernelhost/kernelhost-ctl";
  const std::string endpoint = "tools/endpoint/endpoint";
  const std::string midi = "tools/midi/midi";
  const std::string audioclient = "tools/audioclient/audioclient";
  const std::string asiohost = "tools/asiohost/asiohost";
  // The full path of the library, handed to asiohost's register command; this runs before the list
  // and info rows that speak of the driver.
  const std::string driver = (fs::path(std::getenv("TESSARO_BUILD_DIR")) / "ASIO/libTessaroASIO.so").string();
  // The low-latency driver takes the interface plugged in earliest; asiohost
  // lists the interfaces in that order and names the same one in info.
  const std::string driverOrder = "interfaces, in the order the driver takes them (it takes the first):\n";
  // The two sentences differ in which interface was plugged in first. USB is expected at the
  // start; once it has been pulled and plugged back, PCI Express has been there longer and takes
  // its place.
  const std::string usbTaken =
      "interface: slot 1 (0001f2fffd000001, Tessaro 8 USB on USB), plugged in before the others, which the driver "
      "takes";
  const std::string pcieTaken =
      "interface: slot 2 (0001f2fffe000001, Tessaro 16 Thunderbolt on PCI Express), plugged in before the others, "
      "which the driver takes";
  // One story told in order, so rows cannot be moved. Slot 1 is pulled and only slot 2 is left;
  // plugging the same serial number answers "ok 1", although it is typed in capitals and listed in
  // small letters. From there two orders part: asiohost lists slot 2 before slot 1, by time of
  // plugging, while the other listings stay sorted by slot. A plug without a serial number then
  // gets slot 3 and the next identifier, ending in 000002.
  ExpectEach({
      {asiohost, {"register", driver}, 0, "DllRegisterServer: done"},
      {asiohost, {"list"}, 0, driverOrder + kRigTable},
      {asiohost, {"info"}, 0, usbTaken},
      {endpoint, {"list"}, 0, kRigTable},
      {endpoint, {"list"}, 0, "\n1 TessaroWaveOutStereoSRC1 "},
      {endpoint, {"config", "TessaroWaveOutStereoSRC1"}, 0, "TessaroWaveOutStereoSRC1 on slot 1 playing"},
      {ctl, {"unplug", "0001f2fffd000001"}, 0, "ok\n"},
      {ctl,
       {"list"},
       0,
       "slot  identifier        model                   bus\n"
       "2     0001f2fffe000001  Tessaro 16 Thunderbolt  PCI Express\n"},
      {ctl, {"plug", "usb", "--serial", "0001F2FFFD000001"}, 0, "ok 1\n"},
      {ctl, {"list"}, 0, kRigTable},
      {asiohost,
       {"list"},
       0,
       driverOrder + "slot  identifier        model                   bus\n"
                     "2     0001f2fffe000001  Tessaro 16 Thunderbolt  PCI Express\n"
                     "1     0001f2fffd000001  Tessaro 8 USB           USB\n"},
      {asiohost, {"info"}, 0, pcieTaken},
      {endpoint, {"list"}, 0, kRigTable},
      // Listed and chosen by slot as before, though the driver now has the
      // re-plugged interface last.
      {endpoint, {"list"}, 0, "bits):\n1 TessaroWaveInStereoSRC1 "},
      {midi, {"list"}, 0, "direction):\n1 TessaroMidiIn "},
      {ctl, {"endpoints"}, 0, "slot  name\n1     TessaroWaveInStereoSRC1\n"},
      {endpoint, {"config", "TessaroWaveOutStereoSRC1"}, 0, "TessaroWaveOutStereoSRC1 on slot 1 playing"},
      {audioclient, {"--seconds", "0.1", "--allow-loss"}, 0, "interface: slot 1 (0001f2fffd000001"},
      {ctl,
       {"plug", "usb", "--serial", "0001f2fffd000001"},
       1,
       "error the interface with the serial number 0001f2fffd000001 is plugged already, in slot 1"},
      {ctl, {"plug", "usb", "--serial", "0001F2FFFD00001"}, 1, "error a serial number is 16 letters or digits"},
      {ctl, {"plug", "usb"}, 0, "ok 3\n"},
      {ctl, {"list"}, 0, kRigTable + "3     0001f2fffd000002  Tessaro 8 USB           USB\n"},
  });
  // A client that names no slot gets the lowest slot's port from the kernel
  // host too: the one writer it allows is then on slot 1.
  std::unique_ptr<platform::portcls::endpoint::MidiConnection> writer;
  // Opened after the re-plug on purpose: slot 1 is now the lowest slot but no longer the earliest
  // interface, so the two possible choices can be told apart. `writer` stays open to the end of
  // the test and keeps that port occupied, which is why sending to slot 1 is refused while slot 2
  // still accepts.
  ASSERT_EQ(platform::portcls::endpoint::MidiConnection::Open("TessaroMidiOut", 0, &writer), STATUS_SUCCESS);
  ExpectEach({
      {midi, {"send", "TessaroMidiOut", "90", "3C", "64", "--interface", "1"}, 1, "another program writes to it"},
      {midi, {"send", "TessaroMidiOut", "90", "3C", "64", "--interface", "2"}, 0, ""},
  });
}

TEST_F(ProgramCommandLine, AnInterfacePluggedAtTheStartWithItsSerialNumberReportsItAsItsIdentifier) {
  // The extra arguments plug a USB interface with a chosen serial number beside the PCI Express
  // one. It is expected in slot 1, with that number in small letters as its identifier.
  tessaro_testing::KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root_.Path(), {"pcie"},
                                            {"--plug", "usb", "--serial", "0001F2FFFD0000AB"});
  ASSERT_TRUE(kernel.IsReady());
  const std::string ctl = "kernelhost/kernelhost-ctl";
  // The second row gives the same serial number in small letters, so the host must compare it
  // without regard to case to recognise the interface it already has.
  ExpectEach({
      {ctl,
       {"list"},
       0,
       "slot  identifier        model                   bus\n"
       "1     0001f2fffd0000ab  Tessaro 8 USB           USB\n"
       "2     0001f2fffe000001  Tessaro 16 Thunderbolt  PCI Express\n"},
      {ctl,
       {"plug", "usb", "--serial", "0001f2fffd0000ab"},
       1,
       "error the interface with the serial number 0001f2fffd0000ab is plugged already, in slot 1"},
  });
}

// Each ends on its arguments, before the driver loads.
TEST_F(ProgramCommandLine, TheKernelHostRefusesASerialNumberItCannotGive) {
  // No kernel host is started by this test: the program under test is the host itself. The rows
  // cover a serial number with no interface to belong to, one of 15 characters, two for a single
  // --plug, and one number given to two interfaces, where the second spelling differs only in
  // case.
  const std::string kernelhost = "kernelhost/kernelhost";
  ExpectEach({
      {kernelhost,
       {"--serial", "0001F2FFFD0000AB"},
       2,
       "--serial names the serial number of the interface a --plug before it plugs"},
      {kernelhost,
       {"--plug", "none", "--serial", "0001F2FFFD0000AB"},
       2,
       "--serial names the serial number of the interface a --plug before it plugs"},
      {kernelhost, {"--plug", "usb", "--serial", "0001F2FFFD0000A"}, 2, "a serial number is 16 letters or digits"},
      {kernelhost,
       {"--plug", "usb", "--serial", "0001F2FFFD0000AB", "--serial", "0001F2FFFD0000AC"},
       2,
       "--plug usb takes one --serial"},
      {kernelhost,
       {"--plug", "usb", "--serial", "0001F2FFFD0000AB", "--plug", "usb2", "--serial", "0001f2fffd0000ab"},
       2,
       "the serial number 0001f2fffd0000ab is given to two interfaces"},
      {kernelhost, {"--plug", "usb", "--serial"}, 2, "--serial needs a value"},
  });
}

TEST_F(ProgramCommandLine, WindowedProgramsWithoutAnXDisplaySaySoAndEnd) {
  const char* display = std::getenv("DISPLAY");
  // Copied into a string, because the pointer from getenv may no longer be valid after the
  // environment changes.
  const std::string kept = display ? display : "";
  // Changes this process's own environment, which Run hands on to the children through environ. It
  // therefore has to come before the loop.
  unsetenv("DISPLAY");
  for (const char* program :
       {"analyzer/QuvoSonoptic", "analyzer/framework/demo/grandel-demo", "tools/graphgallery/graphgallery"}) {
    // No arguments at all, so nothing but the absent display can be the reason to end. A program
    // that waited for one would run into kAnswerLimit and have no exit code.
    const Outcome outcome = Run(program, {});
    EXPECT_EQ(outcome.exitCode, 1) << program << "\n" << outcome.out << outcome.error;
    EXPECT_NE(outcome.error.find("there is no X display (DISPLAY is not set)"), std::string::npos) << program << "\n"
                                                                                                   << outcome.error;
  }
  // Puts the display back for tests that run later in this process. The loop uses EXPECT and not
  // ASSERT, which would return from the test at the first failure and skip this line.
  if (!kept.empty()) setenv("DISPLAY", kept.c_str(), 1);
}

}  // namespace
