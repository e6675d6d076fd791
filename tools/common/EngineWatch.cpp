/*
 * Waits for an engine state by pairing a count of announcements with a fresh read of the
 * properties. OnEvent raises the count and wakes the waiter; WaitUntil reads, tests and sleeps
 * until the count moves or a time passes.
 */
#include "tools/common/EngineWatch.h"

#include "WDM/public/ControlRecords.h"

namespace tools {

EngineWatch::EngineWatch(const NetIOService& service, std::uint32_t clientType)
    : client_(NetIOServiceClient::Create(service, clientType, this, &EngineWatch::OnEvent)) {}

EngineWatch::~EngineWatch() { Close(); }

bool EngineWatch::Open() { return client_->Open(); }

void EngineWatch::Close() {
  if (client_->IsOpen()) client_->Close();
}

void EngineWatch::OnEvent(void* user, std::uint32_t type, const void*, std::uint32_t) {
  if (type != kEnginePropertiesChanged) return;
  auto* watch = static_cast<EngineWatch*>(user);
  {
    std::lock_guard guard(watch->lock_);
    ++watch->heard_;
  }
  watch->announced_.notify_all();
}

bool EngineWatch::WaitUntil(const std::function<bool(const AudioEngineProperties&)>& holds,
                            std::chrono::milliseconds within, std::chrono::milliseconds lookAgain) {
  const auto giveUp = std::chrono::steady_clock::now() + within;
  std::unique_lock guard(lock_);
  for (;;) {
    // Taken before the read, so an announcement that comes during the read or the test ends the
    // next wait at once instead of being missed.
    const std::uint64_t before = heard_;
    // OnEvent needs this lock, so it is not held during the driver call and `holds`.
    guard.unlock();
    AudioEngineProperties now{};
    if (client_->GetAudioEngineProperties(&now) && holds(now)) return true;
    guard.lock();
    const auto looked = std::chrono::steady_clock::now();
    // Tested after a look, so even a `within` of 0 looks once.
    if (looked >= giveUp) return false;
    // The sleep never runs past the deadline: with 5 ms left and a `lookAgain` of 20 ms, it ends
    // after 5.
    const auto next = lookAgain.count() == 0 || giveUp - looked < lookAgain ? giveUp : looked + lookAgain;
    announced_.wait_until(guard, next, [&] { return heard_ != before; });
  }
}

bool RunsAt(const AudioEngineProperties& properties, std::int32_t rate) {
  return properties.fCurrentSamplingRate == rate && properties.fConfiguredSamplingRate == rate;
}

}  // namespace tools
