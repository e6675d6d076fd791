#pragma once
// The endpoint socket between the kernel host and programs that play or record
// through a WaveRT endpoint: <root>/endpoints.sock (mode 0600, the rig user
// only). One connection opens at most one endpoint; closing it closes the pin.
//
// Every request is a RequestHeader and `length` payload bytes; every reply a
// ReplyHeader and `length` bytes. An open reply carries two descriptors
// (SCM_RIGHTS): the cyclic buffer's pages and the pin's control block.
// Integers are little-endian, names UTF-16.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/root/SystemRoot.h"

namespace platform::portcls::endpoint {

inline std::filesystem::path SocketPath() { return platform::SystemRoot() / "endpoints.sock"; }

enum Command : std::uint32_t {
  kList = 1,      // -> EndpointEntry records
  kOpen = 2,      // OpenRequest -> OpenReply and two descriptors
  kSetState = 3,  // u32 KSSTATE -> nothing
  kProperty = 4,  // PropertyRequest -> the value (GET) or nothing
  kMidiList = 5,  // -> MidiEntry records
  // MidiOpenRequest -> nothing; the pin runs at once. A capture pin's bytes
  // then come unasked, each run as a reply of status 0 carrying a MidiChunk
  // header and the bytes; a reply of another status (no payload) says the
  // port went, and the connection ends.
  kMidiOpen = 6,
  kMidiWrite = 7,  // the bytes -> nothing, once the port took them all
};

inline constexpr std::uint32_t kMaxPayload = 64 * 1024;
inline constexpr std::size_t kNameChars = 64;

struct RequestHeader {
  std::uint32_t command;
  std::uint32_t length;
};

struct ReplyHeader {
  std::int32_t status;  // NTSTATUS
  std::uint32_t length;
};

struct EndpointEntry {
  char16_t name[kNameChars];  // zero-terminated
  std::uint32_t slot;         // of the interface, as the kernel host lists its interfaces
  std::uint32_t capture;
  std::uint32_t maxChannels;
  std::uint32_t minRate;
  std::uint32_t maxRate;
  std::uint32_t minBits;
  std::uint32_t maxBits;
  std::uint32_t reserved;
};
static_assert(sizeof(EndpointEntry) == 160);

struct OpenRequest {
  char16_t name[kNameChars];
  std::uint32_t slot;            // of the interface; 0: the lowest slot that has the name
  std::uint32_t rate;            // 0: the rate the endpoint proposes
  std::uint32_t channels;        // 0: as many as it proposes
  std::uint32_t requestedBytes;  // of cyclic buffer
  std::uint64_t eventHandle;     // the caller's event, signalled as the position moves
};
static_assert(sizeof(OpenRequest) == 152);

struct OpenReply {
  std::uint32_t rate;
  std::uint32_t channels;
  std::uint32_t bitsPerSample;  // container bits; samples hold 24 valid bits at the top
  std::uint32_t bufferBytes;
  std::uint32_t capture;
  std::uint32_t reserved;
};
static_assert(sizeof(OpenReply) == 24);

struct PropertyRequest {
  std::uint32_t node;
  std::uint32_t id;    // in the audio property set
  std::uint32_t verb;  // KSPROPERTY_TYPE_GET or _SET
  std::uint32_t valueBytes;
  std::uint8_t value[16];
};
static_assert(sizeof(PropertyRequest) == 32);

struct MidiEntry {
  char16_t name[kNameChars];
  std::uint32_t slot;
  std::uint32_t capture;
};
static_assert(sizeof(MidiEntry) == 136);

struct MidiOpenRequest {
  char16_t name[kNameChars];
  std::uint32_t slot;  // of the interface; 0: the lowest slot that has the name
  std::uint32_t reserved;
};
static_assert(sizeof(MidiOpenRequest) == 136);

struct MidiChunk {
  std::int64_t time;  // performance counter (10 MHz) when the port read the bytes
};
static_assert(sizeof(MidiChunk) == 8);

// The real-time level (above the lowest) of a time-critical thread, at which
// the system's MIDI service reads and writes its ports. The kernel host serves
// a MIDI pin's requests at it, as a driver runs a request in the thread that
// made it.
inline constexpr int kMidiRealTimeLevel = 10;

// Shared by the port and the program: where the device and the program are in
// the cyclic buffer, counted in bytes since the pin started running.
struct ControlBlock {
  std::atomic<std::uint64_t> devicePosition;
  std::atomic<std::uint64_t> clientPosition;
  std::atomic<std::uint32_t> underruns;
  std::atomic<std::uint32_t> overruns;
  // Set when the endpoint went (its subdevice was unregistered) or stopped flowing.
  std::atomic<std::uint32_t> closed;
  std::uint32_t bufferBytes;
  // The periods the driver lost for the stream since it started running: its
  // input never came, or its output reached the interface too late to play.
  std::atomic<std::uint32_t> lostPeriods;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
inline constexpr std::size_t kControlBlockBytes = 4096;

// A name from the wire as text: up to its terminator or `capacity`, anything
// outside ASCII as '?'.
inline std::string NarrowName(const char16_t* text, std::size_t capacity) {
  std::string narrow;
  for (std::size_t i = 0; i < capacity && text[i]; ++i)
    narrow.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return narrow;
}

}  // namespace platform::portcls::endpoint
