#include "hardware/midi/InterfaceMidi.h"

#include <sstream>

namespace hardware::midi {
namespace {

// How long the interface waits before offering input the bus could not take.
constexpr auto kRetry = std::chrono::milliseconds(1);
// The most packets offered at once: what one bus transfer carries.
constexpr size_t kOfferPackets = 128;

}  // namespace

InterfaceMidi::InterfaceMidi(HostInput toHost) : toHost_(std::move(toHost)), thread_([this] { Run(); }) {}

InterfaceMidi::~InterfaceMidi() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void InterfaceMidi::QueueLocked(const uint32_t* packets, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (input_.size() >= kInputBufferPackets) {
      dropped_ += count - i;
      break;
    }
    input_.push_back(packets[i]);
  }
  changed_.notify_all();
}

void InterfaceMidi::FromHost(uint32_t packet) {
  std::lock_guard guard(lock_);
  if (captured_.size() >= kCapturePackets) captured_.pop_front();
  captured_.push_back({std::chrono::steady_clock::now(), packet});
  if (mode_ == Mode::kLoopback) QueueLocked(&packet, 1);
}

bool InterfaceMidi::Apply(const std::string& line, std::string* error) {
  std::istringstream words(line);
  std::string mode;
  words >> mode;
  if (mode == "loopback" || mode == "off") {
    std::string extra;
    if (words >> extra) {
      *error = "usage: loopback | off | generate ...";
      return false;
    }
    SetMode(mode == "off" ? Mode::kOff : Mode::kLoopback);
    return true;
  }
  if (mode != "generate") {
    *error = "usage: loopback | off | generate ...";
    return false;
  }
  auto settings = ParseGeneratorSettings(words, error);
  if (!settings) return false;
  SetMode(Mode::kGenerate, *settings);
  return true;
}

void InterfaceMidi::SetMode(Mode mode, const GeneratorSettings& settings) {
  std::lock_guard guard(lock_);
  mode_ = mode;
  // A new mode starts afresh: input still waiting from the old one is dropped.
  input_.clear();
  ++modeChanges_;
  generator_.reset();
  if (mode == Mode::kGenerate) generator_.emplace(settings, std::chrono::steady_clock::now());
  changed_.notify_all();
}

std::vector<CapturedPacket> InterfaceMidi::Captured() {
  std::lock_guard guard(lock_);
  return {captured_.begin(), captured_.end()};
}

uint64_t InterfaceMidi::Dropped() {
  std::lock_guard guard(lock_);
  return dropped_;
}

void InterfaceMidi::Run() {
  std::unique_lock lock(lock_);
  std::vector<uint32_t> due;
  while (!stop_) {
    std::optional<std::chrono::steady_clock::time_point> next;
    if (generator_) {
      due.clear();
      next = generator_->Emit(std::chrono::steady_clock::now(), &due);
      QueueLocked(due.data(), due.size());
    }
    if (input_.empty()) {
      if (next) {
        changed_.wait_until(lock, *next);
      } else {
        changed_.wait(lock);
      }
      continue;
    }
    std::vector<uint32_t> offer(input_.begin(), input_.begin() + std::min(input_.size(), kOfferPackets));
    const uint64_t mode = modeChanges_;
    // The bus may call into the host; it runs without the interface's lock.
    lock.unlock();
    const size_t taken = std::min(toHost_(offer.data(), offer.size()), offer.size());
    lock.lock();
    if (mode != modeChanges_) continue;
    input_.erase(input_.begin(), input_.begin() + taken);
    if (taken < offer.size()) changed_.wait_for(lock, kRetry, [this] { return stop_; });
  }
}

}  // namespace hardware::midi
