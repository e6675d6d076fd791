#pragma once
// The bus's "physical" address space: pages of host memory get frame numbers
// the device can use. Adapters limited to 32 bits get frames below 4 GiB, the
// others frames above it; frames of separately mapped pages are never adjacent,
// so scatter-gather lists really scatter.

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/base/WindowsTypes.h"
#include "platform/base/PriorityInheritingMutex.h"

namespace platform::pci {

class PhysicalMemory {
 public:
  // Gives the `pages` pages at `virtualPage` contiguous frames; returns the first address.
  ULONGLONG MapContiguous(void* virtualPage, ULONG pages, bool above4GiB);
  // Gives one page a frame of its own (or the one it has); counted per mapping.
  ULONGLONG MapPage(void* virtualPage, bool above4GiB);
  void UnmapPage(void* virtualPage);
  void UnmapContiguous(ULONGLONG physical, ULONG pages);

  // Device access; false when any byte lies outside mapped memory.
  bool Read(ULONGLONG physical, void* out, size_t length);
  bool Write(ULONGLONG physical, const void* in, size_t length);

 private:
  ULONGLONG TakeFrames(ULONG pages, bool above4GiB);
  template <typename Copy>
  bool Access(ULONGLONG physical, size_t length, Copy copy);

  // Every device access takes it, the audio clock's real-time thread at every
  // frame among them: an ordinary thread preempted while holding it must not
  // hold that thread up.
  PriorityInheritingMutex lock_;
  std::map<ULONGLONG, uintptr_t> frames_;  // frame address -> host page
  std::map<uintptr_t, std::pair<ULONGLONG, ULONG>> pages_;  // host page -> frame, mappings
  ULONGLONG next32_ = 0x10000000;
  ULONGLONG next64_ = 0x100000000ULL + 0x40000000;
};

}  // namespace platform::pci
