// midi: the interfaces' MIDI ports from the command line.
//   midi list
//   midi monitor <port> [--seconds <s>]     decoded messages with their times
//   midi send <port> <hex bytes> | --file <file.syx>
//   midi mtc <port> [--seconds <s>]         MIDI time code as hh:mm:ss:ff and rate
// Options for all: --interface <n> (as `list` numbers them), --root <folder>.
// Monitoring ends after --seconds (default: until the port goes).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/portcls/MidiClient.h"
#include "platform/root/SystemRoot.h"
#include "tools/midi/MidiText.h"

namespace {

namespace endpoint = platform::portcls::endpoint;

constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;
constexpr double kCounterFrequency = 10'000'000.0;

int Usage() {
  std::fprintf(stderr,
               "usage: midi list\n"
               "       midi monitor <port> [--seconds <s>]\n"
               "       midi send <port> <hex bytes> | --file <file.syx>\n"
               "       midi mtc <port> [--seconds <s>]\n"
               "options: --interface <n>, --root <folder>\n");
  return kExitUsage;
}

int Failed(const char* what, NTSTATUS status) {
  std::fprintf(stderr, "midi: %s failed: status 0x%08X\n", what, static_cast<unsigned>(status));
  return kExitFailed;
}

bool ParseHexByte(const std::string& text, std::uint8_t* byte) {
  if (text.empty() || text.size() > 2) return false;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (!end || *end != '\0') return false;
  *byte = static_cast<std::uint8_t>(value);
  return true;
}

int List() {
  std::vector<endpoint::MidiPortInfo> ports;
  NTSTATUS status = endpoint::ListMidiPorts(&ports);
  if (!NT_SUCCESS(status)) return Failed("list", status);
  for (const auto& port : ports) {
    std::printf("%u %-20s %s\n", port.interfaceNumber, port.name.c_str(), port.capture ? "in" : "out");
  }
  return 0;
}

// Receives until the time is up or the port goes; `handle` gets each run.
template <typename Handle>
int Receive(const std::string& port, std::uint32_t interfaceNumber, double seconds, Handle handle) {
  std::unique_ptr<endpoint::MidiConnection> connection;
  NTSTATUS status = endpoint::MidiConnection::Open(port, interfaceNumber, &connection);
  if (!NT_SUCCESS(status)) return Failed("open", status);
  std::printf("monitoring %s\n", port.c_str());
  std::fflush(stdout);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds > 0 ? seconds : 1e9);
  std::int64_t first = -1;
  while (std::chrono::steady_clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    endpoint::MidiBytes received;
    status = connection->Receive(std::min(left, std::chrono::milliseconds(200)), &received);
    if (status == STATUS_TIMEOUT) continue;
    if (!NT_SUCCESS(status)) {
      std::printf("port gone (status 0x%08X)\n", static_cast<unsigned>(status));
      return 0;
    }
    if (first < 0) first = received.time;
    handle((received.time - first) / kCounterFrequency, received.bytes);
    std::fflush(stdout);
  }
  return 0;
}

int Monitor(const std::string& port, std::uint32_t interfaceNumber, double seconds) {
  midi_tool::MessageParser parser;
  return Receive(port, interfaceNumber, seconds, [&](double time, const std::vector<std::uint8_t>& bytes) {
    for (const auto& line : parser.Feed(bytes)) std::printf("%12.6f  %s\n", time, line.c_str());
  });
}

int Mtc(const std::string& port, std::uint32_t interfaceNumber, double seconds) {
  midi_tool::TimecodeAssembler assembler;
  bool quarterFrame = false;
  return Receive(port, interfaceNumber, seconds, [&](double time, const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t byte : bytes) {
      if (byte == 0xF1) {
        quarterFrame = true;
        continue;
      }
      if (!quarterFrame || byte >= 0x80) {
        quarterFrame = false;
        continue;
      }
      quarterFrame = false;
      if (auto assembled = assembler.Feed(byte)) std::printf("%12.6f  %s\n", time, assembled->Text().c_str());
    }
  });
}

int Send(const std::string& port, std::uint32_t interfaceNumber, const std::vector<std::string>& words) {
  std::vector<std::uint8_t> bytes;
  if (words.size() == 2 && words[0] == "--file") {
    std::ifstream file(words[1], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "midi: cannot read %s\n", words[1].c_str());
      return kExitFailed;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), {});
  } else {
    for (const auto& word : words) {
      std::uint8_t byte = 0;
      if (!ParseHexByte(word, &byte)) return Usage();
      bytes.push_back(byte);
    }
  }
  if (bytes.empty()) return Usage();
  std::unique_ptr<endpoint::MidiConnection> connection;
  NTSTATUS status = endpoint::MidiConnection::Open(port, interfaceNumber, &connection);
  if (!NT_SUCCESS(status)) return Failed("open", status);
  status = connection->Write(bytes);
  if (!NT_SUCCESS(status)) return Failed("send", status);
  std::printf("sent %zu bytes to %s\n", bytes.size(), port.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  double seconds = 0, interfaceNumber = 0;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    auto number = [&](double* into) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      *into = std::strtod(argv[++i], &end);
      return end && *end == '\0' && *into >= 0;
    };
    if (word == "--root" && i + 1 < argc) {
      setenv(platform::kSystemRootVariable, argv[++i], 1);
    } else if (word == "--interface") {
      if (!number(&interfaceNumber)) return Usage();
    } else if (word == "--seconds") {
      if (!number(&seconds)) return Usage();
    } else {
      words.push_back(word);
    }
  }
  if (words.empty()) return Usage();
  auto interface = static_cast<std::uint32_t>(interfaceNumber);
  const std::string& command = words[0];
  if (command == "list" && words.size() == 1) return List();
  if (words.size() < 2) return Usage();
  if (command == "monitor" && words.size() == 2) return Monitor(words[1], interface, seconds);
  if (command == "mtc" && words.size() == 2) return Mtc(words[1], interface, seconds);
  if (command == "send") return Send(words[1], interface, std::vector<std::string>(words.begin() + 2, words.end()));
  return Usage();
}
