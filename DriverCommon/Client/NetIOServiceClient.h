#pragma once
// A client of one four-character type ('IOIO', 'KERN', 'HTTP', 'TEMP') on one
// device service. Each operation is one client request of the driver; a
// request succeeds only when the control call and the driver's status do.

#include <cstdint>
#include <functional>
#include <memory>

#include "DriverCommon/Client/ClientCallbacks.h"
#include "DriverCommon/Client/NetIOService.h"
#include "WDM/public/ClientRecords.h"

class NetIOServiceClient {
 public:
  // A new closed client owned by the caller; `httpDelivery` says where its
  // HTTP-response blocks reach the callback.
  static std::unique_ptr<NetIOServiceClient> Create(
      const NetIOService& service, std::uint32_t clientType, void* user, ClientCallback callback,
      HTTPResponseDelivery httpDelivery = HTTPResponseDelivery::kWorkLoop);
  virtual ~NetIOServiceClient() = default;

  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual const NetIOService& GetService() const = 0;
  virtual std::uint32_t GetClientType() const = 0;
  // False for a selector the driver does not know; `value` is then as it was.
  virtual bool GetAudioEngineProperty(std::uint32_t selector, std::uint32_t* value) = 0;
  // Property 2 is the run: 1 starts it (refused while it runs), 0 stops it.
  virtual bool SetAudioEngineProperty(std::uint32_t property, std::int32_t value) = 0;
  // Payloads longer than 4088 bytes are refused.
  virtual bool SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) = 0;
  virtual bool GetAudioEngineProperties(AudioEngineProperties* properties) = 0;
  virtual bool SetAudioEngineProperties(const AudioEngineProperties* properties) = 0;
  virtual bool GetChannelNames(ChannelNames* names) = 0;
  virtual bool SetChannelNames(const ChannelNames* names) = 0;
  virtual bool SetRunChannels(std::int32_t inputs, std::int32_t outputs) = 0;
  // Shares an 8 MiB audio buffer with the driver; the callback runs once per period.
  virtual bool CreateAudioBuffer(BufferCallback callback, void* user, void** buffer) = 0;
  virtual void FreeAudioBuffer() = 0;
  // The client's periods as of the one its BufferCallback is called for: read it there.
  virtual AudioPeriods GetAudioPeriods() const = 0;
  virtual bool GetSmpteProperties(SmpteProperties* properties) = 0;
  virtual bool SetSmpteProperties(const SmpteProperties* properties) = 0;
  virtual bool CallMethod(std::uint32_t request, const void* input, std::uint32_t inputSize, void* output,
                          std::uint32_t outputSize) = 0;
};

// Makes a closed client of `clientType` on a service, calling `callback` with
// `user`: NetIOServiceClient::Create in the programs, a fake in their tests.
using NetIOServiceClientFactory =
    std::function<std::unique_ptr<NetIOServiceClient>(const NetIOService& service, std::uint32_t clientType, void* user,
                                                      ClientCallback callback, HTTPResponseDelivery httpDelivery)>;
