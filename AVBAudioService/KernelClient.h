#pragma once
// What the settings service needs of a driver client of type 'KERN' on one
// interface's device service: open and close it, read the bus mode, set engine
// properties, channel names and time-code settings, and pass HTTP proxy
// packets to the interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AVBAudioService/DriverRecords.h"

// One device service of the driver: two are the same when their ids are.
struct KernelService {
  std::uint32_t id = 0;
  // Empty for a service that is already gone.
  std::string uid;
};

class KernelClient {
 public:
  // Events and HTTP proxy answer blocks (event 0, `size` bytes of one ring
  // block) from the client's threads.
  using Callback = ClientCallback;

  // Closes the client; no callback runs once it returns.
  virtual ~KernelClient() = default;

  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual KernelService GetService() const = 0;
  virtual std::uint32_t GetClientType() const = 0;

  virtual bool GetAudioEngineProperty(std::uint32_t selector, std::uint32_t& value) = 0;
  virtual bool SetAudioEngineProperties(const AudioEngineProperties& properties) = 0;
  virtual bool SetChannelNames(const ChannelNames& names) = 0;
  virtual bool GetSmpteProperties(SmpteProperties& properties) = 0;
  virtual bool SetSmpteProperties(const SmpteProperties& properties) = 0;
  virtual bool SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) = 0;
};

// Makes a closed client of type 'KERN' for a service, calling `callback` with
// `user`.
using KernelClientFactory =
    std::function<std::unique_ptr<KernelClient>(const KernelService& service, void* user, KernelClient::Callback)>;
