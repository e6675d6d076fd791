#pragma once
// One message ring registered with the control device, and its reader thread.
// The ring's slots and the driver's write-offset word live in memory shared
// with the kernel host. The record is shared between its host and its reader
// thread, so a reader that outlives a stop time-out never runs on freed
// memory: it finds itself outdated (the registration it served is over) and
// ends, and the last of the two lets go of the events and the memory.

#include "platform/win32/Windows.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class UserServiceHost;

struct UserMessageRing {
  using Callback = void (*)(UserServiceHost* host, std::uint32_t kind, const std::uint8_t* message,
                            std::uint32_t size);

  UserMessageRing(std::uint32_t kind, std::uint32_t slotSize, std::uint32_t slotCount);
  ~UserMessageRing();
  UserMessageRing(const UserMessageRing&) = delete;
  UserMessageRing& operator=(const UserMessageRing&) = delete;

  bool IsValid() const { return memory != nullptr && dataEvent && exitEvent && exitedEvent; }

  const std::uint32_t kind;
  const std::uint32_t slotSize;
  const std::uint32_t slotCount;
  const std::uint32_t ringSize;
  HANDLE dataEvent = nullptr;
  HANDLE exitEvent = nullptr;
  HANDLE exitedEvent = nullptr;
  void* memory = nullptr;  // VirtualAlloc: the slots, then the write-offset word
  std::uint8_t* buffer = nullptr;
  std::atomic<std::uint32_t>* writeOffset = nullptr;  // written only by the driver
  // The read offset is the reader thread's own (a local of each reader).
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  Callback callback = nullptr;

  // Held while the reader calls into the host; the host is cleared under it
  // when it goes away. Re-entrant: the host may close the channel from a callback.
  std::recursive_mutex dispatchMutex;
  UserServiceHost* host = nullptr;
  // Each registration's reader serves one generation; a stop moves it on.
  std::atomic<std::uint64_t> generation{0};
};
