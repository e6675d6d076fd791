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

inline constexpr std::uint32_t kHTTPResponseBlock = 0;
