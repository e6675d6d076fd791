#include "HTTP/MultiThreadStream.h"

#include "platform/clock/Clock.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace quvo {
namespace {

enum class StreamState { kOpen, kFinished, kClosed };

struct MultiThreadStreamSharedData {
  std::mutex mutex;
  std::condition_variable condition;
  StreamState state = StreamState::kOpen;
  std::deque<char> bytes;

  void SetState(StreamState newState) {
    state = newState;
    condition.notify_all();
  }
};

class MultiThreadStreamable : public Streamable {
 public:
  MultiThreadStreamable(std::shared_ptr<MultiThreadStreamSharedData> shared, std::optional<double> timeoutSeconds)
      : shared_(std::move(shared)), timeoutSeconds_(timeoutSeconds) {}

  ~MultiThreadStreamable() override {
    std::lock_guard lock(shared_->mutex);
    shared_->SetState(StreamState::kClosed);
  }

  ReadResult Read(char* buffer, size_t offset, size_t max) override {
    std::unique_lock lock(shared_->mutex);
    if (offset != delivered_) {
      shared_->SetState(StreamState::kClosed);
      return ReadResult::Failure();
    }
    WaitForBytesOrEnd(lock);
    if (!shared_->bytes.empty()) {
      const size_t count = std::min(max, shared_->bytes.size());
      std::copy_n(shared_->bytes.begin(), count, buffer);
      shared_->bytes.erase(shared_->bytes.begin(), shared_->bytes.begin() + count);
      delivered_ += count;
      return ReadResult::Bytes(count);
    }
    return shared_->state == StreamState::kFinished ? ReadResult::End() : ReadResult::Failure();
  }

 private:
  // The deadline is on the process clock, so a test clock can stand in for the
  // real one when a time-out is under test.
  void WaitForBytesOrEnd(std::unique_lock<std::mutex>& lock) {
    auto ready = [this] { return !shared_->bytes.empty() || shared_->state != StreamState::kOpen; };
    if (!timeoutSeconds_) {
      shared_->condition.wait(lock, ready);
      return;
    }
    platform::Clock& clock = platform::ProcessClock();
    const auto limit = static_cast<platform::Ticks>(*timeoutSeconds_ * platform::kTicksPerSecond);
    const platform::Ticks deadline = clock.Now() + std::max<platform::Ticks>(limit, 0);
    while (!ready()) {
      if (clock.WaitUntil(shared_->condition, lock, deadline) == std::cv_status::timeout) {
        if (!ready()) {
          shared_->SetState(StreamState::kClosed);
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
    std::lock_guard lock(shared_->mutex);
    if (shared_->state == StreamState::kOpen) {
      shared_->SetState(StreamState::kFinished);
    }
  }

  void Push(const char* bytes, size_t count) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->state != StreamState::kOpen) {
      return;
    }
    shared_->bytes.insert(shared_->bytes.end(), bytes, bytes + count);
    shared_->condition.notify_all();
  }

  void Close() override {
    std::lock_guard lock(shared_->mutex);
    shared_->SetState(StreamState::kClosed);
  }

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
