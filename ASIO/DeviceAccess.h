#pragma once
// What the driver uses of the driver client library: the device services that
// name the interfaces, the 'IOIO' client opened on one of them, and the watch
// that reports services as they come and go. The operations keep the meanings
// of the client library's NetIOServiceClient and NetIOServicePnP; the
// process-wide DeviceAccess joins them to it (NetIODeviceAccess; tests put
// in their own).

#include <cstdint>
#include <memory>
#include <string>

#include "WDM/public/ClientRecords.h"

class WorkLoop;

namespace asio_driver {

// One interface's device service: id 0 is none.
struct DeviceService {
  std::uint32_t id = 0;
  std::string uid;
  bool operator==(const DeviceService& other) const { return id == other.id; }
};

class AudioDeviceClient {
 public:
  // (user, type, data, size): type 1 to 4 are the client events, data points at
  // the u32 event value.
  using ClientCallback = void (*)(void* user, std::uint32_t type, const void* data, std::uint32_t size);
  // Once per audio period with the half the host is to process now.
  using BufferCallback = void (*)(AudioDeviceClient* client, void* user, std::uint32_t bufferIndex);

  virtual ~AudioDeviceClient() = default;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual const DeviceService& GetService() const = 0;
  virtual bool SetAudioEngineProperty(std::uint32_t property, std::int32_t value) = 0;
  virtual bool SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) = 0;
  virtual bool GetAudioEngineProperties(AudioEngineProperties* properties) = 0;
  virtual bool GetChannelNames(ChannelNames* names) = 0;
  virtual bool SetRunChannels(std::int32_t inputs, std::int32_t outputs) = 0;
  virtual bool CreateAudioBuffer(BufferCallback callback, void* user, void** buffer) = 0;
  virtual void FreeAudioBuffer() = 0;
};

class ServiceListener {
 public:
  virtual ~ServiceListener() = default;
  virtual void ServiceAdded(const DeviceService& service) = 0;
  virtual void ServiceRemoved(const DeviceService& service) = 0;
};

// Reports to its listener while it exists; its destruction waits for a report
// in progress.
class ServiceNotifications {
 public:
  virtual ~ServiceNotifications() = default;
};

class DeviceAccess {
 public:
  virtual ~DeviceAccess() = default;
  // A closed client of `clientType` on the service.
  virtual std::unique_ptr<AudioDeviceClient> CreateClient(const DeviceService& service, std::uint32_t clientType,
                                                          void* user, AudioDeviceClient::ClientCallback callback) = 0;
  // Scans at once on `loop` and reports every change there, additions first.
  virtual std::unique_ptr<ServiceNotifications> WatchServices(ServiceListener* listener, WorkLoop* loop) = 0;
};

// The access the driver uses; tests replace it (nullptr restores the default).
DeviceAccess& CurrentDeviceAccess();
void SetDeviceAccess(DeviceAccess* access);

}  // namespace asio_driver
