// endpoint: the interfaces' WaveRT endpoints from the command line.
//   endpoint list
//   endpoint play <endpoint> <file.wav> [--allow-loss]
//   endpoint record <endpoint> <file.wav> [--rate <hz>] [--channels <n>] [--seconds <s>] [--allow-loss]
//   endpoint config <endpoint> [mask]
//   endpoint sine <file.wav> [--hz <hz>] [--level <0..1>] [--rate <hz>] [--channels <n>] [--seconds <s>]
// Options for all: --interface SLOT|IDENTIFIER (as `list` shows them), --root <folder>, --verbose.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/command-line/CommandLine.h"
#include "tools/command-line/OutputFile.h"
#include "tools/command-line/RigCheck.h"
#include "tools/command-line/RigInterfaces.h"
#include "tools/endpoint/Session.h"
#include "tools/endpoint/SineFile.h"

namespace {

// The text doubles as the contract for scripts: the numbers in it (1000 Hz, level 0.5, 48000 Hz, 2
// channels, 3 s) repeat the defaults in Numbers and main, so a change to one needs the other.
const tools::CommandLine kCommandLine(
    "endpoint",
    "usage: endpoint list\n"
    "       endpoint play <endpoint> <file.wav> [--allow-loss]\n"
    "       endpoint record <endpoint> <file.wav> [--rate <hz>] [--channels <n>] [--seconds <s>] [--allow-loss]\n"
    "       endpoint config <endpoint> [mask]\n"
    "       endpoint sine <file.wav> [--hz <hz>] [--level <0..1>] [--rate <hz>] [--channels <n>] [--seconds <s>]\n"
    "options: --interface SLOT|IDENTIFIER (the interface in that slot or with that identifier, as list\n"
    "         shows them; the default: the lowest slot that has it), --root <folder>, --verbose\n"
    "list shows the interfaces (slot, identifier, model, bus), then each endpoint with its interface's slot;\n"
    "play, record and config need a running rig;\n"
    "sine writes a 24-bit sine to play (default 1000 Hz at level 0.5, 48000 Hz, 2 channels, 3 s).\n"
    "A recording that stops before its time (the endpoint went, nothing came for 3 s) says why and how much\n"
    "was lost; one that overran (fell a whole buffer behind) says how often; a recording or a play whose\n"
    "periods the driver lost (input that never came, output that reached the interface too late) says how\n"
    "many; --allow-loss reports each without failing the run.\n"
    "Exit codes: 0 done, 1 failed (no rig, no such endpoint, format refused, nothing flowed),\n"
    "2 bad arguments, 3 the endpoint went during the run, a recording stopped before its time or overran,\n"
    "or the driver lost periods.\n");

// Values the options may replace. All are doubles because ReadNumber writes through one pointer
// type; main later cuts rate and channels to whole numbers, so --channels 2.7 means 2. A rate of 0
// means none was given: sine uses 48000 instead, while record passes the 0 on.
struct Numbers {
  double rate = 0;
  double channels = 2;
  double seconds = 3;
  double hz = 1000;
  double level = 0.5;
};

// Empty when `text` is a number of at least `least` and at most `most`; else what is wrong.
std::string ReadNumber(const std::string& option, const char* text, double least, double most, double* into) {
  // A missing value arrives as null and is read, and quoted in the message, as an empty string,
  // since a std::string cannot be built from null.
  const auto number = tools::ParseNumber(text ? text : "");
  // Both ends are inside the range: for --rate, 8000 passes and 7999 is refused with "from 8000 to
  // 192000". Nothing is stored on a refusal, so the default stays.
  if (!number || *number < least || *number > most) {
    char range[64];
    std::snprintf(range, sizeof range, "from %g to %g", least, most);
    return option + " takes a number " + range + ", not '" + (text ? text : "") + "'";
  }
  *into = *number;
  return "";
}

// Empty when the words name a command with its right arguments.
std::string CheckWords(const std::vector<std::string>& words) {
  // Checks the command's name and the number of words, not whether an endpoint or file exists.
  // main depends on this before it indexes words[1] and words[2].
  if (words.empty()) return "which command?";
  const std::string& command = words[0];
  if (command == "list") return words.size() == 1 ? "" : "list takes no more words";
  if (command == "play" || command == "record")
    return words.size() == 3 ? "" : command + " takes <endpoint> <file.wav>";
  if (command == "config") return words.size() == 2 || words.size() == 3 ? "" : "config takes <endpoint> [mask]";
  if (command == "sine") return words.size() == 2 ? "" : "sine takes <file.wav>";
  return "unknown command '" + command + "'";
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before any other parsing and gets argc by address, so the loop below works on the count
  // it leaves. A returned value is the exit code and ends the run here.
  if (auto ending = kCommandLine.TakeCommon(&argc, argv)) return *ending;
  std::vector<std::string> words;
  std::string interface;
  Numbers numbers;
  bool rateGiven = false;
  bool allowLoss = false;
  // Words and options may be mixed: "record a --rate 44100 b" and "--rate 44100 record a b" leave
  // the same three words. When an option is repeated, the last value holds.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (!word.starts_with("--")) {
      words.push_back(word);
      continue;
    }
    // Handled before a value is fetched because it takes none; further down it would swallow the
    // argument after it.
    if (word == "--allow-loss") {
      allowLoss = true;
      continue;
    }
    // Whatever follows the option is its value, even when it begins with dashes, and advancing i
    // keeps the loop from reading it again. At the end of the line the value is null.
    const char* value = i + 1 < argc ? argv[++i] : nullptr;
    std::string problem;
    if (word == "--interface") {
      if (!value) problem = "--interface takes a slot or an identifier, as list shows them";
      interface = value ? value : "";
    } else if (word == "--rate") {
      problem = ReadNumber(word, value, 8000, 192000, &numbers.rate);
      rateGiven = true;
    } else if (word == "--channels") {
      problem = ReadNumber(word, value, 1, 128, &numbers.channels);
    } else if (word == "--seconds") {
      problem = ReadNumber(word, value, 0.001, 86400, &numbers.seconds);
    } else if (word == "--hz") {
      problem = ReadNumber(word, value, 1, 96000, &numbers.hz);
    } else if (word == "--level") {
      problem = ReadNumber(word, value, 0, 1, &numbers.level);
    } else {
      return kCommandLine.Refuse("unknown option " + word);
    }
    if (!problem.empty()) return kCommandLine.Refuse(problem);
  }
  if (auto problem = CheckWords(words); !problem.empty()) return kCommandLine.Refuse(problem);
  const std::string& command = words[0];
  // Stays empty unless config got a third word, which keeps "no mask given" apart from a mask of
  // 0.
  std::optional<std::uint32_t> mask;
  if (command == "config" && words.size() == 3) {
    const auto number = tools::ParseUnsigned(words[2]);
    // The check comes before the cast, which would cut 0x100000000 to 0; 0xFFFFFFFF is the largest
    // mask taken.
    if (!number || *number > 0xFFFFFFFFu) {
      return kCommandLine.Refuse("a channel mask is a number of 32 bits such as 3 or 0x3, not '" + words[2] + "'");
    }
    mask = static_cast<std::uint32_t>(*number);
  }
  // For record this is words[2] and for sine words[1]. Testing it here refuses an unwritable path
  // before any sound is made or captured.
  const std::string& file = words.back();
  if ((command == "record" || command == "sine") && !tools::WhyNotWritable(file).empty()) {
    return kCommandLine.Refuse("cannot write: " + tools::WhyNotWritable(file));
  }
  if (command == "sine") {
    endpoint_tool::Sine sine{numbers.hz, numbers.level, static_cast<int>(rateGiven ? numbers.rate : 48000),
                             static_cast<int>(numbers.channels), numbers.seconds};
    // A sine at half the rate or above would be written as a lower one.
    if (sine.hz * 2 >= sine.rate) {
      // With the default rate 24000 Hz is refused and 23999 Hz passes; with --rate 8000 the limit
      // falls to 4000 Hz.
      char problem[128];
      std::snprintf(problem, sizeof problem, "--hz takes a frequency below half the rate (%g Hz at %d Hz), not %g",
                    sine.rate / 2.0, sine.rate, sine.hz);
      return kCommandLine.Refuse(problem);
    }
    if (auto problem = endpoint_tool::WriteSineFile(file, sine); !problem.empty()) return kCommandLine.Fail(problem);
    std::printf("wrote %s: %g Hz at level %g, %d Hz, %d channels, %g s\n", file.c_str(), sine.hz, sine.level, sine.rate,
                sine.channels, sine.seconds);
    return 0;
  }
  // sine has returned by now, so it works without a rig; every command below needs one, list
  // included.
  if (auto problem = tools::WhyNoRig(); !problem.empty()) return kCommandLine.Fail(problem);
  std::string problem;
  // The name is empty unless --interface was given. The slot found here serves list directly and
  // goes into the Target for the other commands.
  const auto slot = tools::SlotNamed(interface, &problem);
  if (!slot) return kCommandLine.Fail(problem);
  if (command == "list") return endpoint_tool::ListEndpoints(static_cast<std::uint32_t>(*slot), stdout);
  endpoint_tool::Target target{words[1], static_cast<std::uint32_t>(*slot)};
  if (command == "play") return endpoint_tool::Play(target, words[2], allowLoss, stdout);
  if (command == "record") {
    const endpoint_tool::Take take{static_cast<std::uint32_t>(numbers.rate),
                                   static_cast<std::uint32_t>(numbers.channels), numbers.seconds, allowLoss};
    return endpoint_tool::Record(target, words[2], take, stdout);
  }
  return endpoint_tool::Config(target, mask, stdout);
}
