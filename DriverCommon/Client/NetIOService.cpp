/*
 * Reads a service's identifier through a short-lived connection that is closed again before the
 * constructor returns.
 */
#include "DriverCommon/Client/NetIOService.h"

#include <cstring>

#include "DriverCommon/Client/NetIOUserServiceHost.h"
#include "DriverCommon/Log/Log.h"
#include "WDM/public/ClientRecords.h"

NetIOService::NetIOService(std::uint32_t serviceId) : serviceId_(serviceId) {
  if (serviceId == 0) return;
  auto& host = NetIOUserServiceHost::Instance();
  std::uint32_t connection = 0;
  if (!host.OpenService(serviceId, kClientTypeTemporary, nullptr, nullptr, &connection)) return;
  try {
    char uid[32] = {};
    // Starts at 1, so a reply that never writes the status counts as a failure.
    std::uint32_t status = 1;
    if (host.CallMethod(connection, kGetUID, uid, sizeof uid, &status, sizeof status) == 0 && status == 0) {
      // An identifier that fills all 32 bytes has no terminating zero; strnlen stops there.
      uid_.assign(uid, strnlen(uid, sizeof uid));
    }
  } catch (...) {
    TESSARO_LOG(kLogInfo, "Service %u: reading its identifier failed", static_cast<unsigned>(serviceId));
    uid_.clear();
  }
  host.CloseService(connection);
}
