/*
 * Plays the calling process inside the test's own address space, so an accepted user address is
 * simply dereferenced. Tests fill the tables of regions and events; reads, writes and locks then
 * go through IsAccessible and fail unless one declared region covers the whole range. Memory locks
 * share a counter with the process object, which lets a test check that they were released.
 */
#include "platform/kernel/testing/LocalCallerProcess.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace platform::kernel::testing {

void LocalEvent::Set() {
  std::lock_guard guard(lock_);
  set_ = true;
  ++setCount_;
}

void LocalEvent::Reset() {
  std::lock_guard guard(lock_);
  set_ = false;
}

// Does not wait for a signal: the timeout is ignored and the current state is returned. Reading
// clears it, so one Set satisfies one Wait, while the set count stays.
bool LocalEvent::Wait(LONGLONG) {
  std::lock_guard guard(lock_);
  return std::exchange(set_, false);
}

int LocalEvent::SetCount() const {
  std::lock_guard guard(lock_);
  return setCount_;
}

bool LocalEvent::IsSet() const {
  std::lock_guard guard(lock_);
  return set_;
}

void LocalCallerProcess::AddMemory(const void* address, std::uint64_t size, bool writable) {
  std::lock_guard guard(lock_);
  regions_[reinterpret_cast<std::uint64_t>(address)] = Region{size, writable};
}

std::uint64_t LocalCallerProcess::AddEvent(std::shared_ptr<LocalEvent> event) {
  std::lock_guard guard(lock_);
  auto handle = nextHandle_;
  nextHandle_ += 4;
  events_[handle] = std::move(event);
  return handle;
}

bool LocalCallerProcess::IsAccessible(std::uint64_t address, std::uint64_t size, bool write) {
  std::lock_guard guard(lock_);
  if (address + size < address) return false;
  // Finds the first region starting after the address, then steps back to the one tested. With 100
  // bytes declared at 1000, address 1090 allows size 10 but not 11. Adjacent regions are not
  // joined.
  auto region = regions_.upper_bound(address);
  if (region == regions_.begin()) return false;
  --region;
  std::uint64_t start = region->first;
  return address - start <= region->second.size && size <= region->second.size - (address - start) &&
         (!write || region->second.writable);
}

bool LocalCallerProcess::Read(std::uint64_t address, void* to, std::uint64_t size) {
  // IsAccessible takes the mutex itself, and that mutex is not recursive, so it must not be held
  // here.
  if (!IsAccessible(address, size, false)) return false;
  std::memcpy(to, reinterpret_cast<const void*>(address), size);
  return true;
}

bool LocalCallerProcess::Write(std::uint64_t address, const void* from, std::uint64_t size) {
  if (!IsAccessible(address, size, true)) return false;
  std::memcpy(reinterpret_cast<void*>(address), from, size);
  return true;
}

std::shared_ptr<ExternalEvent> LocalCallerProcess::ReferenceEvent(std::uint64_t handle) {
  std::lock_guard guard(lock_);
  auto found = events_.find(handle);
  return found == events_.end() ? nullptr : found->second;
}

namespace {

class LocalLock final : public LockedUserMemory {
 public:
  LocalLock(void* address, std::shared_ptr<int> counter) : address_(address), counter_(std::move(counter)) {
    ++*counter_;
  }
  ~LocalLock() override { --*counter_; }
  void* KernelAddress() override { return address_; }

 private:
  void* address_;
  // Shared ownership keeps the counter alive for a lock that outlives the process object.
  std::shared_ptr<int> counter_;
};

}  // namespace

std::unique_ptr<LockedUserMemory> LocalCallerProcess::Lock(std::uint64_t address, std::uint64_t size, bool write) {
  if (size == 0 || !IsAccessible(address, size, write)) return nullptr;
  return std::make_unique<LocalLock>(reinterpret_cast<void*>(address), activeLocks_);
}

}  // namespace platform::kernel::testing
