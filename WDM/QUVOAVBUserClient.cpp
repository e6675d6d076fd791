#include "WDM/QUVOAVBUserClient.h"

QUVOAVBUserClient::QUVOAVBUserClient(ULONG clientType, KSAdapter* adapter, KernelService* service, PFILE_OBJECT file,
                                     DeviceProvider* provider, AudioEngine* engine)
    : UserClient(file, service), fClientType(clientType), fAdapter(adapter), fProvider(provider), fEngine(engine) {}

void QUVOAVBUserClient::Close() {
  fAdapter = nullptr;
  fProvider = nullptr;
  fEngine = nullptr;
}

NTSTATUS QUVOAVBUserClient::HandleStructIStructO(ULONG, PVOID, ULONG, PVOID, ULONG) {
  if (!fAdapter) return STATUS_DEVICE_OFF_LINE;
  return STATUS_NOT_IMPLEMENTED;
}

void QUVOAVBUserClient::PostHTTPResponse(const void*, ULONG) { ++fHTTPResponsesReceived; }
