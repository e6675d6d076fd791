#include "hardware/midi/InterfaceMidi.h"

#include <algorithm>
#include <sstream>

namespace hardware::midi {
namespace {

// How long the interface waits before offering input the bus could not take.
constexpr auto kRetry = std::chrono::milliseconds(1);

void Earliest(std::optional<std::chrono::steady_clock::time_point>* wake, std::chrono::steady_clock::time_point at) {
  if (!*wake || at < **wake) *wake = at;
}

}  // namespace

InterfaceMidi::InterfaceMidi(HostInput toHost, OutputTaken taken)
    : toHost_(std::move(toHost)), taken_(std::move(taken)), thread_([this] { Run(); }) {}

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
}

void InterfaceMidi::TakeLocked(uint32_t packet, Clock::time_point now) {
  if (captured_.size() >= kCapturePackets) captured_.pop_front();
  captured_.push_back({now, packet});
  if (mode_ == Mode::kLoopback) QueueLocked(&packet, 1);
}

bool InterfaceMidi::FromHost(const uint32_t* packets, size_t count) {
  std::unique_lock lock(lock_);
  const auto now = Clock::now();
  if (outputPace_ == Clock::duration::zero() && output_.empty()) {
    for (size_t i = 0; i < count; ++i) TakeLocked(packets[i], now);
    // The interface's processor turns a looped-back packet round within
    // microseconds; waiting for this stand-in's thread to be scheduled would
    // add a wake-up the interface does not have. The bus front ends take what
    // it sends meanwhile as the answer to the host's write. Only input this
    // thread cannot offer now wakes that thread.
    if (InputDueLocked(now)) {
      OfferInput(lock);
    } else if (!input_.empty()) {
      WakeThreadLocked();
    }
    return true;
  }
  // An idle interface takes the first packet at once; a late one catches up.
  if (output_.empty()) nextTake_ = std::max(nextTake_, now);
  size_t held = 0;
  for (; held < count && output_.size() < kOutputBufferPackets; ++held) output_.push_back({packets[held], false});
  outputDropped_ += count - held;
  if (held == 0) return true;
  output_.back().lastOfWrite = true;
  WakeThreadLocked();
  return false;
}

bool InterfaceMidi::TakeDueOutputLocked(Clock::time_point now, std::optional<Clock::time_point>* wake) {
  while (!output_.empty()) {
    if (nextTake_ > now && outputPace_ != Clock::duration::zero()) {
      Earliest(wake, nextTake_);
      break;
    }
    const HeldPacket held = output_.front();
    output_.pop_front();
    TakeLocked(held.packet, now);
    nextTake_ += outputPace_;
    // Each write is told taken on its own: a late interface that caught up
    // over the ends of two writes would otherwise tell the front end of one.
    if (held.lastOfWrite) return true;
  }
  return false;
}

bool InterfaceMidi::Apply(const std::string& line, std::string* error) {
  std::istringstream words(line);
  std::string mode;
  words >> mode;
  constexpr const char* kUsage = "usage: loopback | off | generate ... | slow MS";
  std::string extra;
  if (mode == "loopback" || mode == "off") {
    if (words >> extra) {
      *error = kUsage;
      return false;
    }
    SetMode(mode == "off" ? Mode::kOff : Mode::kLoopback);
    return true;
  }
  if (mode == "slow") {
    int milliseconds = -1;
    if (!(words >> milliseconds) || words >> extra || milliseconds < 0 || milliseconds > kSlowestPaceMs) {
      *error = "usage: slow MS (0 to " + std::to_string(kSlowestPaceMs) + ")";
      return false;
    }
    SetOutputPace(std::chrono::milliseconds(milliseconds));
    return true;
  }
  if (mode != "generate") {
    *error = kUsage;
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
  WakeThreadLocked();
}

void InterfaceMidi::SetOutputPace(std::chrono::milliseconds pace) {
  std::lock_guard guard(lock_);
  outputPace_ = pace;
  WakeThreadLocked();
}

std::vector<CapturedPacket> InterfaceMidi::Captured() {
  std::lock_guard guard(lock_);
  return {captured_.begin(), captured_.end()};
}

void InterfaceMidi::WakeThreadLocked() {
  ++wakeRequests_;
  changed_.notify_all();
}

uint64_t InterfaceMidi::WakeRequests() {
  std::lock_guard guard(lock_);
  return wakeRequests_;
}

uint64_t InterfaceMidi::Dropped() {
  std::lock_guard guard(lock_);
  return dropped_;
}

uint64_t InterfaceMidi::OutputDropped() {
  std::lock_guard guard(lock_);
  return outputDropped_;
}

bool InterfaceMidi::InputDueLocked(Clock::time_point now) const {
  return !input_.empty() && !offering_ && now >= nextOffer_;
}

void InterfaceMidi::OfferInput(std::unique_lock<platform::PriorityInheritingMutex>& lock) {
  // One offer at a time: the buffer is free while none is on its way.
  const size_t offered = std::min(input_.size(), offer_.size());
  std::copy_n(input_.begin(), offered, offer_.begin());
  const uint64_t mode = modeChanges_;
  offering_ = true;
  // The bus may call into the host; it runs without the interface's lock.
  lock.unlock();
  const size_t taken = std::min(toHost_(offer_.data(), offered), offered);
  lock.lock();
  offering_ = false;
  if (mode == modeChanges_) {
    input_.erase(input_.begin(), input_.begin() + taken);
    if (taken < offered) nextOffer_ = Clock::now() + kRetry;
  }
  // The interface's thread, if it saw this offer under way, waits for its end
  // only while input is left to offer.
  if (!input_.empty()) WakeThreadLocked();
}

void InterfaceMidi::Run() {
  std::unique_lock lock(lock_);
  std::vector<uint32_t> due;
  while (!stop_) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> wake;
    if (generator_) {
      due.clear();
      wake = generator_->Emit(now, &due);
      QueueLocked(due.data(), due.size());
    }
    if (TakeDueOutputLocked(now, &wake)) {
      // The front end completes the host's write and may be handed the next at once.
      if (taken_) {
        lock.unlock();
        taken_();
        lock.lock();
      }
      continue;
    }
    if (InputDueLocked(now)) {
      OfferInput(lock);
      continue;
    }
    // Input the bus refused is offered again after a while; during an offer
    // from the host's thread the end of that offer wakes this one.
    if (!input_.empty() && !offering_) Earliest(&wake, nextOffer_);
    if (wake) {
      changed_.wait_until(lock, *wake);
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace hardware::midi
