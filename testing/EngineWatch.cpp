#include "testing/EngineWatch.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "WDM/public/ControlRecords.h"
#include "tools/common/InterfaceChoice.h"

namespace tessaro_testing {
namespace {

constexpr std::chrono::seconds kPatience{10};

// The driver's announcements that an engine's properties changed, counted
// for a waiter on the test's thread.
class EngineAnnouncements {
 public:
  static void OnEvent(void* user, std::uint32_t type, const void*, std::uint32_t) {
    if (type != kEnginePropertiesChanged) return;
    auto* self = static_cast<EngineAnnouncements*>(user);
    {
      std::lock_guard guard(self->lock_);
      ++self->heard_;
    }
    self->announced_.notify_all();
  }

  // True once `holds`, looked at now and after each announcement; false when
  // it still does not hold after `within`.
  bool WaitUntil(const std::function<bool()>& holds, std::chrono::milliseconds within) {
    const auto giveUp = std::chrono::steady_clock::now() + within;
    std::unique_lock guard(lock_);
    for (;;) {
      const std::uint64_t before = heard_;
      guard.unlock();
      if (holds()) return true;
      guard.lock();
      if (!announced_.wait_until(guard, giveUp, [&] { return heard_ != before; })) return false;
    }
  }

 private:
  std::mutex lock_;
  std::condition_variable announced_;
  std::uint64_t heard_ = 0;
};

}  // namespace

bool EngineComesToRun(std::int32_t frames) {
  const tools::InterfaceList rig = tools::ListInterfaces();
  if (rig.interfaces.empty()) return false;
  EngineAnnouncements announcements;
  auto watch = NetIOServiceClient::Create(NetIOService(rig.interfaces.front().serviceId), kClientTypeASIO,
                                          &announcements, EngineAnnouncements::OnEvent);
  if (!watch->Open()) return false;
  const bool runs = announcements.WaitUntil(
      [&] {
        AudioEngineProperties now{};
        return watch->GetAudioEngineProperties(&now) && now.fSampleFramesPerCallback == frames;
      },
      kPatience);
  watch->Close();
  return runs;
}

}  // namespace tessaro_testing
