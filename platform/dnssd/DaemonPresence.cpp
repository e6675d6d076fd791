#include "platform/dnssd/DaemonPresence.h"

#include <dbus/dbus.h>

namespace platform::dnssd {

namespace {

constexpr const char* kDaemonBusName = "org.freedesktop.Avahi";

class BusError {
 public:
  BusError() { dbus_error_init(&error_); }
  ~BusError() { dbus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  DBusError* Get() { return &error_; }

 private:
  DBusError error_;
};

}  // namespace

bool DaemonPresent() {
  BusError error;
  // Private, so closing it never touches a connection the library shares.
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, error.Get());
  if (!bus) {
    return false;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  const bool owned = dbus_bus_name_has_owner(bus, kDaemonBusName, error.Get());
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return owned;
}

}  // namespace platform::dnssd
