#pragma once
// A device service as the service host lists it (one per started interface),
// and the user clients opened on it.

#include "WDM/RefCountedObject.h"
#include "platform/kernel/IoTypes.h"

class KernelServiceHost;
class UserClient;

class KernelService {
 public:
  explicit KernelService(const char* className);
  KernelService(const KernelService&) = delete;
  KernelService& operator=(const KernelService&) = delete;

  virtual NTSTATUS OpenUserClient(ULONG clientType, PFILE_OBJECT file, UserClient** client) = 0;
  virtual NTSTATUS CloseUserClient(UserClient* client) = 0;
  virtual void Retain() = 0;
  virtual void Release() = 0;

  const char* ClassName() const { return fClassName; }
  ULONG ServiceId() const { return fServiceId; }
  KernelServiceHost* Host() const { return fHost; }
  void SetHost(KernelServiceHost* host) { fHost = host; }

 protected:
  virtual ~KernelService() = default;

 private:
  char fClassName[128];
  ULONG fServiceId;
  KernelServiceHost* fHost = nullptr;
};

// A connection of one file handle to one service. Holds its owners by plain
// pointers: the service host closes every client before its service or its
// file handle goes.
class UserClient : public RefCountedObject {
 public:
  UserClient(PFILE_OBJECT owningFile, KernelService* service);

  virtual void Close() = 0;
  virtual void SendEvent(ULONG event, ULONG value);
  virtual NTSTATUS HandleStructIStructO(ULONG requestCode, PVOID input, ULONG inputSize, PVOID output,
                                        ULONG outputSize) = 0;

  PFILE_OBJECT OwningFile() const { return fOwningFile; }
  KernelService* OwningService() const { return fService; }
  ULONG ConnectionHandle() const { return fConnectionHandle; }

 protected:
  void FreeRefCountedObject() override {}

 private:
  PFILE_OBJECT fOwningFile;
  KernelService* fService;
  ULONG fConnectionHandle;
};

// Restarts the driver-wide service id (first 2) and connection handle (first 1001) counters.
void ResetServiceCounters();
