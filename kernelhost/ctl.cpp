// kernelhost-ctl: sends one command to a running kernel host and prints its answer.
//
//   kernelhost-ctl [--root DIR] COMMAND [ARGUMENTS]   (kernelhost-ctl --help lists the commands)
//
// Exit codes: 0 the host answered "ok" (or listed), 1 it answered an error or
// is not running, 2 the command line is wrong (as the host finds it too).

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Decimal.h"
#include "tools/command-line/CommandLine.h"
#include "tools/command-line/InputFile.h"
#include "tools/command-line/KernelHostControl.h"
#include "tools/command-line/RigCheck.h"
#include "tools/command-line/RigInterfaces.h"
#include "tools/command-line/TextTable.h"
#include "tools/common/InterfaceChoice.h"

namespace {

const tools::CommandLine kCommandLine(
    "kernelhost-ctl",
    "usage: kernelhost-ctl [--root DIR] COMMAND\n"
    "commands:\n"
    "  plug MODEL|HWID [--serial SERIAL] [--network PORT]\n"
    "                           plug an interface (models: usb, usb2, usb6, pcie, pcie-nomidi);\n"
    "                           answers its slot. With SERIAL (16 letters or digits, as on its\n"
    "                           label) it is that interface: its identifier is SERIAL in lower\n"
    "                           case, and plugged again it is back in its slot; without, a new\n"
    "                           interface. With PORT a PCI Express interface also serves its\n"
    "                           pages on PORT and announces itself by DNS-SD\n"
    "  unplug SLOT|HWID         pull an interface out\n"
    "  list                     the plugged interfaces: slot, identifier, model, bus\n"
    "  endpoints                the registered audio endpoints and ports: slot, name\n"
    "  pool                     the driver's outstanding pool memory by tag: tag, allocations, bytes\n"
    "  source SLOT INPUT sine HZ LEVEL [DEGREES] | INPUT noise LEVEL | INPUT loopback OUTPUT | INPUT silence\n"
    "         | INPUT ltc FPS [df] [HH:MM:SS:FF] [LEVEL] | INPUT wav FILE CHANNEL\n"
    "                           the signal on an input of an interface; sines of one frequency keep\n"
    "                           the difference of their DEGREES (negative lags); time code at 24, 25,\n"
    "                           29.97 (with df: drop-frame) or 30 frames a second; a WAV file's\n"
    "                           CHANNEL (0 the first) played over and over\n"
    "  rate SLOT HZ             the sampling rate of an interface (44100 to 192000), written to\n"
    "                           its datastore as a host program would; its clock runs at it from\n"
    "                           the next start of audio. Answers once the interface's engine runs\n"
    "                           at the rate too: the settings service sets it where it runs, else\n"
    "                           this does. When another program sets another rate meanwhile,\n"
    "                           says so and exits 1\n"
    "  rate SLOT                the rate an interface is set to, and the rate its clock runs at, or\n"
    "                           that it is stopped while its audio is off\n"
    "  midi SLOT loopback | off | generate [notes PER_S] [control PER_S] [clock BPM] [sysex PER_S BYTES]\n"
    "                           an interface's MIDI: its MIDI out back into its MIDI in (as plugged),\n"
    "                           nothing into its MIDI in, or its generator into its MIDI in: notes\n"
    "                           (each on, then off half a period later), controller 7 rising,\n"
    "                           clock at a tempo, SysEx messages of BYTES bytes (F0 and F7 included)\n"
    "  midi SLOT slow MS        an interface that takes one packet of MIDI out every MS\n"
    "                           milliseconds (0: at once, as plugged); on USB it holds each\n"
    "                           MIDI OUT transfer until it has taken it\n"
    "  http-fault SLOT KIND AT_PACKET [DELAY_MS]\n"
    "                           a fault in the next HTTP answer of an interface;\n"
    "                           kinds: checksum, gap, duplicate, abort, silence, dribble\n"
    "  http-held SLOT COUNT     waits (up to 10 s) until an interface holds COUNT datastore polls\n"
    "  usb-fault SLOT KIND [COUNT]\n"
    "                           a fault of a USB interface: audio-request (its next COUNT audio\n"
    "                           input requests fail), audio-packets (COUNT errored input packets),\n"
    "                           stop-filling [COUNT] and fill (its audio input stops, for COUNT\n"
    "                           microframes of its clock when given, and resumes),\n"
    "                           stall and bad-epilogue (its next COUNT command replies);\n"
    "                           or of any interface's USB update mode (now, or once it enters it):\n"
    "                           pull-chunk N, pull-phase 1-3, refuse-chunk N, corrupt-chunk N,\n"
    "                           refuse-signature, late-answer [COUNT], short-answer [COUNT] (3 bytes),\n"
    "                           long-answer [COUNT] (8 bytes), stuck-verifying, unreadable-strings,\n"
    "                           no-out-pipe, sink (takes everything, answers nothing), phase-ms MS\n"
    "  firmware-key PEMFILE     the public key interfaces check firmware images with (from their\n"
    "                           next entry into update mode)\n"
    "  firmware                 each interface: slot, identifier, model, mode (running or update\n"
    "                           mode), firmware version\n"
    "  quit                     stop the kernel host\n"
    "A SLOT may also be given as the interface's identifier, as list shows them. The listings\n"
    "print a heading, then a line each, in columns.\n"
    "The root is DIR, else $TESSARO_ROOT. Files are named as seen from the current folder.\n"
    "Exit codes: 0 the kernel host answered \"ok\" (or listed), 1 it answered an error or no kernel host\n"
    "runs on the root, 2 the command line is wrong.\n");

// A command the kernel host answers with lines of tab-separated words up to
// "end", printed as a table under `heading`.
struct Listing {
  std::initializer_list<const char*> heading;
  const char* none;  // what stands in the table when the host lists nothing
};

constexpr Listing kEndpoints{{"slot", "name"}, "(no endpoint or port is registered)"};
constexpr Listing kPool{{"tag", "allocations", "bytes"}, "(no pool memory is outstanding)"};
constexpr Listing kFirmware{{"slot", "identifier", "model", "mode", "firmware"}, "(no interface is plugged in)"};

struct Command {
  std::string_view name;
  int fewestArguments;
  // None for a command answered by one line, and for list, which prints the
  // interfaces as every tool lists them.
  const Listing* listing;
  bool takesSlot;  // its first argument names an interface
};

constexpr Command kCommands[] = {
    {"plug", 1, nullptr, false},          {"unplug", 1, nullptr, true},    {"list", 0, nullptr, false},
    {"endpoints", 0, &kEndpoints, false}, {"pool", 0, &kPool, false},      {"source", 3, nullptr, true},
    {"rate", 1, nullptr, true},           {"midi", 2, nullptr, true},      {"http-fault", 3, nullptr, true},
    {"http-held", 2, nullptr, true},      {"usb-fault", 2, nullptr, true}, {"firmware-key", 1, nullptr, false},
    {"firmware", 0, &kFirmware, false},   {"quit", 0, nullptr, false}};

const Command* FindCommand(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

int Usage(const std::string& problem) { return kCommandLine.Refuse(problem); }

// The slot an interface's name stands for: a slot as it is, an identifier as
// the slot it is in. `unplug` also takes a hardware identifier, which the host reads.
std::optional<std::string> SlotWord(const Command& command, const std::string& name, std::string* problem) {
  if (platform::ParseDecimal<int>(name)) return name;
  if (const auto slot = tools::SlotNamed(name, problem)) return std::to_string(*slot);
  if (command.name == "unplug" && name.find('\\') != std::string::npos) return name;
  return std::nullopt;
}

// After the interface in `slot` took `rate`: its engine runs at the rate too
// before "ok" (the settings service sets it where it runs, dropping the
// engine's clients as it does, so a take started after it is not dropped;
// else this sets it), unless another program set another rate meanwhile.
int AfterRate(const std::string& slot, const std::string& rate) {
  const auto number = platform::ParseDecimal<int>(slot);
  const tools::InterfaceList list = tools::ListInterfaces();
  for (const auto& interface : list.interfaces) {
    if (!number || interface.listed.slot != *number) continue;
    if (std::string problem = tools::AwaitEngineAtRate(interface, std::stoi(rate)); !problem.empty()) {
      std::printf("error the interface's clock took %s Hz, but %s\n", rate.c_str(), problem.c_str());
      return 1;
    }
  }
  std::printf("ok\n");
  return 0;
}

// The host's "ok <set> <running> <pass>" for `rate SLOT`, in words.
int PrintClock(const std::string& answer) {
  std::istringstream words(answer);
  std::string ok;
  long set = 0, running = 0;
  if (!(words >> ok >> set >> running) || ok != "ok") {
    std::fputs(answer.c_str(), stdout);
    return 1;
  }
  const std::string clock = running ? "runs at " + std::to_string(running) + " Hz" : std::string("is stopped");
  std::printf("set to %ld Hz; the clock %s\n", set, clock.c_str());
  return 0;
}

int List() {
  const tools::RigInterfaces rig = tools::ListRigInterfaces();
  if (!rig.problem.empty()) return kCommandLine.Fail(rig.problem);
  std::fputs(tools::InterfaceTable(rig.interfaces).c_str(), stdout);
  return 0;
}

// The host's answer to a listing command as the table every listing is printed in.
int PrintListing(const Listing& listing, const std::string& answer) {
  if (answer.rfind("error", 0) == 0) {
    std::fputs(answer.c_str(), stdout);
    return 1;
  }
  const tools::TableRow heading(listing.heading.begin(), listing.heading.end());
  std::fputs(tools::AlignedTable(heading, tools::TabSeparatedRows(answer), listing.none).c_str(), stdout);
  return 0;
}

// The word at `index` names a file: the kernel host runs in a folder of its own,
// so it gets the path the user meant.
bool NamesAFile(const Command& command, int argc, char** argv, int first, int index) {
  if (command.name == "firmware-key") return index == first + 1;
  return command.name == "source" && index == first + 4 && argc > first + 3 &&
         std::string_view(argv[first + 3]) == "wav";
}

}  // namespace

int main(int argc, char** argv) {
  if (auto ending = kCommandLine.TakeCommon(&argc, argv)) return *ending;
  const int first = 1;
  if (first >= argc) return Usage("which command?");
  const Command* command = FindCommand(argv[first]);
  if (!command) return Usage("unknown command '" + std::string(argv[first]) + "'");
  if (argc - first - 1 < command->fewestArguments) return Usage(std::string(argv[first]) + " needs more arguments");
  if (command->name == "list") return List();
  std::string line;
  std::vector<std::string> words;
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    if (NamesAFile(*command, argc, argv, first, i)) {
      if (std::string problem = tools::WhyNotReadable(word); !problem.empty()) return Usage(problem);
      word = std::filesystem::absolute(word).string();
    }
    if (command->takesSlot && i == first + 1) {
      std::string problem;
      const auto slot = SlotWord(*command, word, &problem);
      if (!slot) return kCommandLine.Fail(problem);
      word = *slot;
    }
    line += (i > first ? " " : "") + word;
    words.push_back(word);
  }
  const auto answer = tools::AskKernelHost(line, command->listing != nullptr);
  if (!answer) {
    const std::string problem = tools::WhyNoRig();
    return kCommandLine.Fail(problem.empty() ? "the kernel host does not answer" : problem);
  }
  if (command->listing) return PrintListing(*command->listing, *answer);
  // What the host finds wrong with the arguments is a wrong command line.
  if (answer->rfind("error usage:", 0) == 0) {
    std::fputs(answer->c_str(), stdout);
    return tools::kExitUsage;
  }
  if (command->name == "rate" && words.size() == 2) return PrintClock(*answer);
  if (command->name == "rate" && *answer == "ok\n") return AfterRate(words[1], words[2]);
  std::fputs(answer->c_str(), stdout);
  return answer->rfind("error", 0) == 0 || answer->empty() ? 1 : 0;
}
