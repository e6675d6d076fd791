#pragma once
// What a device-service client hands its owner: HTTP-response blocks and
// driver events through a ClientCallback, audio periods through a
// BufferCallback.

#include <cstdint>

class NetIOServiceClient;

// type 0: one 4096-byte HTTP-response block (size 4096); types 1 to 4: the
// user-client events, data = address of the u32 event value (size 4).
using ClientCallback = void (*)(void* user, std::uint32_t type, const void* data, std::uint32_t size);
// Called once per audio period with the half the driver has just filled (0 = A, 1 = B).
using BufferCallback = void (*)(NetIOServiceClient* client, void* user, std::uint32_t bufferIndex);

// What the driver has told a client's audio thread of its periods, over the
// client's life, as of the period its BufferCallback is called for: the
// periods the interface's clock ran while the client's audio ran, and of them
// those the program did not get whole. A lost period is one the driver never
// handed over (its input never came, or the engine was held up past it: the
// callback is not called for it), one it handed over while the audio thread
// was still busy with older ones (the thread then takes the newest), or one
// whose output reached the interface too late to play.
struct AudioPeriods {
  std::uint64_t ran = 0;
  std::uint64_t lost = 0;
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
