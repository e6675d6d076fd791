/*
 * Keeps an event's state in a small memory file mapped by each process that uses it. Create makes
 * the file under a name built from the handle and fills in the state; Open looks up the same name
 * among another process's files and maps it, so a Set or Reset on one side is seen on the other.
 */
#include "platform/ipc/SharedEvent.h"

#include "platform/ipc/SealedFile.h"

#include <atomic>
#include <string>

namespace platform::ipc {

struct SharedEvent::State {
  std::atomic<std::uint32_t> signalled;
  std::uint32_t manualReset;
};
// An atomic with a lock would keep that lock in each process's own memory, where it could not hold
// off the other process.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

namespace {

constexpr std::size_t kEventFileLength = 64;

std::string EventFileName(std::uint64_t handle) { return "event-" + std::to_string(handle); }

}  // namespace

SharedEvent::SharedEvent(SharedMapping mapping, FileDescriptor ownFile)
    : mapping_(std::move(mapping)), ownFile_(std::move(ownFile)), state_(static_cast<State*>(mapping_.Address())) {}

std::unique_ptr<SharedEvent> SharedEvent::Create(std::uint64_t handle, bool manualReset, bool signalled) {
  FileDescriptor file = CreateSealedFile(EventFileName(handle), kEventFileLength);
  SharedMapping mapping = SharedMapping::FromDescriptor(file.Get(), kEventFileLength);
  if (!mapping.IsValid()) {
    return nullptr;
  }
  auto* state = new (mapping.Address()) State{};
  state->manualReset = manualReset ? 1 : 0;
  state->signalled.store(signalled ? 1 : 0, std::memory_order_release);
  return std::unique_ptr<SharedEvent>(new SharedEvent(std::move(mapping), std::move(file)));
}

std::unique_ptr<SharedEvent> SharedEvent::Open(pid_t pid, std::uint64_t handle) {
  const std::string name = EventFileName(handle);
  const FileDescriptor file = TakeSealedFile(pid, [&](std::string_view found) { return found == name; });
  SharedMapping mapping = SharedMapping::FromDescriptor(file.Get(), kEventFileLength);
  if (!mapping.IsValid()) {
    return nullptr;
  }
  // The mapping alone keeps the file alive once the descriptor closes.
  return std::unique_ptr<SharedEvent>(new SharedEvent(std::move(mapping), {}));
}

void SharedEvent::Set() { SignalFutex(Waitable()); }

void SharedEvent::Reset() { state_->signalled.store(0, std::memory_order_release); }

bool SharedEvent::IsSignalled() const { return state_->signalled.load(std::memory_order_acquire) != 0; }

bool SharedEvent::IsManualReset() const { return state_->manualReset != 0; }

// Points into the mapping, so it must not be used after this event is destroyed.
FutexWaitable SharedEvent::Waitable() const { return {&state_->signalled, true, state_->manualReset == 0}; }

}  // namespace platform::ipc
