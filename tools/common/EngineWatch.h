#pragma once
// A client of one interface's engine that hears the driver's announcements
// that the engine's properties changed, so a tool waits for the engine to come
// to a state (the settings service's answer to a new rate) rather than asking
// between sleeps.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "WDM/public/ClientRecords.h"

namespace tools {

class EngineWatch {
 public:
  // A closed client of `clientType` on `service`.
  EngineWatch(const NetIOService& service, std::uint32_t clientType);
  ~EngineWatch();
  EngineWatch(const EngineWatch&) = delete;
  EngineWatch& operator=(const EngineWatch&) = delete;

  bool Open();
  void Close();
  NetIOServiceClient& Client() { return *client_; }

  // True once the engine's properties satisfy `holds`: looked at now, then
  // again at each announcement, so a change made before the watch opened is
  // seen too, and (unless 0) at least every `lookAgain` for what the engine
  // does not announce; false when they still do not (or cannot be read)
  // after `within`.
  bool WaitUntil(const std::function<bool(const AudioEngineProperties&)>& holds, std::chrono::milliseconds within,
                 std::chrono::milliseconds lookAgain = std::chrono::milliseconds(0));

 private:
  static void OnEvent(void* user, std::uint32_t type, const void* data, std::uint32_t size);

  std::mutex lock_;
  std::condition_variable announced_;
  std::uint64_t heard_ = 0;
  std::unique_ptr<NetIOServiceClient> client_;  // last: its callback reaches the members above
};

// Whether the engine's rate is `rate`, both the one it runs and the one
// configured, as the settings service sets them for a rate the interface took.
bool RunsAt(const AudioEngineProperties& properties, std::int32_t rate);

}  // namespace tools
