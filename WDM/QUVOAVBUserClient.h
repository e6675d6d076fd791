#pragma once
// A program's client on one interface, of a four-character type ('IOIO',
// 'KERN', 'HTTP', 'TEMP'). The numbered client requests arrive with the audio
// and HTTP parts of the driver; until then every request is refused.

#include "WDM/AudioEngine.h"
#include "WDM/DeviceProvider.h"
#include "WDM/KernelService.h"

class KSAdapter;

class QUVOAVBUserClient : public UserClient {
 public:
  QUVOAVBUserClient(ULONG clientType, KSAdapter* adapter, KernelService* service, PFILE_OBJECT file,
                    DeviceProvider* provider, AudioEngine* engine);

  void Close() override;
  NTSTATUS HandleStructIStructO(ULONG requestCode, PVOID input, ULONG inputSize, PVOID output,
                                ULONG outputSize) override;
  // An HTTP answer routed to this client by its route tag; callable at dispatch level.
  void PostHTTPResponse(const void* data, ULONG length);

  ULONG ClientType() const { return fClientType; }
  ULONG HTTPResponsesReceived() const { return fHTTPResponsesReceived; }

 private:
  ULONG fClientType;
  KSAdapter* fAdapter;
  DeviceProvider* fProvider;
  AudioEngine* fEngine;
  ULONG fHTTPResponsesReceived = 0;
};
