#pragma once
// A user process connected over a device socket, as the kernel sees its caller:
// its memory through the cross-process copy, its events and its VirtualAlloc
// memory through the memory files it holds open (platform/ipc/SealedFile.h).
// Used for one request at a time, by whichever thread serves it.

#include <vector>

#include "platform/ipc/CallerMemory.h"
#include "platform/kernel/CallerProcess.h"

namespace kernelhost {

class IpcCallerProcess final : public platform::kernel::CallerProcess {
 public:
  explicit IpcCallerProcess(pid_t pid) : memory_(pid) {}

  std::uint32_t ProcessId() const override { return static_cast<std::uint32_t>(memory_.Pid()); }
  // A read probe fetches the area's bytes: up to kMaxKeptProbe of them are kept
  // for the request's reads inside the area, so a probed record crosses once.
  bool IsAccessible(std::uint64_t address, std::uint64_t size, bool write) override;
  bool Read(std::uint64_t address, void* to, std::uint64_t size) override;
  bool Write(std::uint64_t address, const void* from, std::uint64_t size) override;
  std::shared_ptr<platform::kernel::ExternalEvent> ReferenceEvent(std::uint64_t handle) override;
  std::unique_ptr<platform::kernel::LockedUserMemory> Lock(std::uint64_t address, std::uint64_t size,
                                                           bool write) override;

  // The caller may change its memory between requests: nothing probed outlives one.
  void EndRequest();

  const platform::ipc::CallerMemory& Memory() const { return memory_; }

  static constexpr std::uint64_t kMaxKeptProbe = 64 * 1024;

 private:
  bool InsideProbed(std::uint64_t address, std::uint64_t size) const;

  platform::ipc::CallerMemory memory_;
  std::uint64_t probedAddress_ = 0;
  std::vector<std::byte> probed_;
};

}  // namespace kernelhost
