/*
 * Stands in for mapped device memory by reserving address space and recording which physical
 * window it represents. Register reads and writes turn the pointer back into a physical address,
 * ask the bus which function owns it, and go on to that function's device. The table of mappings
 * is shared under mappingsLock, which is let go before the bus or a device is called.
 */
#include "platform/pci/IoSpace.h"

#include <sys/mman.h>

#include <map>
#include <mutex>

#include "platform/pci/PciBus.h"

namespace {

struct MappedWindow {
  ULONGLONG physical;
  SIZE_T bytes;
};

std::mutex mappingsLock;
std::map<uintptr_t, MappedWindow> mappings;  // reservation start -> window

// The device register behind a mapped address, or null.
std::shared_ptr<platform::pci::PciFunction> RegisterAt(volatile ULONG* reg, ULONG* window, ULONG* offset) {
  auto address = reinterpret_cast<uintptr_t>(reg);
  ULONGLONG physical = 0;
  {
    std::lock_guard guard(mappingsLock);
    // upper_bound finds the first mapping that starts above the address, so the candidate is the
    // one before it. With 0x1000 bytes mapped at 0x7000 for physical 0xF0000000, address 0x7010
    // becomes 0xF0000010 and 0x8000 is refused.
    auto found = mappings.upper_bound(address);
    if (found == mappings.begin()) return nullptr;
    --found;
    if (address >= found->first + found->second.bytes) return nullptr;
    physical = found->second.physical + (address - found->first);
  }
  return platform::pci::PciBus::Instance().FunctionAtWindow(physical, window, offset);
}

}  // namespace

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T bytes, MEMORY_CACHING_TYPE) {
  ULONG window = 0;
  ULONG offset = 0;
  auto base = static_cast<ULONGLONG>(physical.QuadPart);
  if (bytes == 0 || !platform::pci::PciBus::Instance().FunctionAtWindow(base, &window, &offset)) return nullptr;
  // PROT_NONE makes a plain dereference fault instead of quietly bypassing the device model.
  void* reservation = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reservation == MAP_FAILED) return nullptr;
  std::lock_guard guard(mappingsLock);
  mappings[reinterpret_cast<uintptr_t>(reservation)] = {base, bytes};
  return reservation;
}

void MmUnmapIoSpace(PVOID address, SIZE_T bytes) {
  {
    std::lock_guard guard(mappingsLock);
    // Erased before munmap: once the range is free, another thread may map the same address, and a
    // late erase would remove its new entry.
    mappings.erase(reinterpret_cast<uintptr_t>(address));
  }
  munmap(address, bytes);
}

ULONG READ_REGISTER_ULONG(volatile ULONG* reg) {
  ULONG window = 0;
  ULONG offset = 0;
  auto function = RegisterAt(reg, &window, &offset);
  // Nothing answers at an unmapped address or for a pulled device: the bus reads all ones.
  return function ? function->Device().ReadRegister(window, offset) : 0xFFFFFFFF;
}

void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) {
  ULONG window = 0;
  ULONG offset = 0;
  // Goes through the function, not straight to the device, so that an interrupt the write raises
  // can be taken on this thread. With no function behind the address the write is dropped.
  if (auto function = RegisterAt(reg, &window, &offset)) function->WriteRegister(window, offset, value);
}
