/*
 * Numbers the services and their user clients driver-wide, and passes a client's events through
 * the service host to the file handle that owns it.
 */
#include "WDM/KernelService.h"

#include <atomic>
#include <cstring>

#include "WDM/public/ControlRecords.h"
#include "WDM/KernelServiceHost.h"

namespace {

constexpr ULONG kFirstServiceId = 2;
constexpr ULONG kFirstConnectionHandle = 1001;
// Atomic, so objects made on several threads at once still get different numbers.
std::atomic<ULONG> gNextServiceId{kFirstServiceId};
std::atomic<ULONG> gNextConnectionHandle{kFirstConnectionHandle};

}  // namespace

void ResetServiceCounters() {
  gNextServiceId = kFirstServiceId;
  gNextConnectionHandle = kFirstConnectionHandle;
}

KernelService::KernelService(const char* className) : fServiceId(gNextServiceId++) {
  std::memset(fClassName, 0, sizeof fClassName);
  std::memcpy(fClassName, className, strnlen(className, sizeof fClassName));
}

UserClient::UserClient(PFILE_OBJECT owningFile, KernelService* service)
    : fOwningFile(owningFile), fService(service), fConnectionHandle(gNextConnectionHandle++) {}

void UserClient::SendEvent(ULONG event, ULONG value) {
  // The connection handle comes first so that a reader with several connections can tell whose
  // event it is.
  const ULONG payload[] = {fConnectionHandle, event, value};
  PostServiceHostMessageToFile(fOwningFile, kUserClientMessage, sizeof payload, payload);
}
