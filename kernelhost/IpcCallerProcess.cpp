/*
 * Reaches into a calling program's memory, events and shared pages on behalf of a driver. A small
 * readable area is copied whole when IsAccessible checks it, and reads that fall inside it are
 * then answered from that copy, so the bytes used are the bytes that were checked. Writes go to
 * the caller first and then into the overlapping part of the copy. One copy is kept at a time,
 * until EndRequest or Lock drops it.
 */
#include "kernelhost/IpcCallerProcess.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/ipc/FutexWait.h"
#include "platform/ipc/SharedEvent.h"
#include "platform/ipc/SharedMemory.h"

namespace kernelhost {
namespace {

// Larger areas are refused before anything is copied for them.
constexpr std::uint64_t kMaxCopy = 64u << 20;

class CallerEvent final : public platform::kernel::ExternalEvent {
 public:
  explicit CallerEvent(std::unique_ptr<platform::ipc::SharedEvent> event) : event_(std::move(event)) {}
  void Set() override { event_->Set(); }
  void Reset() override { event_->Reset(); }
  bool Wait(LONGLONG timeoutMs) override {
    platform::ipc::MonotonicDeadline deadline;
    // A negative timeout sets no deadline; 0 sets one that is already due.
    if (timeoutMs >= 0) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    platform::ipc::FutexWaitable waitables[] = {event_->Waitable()};
    // The result is an index into the one-element array, so anything but 0 means the event was not
    // obtained.
    return platform::ipc::WaitForAnyFutex(waitables, deadline) == 0;
  }

 private:
  std::unique_ptr<platform::ipc::SharedEvent> event_;
};

class CallerLock final : public platform::kernel::LockedUserMemory {
 public:
  explicit CallerLock(std::unique_ptr<platform::ipc::CallerSharedMapping> mapping) : mapping_(std::move(mapping)) {}
  void* KernelAddress() override { return mapping_->Address(); }

 private:
  // Owned here, so the address from KernelAddress must not outlive this object.
  std::unique_ptr<platform::ipc::CallerSharedMapping> mapping_;
};

}  // namespace

bool IpcCallerProcess::IsAccessible(std::uint64_t address, std::uint64_t size, bool write) {
  if (size > kMaxCopy) return false;
  if (write) return memory_.ProbeWrite(address, size);
  // These sizes are only probed, and a copy kept from an earlier call stays in place.
  if (size == 0 || size > kMaxKeptProbe) return memory_.ProbeRead(address, size);
  probed_.resize(size);
  if (!memory_.Read(address, probed_)) {
    // The buffer was already resized for this area, so it must not pass for a valid copy.
    EndRequest();
    return false;
  }
  probedAddress_ = address;
  return true;
}

bool IpcCallerProcess::InsideProbed(std::uint64_t address, std::uint64_t size) const {
  // Size is compared first so that the last subtraction cannot wrap. With 16 bytes kept from
  // 0x1000, 8 bytes at 0x1008 fit (8 <= 8), but at 0x1009 they do not (9 > 8).
  return !probed_.empty() && address >= probedAddress_ && size <= probed_.size() &&
         address - probedAddress_ <= probed_.size() - size;
}

bool IpcCallerProcess::Read(std::uint64_t address, void* to, std::uint64_t size) {
  if (size > kMaxCopy) return false;
  if (size != 0 && InsideProbed(address, size)) {
    std::memcpy(to, probed_.data() + (address - probedAddress_), size);
    return true;
  }
  return memory_.Read(address, std::span(static_cast<std::byte*>(to), size));
}

bool IpcCallerProcess::Write(std::uint64_t address, const void* from, std::uint64_t size) {
  if (size > kMaxCopy) return false;
  if (!memory_.Write(address, std::span(static_cast<const std::byte*>(from), size))) return false;
  // The driver reads back what it wrote, as it would from the caller's memory.
  const std::uint64_t probedEnd = probedAddress_ + probed_.size();
  // With 0x1000 to 0x1010 kept, 8 bytes written at 0x100C overlap in 4, which go to offset 12 of
  // the copy.
  const std::uint64_t start = std::max(address, probedAddress_);
  const std::uint64_t end = std::min(address + size, probedEnd);
  if (!probed_.empty() && start < end) {
    std::memcpy(probed_.data() + (start - probedAddress_), static_cast<const std::byte*>(from) + (start - address),
                end - start);
  }
  return true;
}

void IpcCallerProcess::EndRequest() {
  // Being empty is what marks that no copy is kept.
  probed_.clear();
  probedAddress_ = 0;
}

std::shared_ptr<platform::kernel::ExternalEvent> IpcCallerProcess::ReferenceEvent(std::uint64_t handle) {
  auto event = platform::ipc::SharedEvent::Open(memory_.Pid(), handle);
  if (!event) return nullptr;
  return std::make_shared<CallerEvent>(std::move(event));
}

std::unique_ptr<platform::kernel::LockedUserMemory> IpcCallerProcess::Lock(std::uint64_t address, std::uint64_t size,
                                                                         bool write) {
  if (size == 0 || size > kMaxCopy) return nullptr;
  // The driver may change locked memory behind any copy kept of it.
  EndRequest();
  // The mapping is always writable: read-only pages of the caller must not become writable through it.
  if (write && !memory_.ProbeWrite(address, size)) return nullptr;
  auto mapping = platform::ipc::MapCallerSharedMemory(memory_.Pid(), address, size);
  if (!mapping) return nullptr;
  return std::make_unique<CallerLock>(std::move(mapping));
}

}  // namespace kernelhost
