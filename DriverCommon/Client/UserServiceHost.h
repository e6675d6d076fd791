#pragma once
// The user-mode end of the driver's service-host control device: the device
// handle, this process's message rings with their reader threads, the table
// of service clients this process has open, and the routing of each message
// from the driver to its receiver.

#include "DriverCommon/Client/UserIOControl.h"
#include "DriverCommon/Client/UserMessageRing.h"
#include "DriverCommon/Client/WithMutex.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class UserServiceHost : public UserIOControl {
 public:
  using ClientEventCallback = void (*)(void* client, std::uint32_t event, std::uint32_t value);

  struct ServiceClientEntry {
    void* client;
    ClientEventCallback callback;
    std::uint32_t connection;
  };

  explicit UserServiceHost(const std::u16string& deviceName);
  ~UserServiceHost() override;

  void AddMessageRing(std::uint32_t kind, std::uint32_t slotSize, std::uint32_t slotCount);

  bool Open() override;
  void Close() override;

  std::vector<std::uint32_t> MatchServices(const std::string& className);
  bool OpenService(std::uint32_t serviceId, std::uint32_t clientType, void* client, ClientEventCallback callback,
                   std::uint32_t* connection);
  bool CloseService(std::uint32_t connection);
  DWORD CallMethod(std::uint32_t connection, std::uint32_t requestCode, const void* input, std::uint32_t inputSize,
                   void* output, std::uint32_t outputSize);

  virtual void ServiceCountChanged(std::uint32_t count);
  virtual void MessageReceived(std::uint32_t type, std::uint32_t length, const std::uint8_t* payload);

 protected:
  // Closes the channel and waits until no reader thread is inside a hook any
  // more; afterwards readers that outlived their stop wait end without
  // calling in. Derived classes that override a hook call this first in their
  // own destructor, before their members go.
  void DetachReaders();

  // How long a stop waits for a reader thread (2000 ms); tests shorten it.
  DWORD threadStopTimeout_ = 2000;

 private:
  // Whether the driver behind the open channel still answers.
  bool Answers();
  void RegisterMessageRing(const std::shared_ptr<UserMessageRing>& ring);
  void StopReader(UserMessageRing& ring);
  static DWORD MessageRingThread(void* start);
  static void HandleRingMessage(UserServiceHost* host, std::uint32_t kind, const std::uint8_t* message,
                                std::uint32_t size);
  void DispatchClientEvent(std::uint32_t connection, std::uint32_t event, std::uint32_t value);
  bool HasNoClients();

  std::list<std::shared_ptr<UserMessageRing>> rings_;
  std::list<ServiceClientEntry> clients_;
  CRITICAL_SECTION lock_;
};
