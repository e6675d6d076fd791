#pragma once
// The service host behind the control device: the registered device services,
// the open file handles with the message rings each registered, and the
// connections (user clients) opened on the services.

#include "WDM/KernelIOControl.h"
#include "WDM/KernelService.h"
#include "WDM/MessageRing.h"
#include "platform/kernel/Dispatcher.h"

class KernelServiceHost : public KernelIOControl {
 public:
  KernelServiceHost();
  ~KernelServiceHost() override;

  void AddService(KernelService* service);
  // True when the service was listed (and is no more).
  bool RemoveService(KernelService* service);

  void HandleCreate(PFILE_OBJECT file) override;
  void HandleCleanup(PFILE_OBJECT file) override;
  NTSTATUS HandleDeviceControl(PFILE_OBJECT file, ULONG request, PVOID record, ULONG recordLength) override;

  // Sends a message to the rings of `file`'s handle, or of every handle when null.
  void PostServiceHostMessage(PFILE_OBJECT file, ULONG type, ULONG length, const void* payload);

 private:
  struct HandleRecord {
    PFILE_OBJECT file;
    PoolVector<MessageRing*> rings;
  };

  NTSTATUS RegisterMessageRing(PFILE_OBJECT file, PVOID record);
  NTSTATUS MatchServices(PVOID record);
  NTSTATUS OpenService(PFILE_OBJECT file, PVOID record);
  NTSTATUS CloseService(PFILE_OBJECT file, PVOID record);
  NTSTATUS CallMethod(PFILE_OBJECT file, PVOID record);
  void DeliverMessage(PFILE_OBJECT file, const ServiceHostMessage& message);
  // Takes the connection with `handle` opened by `file` out of the list; its status says why not.
  UserClient* TakeConnection(PFILE_OBJECT file, ULONG handle, NTSTATUS* status);
  static void CloseConnection(UserClient* client);
  void PostServiceCount(ULONG type, ULONG count);

  KMUTEX fHandleMutex;
  PoolVector<HandleRecord> fHandles;
  KMUTEX fServiceMutex;
  PoolVector<KernelService*> fServices;
  PoolVector<UserClient*> fConnections;
};

// Driver-wide entry points. The host exists from the first registered service
// until its last use (services, open handles, requests in flight) is gone.
void InitializeServiceHostGlobals();
void RegisterService(KernelService* service, PCWSTR deviceName, PDRIVER_OBJECT driver);
void UnregisterService(KernelService* service);
KernelServiceHost* AcquireServiceHost();
void ReleaseServiceHost();
NTSTATUS DispatchToServiceHost(PDEVICE_OBJECT device, PIRP irp);
void PostServiceHostMessageToFile(PFILE_OBJECT file, ULONG type, ULONG length, const void* payload);
