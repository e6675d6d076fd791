/*
 * Turns text lines from a socket into calls on the kernel host and sends one answer for each.
 * ServeLines cuts the byte stream into lines; Execute reads the first two words and picks a
 * handler, which goes on reading the same word stream where Execute stopped. Failures come back as
 * text starting with "error", and listings as tab-separated rows closed by "end".
 */
#include "kernelhost/ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "hardware/identity/SerialNumber.h"
#include "platform/base/Decimal.h"
#include "platform/kernel/Pool.h"
#include "platform/portcls/PortClass.h"

namespace kernelhost {
namespace {

// Limits what may pile up without a newline, in bytes.
constexpr std::size_t kMaxLine = 1024;
constexpr std::size_t kMaxControlConnections = 32;
constexpr char kPlugUsage[] = "error usage: plug MODEL|HWID [--serial SERIAL] [--network PORT]";
// Ends in its own newline because it goes to the socket server whole, not through ServeLines,
// which adds one to the other answers.
constexpr char kBusyAnswer[] = "error busy: every place of the kernel host's control socket is taken\n";

std::optional<int> SlotNumber(const std::string& text) { return platform::ParseDecimal<int>(text); }

std::string BadSlot(const std::string& text) { return "error bad slot '" + text + "'"; }

// The cast prints the bits of a negative status as they are: STATUS_UNSUCCESSFUL becomes
// "c0000001". Eight digits and the terminator fit the buffer.
std::string StatusText(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(status));
  return text;
}

}  // namespace

ControlServer::ControlServer(KernelHost& host, std::function<void()> quit, std::chrono::milliseconds requestTime)
    : host_(host),
      quit_(std::move(quit)),
      server_(
          platform::KernelHostSocketPath(), kMaxControlConnections, kBusyAnswer,
          [this](SocketServer::Session& session) { ServeLines(session); }, requestTime) {}

ControlServer::~ControlServer() = default;

// Each line must come whole within the time for a request from the answer
// before it (the first, from the connection).
void ControlServer::ServeLines(SocketServer::Session& session) {
  const int fd = session.Socket();
  std::string buffer;
  char chunk[256];
  for (;;) {
    pollfd fds[] = {{fd, POLLIN, 0}, {session.Stop(), POLLIN, 0}};
    // The stop descriptor is checked before the client's, so a stopping session ends even when
    // bytes are waiting to be read.
    if (session.Poll(fds) <= 0 || fds[1].revents) return;
    ssize_t got = read(fd, chunk, sizeof chunk);
    // At the end of the stream an unfinished line still in the buffer is dropped without an
    // answer.
    if (got <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(got));
    // Checked after each read: 1025 bytes with no newline end the connection, while 1024 may still
    // wait for more.
    if (buffer.size() > kMaxLine && buffer.find('\n') == std::string::npos) return;
    // One read can bring several commands or part of one. From "list\npo" the first line is
    // answered and "po" stays for the next read.
    for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      std::string answer = Execute(line) + "\n";
      if (!platform::ipc::SendAll(fd, std::as_bytes(std::span(answer.data(), answer.size())))) return;
      session.AwaitRequest();
    }
  }
}

std::string ControlServer::InjectHttpFault(const std::string& slotText, std::istream& words) {
  using Kind = hardware::http::AnswerFault::Kind;
  static const std::map<std::string, Kind> kKinds = {
      {"checksum", Kind::kBadChecksum}, {"gap", Kind::kSkipSequence}, {"duplicate", Kind::kDuplicatePacket},
      {"abort", Kind::kAbortPacket},    {"silence", Kind::kSilence},  {"dribble", Kind::kDribble}};
  std::string kind;
  hardware::http::AnswerFault fault;
  words >> kind >> fault.atPacket;
  // The slot is still text here; it is parsed only after the other words pass, so a wrong kind is
  // reported before a bad slot.
  if (words.fail() || !kKinds.count(kind)) return "error usage: http-fault <slot> <kind> <at packet> [<delay ms>]";
  fault.kind = kKinds.at(kind);
  // The delay is optional: with no word left, the read fails without touching the field, which
  // keeps its default. That failure is not an error, so the stream is not checked again.
  words >> fault.delayMilliseconds;
  if (fault.delayMilliseconds < 0 || fault.delayMilliseconds > 60'000) return "error delay out of range";
  const std::optional<int> slot = SlotNumber(slotText);
  if (!slot) return BadSlot(slotText);
  return host_.InjectHttpFault(*slot, fault) ? "ok" : "error no interface in slot '" + slotText + "'";
}

std::string ControlServer::InjectUsbFault(const std::string& slotText, std::istream& words) {
  using Kind = hardware::usb::UsbFault::Kind;
  static const std::map<std::string, Kind> kKinds = {{"audio-request", Kind::kAudioRequest},
                                                     {"audio-packets", Kind::kAudioPackets},
                                                     {"stop-filling", Kind::kStopFilling},
                                                     {"fill", Kind::kFill},
                                                     {"stall", Kind::kStall},
                                                     {"bad-epilogue", Kind::kBadEpilogue}};
  std::string kind;
  words >> kind;
  // These kinds are tried before the table because the host takes them as text. The rest of the
  // line still starts with the blank after the kind, so joining the two restores the words as they
  // were sent.
  if (!words.fail() && hardware::usb::IsUpdateFaultKind(kind)) {
    // Every interface, whatever its bus in normal mode, is on USB in its update mode.
    std::string rest;
    std::getline(words, rest);
    const std::optional<int> slot = SlotNumber(slotText);
    if (!slot) return BadSlot(slotText);
    std::string error;
    return host_.InjectUpdateFault(*slot, kind + rest, &error) ? "ok" : "error " + error;
  }
  if (words.fail() || !kKinds.count(kind)) return "error usage: usb-fault <slot> <kind> [<count>]";
  hardware::usb::UsbFault fault{kKinds.at(kind)};
  // A failed read may have set the count to 0, so it is put back to 1. The stream stays failed,
  // and the test below uses that to tell a given count from this default: "stop-filling 8" lasts 8
  // microframes, "stop-filling" has no set length.
  if (!(words >> fault.count)) fault.count = 1;
  if (fault.count < 1 || fault.count > 100000) return "error count out of range";
  // The count of a stop of the input is its length in microframes; without one it lasts until the input fills again.
  if (fault.kind == hardware::usb::UsbFault::Kind::kStopFilling && !words.fail()) {
    fault.microframes = std::uint64_t(fault.count);
  }
  const std::optional<int> slot = SlotNumber(slotText);
  if (!slot) return BadSlot(slotText);
  return host_.InjectUsbFault(*slot, fault) ? "ok" : "error no USB interface in slot '" + slotText + "'";
}

// Shared by the commands that differ only in the host method they call, passed as a member
// pointer. Leading blanks are skipped, so the method gets the line from its first word on, or an
// empty line if nothing follows the slot.
std::string ControlServer::ApplyToSlot(const std::string& slotText, std::istream& words, SlotLineCommand command) {
  std::string rest;
  std::getline(words >> std::ws, rest);
  const std::optional<int> slot = SlotNumber(slotText);
  if (!slot) return BadSlot(slotText);
  std::string error;
  return (host_.*command)(*slot, rest, &error) ? "ok" : "error " + error;
}

std::string ControlServer::ClockAnswer(const std::string& slotText) {
  const std::optional<int> slot = SlotNumber(slotText);
  if (!slot) return BadSlot(slotText);
  std::string error;
  const auto clock = host_.DescribeClock(*slot, &error);
  return clock ? "ok " + *clock : "error " + error;
}

std::string ControlServer::Plug(const std::string& modelOrHardwareId, std::istream& options) {
  auto identity = hardware::IdentityFor(modelOrHardwareId);
  if (!identity) return "error unknown interface '" + modelOrHardwareId + "'";
  // "--network PORT": the interface also serves its pages on PORT and announces
  // itself on the network. "--serial SERIAL": the interface of that serial number.
  unsigned long port = 0;
  std::string serial, uid;
  // Options come in pairs. An option without a value, an unknown one and a repeated one all end in
  // the usage text; a repeat gets there because its variable is no longer empty or 0.
  for (std::string option, value; options >> option;) {
    if (!(options >> value)) return std::string(kPlugUsage);
    if (option == "--network" && port == 0) {
      char* end = nullptr;
      port = std::strtoul(value.c_str(), &end, 10);
      // The first test refuses trailing characters, as in "8080x". Port 0 is refused because it
      // stands for no network here, and 65536 would become 0 in the 16-bit cast below.
      if (*end || port == 0 || port > 65535) return std::string(kPlugUsage);
    } else if (option == "--serial" && serial.empty()) {
      serial = value;
      const auto identifier = hardware::IdentifierOfSerial(serial);
      if (!identifier) return "error a serial number is 16 letters or digits, not '" + serial + "'";
      uid = *identifier;
    } else {
      return std::string(kPlugUsage);
    }
  }
  if (port != 0 && identity->bus != hardware::Bus::kPCIExpress) {
    return "error only a PCI Express interface is on the network";
  }
  NTSTATUS status;
  int slot = host_.Plug(*identity, &status, static_cast<std::uint16_t>(port), uid);
  // Handled before the general failure so that the answer can name the slot. The holder is found
  // by the identifier derived from the serial number above.
  if (status == STATUS_OBJECT_NAME_COLLISION) {
    for (const auto& plugged : host_.Plugged()) {
      if (plugged.uid == uid) slot = plugged.slot;
    }
    return "error the interface with the serial number " + serial + " is plugged already, in slot " +
           std::to_string(slot);
  }
  if (slot < 0) return "error start failed " + StatusText(status);
  return "ok " + std::to_string(slot);
}

std::string ControlServer::SetFirmwareKey(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // The marker tells a PEM public key from some other file; the host is then given the whole text,
  // not the path.
  if (!file || text.str().find("-----BEGIN PUBLIC KEY-----") == std::string::npos) {
    return "error no PEM public key in '" + path + "'";
  }
  host_.SetFirmwareKey(text.str());
  return "ok";
}

std::string ControlServer::FirmwareReport() {
  std::string answer;
  for (const auto& plugged : host_.Plugged()) {
    answer += std::to_string(plugged.slot) + "\t" + plugged.uid + "\t" + plugged.identity.modelName + "\t" +
              (plugged.updateMode ? "update mode" : "running") + "\t" + plugged.firmwareVersion + "\n";
  }
  // The "end" row shows a client that the listing is complete, even when nothing is plugged.
  // ServeLines adds its newline.
  return answer + "end";
}

std::string ControlServer::InterfaceListing() {
  std::string answer;
  for (const auto& plugged : host_.Plugged()) {
    // Every interface is on USB in its update mode.
    const std::string bus = plugged.updateMode                                   ? "USB (update mode)"
                            : plugged.identity.bus == hardware::Bus::kPCIExpress ? "PCI Express"
                                                                                 : "USB";
    answer += std::to_string(plugged.slot) + "\t" + plugged.uid + "\t" + plugged.identity.modelName + "\t" + bus +
              "\t" + hardware::Utf8(plugged.identity.hardwareId) + "\n";
  }
  return answer + "end";
}

std::string ControlServer::EndpointListing() {
  std::string answer;
  for (const auto& [slot, subdevice] : InSlotOrder(platform::portcls::AllSubdeviceNames(), host_.RunningSlots())) {
    answer += std::to_string(slot) + "\t" + hardware::Utf8(subdevice.name) + "\n";
  }
  return answer + "end";
}

std::string ControlServer::PoolReport() {
  std::string answer;
  // Memory is summed up by pool tag. An answer of "end" alone means that no allocation is
  // outstanding.
  for (const auto& [tag, usage] : host_.Runtime().Pool().Outstanding()) {
    answer += platform::kernel::TagText(tag) + "\t" + std::to_string(usage.allocations) + "\t" +
              std::to_string(usage.bytes) + "\n";
  }
  return answer + "end";
}

std::string ControlServer::Execute(const std::string& line) {
  std::istringstream words(line);
  std::string command, argument;
  // A command of one word, such as "list", leaves the argument empty.
  words >> command >> argument;
  if (command == "plug") return Plug(argument, words);
  if (command == "unplug") {
    // Slot 0 stands for no slot, so text that is no number, or "0", is then compared with the
    // hardware ids. If several interfaces share that id, the last one in the list is unplugged; if
    // none does, slot 0 goes to Unplug.
    int slot = SlotNumber(argument).value_or(0);
    if (slot == 0) {
      for (const auto& plugged : host_.Plugged()) {
        if (hardware::Utf8(plugged.identity.hardwareId) == argument) slot = plugged.slot;
      }
    }
    return host_.Unplug(slot) ? "ok" : "error no interface in slot '" + argument + "'";
  }
  if (command == "list") return InterfaceListing();
  if (command == "endpoints") return EndpointListing();
  if (command == "pool") return PoolReport();
  if (command == "http-fault") return InjectHttpFault(argument, words);
  if (command == "usb-fault") return InjectUsbFault(argument, words);
  if (command == "source") return ApplyToSlot(argument, words, &KernelHost::ApplyAudioSource);
  if (command == "rate") {
    // Skipping blanks to the end of the line shows whether a rate was given: "rate 2" asks for the
    // clock, "rate 2 48000" sets it.
    if (words >> std::ws; words.eof()) return ClockAnswer(argument);
    return ApplyToSlot(argument, words, &KernelHost::SetSamplingRate);
  }
  if (command == "http-held") return ApplyToSlot(argument, words, &KernelHost::WaitForHeldPolls);
  if (command == "midi") return ApplyToSlot(argument, words, &KernelHost::ApplyMidi);
  if (command == "firmware-key") return SetFirmwareKey(argument);
  if (command == "firmware") return FirmwareReport();
  if (command == "quit") {
    // Runs before the answer is sent: ServeLines can write the "ok" only once this call has
    // returned.
    quit_();
    return "ok";
  }
  return "error unknown command '" + command + "'";
}

}  // namespace kernelhost
