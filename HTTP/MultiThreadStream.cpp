#include "HTTP/MultiThreadStream.h"

#include "platform/clock/Clock.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace quvo {
namespace {

enum class StreamState { kOpen, kFinished, kClosed };

// The reader is woken after the lock is released: woken under it, it would
// only block again on the lock the writer still holds.
struct MultiThreadStreamSharedData {
  std::mutex mutex;
  std::condition_variable condition;
  StreamState state = StreamState::kOpen;
  // Bytes pushed and not yet read are bytes[taken, size).
  std::string bytes;
  std::size_t taken = 0;

  std::size_t Unread() const { return bytes.size() - taken; }

  void SetState(StreamState newState) {
    {
      std::lock_guard lock(mutex);
      state = newState;
    }
    condition.notify_all();
  }
};

class MultiThreadStreamable : public Streamable {
 public:
  MultiThreadStreamable(std::shared_ptr<MultiThreadStreamSharedData> shared, std::optional<double> timeoutSeconds)
      : shared_(std::move(shared)), timeoutSeconds_(timeoutSeconds) {}

  ~MultiThreadStreamable() override { shared_->SetState(StreamState::kClosed); }

  ReadResult Read(char* buffer, size_t offset, size_t max) override {
    std::unique_lock lock(shared_->mutex);
    if (offset != delivered_) {
      lock.unlock();
      shared_->SetState(StreamState::kClosed);
      return ReadResult::Failure();
    }
    WaitForBytesOrEnd(lock);
    if (shared_->Unread() > 0) {
      const size_t count = std::min(max, shared_->Unread());
      std::memcpy(buffer, shared_->bytes.data() + shared_->taken, count);
      shared_->taken += count;
      // Dropping the read bytes once they are at least half keeps memory to
      // what is unread and moves each byte at most once on average.
      if (shared_->taken * 2 >= shared_->bytes.size()) {
        shared_->bytes.erase(0, shared_->taken);
        shared_->taken = 0;
      }
      delivered_ += count;
      return ReadResult::Bytes(count);
    }
    return shared_->state == StreamState::kFinished ? ReadResult::End() : ReadResult::Failure();
  }

 private:
  // The deadline is on the process clock, so a test clock can stand in for the
  // real one when a time-out is under test.
  void WaitForBytesOrEnd(std::unique_lock<std::mutex>& lock) {
    auto ready = [this] { return shared_->Unread() > 0 || shared_->state != StreamState::kOpen; };
    if (!timeoutSeconds_) {
      shared_->condition.wait(lock, ready);
      return;
    }
    platform::Clock& clock = platform::ProcessClock();
    const auto limit = static_cast<platform::Ticks>(*timeoutSeconds_ * platform::kTicksPerSecond);
    const platform::Ticks deadline = clock.Now() + std::max<platform::Ticks>(limit, 0);
    while (!ready()) {
      if (clock.WaitUntil(shared_->condition, lock, deadline) == std::cv_status::timeout) {
        // Only this reader waits on the stream, so nobody needs waking.
        if (!ready()) {
          shared_->state = StreamState::kClosed;
        }
        return;
      }
    }
  }

  std::shared_ptr<MultiThreadStreamSharedData> shared_;
  std::optional<double> timeoutSeconds_;
  size_t delivered_ = 0;
};

class MultiThreadStreamPusher : public StreamPusher {
 public:
  explicit MultiThreadStreamPusher(std::shared_ptr<MultiThreadStreamSharedData> shared) : shared_(std::move(shared)) {}

  ~MultiThreadStreamPusher() override {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->state != StreamState::kOpen) return;
      shared_->state = StreamState::kFinished;
    }
    shared_->condition.notify_all();
  }

  void Push(const char* bytes, size_t count) override {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->state != StreamState::kOpen) {
        return;
      }
      shared_->bytes.append(bytes, count);
    }
    shared_->condition.notify_all();
  }

  void Close() override { shared_->SetState(StreamState::kClosed); }

  bool IsOpen() override {
    std::lock_guard lock(shared_->mutex);
    return shared_->state == StreamState::kOpen;
  }

 private:
  std::shared_ptr<MultiThreadStreamSharedData> shared_;
};

}  // namespace

MultiThreadStream MakeMultiThreadStream(std::optional<double> timeoutSeconds) {
  auto shared = std::make_shared<MultiThreadStreamSharedData>();
  return {std::make_unique<MultiThreadStreamPusher>(shared),
          std::make_unique<MultiThreadStreamable>(shared, timeoutSeconds)};
}

}  // namespace quvo
