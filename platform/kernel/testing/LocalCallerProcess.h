#pragma once
// A caller process for in-process tests: "user" memory is memory of this
// process that the test declares readable or writable; events are kernel-side
// stand-ins the test can inspect. Anything undeclared is a bad address.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/CallerProcess.h"

namespace platform::kernel::testing {

class LocalEvent final : public ExternalEvent {
 public:
  void Set() override;
  void Reset() override;
  bool Wait(LONGLONG timeoutMs) override;
  int SetCount() const;
  bool IsSet() const;

 private:
  mutable std::mutex lock_;
  bool set_ = false;
  int setCount_ = 0;
};

class LocalCallerProcess final : public CallerProcess {
 public:
  explicit LocalCallerProcess(std::uint32_t processId = 4242) : processId_(processId) {}

  // Declares [address, address + size) as caller memory.
  void AddMemory(const void* address, std::uint64_t size, bool writable);
  // A new event and the handle value the caller passes for it.
  std::uint64_t AddEvent(std::shared_ptr<LocalEvent> event);
  // How many locks are currently held on the caller's memory.
  int ActiveLocks() const { return *activeLocks_; }

  std::uint32_t ProcessId() const override { return processId_; }
  bool IsAccessible(std::uint64_t address, std::uint64_t size, bool write) override;
  bool Read(std::uint64_t address, void* to, std::uint64_t size) override;
  bool Write(std::uint64_t address, const void* from, std::uint64_t size) override;
  std::shared_ptr<ExternalEvent> ReferenceEvent(std::uint64_t handle) override;
  std::unique_ptr<LockedUserMemory> Lock(std::uint64_t address, std::uint64_t size, bool write) override;

 private:
  struct Region {
    std::uint64_t size;
    bool writable;
  };
  std::uint32_t processId_;
  std::mutex lock_;
  std::map<std::uint64_t, Region> regions_;
  std::map<std::uint64_t, std::shared_ptr<LocalEvent>> events_;
  std::uint64_t nextHandle_ = 0x200;
  std::shared_ptr<int> activeLocks_ = std::make_shared<int>(0);
};

}  // namespace platform::kernel::testing
