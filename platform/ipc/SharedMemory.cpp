#include "platform/ipc/SharedMemory.h"

#include "platform/ipc/SealedFile.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstdio>
#include <string>

namespace platform::ipc {
namespace {

constexpr std::string_view kMemoryPrefix = "memory-";

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

std::string RegionFileName(std::uint64_t base, std::uint64_t length) {
  char name[64];
  std::snprintf(name, sizeof(name), "memory-%llx-%llx", static_cast<unsigned long long>(base),
                static_cast<unsigned long long>(length));
  return name;
}

struct RegionName {
  std::uint64_t base = 0;
  std::uint64_t length = 0;
};

bool ParseRegionFileName(std::string_view name, RegionName& region) {
  if (!name.starts_with(kMemoryPrefix)) {
    return false;
  }
  const std::string numbers(name.substr(kMemoryPrefix.size()));
  unsigned long long base = 0;
  unsigned long long length = 0;
  int consumed = 0;
  if (std::sscanf(numbers.c_str(), "%llx-%llx%n", &base, &length, &consumed) != 2 ||
      static_cast<std::size_t>(consumed) != numbers.size()) {
    return false;
  }
  region = {base, length};
  return true;
}

}  // namespace

std::unique_ptr<SharedMemoryRegion> SharedMemoryRegion::Allocate(std::size_t length) {
  std::size_t page = PageSize();
  if (length == 0 || length > (std::size_t{1} << 40)) {
    return nullptr;
  }
  std::size_t rounded = (length + page - 1) / page * page;
  // The file's name carries the address, so the address is taken first and
  // the file mapped over it.
  void* base = mmap(nullptr, rounded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    return nullptr;
  }
  SharedMapping mapping(base, rounded);
  FileDescriptor file = CreateSealedFile(RegionFileName(reinterpret_cast<std::uintptr_t>(base), rounded), rounded);
  if (!file.IsValid() ||
      mmap(base, rounded, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file.Get(), 0) == MAP_FAILED) {
    return nullptr;
  }
  return std::unique_ptr<SharedMemoryRegion>(new SharedMemoryRegion(std::move(mapping), std::move(file)));
}

std::unique_ptr<CallerSharedMapping> MapCallerSharedMemory(pid_t pid, std::uint64_t address, std::size_t length) {
  if (length == 0 || address + length < address) {
    return nullptr;
  }
  RegionName region;
  const FileDescriptor file = TakeSealedFile(pid, [&](std::string_view name) {
    return ParseRegionFileName(name, region) && address >= region.base && address - region.base <= region.length &&
           length <= region.length - (address - region.base);
  });
  if (!file.IsValid()) {
    return nullptr;
  }
  std::size_t page = PageSize();
  std::uint64_t offset = address - region.base;
  std::uint64_t firstPage = offset / page * page;
  std::uint64_t mappedLength = (offset + length + page - 1) / page * page - firstPage;
  SharedMapping pages = SharedMapping::FromDescriptor(file.Get(), mappedLength, firstPage);
  if (!pages.IsValid()) {
    return nullptr;
  }
  // Locked pages are in memory before the driver touches them, as a
  // locked page is pinned: the driver writes them from real-time threads
  // (the shared audio buffer from its engine), where a fault a page
  // (the file's page made and mapped writable) would hold its first period
  // up by milliseconds and hand the program the periods after it back to
  // back. Without the kernel's help the pages still work, only slower.
  madvise(pages.Address(), mappedLength, MADV_POPULATE_WRITE);
  return std::make_unique<CallerSharedMapping>(std::move(pages), offset - firstPage);
}

}  // namespace platform::ipc
