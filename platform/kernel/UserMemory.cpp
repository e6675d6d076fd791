/*
 * Gives driver code access to the calling process's memory and manages the descriptor lists that
 * describe buffers. Two scopes first set a thread's caller and captured record; probes and copies
 * then accept a range inside that record directly and take other ranges to the caller, raising a
 * status on failure. A descriptor list gets its kernel address from its own start address, from a
 * lock on the caller's pages, or from pages allocated here. Freed pages go on a shelf for a later
 * list of the same size, unless their file was handed out.
 */
#include "platform/kernel/UserMemory.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstring>

#include "platform/base/SealedMemoryFile.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/ResidentShelf.h"

namespace platform::kernel {
namespace {

// Kept per thread, so requests served on different threads do not see each other's caller or
// record. With no caller set, a non-empty access outside the captured record raises
// STATUS_ACCESS_VIOLATION.
thread_local CallerProcess* currentCaller = nullptr;
thread_local const void* capturedAddress = nullptr;
thread_local std::uint64_t capturedSize = 0;

bool InsideCaptured(std::uint64_t address, std::uint64_t size) {
  auto start = reinterpret_cast<std::uint64_t>(capturedAddress);
  // Compares by subtraction so that no sum can wrap. For a 64-byte record at 0x1000, address
  // 0x1030 with size 16 passes (48 <= 48) and size 17 fails (48 > 47). Testing the size first
  // keeps the last subtraction from going below zero.
  return capturedAddress && address >= start && size <= capturedSize && address - start <= capturedSize - size;
}

void Probe(std::uint64_t address, std::uint64_t size, ULONG alignment, bool write) {
  // An empty range passes before its address is looked at, so even a null or misaligned one is
  // accepted.
  if (size == 0) return;
  if (alignment > 1 && address % alignment != 0) ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
  if (address + size < address) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
  if (InsideCaptured(address, size)) return;
  if (!currentCaller || !currentCaller->IsAccessible(address, size, write)) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

constexpr ULONG kMdlTag = MakePoolTag('M', 'd', 'l', ' ');
constexpr std::size_t kMostKeptPageBytes = 32 << 20;

// Driver pages freed, for the next list of the same size (see ResidentShelf).
ResidentShelf<std::unique_ptr<SharedPages>>& FreedPages() {
  // Never destroyed: lists are freed until the very end of the process.
  static auto* shelf = new ResidentShelf<std::unique_ptr<SharedPages>>(kMostKeptPageBytes);
  return *shelf;
}

}  // namespace

CallerProcess* CurrentCaller() { return currentCaller; }

// Remembering the former caller lets scopes nest. They must end on the thread that opened them, in
// reverse order.
CallerScope::CallerScope(CallerProcess* caller) : previous_(std::exchange(currentCaller, caller)) {}
CallerScope::~CallerScope() { currentCaller = previous_; }

CapturedBufferScope::CapturedBufferScope(const void* address, std::uint64_t size)
    : previousAddress_(std::exchange(capturedAddress, address)), previousSize_(std::exchange(capturedSize, size)) {}
CapturedBufferScope::~CapturedBufferScope() {
  capturedAddress = previousAddress_;
  capturedSize = previousSize_;
}

void CopyFromUser(void* to, std::uint64_t userAddress, std::uint64_t size) {
  if (size == 0) return;
  if (InsideCaptured(userAddress, size)) {
    std::memcpy(to, reinterpret_cast<const void*>(userAddress), size);
    return;
  }
  if (!currentCaller || !currentCaller->Read(userAddress, to, size)) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

void CopyToUser(std::uint64_t userAddress, const void* from, std::uint64_t size) {
  if (size == 0) return;
  // A write inside the captured record lands in that kernel copy; nothing here passes it on to the
  // caller's own memory.
  if (InsideCaptured(userAddress, size)) {
    std::memcpy(reinterpret_cast<void*>(userAddress), from, size);
    return;
  }
  if (!currentCaller || !currentCaller->Write(userAddress, from, size)) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

// Sealed against shrinking: a process the pages are handed to holds their
// file and could otherwise cut it short under the kernel's own mapping.
SharedPages::SharedPages(std::uint64_t length) : fd_(platform::CreateSealedMemoryFile("mdl-pages", length)) {
  if (!fd_.IsValid()) return;
  // Pages a driver is given are physical pages, there before it touches
  // them: populated at once, its first pass over them (at dispatch level, in
  // a stream's start) takes no fault per page.
  void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_.Get(), 0);
  // The constructor does not throw here: a failed mapping leaves the address null and the length
  // zero, so users have to test Address().
  if (address == MAP_FAILED) {
    fd_.Reset();
    return;
  }
  address_ = address;
  length_ = length;
}

SharedPages::~SharedPages() {
  if (address_) munmap(address_, length_);
}

}  // namespace platform::kernel

void ExRaiseStatus(NTSTATUS status) { throw platform::kernel::SehException{status}; }

void ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment) {
  platform::kernel::Probe(reinterpret_cast<std::uint64_t>(address), length, alignment, false);
}

void ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment) {
  platform::kernel::Probe(reinterpret_cast<std::uint64_t>(address), length, alignment, true);
}

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, IRP*) {
  // Counted in the pool under its own tag so leaked lists show in the report.
  platform::kernel::KernelRuntime::Current().Pool().Allocated(platform::kernel::kMdlTag, sizeof(MDL));
  auto* mdl = new MDL;
  mdl->StartVa = virtualAddress;
  mdl->ByteCount = length;
  return mdl;
}

// Takes back the same tag and size that IoAllocateMdl counted, so the pool report balances.
// Deleting the list also destroys a lock or pages it still owns, and such pages bypass the shelf.
void IoFreeMdl(PMDL mdl) {
  if (!mdl) return;
  platform::kernel::KernelRuntime::Current().Pool().Freed(platform::kernel::kMdlTag, sizeof(MDL));
  delete mdl;
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation) {
  platform::kernel::RequireIrqlBelow(DISPATCH_LEVEL, "MmProbeAndLockPages");
  // Kernel memory needs no lock object; its own address serves as the system address at once.
  if (mode == KernelMode) {
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    mdl->MappedSystemVa = mdl->StartVa;
    return;
  }
  auto* caller = platform::kernel::CurrentCaller();
  auto address = reinterpret_cast<std::uint64_t>(mdl->StartVa);
  if (!caller || mdl->ByteCount == 0) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
  // Any operation other than IoReadAccess asks for writable pages. The list keeps the returned
  // lock, and the flag is set only after that, so a raise leaves the list unchanged.
  auto locked = caller->Lock(address, mdl->ByteCount, operation != IoReadAccess);
  if (!locked) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
  mdl->Locked = std::move(locked);
  mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(PMDL mdl) {
  // Destroying the lock object ends the hold on the caller's pages. The system address may have
  // come from that lock, so it is cleared as well.
  mdl->Locked.reset();
  mdl->MappedSystemVa = nullptr;
  mdl->MdlFlags &= static_cast<CSHORT>(~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA));
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
  mdl->MappedSystemVa = mdl->StartVa;
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE, PVOID, ULONG, ULONG) {
  if (mode != KernelMode) return nullptr;
  if (mdl->Locked) {
    mdl->MappedSystemVa = mdl->Locked->KernelAddress();
  } else if (mdl->Pages) {
    mdl->MappedSystemVa = mdl->Pages->Address();
  }
  // A list with neither lock nor pages keeps the address it already had, as after a kernel-mode
  // lock. If there is none, the result is null and the flag stays clear.
  if (mdl->MappedSystemVa) mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  return mdl->MappedSystemVa;
}

void MmUnmapLockedPages(PVOID, PMDL mdl) { mdl->MdlFlags &= static_cast<CSHORT>(~MDL_MAPPED_TO_SYSTEM_VA); }

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority) {
  if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
  return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, priority);
}

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, SIZE_T totalBytes) {
  constexpr SIZE_T kPage = 4096;
  auto* mdl = IoAllocateMdl(nullptr, static_cast<ULONG>(totalBytes), FALSE, FALSE, nullptr);
  // Rounds up to whole pages: 5000 bytes become 8192, while 4096 stays 4096. ByteCount keeps the
  // requested size, but the shelf is searched by the rounded one.
  const SIZE_T length = (totalBytes + kPage - 1) / kPage * kPage;
  std::unique_ptr<platform::kernel::SharedPages> pages;
  if (auto kept = platform::kernel::FreedPages().Take(length)) {
    pages = std::move(*kept);
    // Shelved pages may still hold their last owner's data, so they are cleared to match the
    // zero-filled pages of a new file.
    std::memset(pages->Address(), 0, length);
  } else {
    pages = std::make_unique<platform::kernel::SharedPages>(length);
  }
  if (!pages->Address()) {
    IoFreeMdl(mdl);
    return nullptr;
  }
  mdl->Pages = std::move(pages);
  mdl->MdlFlags |= MDL_PAGES_ALLOCATED;
  return mdl;
}

void MmFreePagesFromMdl(PMDL mdl) {
  // Pages whose descriptor was taken may still be mapped elsewhere; they skip the shelf and are
  // destroyed by the reset below. The list itself survives and still needs IoFreeMdl.
  if (mdl->Pages && mdl->Pages->Address() && !mdl->Pages->HandedOut()) {
    // Address and length are read before the call because function arguments have no fixed order,
    // and the pointer is null once moved from.
    void* address = mdl->Pages->Address();
    const std::uint64_t length = mdl->Pages->Length();
    platform::kernel::FreedPages().Keep(address, length, std::move(mdl->Pages));
  }
  mdl->Pages.reset();
  mdl->MappedSystemVa = nullptr;
}
