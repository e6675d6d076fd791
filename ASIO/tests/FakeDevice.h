#pragma once
// A driver client library stand-in for the driver's tests: interfaces the test
// adds and removes, and 'IOIO' clients that record what the driver asks of
// them and can play the driver's events and audio periods.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "ASIO/DeviceLink.h"

namespace asio_driver::testing {

class FakeClient : public AudioDeviceClient {
 public:
  FakeClient(const DeviceService& service, void* user, ClientCallback callback);

  bool Open() override;
  void Close() override;
  const DeviceService& GetService() const override { return service_; }
  bool SetAudioEngineProperty(std::uint32_t property, std::int32_t value) override;
  bool SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) override;
  bool GetAudioEngineProperties(AudioEngineProperties* properties) override;
  bool GetChannelNames(ChannelNames* names) override;
  bool SetRunChannels(std::int32_t inputs, std::int32_t outputs) override;
  bool CreateAudioBuffer(BufferCallback callback, void* user, void** buffer) override;
  void FreeAudioBuffer() override;

  // The driver's event of `type` (1 to 4), as the ring reader delivers it.
  void SendEvent(std::uint32_t type);
  // One audio period.
  void SwitchBuffer(std::uint32_t index);

  AudioEngineProperties properties{};
  ChannelNames names{};
  bool openSucceeds = true;
  bool createBufferSucceeds = true;
  bool commandSucceeds = true;
  int closes = 0;
  std::vector<std::pair<std::uint32_t, std::int32_t>> propertiesSet;
  std::vector<std::pair<std::int32_t, std::int32_t>> runChannels;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> commands;
  std::vector<std::uint8_t> buffer;
  // Stands for the service host's lock: held while an event is delivered and
  // while the client opens or closes, as the client library does.
  std::recursive_mutex hostLock;
  // Guards the records above against the driver's threads.
  std::mutex recordLock;

 private:
  DeviceService service_;
  void* user_;
  ClientCallback callback_;
  BufferCallback bufferCallback_ = nullptr;
  void* bufferUser_ = nullptr;
  bool opens_ = false;
};

// Installs itself as the driver's device access for its lifetime.
class FakeDeviceAccess : public DeviceAccess {
 public:
  FakeDeviceAccess();
  ~FakeDeviceAccess() override;

  std::unique_ptr<AudioDeviceClient> CreateClient(const DeviceService& service, std::uint32_t clientType, void* user,
                                                  AudioDeviceClient::ClientCallback callback) override;
  std::unique_ptr<ServiceNotifications> WatchServices(ServiceListener* listener, WorkLoop* loop) override;

  // Present at the next watch's first scan; reported at once to a running watch.
  void AddService(const DeviceService& service);
  void RemoveService(const DeviceService& service);
  // Waits until a watch has reported the services present when it started.
  void WaitForFirstScan();

  // Properties every new client answers with: 8 in, 8 out, 48000 Hz, 64 frames, locked.
  AudioEngineProperties properties{};
  ChannelNames names{};
  // The last client made.
  FakeClient* client = nullptr;
  std::uint32_t lastClientType = 0;
  bool clientOpenSucceeds = true;

 private:
  class Notifications;
  std::mutex mutex_;
  std::condition_variable scanned_;
  bool firstScanDone_ = false;
  std::vector<DeviceService> services_;
  ServiceListener* listener_ = nullptr;
};

inline const DeviceService kFirstInterface{0x101, "0123456789ABCDEF"};
inline constexpr std::uint32_t kAdapterStoppingEvent = 1;
inline constexpr std::uint32_t kEnginePropertiesEvent = 2;
inline constexpr std::uint32_t kChannelNamesEvent = 3;

}  // namespace asio_driver::testing
