#include "DriverCommon/Client/UserMessageRing.h"

namespace {

// Rings beyond this size are refused; the driver's rings are a few pages.
constexpr std::uint64_t kMaxRingSize = 16u << 20;

std::uint32_t RingSizeOf(std::uint32_t slotSize, std::uint32_t slotCount) {
  std::uint64_t size = std::uint64_t{slotSize} * slotCount;
  return size <= kMaxRingSize ? static_cast<std::uint32_t>(size) : 0;
}

}  // namespace

UserMessageRing::UserMessageRing(std::uint32_t kind, std::uint32_t slotSize, std::uint32_t slotCount)
    : kind(kind), slotSize(slotSize), slotCount(slotCount), ringSize(RingSizeOf(slotSize, slotCount)) {
  if (ringSize == 0) {
    return;
  }
  // The driver keeps the slots and the word locked while the ring is
  // registered, so both come from memory it can share.
  memory = VirtualAlloc(nullptr, ringSize + sizeof(std::uint32_t), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory) {
    buffer = static_cast<std::uint8_t*>(memory);
    writeOffset = new (buffer + ringSize) std::atomic<std::uint32_t>(0);
  }
  dataEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  exitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  exitedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

UserMessageRing::~UserMessageRing() {
  for (HANDLE event : {dataEvent, exitEvent, exitedEvent}) {
    if (event) CloseHandle(event);
  }
  if (memory) VirtualFree(memory, 0, MEM_RELEASE);
}
