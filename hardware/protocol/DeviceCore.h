#pragma once
// The bus-neutral heart of a simulated interface: it answers command packets
// (the reply echoes the command's header and ends with it again), keeps what
// the host told it (hello, interrupt interval, DMA tables, audio and MIDI on or
// off), and queues the HTTP proxy packets it sends to the host: the first of a
// run goes out as an unsolicited message, the rest are read with command 129.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/PriorityInheritingMutex.h"

namespace hardware::protocol {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kMaxPacketBytes = 4096;
inline constexpr size_t kHeaderBytes = 4;
inline constexpr size_t kMaxReplyPayload = kMaxPacketBytes - 2 * kHeaderBytes;

// Command codes as the interface reads them; kept apart from the driver's copy
// on purpose, so a misreading on either side shows end to end.
enum Command : uint8_t {
  kReadUID = 1,
  kHostHello = 3,
  kSetInterruptInterval = 4,
  kHostStop = 5,
  kSetDMATables = 16,
  kStartAudioDMA = 17,
  kStopAudioDMA = 18,
  kStartMidi = 19,
  kStopMidi = 20,
  kHTTPProxyRequest = 128,
  kHTTPProxyRead = 129,
  kResetHostCommands = 130,
};

// Unsolicited messages: token with bit 7 set, subtype 0 for HTTP proxy data.
// The host takes a ring slot as new only when its token changed, so the low
// six bits count the messages: a slot never gets the same token twice running.
inline constexpr uint8_t kUnsolicitedToken = 0x80;
inline constexpr uint8_t kUnsolicitedCountMask = 0x3F;
inline constexpr uint8_t kSubtypeHTTPProxy = 0;

struct DMATables {
  uint64_t inputTable = 0;
  uint64_t outputTable = 0;
  uint16_t inputFirstBlock = 0;
  uint16_t outputFirstBlock = 0;
};

// What the host has told the device so far.
struct HostState {
  bool helloReceived = false;
  bool hostStarted = false;
  std::array<uint8_t, 8> announcement{};
  uint32_t interruptInterval = 0;
  std::optional<DMATables> dmaTables;
  bool audioRunning = false;
  // Counts the starts of audio DMA: a stop and a start between two looks at
  // the state still show as a new run, on new rings.
  unsigned audioStarts = 0;
  bool midiRunning = false;
  // Counts the starts of MIDI: each begins the host's MIDI input ring afresh.
  unsigned midiStarts = 0;
  unsigned resets = 0;
};

// One response packet: header, payload and the header again.
Bytes MakeResponsePacket(uint8_t token, uint8_t second, const uint8_t* payload, size_t length);

class DeviceCore {
 public:
  // `uid`: the 16-character identifier the device reports.
  explicit DeviceCore(std::string uid);

  // The reply to one command packet, or none for a packet that is not one
  // (shorter than its header, or with a length field that does not match).
  std::optional<Bytes> HandleCommand(const uint8_t* packet, size_t length);

  // Queues an HTTP proxy packet for the host. Returns the unsolicited message
  // that announces it when no read chain is running, else none (the host reads
  // it with command 129).
  std::optional<Bytes> QueueProxyPacket(Bytes proxyPacket);

  // After a reply: the unsolicited message that starts a new read chain for
  // packets still queued once the last chain ended, or none.
  std::optional<Bytes> TakeAnnouncement();

  // Where HTTP proxy requests (command 128) go; the device's web server.
  void SetProxyRequestHandler(std::function<void(const Bytes& packet)> handler);
  // Called on the thread that handled a command that started or stopped audio
  // DMA, once the state shows it; an empty function removes it, waiting for a
  // call under way.
  void SetAudioWatcher(std::function<void()> watcher);

  HostState State();
  const std::string& Uid() const { return uid_; }

 private:
  Bytes Answer(uint8_t command, const uint8_t* payload, size_t length);
  std::optional<Bytes> AnnounceLocked();

  const std::string uid_;
  // The audio clock's real-time thread reads the state at every block.
  platform::PriorityInheritingMutex lock_;
  HostState state_;
  std::deque<Bytes> proxyQueue_;
  bool proxyChainRunning_ = false;
  uint8_t unsolicitedCount_ = 0;
  std::function<void(const Bytes&)> proxyRequestHandler_;
  std::mutex watcherLock_;  // held while the watcher runs
  std::function<void()> audioWatcher_;
};

}  // namespace hardware::protocol
