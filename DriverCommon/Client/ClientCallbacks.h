#pragma once
// What a device-service client hands its owner: HTTP-response blocks and
// driver events through a ClientCallback, audio periods through a
// BufferCallback.

#include <cstdint>

class NetIOServiceClient;

// type 0: one 4096-byte HTTP-response block (size 4096); types 1 to 4: the
// user-client events, data = address of the u32 event value (size 4).
using ClientCallback = void (*)(void* user, std::uint32_t type, const void* data, std::uint32_t size);
// Called for each audio period the program gets, in order, with the half the driver filled (0 = A, 1 = B).
using BufferCallback = void (*)(NetIOServiceClient* client, void* user, std::uint32_t bufferIndex);

// What the driver has told a client's audio thread of its periods, over the
// client's life, as of the period its BufferCallback is called for: the
// periods the interface's clock ran while the client's audio ran, and of them
// those the program did not get whole. A lost period is one the driver never
// handed over (its input never came, or the engine was held up past it: the
// callback is not called for it), one the driver wrote over before the
// audio thread took it (the thread was held up past two periods), or one
// whose output reached the interface too late to play: those are counted
// apart as well, since a program that plays nothing loses nothing by them.
struct AudioPeriods {
  std::uint64_t ran = 0;
  std::uint64_t lost = 0;
  std::uint64_t playedLate = 0;  // of `lost`
  // When the interface began the input of the period called back for, in the
  // monotonic clock's 100-ns ticks, as the driver told it from the
  // interface's own clock; 0 where it did not (for a period called back for
  // after a newer one was handed over, among others).
  std::int64_t began = 0;
  bool operator==(const AudioPeriods&) const = default;
};

inline constexpr std::uint32_t kHTTPResponseBlock = 0;

// Where a client's HTTP-response blocks reach its ClientCallback.
enum class HTTPResponseDelivery {
  // On a work loop thread of the client's own, so a slow callback never holds
  // up the ring reader.
  kWorkLoop,
  // On the ring reader itself, one thread hand-off fewer per block: only for a
  // callback that takes each block at once and never waits for anything but a
  // short lock (the proxy receiver, which hands the payload to a stream).
  kReaderThread,
};
