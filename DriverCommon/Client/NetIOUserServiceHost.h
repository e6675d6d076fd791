#pragma once
// The process-wide channel to the driver's service host: it owns the control
// device, its message ring and reader, and the registry watch of the device
// tree, and tells every registered listener when the services may have changed.

#include <list>

#include "DriverCommon/Client/RegistryKeyListener.h"
#include "DriverCommon/Client/UserServiceHost.h"
#include "platform/win32/Windows.h"

class NetIOUserServiceHost : public UserServiceHost, public RegistryKeyListener {
 public:
  class NetIOServiceHostPnPImpl {
   public:
    virtual void ServicesChanged() = 0;

   protected:
    ~NetIOServiceHostPnPImpl() = default;
  };

  // Held while listeners are added, removed or told.
  class WithMutex {
   public:
    explicit WithMutex(NetIOUserServiceHost& host) : holder_(&host.listenerLock_) {}

   private:
    ::WithMutex holder_;
  };

  // The singleton, built on first use; it does not open the device (the first scan does).
  static NetIOUserServiceHost& Instance();
  ~NetIOUserServiceHost() override;

  void AddListener(NetIOServiceHostPnPImpl* listener);
  void RemoveListener(NetIOServiceHostPnPImpl* listener);

  void ServiceCountChanged(std::uint32_t count) override;
  void KeyChanged() override;

 private:
  NetIOUserServiceHost();
  void TellListeners();

  std::list<NetIOServiceHostPnPImpl*> listeners_;
  CRITICAL_SECTION listenerLock_;
};
