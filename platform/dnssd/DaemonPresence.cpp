/*
 * Asks the system D-Bus whether the Avahi daemon's name has an owner and which host name it
 * announces. Each question opens a private connection and closes it before returning, so no state
 * is kept between calls. A failure at any step ends as false or an empty string.
 */
#include "platform/dnssd/DaemonPresence.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cctype>

namespace platform::dnssd {

namespace {

constexpr const char* kDaemonBusName = "org.freedesktop.Avahi";
// The longest LocalHostName blocks its caller waiting for the daemon's reply.
constexpr int kAnswerMilliseconds = 1000;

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

// A private connection to the system bus, so closing it never touches a
// connection the library shares.
class SystemBus {
 public:
  explicit SystemBus(BusError& error) : bus_(dbus_bus_get_private(DBUS_BUS_SYSTEM, error.Get())) {
    // By default libdbus ends the whole process when a bus connection drops.
    if (bus_) dbus_connection_set_exit_on_disconnect(bus_, FALSE);
  }
  ~SystemBus() {
    if (!bus_) return;
    // libdbus requires a private connection to be closed before its last reference goes.
    dbus_connection_close(bus_);
    dbus_connection_unref(bus_);
  }
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;
  DBusConnection* Get() const { return bus_; }

 private:
  DBusConnection* bus_;
};

}  // namespace

bool DaemonPresent() {
  BusError error;
  SystemBus bus(error);
  return bus.Get() && dbus_bus_name_has_owner(bus.Get(), kDaemonBusName, error.Get());
}

std::string LocalHostName() {
  BusError error;
  SystemBus bus(error);
  if (!bus.Get()) return {};
  DBusMessage* call =
      dbus_message_new_method_call(kDaemonBusName, "/", "org.freedesktop.Avahi.Server", "GetHostNameFqdn");
  if (!call) return {};
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus.Get(), call, kAnswerMilliseconds, error.Get());
  dbus_message_unref(call);
  if (!reply) return {};
  const char* text = nullptr;
  std::string name;
  // `text` points into the reply, so it is copied before the reply is released.
  if (dbus_message_get_args(reply, error.Get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text) name = text;
  dbus_message_unref(reply);
  if (!name.empty() && name.back() == '.') name.pop_back();
  // The lambda takes unsigned char because tolower is undefined for negative values, which UTF-8
  // bytes can be as plain char.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

}  // namespace platform::dnssd
