// midi: the interfaces' MIDI ports from the command line.
//   midi list
//   midi monitor <port> [--seconds <s>]     decoded messages with their times
//   midi send <port> <hex bytes> | --file <file.syx>
//   midi mtc <port> [--seconds <s>]         MIDI time code as hh:mm:ss:ff and rate
// Options for all: --interface SLOT|IDENTIFIER (as `list` shows them), --root <folder>, --verbose.
// Monitoring ends after --seconds (default: until the port goes).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/portcls/MidiClient.h"
#include "tools/command-line/CommandLine.h"
#include "tools/command-line/RigCheck.h"
#include "tools/command-line/RigInterfaces.h"
#include "tools/command-line/StatusWords.h"
#include "tools/midi/MidiText.h"

namespace {

namespace endpoint = platform::portcls::endpoint;

constexpr int kExitFailed = 1;
// Ticks per second of the receive times: a difference of 5,000,000 prints as 0.500000.
constexpr double kCounterFrequency = 10'000'000.0;

const tools::CommandLine kCommandLine(
    "midi",
    "usage: midi list\n"
    "       midi monitor <input port> [--seconds <s>]\n"
    "       midi send <output port> <hex bytes> | --file <file.syx>\n"
    "       midi mtc <input port> [--seconds <s>]\n"
    "options: --interface SLOT|IDENTIFIER (the interface in that slot or with that identifier, as list\n"
    "         shows them; the default: the lowest slot that has it), --root <folder>, --verbose\n"
    "list shows the interfaces (slot, identifier, model, bus), then each port with its interface's slot;\n"
    "monitor and mtc run until --seconds pass or the port goes; send takes whole messages\n"
    "(status byte first, System Exclusive ending with F7).\n"
    "Exit codes: 0 done, 1 failed (no rig, no such port, the driver refused), 2 bad arguments.\n");

// For bad arguments; main returns the result as the exit code.
int Usage(const std::string& problem) { return kCommandLine.Refuse(problem); }

// Adds the status in words to the message. The result is the exit code, which OpenPort leaves
// unused because it hands back the status itself.
int Failed(const std::string& what, NTSTATUS status) {
  return kCommandLine.Fail(what + ": " + tools::InWords(status), kExitFailed);
}

// Empty when `port` is on the interface and goes the way the command needs; else what to say.
std::string WhyNotThePort(const std::string& port, std::uint32_t slot, bool capture) {
  std::vector<endpoint::MidiPortInfo> ports;
  if (NTSTATUS status = endpoint::ListMidiPorts(&ports); !NT_SUCCESS(status)) {
    return "the kernel host does not list its ports: " + tools::InWords(status);
  }
  for (const auto& info : ports) {
    // Slot 0 takes the first that has the name: the list goes by slot, as the kernel host chooses.
    if (info.name != port || (slot != 0 && info.slot != slot)) continue;
    if (info.capture == capture) return "";
    return port + " is an " + (info.capture ? "input" : "output") + " port; " +
           (capture ? "monitor and mtc read an input port (in)" : "send writes to an output port (out)");
  }
  // Slot 0 means that no interface was picked, so the message must not name one.
  const std::string where = slot ? "on the interface in slot " + std::to_string(slot) : "on any interface";
  return "no MIDI port named " + port + " " + where + " (midi list shows them)";
}

bool ParseHexByte(const std::string& text, std::uint8_t* byte) {
  // Empty text must be refused here, as strtoul would leave `end` on the terminator and pass it as
  // 0. The length limit refuses bytes run together, such as 903C.
  if (text.empty() || text.size() > 2) return false;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 16);
  // Text that is hex only in part, such as 9G, stops the conversion early and is refused.
  if (!end || *end != '\0') return false;
  *byte = static_cast<std::uint8_t>(value);
  return true;
}

// The rig's interfaces, then each port with its interface's slot; with a slot,
// that interface alone and its ports.
int List(std::uint32_t slot) {
  const tools::RigInterfaces rig = tools::ListRigInterfaces();
  // Both sources are asked before anything is printed, so a failure leaves no half list on the
  // output.
  if (!rig.problem.empty()) return kCommandLine.Fail(rig.problem);
  std::vector<endpoint::MidiPortInfo> ports;
  NTSTATUS status = endpoint::ListMidiPorts(&ports);
  if (!NT_SUCCESS(status)) return Failed("the kernel host does not list its ports", status);
  std::printf("%s\nports (slot, name, direction):\n",
              tools::InterfaceTable(tools::InSlot(rig.interfaces, slot)).c_str());
  for (const auto& port : ports) {
    // Slot 0 lists the ports of all interfaces.
    if (slot != 0 && port.slot != slot) continue;
    std::printf("%u %-20s %s\n", port.slot, port.name.c_str(), port.capture ? "in" : "out");
  }
  return 0;
}

// Opens the port, saying on failure why not: an output port has one writer at a time.
NTSTATUS OpenPort(const std::string& port, std::uint32_t slot,
                  std::unique_ptr<endpoint::MidiConnection>* connection) {
  const NTSTATUS status = endpoint::MidiConnection::Open(port, slot, connection);
  if (status == STATUS_DEVICE_NOT_READY) {
    kCommandLine.Fail("cannot open " + port + ": another program writes to it (one writer at a time) [c00000a3]");
  } else if (!NT_SUCCESS(status)) {
    Failed("cannot open " + port, status);
  }
  // The message is already out when this returns a failure, so callers just end with kExitFailed
  // and print nothing more.
  return status;
}

// Receives until the time is up or the port goes; `handle` gets each run.
template <typename Handle>
int Receive(const std::string& port, std::uint32_t slot, double seconds, Handle handle) {
  std::unique_ptr<endpoint::MidiConnection> connection;
  NTSTATUS status = OpenPort(port, slot, &connection);
  if (!NT_SUCCESS(status)) return kExitFailed;
  std::printf("monitoring %s\n", port.c_str());
  // Flushed so that a program reading the output through a pipe learns at once that the port is
  // open.
  std::fflush(stdout);
  // Zero seconds, the default, becomes 1e9 seconds, over 31 years, which stands for no limit.
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds > 0 ? seconds : 1e9);
  // Negative until the first run arrives; the times handed on count from that run, not from the
  // opening of the port.
  std::int64_t first = -1;
  while (std::chrono::steady_clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    endpoint::MidiBytes received;
    // Waits 200 ms at most, so the loop gets back to the deadline even on a silent port. Near the
    // end the wait shrinks to what is left: with 0.5 seconds and no input, about 200, 200 and 100
    // ms.
    status = connection->Receive(std::min(left, std::chrono::milliseconds(200)), &received);
    // Silence is no failure; the loop condition decides whether to go on.
    if (status == STATUS_TIMEOUT) continue;
    // Losing the port is one of the two normal ways to end, hence exit code 0.
    if (!NT_SUCCESS(status)) {
      std::printf("port gone: %s\n", tools::InWords(status).c_str());
      return 0;
    }
    if (first < 0) first = received.time;
    // The first run gets 0; one that comes 12,500,000 ticks later gets 1.25 seconds.
    handle((received.time - first) / kCounterFrequency, received.bytes);
    std::fflush(stdout);
  }
  return 0;
}

// The parser lives outside the callback, so a message split over two runs is still put together.
// Its line then bears the time of the run that completed it, and all lines from one run show the
// same time.
int Monitor(const std::string& port, std::uint32_t slot, double seconds) {
  midi_tool::MessageParser parser;
  return Receive(port, slot, seconds, [&](double time, const std::vector<std::uint8_t>& bytes) {
    for (const auto& line : parser.Feed(bytes)) std::printf("%12.6f  %s\n", time, line.c_str());
  });
}

// Picks the data byte after each F1 out of the stream and hands it to the assembler, ignoring
// other messages. The flag and the assembler outlive the callback, because a run may end between
// F1 and its data byte and a full time needs eight quarter frames.
int Mtc(const std::string& port, std::uint32_t slot, double seconds) {
  midi_tool::TimecodeAssembler assembler;
  bool quarterFrame = false;
  return Receive(port, slot, seconds, [&](double time, const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t byte : bytes) {
      if (byte == 0xF1) {
        quarterFrame = true;
        continue;
      }
      // Data bytes of notes and other messages have no F1 right before them and are passed over
      // here.
      if (!quarterFrame || byte >= 0x80) {
        quarterFrame = false;
        continue;
      }
      quarterFrame = false;
      // Prints once per eight pieces in order, with the time of the run that brought the last one.
      if (auto assembled = assembler.Feed(byte)) std::printf("%12.6f  %s\n", time, assembled->Text().c_str());
    }
  });
}

// The bytes `send` is to write, from hex words or a file; empty with `problem` set when they are not whole messages.
std::vector<std::uint8_t> BytesToSend(const std::vector<std::string>& words, std::string* problem) {
  std::vector<std::uint8_t> bytes;
  // `--file` counts only with exactly one word after it. In any other arrangement it is read as a
  // hex byte below and refused.
  if (words.size() == 2 && words[0] == "--file") {
    // Binary mode matters on Windows, where text mode would turn 0D 0A into 0A and could take 1A
    // for the end of the file.
    std::ifstream file(words[1], std::ios::binary);
    if (!file) {
      *problem = "cannot read " + words[1];
      return {};
    }
    bytes.assign(std::istreambuf_iterator<char>(file), {});
  } else {
    for (const auto& word : words) {
      std::uint8_t byte = 0;
      if (!ParseHexByte(word, &byte)) {
        *problem = "send takes bytes in hex such as 90 3C 64, not '" + word + "'";
        return {};
      }
      bytes.push_back(byte);
    }
  }
  *problem = bytes.empty() ? "send needs the bytes to send" : midi_tool::WhyNotWholeMessages(bytes);
  // An empty list got its own message above because WhyNotWholeMessages finds nothing wrong with
  // it. Once a problem is set, no bytes are handed back, so a part of a message cannot be sent.
  return problem->empty() ? bytes : std::vector<std::uint8_t>{};
}

int Send(const std::string& port, std::uint32_t slot, const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<endpoint::MidiConnection> connection;
  NTSTATUS status = OpenPort(port, slot, &connection);
  if (!NT_SUCCESS(status)) return kExitFailed;
  // The whole list goes out in one write; BytesToSend has already made sure that it holds whole
  // messages.
  status = connection->Write(bytes);
  if (!NT_SUCCESS(status)) return Failed("cannot send to " + port, status);
  std::printf("sent %zu bytes to %s\n", bytes.size(), port.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to run before the loop below, which would refuse `--root` and `--verbose` as unknown
  // options. A value here means the program is to end with it.
  if (auto ending = kCommandLine.TakeCommon(&argc, argv)) return *ending;
  std::vector<std::string> words;
  double seconds = 0;
  std::string interface;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Moves `i` on to the option's value, so the loop does not take it for a word. A missing,
    // unreadable or negative value gives false and leaves the target unchanged.
    auto number = [&](double* into) {
      const auto parsed = i + 1 < argc ? tools::ParseNumber(argv[++i]) : std::nullopt;
      if (parsed && *parsed >= 0) *into = *parsed;
      return parsed && *parsed >= 0;
    };
    if (word == "--interface") {
      if (i + 1 >= argc) return Usage("--interface takes a slot or an identifier, as list shows them");
      interface = argv[++i];
    } else if (word == "--seconds") {
      if (!number(&seconds)) return Usage("--seconds takes a time of 0 or more");
    } else if (word.starts_with("--") && word != "--file") {
      return Usage("unknown option " + word);
    } else {
      // `--file` is kept among the words, in its place, for BytesToSend to find.
      words.push_back(word);
    }
  }
  if (words.empty()) return Usage("which command?");
  const std::string& command = words[0];
  // Decides both the number of words allowed and, further down, the direction the port must have.
  const bool reads = command == "monitor" || command == "mtc";
  if (command == "list") {
    if (words.size() != 1) return Usage("list takes no more words");
  } else if (reads) {
    if (words.size() != 2) return Usage(command + " takes one port");
  } else if (command != "send") {
    return Usage("unknown command '" + command + "'");
  } else if (words.size() < 3) {
    return Usage("send takes a port and the bytes to send");
  }
  std::string problem;
  // The bytes are read and checked before the rig is looked for, so bad arguments are reported as
  // such even on a machine without one. The word count was checked above, so skipping the command
  // and the port stays within the list.
  const auto bytes =
      command == "send" ? BytesToSend({words.begin() + 2, words.end()}, &problem) : std::vector<std::uint8_t>{};
  if (!problem.empty()) return Usage(problem);
  if (problem = tools::WhyNoRig(); !problem.empty()) return kCommandLine.Fail(problem);
  const auto named = tools::SlotNamed(interface, &problem);
  if (!named) return kCommandLine.Fail(problem);
  // From here on 0 means no particular slot, and the functions above then skip their slot
  // comparison.
  const auto slot = static_cast<std::uint32_t>(*named);
  if (command == "list") return List(slot);
  // `list` has returned by now, so words[1] is a port. `reads` asks for an input port for monitor
  // and mtc, and for an output port for send.
  if (problem = WhyNotThePort(words[1], slot, reads); !problem.empty()) return kCommandLine.Fail(problem);
  if (command == "monitor") return Monitor(words[1], slot, seconds);
  if (command == "mtc") return Mtc(words[1], slot, seconds);
  return Send(words[1], slot, bytes);
}
