#include "ASIO/NetIODeviceAccess.h"

#include "DriverCommon/NetIOServiceClient.h"
#include "DriverCommon/NetIOServicePnP.h"

namespace asio_driver {
namespace {

DeviceService FromNetIO(const NetIOService& service) { return DeviceService{service.ServiceId(), service.UID()}; }

class NetIOClient : public AudioDeviceClient {
 public:
  NetIOClient(const DeviceService& service, std::uint32_t clientType, void* user, ClientCallback callback)
      : service_(service), client_(NetIOServiceClient::Create(NetIOService(service.id), clientType, user, callback)) {}

  bool Open() override { return client_->Open(); }
  void Close() override { client_->Close(); }
  const DeviceService& GetService() const override { return service_; }
  bool SetAudioEngineProperty(std::uint32_t property, std::int32_t value) override {
    return client_->SetAudioEngineProperty(property, value);
  }
  bool SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) override {
    return client_->SendDeviceCommand(command, data, length);
  }
  bool GetAudioEngineProperties(AudioEngineProperties* properties) override {
    return client_->GetAudioEngineProperties(properties);
  }
  bool GetChannelNames(ChannelNames* names) override { return client_->GetChannelNames(names); }
  bool SetRunChannels(std::int32_t inputs, std::int32_t outputs) override {
    return client_->SetRunChannels(inputs, outputs);
  }
  bool CreateAudioBuffer(BufferCallback callback, void* user, void** buffer) override {
    bufferCallback_ = callback;
    bufferUser_ = user;
    return client_->CreateAudioBuffer(&NetIOClient::Period, this, buffer);
  }
  void FreeAudioBuffer() override { client_->FreeAudioBuffer(); }

 private:
  // The library calls back with its own client; the driver knows this one.
  static void Period(NetIOServiceClient*, void* self, std::uint32_t bufferIndex) {
    auto* client = static_cast<NetIOClient*>(self);
    client->bufferCallback_(client, client->bufferUser_, bufferIndex);
  }

  DeviceService service_;
  std::unique_ptr<NetIOServiceClient> client_;
  BufferCallback bufferCallback_ = nullptr;
  void* bufferUser_ = nullptr;
};

class NetIOWatch : public ServiceNotifications, public NetIOServicePnP {
 public:
  NetIOWatch(ServiceListener* listener, WorkLoop* loop) : listener_(listener) { EnableNotifications(true, loop); }
  ~NetIOWatch() override { EnableNotifications(false, nullptr); }

  void ServiceAdded(const NetIOService& service) override { listener_->ServiceAdded(FromNetIO(service)); }
  void ServiceRemoved(const NetIOService& service) override { listener_->ServiceRemoved(FromNetIO(service)); }

 private:
  ServiceListener* listener_;
};

}  // namespace

std::unique_ptr<AudioDeviceClient> NetIODeviceAccess::CreateClient(const DeviceService& service,
                                                                   std::uint32_t clientType, void* user,
                                                                   AudioDeviceClient::ClientCallback callback) {
  return std::make_unique<NetIOClient>(service, clientType, user, callback);
}

std::unique_ptr<ServiceNotifications> NetIODeviceAccess::WatchServices(ServiceListener* listener, WorkLoop* loop) {
  return std::make_unique<NetIOWatch>(listener, loop);
}

}  // namespace asio_driver
