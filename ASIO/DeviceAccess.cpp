/*
 * Keeps the access in use behind one atomic pointer that is never null, since storing null puts
 * the default back.
 */
#include <atomic>

#include "ASIO/DeviceAccess.h"
#include "ASIO/NetIODeviceAccess.h"

namespace asio_driver {
namespace {

NetIODeviceAccess gDefaultAccess;
std::atomic<DeviceAccess*> gAccess{&gDefaultAccess};

}  // namespace

DeviceAccess& CurrentDeviceAccess() { return *gAccess.load(); }

void SetDeviceAccess(DeviceAccess* access) { gAccess.store(access ? access : &gDefaultAccess); }

}  // namespace asio_driver
