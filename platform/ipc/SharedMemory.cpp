#include "platform/ipc/SharedMemory.h"

#include "platform/ipc/ObjectNames.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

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

bool ParseRegionFileName(const std::string& name, RegionName& region) {
  if (name.compare(0, kMemoryPrefix.size(), kMemoryPrefix) != 0) {
    return false;
  }
  unsigned long long base = 0;
  unsigned long long length = 0;
  int consumed = 0;
  if (std::sscanf(name.c_str() + kMemoryPrefix.size(), "%llx-%llx%n", &base, &length, &consumed) != 2 ||
      kMemoryPrefix.size() + static_cast<std::size_t>(consumed) != name.size()) {
    return false;
  }
  region = {base, length};
  return true;
}

}  // namespace

SharedMemoryRegion::SharedMemoryRegion(SharedMapping mapping, std::filesystem::path file)
    : mapping_(std::move(mapping)), file_(std::move(file)) {}

SharedMemoryRegion::~SharedMemoryRegion() { unlink(file_.c_str()); }

std::unique_ptr<SharedMemoryRegion> SharedMemoryRegion::Allocate(std::size_t length) {
  static std::atomic<unsigned> counter{0};
  std::size_t page = PageSize();
  if (length == 0 || length > (std::size_t{1} << 40)) {
    return nullptr;
  }
  std::size_t rounded = (length + page - 1) / page * page;
  std::filesystem::path folder = OwnObjectFolder();
  std::filesystem::path staging = folder / ("staging-" + std::to_string(counter++));
  SharedMapping mapping = SharedMapping::CreateFile(staging, rounded);
  if (!mapping.IsValid()) {
    return nullptr;
  }
  // The name carries the address, which is known only once it is mapped.
  std::filesystem::path file = folder / RegionFileName(reinterpret_cast<std::uintptr_t>(mapping.Address()), rounded);
  if (rename(staging.c_str(), file.c_str()) != 0) {
    unlink(staging.c_str());
    return nullptr;
  }
  return std::unique_ptr<SharedMemoryRegion>(new SharedMemoryRegion(std::move(mapping), std::move(file)));
}

std::unique_ptr<CallerSharedMapping> MapCallerSharedMemory(pid_t pid, std::uint64_t address, std::size_t length) {
  if (length == 0 || address + length < address) {
    return nullptr;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ProcessObjectFolder(pid), error)) {
    RegionName region;
    if (!ParseRegionFileName(entry.path().filename().string(), region)) {
      continue;
    }
    if (address < region.base || address - region.base > region.length ||
        length > region.length - (address - region.base)) {
      continue;
    }
    std::size_t page = PageSize();
    std::uint64_t offset = address - region.base;
    std::uint64_t firstPage = offset / page * page;
    std::uint64_t mappedLength = (offset + length + page - 1) / page * page - firstPage;
    SharedMapping pages = SharedMapping::OpenFile(entry.path(), firstPage, mappedLength);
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
  return nullptr;
}

}  // namespace platform::ipc
