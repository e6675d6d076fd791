/*
 * Merges service-count messages from the driver and registry changes in the device tree into one
 * signal to the listeners, which look up for themselves what changed.
 */
#include "DriverCommon/Client/NetIOUserServiceHost.h"

#include "WDM/public/ControlRecords.h"

NetIOUserServiceHost& NetIOUserServiceHost::Instance() {
  static NetIOUserServiceHost host;
  return host;
}

NetIOUserServiceHost::NetIOUserServiceHost()
    : UserServiceHost(kServiceHostDeviceName), RegistryKeyListener(u"SYSTEM\\CurrentControlSet\\Enum") {
  InitializeCriticalSection(&listenerLock_);
  StartListening();
}

NetIOUserServiceHost::~NetIOUserServiceHost() {
  // Both sources of calls are shut off before the lock and the list they use go away.
  StopListening();
  DetachReaders();
  DeleteCriticalSection(&listenerLock_);
}

void NetIOUserServiceHost::AddListener(NetIOServiceHostPnPImpl* listener) {
  WithMutex lock(*this);
  listeners_.push_back(listener);
}

void NetIOUserServiceHost::RemoveListener(NetIOServiceHostPnPImpl* listener) {
  WithMutex lock(*this);
  listeners_.remove(listener);
}

void NetIOUserServiceHost::ServiceCountChanged(std::uint32_t) { TellListeners(); }

void NetIOUserServiceHost::KeyChanged() { TellListeners(); }

void NetIOUserServiceHost::TellListeners() {
  WithMutex lock(*this);
  // Called under the lock, so RemoveListener on another thread returns only after this round.
  for (auto* listener : listeners_) listener->ServicesChanged();
}
