#pragma once
// What a device-service client hands its owner: HTTP-response blocks and
// driver events through a ClientCallback, audio periods through a
// BufferCallback.

#include <cstdint>

class NetIOServiceClient;

// type 0: one 4096-byte HTTP-response block (size 4096); types 1 to 4: the
// user-client events, data = address of the u32 event value (size 4).
using ClientCallback = void (*)(void* user, std::uint32_t type, const void* data, std::uint32_t size);
// Called once per audio period handed over, with the half the driver filled
// for it (0 = A, 1 = B) and the driver's count of that period (0 when the
// driver counts none): a count that moves on by more than one is periods the
// program never got.
using BufferCallback = void (*)(NetIOServiceClient* client, void* user, std::uint32_t bufferIndex,
                                std::uint64_t period);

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
