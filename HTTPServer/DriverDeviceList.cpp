/*
 * Turns the driver's service notifications into listener calls, describing each service by its id
 * and identifier.
 */
#include "HTTPServer/DriverDeviceList.h"

namespace {

DeviceInterface InterfaceOf(const NetIOService& service) { return {service.ServiceId(), service.UID()}; }

}  // namespace

DriverDeviceList::~DriverDeviceList() { Stop(); }

void DriverDeviceList::Start(WorkLoop* loop, DeviceListListener* listener) {
  // Set before notifications are enabled, because ServiceAdded and ServiceRemoved use it without a
  // null check.
  listener_ = listener;
  EnableNotifications(true, loop);
}

void DriverDeviceList::Stop() { EnableNotifications(false, nullptr); }

void DriverDeviceList::ServiceAdded(const NetIOService& service) { listener_->DeviceAdded(InterfaceOf(service)); }

void DriverDeviceList::ServiceRemoved(const NetIOService& service) { listener_->DeviceRemoved(InterfaceOf(service)); }
