/*
 * Lists the started services, tracks the open file handles with their message rings, and runs the
 * requests by which user programs find, open, call and close services. A global use count keeps
 * the single host alive, and the entry points at the end take a use around their work. Locks nest
 * in one order: gHostMutex, then fServiceMutex, then fHandleMutex. Clients are opened, called and
 * closed with none of these held by this code, because their events come back through the host and
 * take gHostMutex and fHandleMutex.
 */
#include "WDM/KernelServiceHost.h"

#include <algorithm>
#include <cstring>

#include "WDM/DebugLog.h"
#include "WDM/KernelLocks.h"
#include "platform/kernel/UserMemory.h"

namespace {

// Guards gHost and gHostUseCount, including the creation and deletion of the host.
KMUTEX gHostMutex;
KernelServiceHost* gHost = nullptr;
LONG gHostUseCount = 0;

// Copies the caller's record into a local. The user program can change its memory while the
// request runs, so the values checked and the values used must come from one copy.
template <typename Record>
Record ReadRecord(PVOID record) {
  Record value;
  std::memcpy(&value, record, sizeof value);
  return value;
}

}  // namespace

KernelServiceHost::KernelServiceHost() {
  KeInitializeMutex(&fHandleMutex, 0);
  KeInitializeMutex(&fServiceMutex, 0);
}

// Frees the rings of handles that had no cleanup before the host went.
KernelServiceHost::~KernelServiceHost() {
  for (auto& handle : fHandles) {
    for (auto* ring : handle.rings) delete ring;
  }
}

void KernelServiceHost::PostServiceCount(ULONG type, ULONG count) { PostServiceHostMessage(nullptr, type, sizeof count, &count); }

void KernelServiceHost::AddService(KernelService* service) {
  MutexHolder services(&fServiceMutex);
  if (std::find(fServices.begin(), fServices.end(), service) != fServices.end()) return;
  fServices.push_back(service);
  // Set under fServiceMutex together with the listing; OpenService relies on Host() to tell
  // whether a service is still listed.
  service->SetHost(this);
  PostServiceCount(kServiceAddedMessage, static_cast<ULONG>(fServices.size()));
}

// Unlists the service and its connections under the lock, then closes those clients after it is
// released. False means the service was not listed and nothing changed.
bool KernelServiceHost::RemoveService(KernelService* service) {
  PoolVector<UserClient*> orphaned;
  ULONG left;
  {
    MutexHolder services(&fServiceMutex);
    auto found = std::find(fServices.begin(), fServices.end(), service);
    if (found == fServices.end()) return false;
    fServices.erase(found);
    // Tells an OpenService that is still making a client that it must not list that client any
    // more.
    service->SetHost(nullptr);
    for (auto it = fConnections.begin(); it != fConnections.end();) {
      if ((*it)->OwningService() == service) {
        orphaned.push_back(*it);
        it = fConnections.erase(it);
      } else {
        ++it;
      }
    }
    left = static_cast<ULONG>(fServices.size());
  }
  for (auto* client : orphaned) CloseConnection(client);
  PostServiceCount(kServiceRemovedMessage, left);
  return true;
}

// Ends a connection that is not, or no longer, in fConnections; taking it out under the lock first
// is what makes sure it is closed once. The Release comes last, because Close and CloseUserClient
// still need the object.
void KernelServiceHost::CloseConnection(UserClient* client) {
  client->Close();
  if (auto* service = client->OwningService()) service->CloseUserClient(client);
  client->Release();
}

void KernelServiceHost::HandleCreate(PFILE_OBJECT file) {
  {
    MutexHolder handles(&fHandleMutex);
    for (const auto& handle : fHandles) {
      // A file already known adds no record and takes no second use, matching the single release
      // in HandleCleanup.
      if (handle.file == file) return;
    }
    fHandles.push_back({file, {}});
  }
  // Taken after fHandleMutex is released, since gHostMutex comes before it in the lock order.
  AcquireServiceHost();
}

void KernelServiceHost::HandleCleanup(PFILE_OBJECT file) {
  {
    MutexHolder handles(&fHandleMutex);
    auto found = std::find_if(fHandles.begin(), fHandles.end(), [file](const HandleRecord& r) { return r.file == file; });
    // An unknown file holds no use of the host, so it must not reach the release at the end.
    if (found == fHandles.end()) return;
    // Deleting under fHandleMutex keeps DeliverMessage from writing to a ring that is going away.
    for (auto* ring : found->rings) delete ring;
    fHandles.erase(found);
  }
  PoolVector<UserClient*> owned;
  {
    MutexHolder services(&fServiceMutex);
    for (auto it = fConnections.begin(); it != fConnections.end();) {
      if ((*it)->OwningFile() == file) {
        owned.push_back(*it);
        it = fConnections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto* client : owned) CloseConnection(client);
  // Gives back the use from HandleCreate. The request being dispatched holds a use of its own, so
  // the host is not deleted while this method runs.
  ReleaseServiceHost();
}

NTSTATUS KernelServiceHost::HandleDeviceControl(PFILE_OBJECT file, ULONG request, PVOID record, ULONG recordLength) {
  static constexpr ULONG kRecordSizes[] = {0, sizeof(RegisterMessageRingArgs), sizeof(MatchServicesArgs),
                                           sizeof(OpenServiceArgs), sizeof(CloseServiceArgs), sizeof(CallMethodArgs)};
  if (request < kRegisterMessageRing || request > kCallMethod) return STATUS_INVALID_PARAMETER;
  // The table is indexed by request code, so its order must follow the request constants. The
  // exact size match lets the handlers copy a whole record without checking again.
  if (!record || recordLength != kRecordSizes[request]) return STATUS_INVALID_PARAMETER;
  switch (request) {
    case kRegisterMessageRing:
      return RegisterMessageRing(file, record);
    case kMatchServices:
      return MatchServices(record);
    case kOpenService:
      return OpenService(file, record);
    case kCloseService:
      return CloseService(file, record);
    default:
      return CallMethod(file, record);
  }
}

NTSTATUS KernelServiceHost::RegisterMessageRing(PFILE_OBJECT file, PVOID record) {
  auto args = ReadRecord<RegisterMessageRingArgs>(record);
  MutexHolder handles(&fHandleMutex);
  auto found = std::find_if(fHandles.begin(), fHandles.end(), [file](const HandleRecord& r) { return r.file == file; });
  if (found == fHandles.end()) return STATUS_INVALID_PARAMETER;
  NTSTATUS status;
  MessageRing* ring = MessageRing::Create(args, &status);
  if (ring) found->rings.push_back(ring);
  return status;
}

// With capacity 0 it only counts the matches; otherwise it writes ids up to the capacity and
// reports how many it wrote. With three matching services, capacity 0 gives count 3, and capacity
// 2 gives two ids and count 2.
NTSTATUS KernelServiceHost::MatchServices(PVOID record) {
  auto args = ReadRecord<MatchServicesArgs>(record);
  auto matches = [&args](KernelService* service) {
    return std::strncmp(service->ClassName(), args.className, kClassNameLength) == 0;
  };
  MutexHolder services(&fServiceMutex);
  ULONG count = 0;
  if (args.capacity == 0) {
    count = static_cast<ULONG>(std::count_if(fServices.begin(), fServices.end(), matches));
  } else {
    // Only as many entries as there are services can be written: the probe covers
    // that many, counted in 64 bits so no capacity wraps the size around.
    std::uint64_t entries = std::min<std::uint64_t>(args.capacity, fServices.size());
    ProbeForWrite(reinterpret_cast<PVOID>(args.ids), entries * sizeof(ULONG), 1);
    for (auto* service : fServices) {
      if (count >= args.capacity) break;
      if (!matches(service)) continue;
      ULONG id = service->ServiceId();
      // The index is widened before the multiplication so the offset is computed in 64 bits; the
      // second id lands 4 bytes after the first.
      platform::kernel::CopyToUser(args.ids + std::uint64_t{count} * sizeof(ULONG), &id, sizeof id);
      ++count;
    }
  }
  args.count = count;
  std::memcpy(record, &args, sizeof args);
  return STATUS_SUCCESS;
}

NTSTATUS KernelServiceHost::OpenService(PFILE_OBJECT file, PVOID record) {
  auto args = ReadRecord<OpenServiceArgs>(record);
  KernelService* service = nullptr;
  {
    MutexHolder services(&fServiceMutex);
    for (auto* candidate : fServices) {
      if (candidate->ServiceId() == args.serviceId) service = candidate;
    }
    if (!service) return STATUS_INVALID_PARAMETER;
    // Keeps the service alive while its client is made without the lock.
    service->Retain();
  }
  UserClient* client = nullptr;
  NTSTATUS status = service->OpenUserClient(args.clientType, file, &client);
  if (NT_SUCCESS(status) && client) {
    bool stillListed;
    {
      MutexHolder services(&fServiceMutex);
      // Checked and listed under one hold of the lock: either RemoveService finds this client in
      // the list and closes it, or Host() is already null here and the client is closed below.
      stillListed = service->Host() == this;
      if (stillListed) fConnections.push_back(client);
    }
    if (stillListed) {
      args.connection = client->ConnectionHandle();
      std::memcpy(record, &args, sizeof args);
    } else {
      // The service went away while the client was being made.
      CloseConnection(client);
      status = STATUS_DEVICE_OFF_LINE;
    }
  }
  service->Release();
  return status;
}

// On success the caller owns the list's reference and must pass the client to CloseConnection. On
// failure the list is unchanged.
UserClient* KernelServiceHost::TakeConnection(PFILE_OBJECT file, ULONG handle, NTSTATUS* status) {
  MutexHolder services(&fServiceMutex);
  auto found = std::find_if(fConnections.begin(), fConnections.end(), [handle](UserClient* client) {
    return client->ConnectionHandle() == handle && client->OwningService();
  });
  if (found == fConnections.end()) {
    *status = STATUS_INVALID_PARAMETER;
    return nullptr;
  }
  // A connection belongs to the file handle that opened it.
  if ((*found)->OwningFile() != file) {
    *status = STATUS_ACCESS_DENIED;
    return nullptr;
  }
  UserClient* client = *found;
  fConnections.erase(found);
  *status = STATUS_SUCCESS;
  return client;
}

NTSTATUS KernelServiceHost::CloseService(PFILE_OBJECT file, PVOID record) {
  auto args = ReadRecord<CloseServiceArgs>(record);
  NTSTATUS status;
  UserClient* client = TakeConnection(file, args.connection, &status);
  if (!client) {
    QUVO_LOG("INVALID HANDLE %d in kCloseService\n", args.connection);
    return status;
  }
  CloseConnection(client);
  return STATUS_SUCCESS;
}

NTSTATUS KernelServiceHost::CallMethod(PFILE_OBJECT file, PVOID record) {
  auto args = ReadRecord<CallMethodArgs>(record);
  UserClient* client = nullptr;
  {
    MutexHolder services(&fServiceMutex);
    for (auto* candidate : fConnections) {
      if (candidate->ConnectionHandle() == args.connection) {
        client = candidate;
        break;
      }
    }
    if (!client) return STATUS_INVALID_PARAMETER;
    if (client->OwningFile() != file) return STATUS_ACCESS_DENIED;
    // The reference keeps the client's memory alive if another thread closes the connection during
    // the call.
    client->Retain();
  }
  NTSTATUS status;
  try {
    // A bad address raises an exception rather than returning a status.
    ProbeForRead(reinterpret_cast<PVOID>(args.input), args.inputSize, 1);
    ProbeForWrite(reinterpret_cast<PVOID>(args.output), args.outputSize, 1);
    status = client->HandleStructIStructO(args.requestCode, reinterpret_cast<PVOID>(args.input), args.inputSize,
                                          reinterpret_cast<PVOID>(args.output), args.outputSize);
  } catch (...) {
    // The reference is dropped before the exception travels on to FilterDispatchIo, which turns it
    // into the IRP's status.
    client->Release();
    throw;
  }
  client->Release();
  return status;
}

void KernelServiceHost::PostServiceHostMessage(PFILE_OBJECT file, ULONG type, ULONG length, const void* payload) {
  // A message that does not fit is dropped whole, not cut short.
  if (length > kMaxMessagePayload) return;
  // Zeroed so that the bytes after a short payload hold no leftover stack contents.
  ServiceHostMessage message{};
  message.type = type;
  message.length = length;
  if (length) std::memcpy(message.payload, payload, length);
  DeliverMessage(file, message);
}

void KernelServiceHost::DeliverMessage(PFILE_OBJECT file, const ServiceHostMessage& message) {
  MutexHolder handles(&fHandleMutex);
  for (auto& handle : fHandles) {
    if (file && handle.file != file) continue;
    for (auto* ring : handle.rings) {
      if (ring->Kind() != kNotificationRingKind) continue;
      // A slot must hold exactly one message; a ring of another size is skipped and the others
      // still get theirs.
      if (ring->SlotSize() != kMessageSize) {
        QUVO_LOG("Msg size mismatch %d != %d\n", kMessageSize, ring->SlotSize());
        continue;
      }
      ring->Write(&message);
    }
  }
}

// Must run before the other entry points, which wait on the mutex initialized here.
void InitializeServiceHostGlobals() {
  KeInitializeMutex(&gHostMutex, 0);
  gHost = nullptr;
  gHostUseCount = 0;
  ResetServiceCounters();
}

// The first service creates the host and opens its device; each later one adds a use. If opening
// fails, gHost stays null, so the next registration tries again.
void RegisterService(KernelService* service, PCWSTR deviceName, PDRIVER_OBJECT driver) {
  MutexHolder global(&gHostMutex);
  if (!gHost) {
    auto* host = new KernelServiceHost;
    if (!host || !host->Open(deviceName, driver)) {
      QUVO_LOG("Failed to Open service host!\n");
      delete host;
      return;
    }
    gHost = host;
    gHostUseCount = 1;
  } else {
    ++gHostUseCount;
  }
  gHost->AddService(service);
}

// Takes a temporary use so the host outlives RemoveService. With one service and no open handles
// the count goes from 1 to 2, back to 1 for the service, then to 0, which deletes the host.
void UnregisterService(KernelService* service) {
  KernelServiceHost* host = AcquireServiceHost();
  if (!host) return;
  // Only a listed service holds a use of the host; a registration that failed holds none.
  if (host->RemoveService(service)) ReleaseServiceHost();
  ReleaseServiceHost();
}

// Returns null when there is no host; otherwise the caller must pair the call with
// ReleaseServiceHost.
KernelServiceHost* AcquireServiceHost() {
  MutexHolder global(&gHostMutex);
  if (gHost) ++gHostUseCount;
  return gHost;
}

void ReleaseServiceHost() {
  MutexHolder global(&gHostMutex);
  if (!gHost || --gHostUseCount > 0) return;
  // Runs under gHostMutex, so no thread can acquire the host while it is being taken down.
  gHost->Close();
  delete gHost;
  gHost = nullptr;
}

NTSTATUS DispatchToServiceHost(PDEVICE_OBJECT device, PIRP irp) {
  KernelServiceHost* host = AcquireServiceHost();
  if (!host) return STATUS_NO_SUCH_DEVICE;
  // The use held across the dispatch lets a cleanup request give up the handle's use without
  // deleting the host under it.
  NTSTATUS status = host->FilterDispatchIo(device, irp);
  ReleaseServiceHost();
  return status;
}

void PostServiceHostMessageToFile(PFILE_OBJECT file, ULONG type, ULONG length, const void* payload) {
  KernelServiceHost* host = AcquireServiceHost();
  if (!host) return;
  host->PostServiceHostMessage(file, type, length, payload);
  ReleaseServiceHost();
}
