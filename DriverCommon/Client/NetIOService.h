#pragma once
// One device service of the driver (one running interface): its service id
// and the interface's identifier (UID).

#include <cstdint>
#include <string>
#include <utility>

class NetIOService {
 public:
  NetIOService() = default;
  // Reads the UID at once through a short-lived 'TEMP' client; empty when that fails.
  explicit NetIOService(std::uint32_t serviceId);
  // A service whose UID is already known: nothing is asked of the driver.
  NetIOService(std::uint32_t serviceId, std::string uid) : serviceId_(serviceId), uid_(std::move(uid)) {}
  virtual ~NetIOService() = default;
  NetIOService(const NetIOService&) = default;
  NetIOService& operator=(const NetIOService&) = default;

  std::uint32_t ServiceId() const { return serviceId_; }
  const std::string& UID() const { return uid_; }
  bool operator==(const NetIOService& other) const { return serviceId_ == other.serviceId_; }

 private:
  std::uint32_t serviceId_ = 0;
  std::string uid_;
};
