#pragma once
// Access to the caller's memory and memory descriptor lists. A bad user address
// raises a structured exception (SehException), which the driver catches where
// Windows code would use __try/__except.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/FileDescriptor.h"
#include "platform/kernel/CallerProcess.h"
#include "platform/kernel/KernelTypes.h"

namespace platform::kernel {

struct SehException {
  NTSTATUS code;
};

// Copies between kernel memory and the current caller's memory; raises on a bad address.
void CopyFromUser(void* to, std::uint64_t userAddress, std::uint64_t size);
void CopyToUser(std::uint64_t userAddress, const void* from, std::uint64_t size);

// Marks [address, address + size) of kernel memory as the current request's
// captured record, which probes accept as the caller's own.
class CapturedBufferScope {
 public:
  CapturedBufferScope(const void* address, std::uint64_t size);
  ~CapturedBufferScope();
  CapturedBufferScope(const CapturedBufferScope&) = delete;
  CapturedBufferScope& operator=(const CapturedBufferScope&) = delete;

 private:
  const void* previousAddress_;
  std::uint64_t previousSize_;
};

// Pages the kernel allocated for a memory descriptor list: a shared memory
// file, so a port can map the same pages into the process it streams for.
class SharedPages {
 public:
  // Zero-filled; empty when the memory cannot be had.
  explicit SharedPages(std::uint64_t length);
  ~SharedPages();
  SharedPages(const SharedPages&) = delete;
  SharedPages& operator=(const SharedPages&) = delete;

  void* Address() const { return address_; }
  std::uint64_t Length() const { return length_; }
  // The file of the pages, to hand to another process; -1 when empty. Pages
  // handed out may stay mapped there: they are never given to another owner.
  int Descriptor() const {
    handedOut_.store(true);
    return fd_.Get();
  }
  bool HandedOut() const { return handedOut_.load(); }

 private:
  FileDescriptor fd_;
  void* address_ = nullptr;
  std::uint64_t length_ = 0;
  mutable std::atomic<bool> handedOut_{false};
};

}  // namespace platform::kernel

[[noreturn]] void ExRaiseStatus(NTSTATUS status);
void ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment);
void ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment);

inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
inline constexpr CSHORT MDL_PAGES_ALLOCATED = 0x0100;

struct MDL {
  MDL* Next = nullptr;
  CSHORT Size = sizeof(MDL);
  CSHORT MdlFlags = 0;
  PVOID StartVa = nullptr;
  ULONG ByteCount = 0;
  ULONG ByteOffset = 0;
  PVOID MappedSystemVa = nullptr;
  // Kernel-host backing: the caller's locked pages, or pages the kernel allocated.
  std::unique_ptr<platform::kernel::LockedUserMemory> Locked;
  std::unique_ptr<platform::kernel::SharedPages> Pages;
};
using PMDL = MDL*;

struct IRP;
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, IRP* irp);
void IoFreeMdl(PMDL mdl);
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
void MmBuildMdlForNonPagedPool(PMDL mdl);
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache, PVOID baseAddress,
                                   ULONG bugCheckOnFailure, ULONG priority);
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS lowAddress, PHYSICAL_ADDRESS highAddress, PHYSICAL_ADDRESS skipBytes,
                           SIZE_T totalBytes);
void MmFreePagesFromMdl(PMDL mdl);
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
