#include "HTTP/MultiThreadStream.h"

#include <algorithm>
#include <chrono>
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
    MultiThreadStreamable(std::shared_ptr<MultiThreadStreamSharedData> shared,
                          std::optional<double> timeoutSeconds)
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
    void WaitForBytesOrEnd(std::unique_lock<std::mutex>& lock) {
        auto ready = [this] { return !shared_->bytes.empty() || shared_->state != StreamState::kOpen; };
        if (!timeoutSeconds_) {
            shared_->condition.wait(lock, ready);
            return;
        }
        using Ticks = std::chrono::duration<long long, std::ratio<1, 10000000>>;
        const auto limit = Ticks(static_cast<long long>(*timeoutSeconds_ * 1e7));
        const auto deadline = std::chrono::steady_clock::now() + std::max(limit, Ticks(0));
        if (!shared_->condition.wait_until(lock, deadline, ready)) {
            shared_->SetState(StreamState::kClosed);
        }
    }

    std::shared_ptr<MultiThreadStreamSharedData> shared_;
    std::optional<double> timeoutSeconds_;
    size_t delivered_ = 0;
};

class MultiThreadStreamPusher : public StreamPusher {
public:
    explicit MultiThreadStreamPusher(std::shared_ptr<MultiThreadStreamSharedData> shared)
        : shared_(std::move(shared)) {}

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
