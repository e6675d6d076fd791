#include "platform/ipc/SharedEvent.h"

#include "platform/ipc/ObjectNames.h"

#include <atomic>
#include <unistd.h>

namespace platform::ipc {

struct SharedEvent::State {
  std::atomic<std::uint32_t> signalled;
  std::uint32_t manualReset;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

namespace {
constexpr std::size_t kEventFileLength = 64;
}

SharedEvent::SharedEvent(SharedMapping mapping, std::filesystem::path ownedFile)
    : mapping_(std::move(mapping)),
      ownedFile_(std::move(ownedFile)),
      state_(static_cast<State*>(mapping_.Address())) {}

SharedEvent::~SharedEvent() {
  if (!ownedFile_.empty()) {
    unlink(ownedFile_.c_str());
  }
}

std::unique_ptr<SharedEvent> SharedEvent::Create(std::uint64_t handle, bool manualReset, bool signalled) {
  OwnObjectFolder();
  std::filesystem::path path = EventObjectPath(getpid(), handle);
  SharedMapping mapping = SharedMapping::CreateFile(path, kEventFileLength);
  if (!mapping.IsValid()) {
    return nullptr;
  }
  auto* state = new (mapping.Address()) State{};
  state->manualReset = manualReset ? 1 : 0;
  state->signalled.store(signalled ? 1 : 0, std::memory_order_release);
  return std::unique_ptr<SharedEvent>(new SharedEvent(std::move(mapping), std::move(path)));
}

std::unique_ptr<SharedEvent> SharedEvent::Open(pid_t pid, std::uint64_t handle) {
  SharedMapping mapping = SharedMapping::OpenFile(EventObjectPath(pid, handle), 0, kEventFileLength);
  if (!mapping.IsValid()) {
    return nullptr;
  }
  return std::unique_ptr<SharedEvent>(new SharedEvent(std::move(mapping), {}));
}

void SharedEvent::Set() { SignalFutex(Waitable()); }

void SharedEvent::Reset() { state_->signalled.store(0, std::memory_order_release); }

bool SharedEvent::IsSignalled() const { return state_->signalled.load(std::memory_order_acquire) != 0; }

bool SharedEvent::IsManualReset() const { return state_->manualReset != 0; }

FutexWaitable SharedEvent::Waitable() const {
  return {&state_->signalled, true, state_->manualReset == 0};
}

}  // namespace platform::ipc
