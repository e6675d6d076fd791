#pragma once
// The user process on whose behalf the kernel runs a request. The kernel host
// implements it over the device socket; in-process tests over their own memory.
// Addresses are the caller's, 64-bit, and may be anything.

#include <cstdint>
#include <memory>

#include "platform/kernel/Dispatcher.h"

namespace platform::kernel {

// Caller memory kept mapped into the kernel while the driver holds it locked.
class LockedUserMemory {
 public:
  virtual ~LockedUserMemory() = default;
  virtual void* KernelAddress() = 0;
};

class CallerProcess {
 public:
  virtual ~CallerProcess() = default;
  virtual std::uint32_t ProcessId() const = 0;
  // Whether [address, address + size) is mapped, and writable when asked.
  virtual bool IsAccessible(std::uint64_t address, std::uint64_t size, bool write) = 0;
  // False on a bad address (or read-only memory for Write); nothing partial is promised.
  virtual bool Read(std::uint64_t address, void* to, std::uint64_t size) = 0;
  virtual bool Write(std::uint64_t address, const void* from, std::uint64_t size) = 0;
  // The caller's event behind a handle value it passed; null when it is not an event.
  virtual std::shared_ptr<ExternalEvent> ReferenceEvent(std::uint64_t handle) = 0;
  // Shares [address, address + size) with the kernel; null when it cannot be locked
  // (bad address, read-only memory when write access is asked, memory that cannot be shared).
  virtual std::unique_ptr<LockedUserMemory> Lock(std::uint64_t address, std::uint64_t size, bool write) = 0;
};

// The caller of the request that the current thread is running, or null.
CallerProcess* CurrentCaller();

// Makes `caller` current on this thread for the scope's lifetime.
class CallerScope {
 public:
  explicit CallerScope(CallerProcess* caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  CallerProcess* previous_;
};

}  // namespace platform::kernel
