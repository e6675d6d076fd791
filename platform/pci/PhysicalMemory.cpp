/*
 * Keeps a map from frame addresses to host pages and turns device reads and writes at those
 * addresses into memory copies. Mapping takes frames from one of two counters that only move up,
 * and unmapping erases entries without touching the host memory. Read and Write both go through
 * Access, which walks the range page by page. The public calls hold one lock throughout, so a page
 * cannot be unmapped in the middle of a copy.
 */
#include "platform/pci/PhysicalMemory.h"

#include <cstring>

namespace platform::pci {

namespace {

constexpr ULONGLONG kPage = 4096;

}  // namespace

// The caller must hold the lock. The first one-page request below 4 GiB returns 0x10000000 and
// moves the counter to 0x10002000, leaving 0x10001000 unmapped.
ULONGLONG PhysicalMemory::TakeFrames(ULONG pages, bool above4GiB) {
  ULONGLONG& next = above4GiB ? next64_ : next32_;
  ULONGLONG first = next;
  next += (pages + 1) * kPage;  // one frame of gap
  return first;
}

ULONGLONG PhysicalMemory::MapContiguous(void* virtualPage, ULONG pages, bool above4GiB) {
  std::lock_guard guard(lock_);
  ULONGLONG first = TakeFrames(pages, above4GiB);
  auto host = reinterpret_cast<uintptr_t>(virtualPage);
  for (ULONG i = 0; i < pages; ++i) frames_[first + i * kPage] = host + i * kPage;
  return first;
}

void PhysicalMemory::UnmapContiguous(ULONGLONG physical, ULONG pages) {
  std::lock_guard guard(lock_);
  for (ULONG i = 0; i < pages; ++i) frames_.erase(physical + i * kPage);
}

ULONGLONG PhysicalMemory::MapPage(void* virtualPage, bool above4GiB) {
  std::lock_guard guard(lock_);
  auto host = reinterpret_cast<uintptr_t>(virtualPage);
  auto found = pages_.find(host);
  if (found != pages_.end()) {
    ++found->second.second;
    return found->second.first;
  }
  ULONGLONG frame = TakeFrames(1, above4GiB);
  frames_[frame] = host;
  pages_[host] = {frame, 1};
  return frame;
}

void PhysicalMemory::UnmapPage(void* virtualPage) {
  std::lock_guard guard(lock_);
  auto found = pages_.find(reinterpret_cast<uintptr_t>(virtualPage));
  // The count drops for each unmapping; the frame goes only with the last one.
  if (found == pages_.end() || --found->second.second != 0) return;
  frames_.erase(found->second.first);
  pages_.erase(found);
}

template <typename Copy>
bool PhysicalMemory::Access(ULONGLONG physical, size_t length, Copy copy) {
  std::lock_guard guard(lock_);
  size_t done = 0;
  while (done < length) {
    ULONGLONG address = physical + done;
    auto frame = frames_.find(address & ~(kPage - 1));
    // Chunks before the unmapped page have already been copied when this returns false.
    if (frame == frames_.end()) return false;
    size_t within = address & (kPage - 1);
    // Eight bytes at page offset 4092 become two chunks of four, since neighbouring frames may
    // belong to unrelated host pages.
    size_t chunk = std::min<size_t>(length - done, kPage - within);
    copy(reinterpret_cast<uint8_t*>(frame->second + within), done, chunk);
    done += chunk;
  }
  return true;
}

bool PhysicalMemory::Read(ULONGLONG physical, void* out, size_t length) {
  auto* bytes = static_cast<uint8_t*>(out);
  return Access(physical, length, [&](uint8_t* host, size_t at, size_t n) { std::memcpy(bytes + at, host, n); });
}

bool PhysicalMemory::Write(ULONGLONG physical, const void* in, size_t length) {
  auto* bytes = static_cast<const uint8_t*>(in);
  return Access(physical, length, [&](uint8_t* host, size_t at, size_t n) { std::memcpy(host, bytes + at, n); });
}

}  // namespace platform::pci
