#include "ASIO/tests/FakeDevice.h"

#include <cstring>

namespace asio_driver::testing {

FakeClient::FakeClient(const DeviceService& service, void* user, ClientCallback callback)
    : service_(service), user_(user), callback_(callback) {}

bool FakeClient::Open() {
  std::lock_guard hold(hostLock);
  return opens_ = openSucceeds;
}

void FakeClient::Close() {
  std::lock_guard hold(hostLock);
  ++closes;
}

bool FakeClient::SetAudioEngineProperty(std::uint32_t property, std::int32_t value) {
  std::lock_guard hold(recordLock);
  propertiesSet.emplace_back(property, value);
  return opens_;
}

bool FakeClient::SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) {
  auto bytes = static_cast<const std::uint8_t*>(data);
  std::lock_guard hold(recordLock);
  commands.emplace_back(command, std::vector<std::uint8_t>(bytes, bytes + length));
  return opens_ && commandSucceeds;
}

bool FakeClient::GetAudioEngineProperties(AudioEngineProperties* out) {
  std::lock_guard hold(recordLock);
  *out = properties;
  return opens_;
}

bool FakeClient::GetChannelNames(ChannelNames* out) {
  std::memcpy(out, &names, sizeof names);
  return opens_;
}

bool FakeClient::SetRunChannels(std::int32_t inputs, std::int32_t outputs) {
  std::lock_guard hold(recordLock);
  runChannels.emplace_back(inputs, outputs);
  return opens_;
}

bool FakeClient::CreateAudioBuffer(BufferCallback callback, void* user, void** out) {
  if (!createBufferSucceeds || !buffer.empty()) return false;
  buffer.assign(shared_audio_buffer::kSize, 0);
  bufferCallback_ = callback;
  bufferUser_ = user;
  *out = buffer.data();
  return true;
}

void FakeClient::FreeAudioBuffer() { bufferCallback_ = nullptr; }

void FakeClient::SendEvent(std::uint32_t type) {
  std::uint32_t value = 0;
  std::lock_guard hold(hostLock);
  if (callback_) callback_(user_, type, &value, sizeof value);
}

void FakeClient::SwitchBuffer(std::uint32_t index) {
  if (bufferCallback_) bufferCallback_(this, bufferUser_, index);
}

class FakeDeviceAccess::Notifications : public ServiceNotifications {
 public:
  Notifications(FakeDeviceAccess* access, ServiceListener* listener) : access_(access) {
    std::vector<DeviceService> present;
    {
      std::lock_guard hold(access_->mutex_);
      access_->listener_ = listener;
      present = access_->services_;
    }
    for (const auto& service : present) listener->ServiceAdded(service);
    std::lock_guard hold(access_->mutex_);
    access_->firstScanDone_ = true;
    access_->scanned_.notify_all();
  }
  ~Notifications() override {
    std::lock_guard hold(access_->mutex_);
    access_->listener_ = nullptr;
  }

 private:
  FakeDeviceAccess* access_;
};

FakeDeviceAccess::FakeDeviceAccess() {
  properties.fClockLocked = 1;
  properties.fCurrentSamplingRate = 48000;
  properties.fConfiguredSamplingRate = 48000;
  properties.fComputerInCalcCh = 8;
  properties.fComputerOutCalcCh = 8;
  properties.fSampleFramesPerCallback = 64;
  properties.fInSafetyOffset = 16;
  properties.fOutSafetyOffset = 24;
  SetDeviceAccess(this);
}

FakeDeviceAccess::~FakeDeviceAccess() { SetDeviceAccess(nullptr); }

std::unique_ptr<AudioDeviceClient> FakeDeviceAccess::CreateClient(const DeviceService& service,
                                                                  std::uint32_t clientType, void* user,
                                                                  AudioDeviceClient::ClientCallback callback) {
  auto made = std::make_unique<FakeClient>(service, user, callback);
  made->properties = properties;
  std::memcpy(&made->names, &names, sizeof names);
  made->openSucceeds = clientOpenSucceeds;
  client = made.get();
  lastClientType = clientType;
  return made;
}

std::unique_ptr<ServiceNotifications> FakeDeviceAccess::WatchServices(ServiceListener* listener, WorkLoop*) {
  return std::make_unique<Notifications>(this, listener);
}

void FakeDeviceAccess::AddService(const DeviceService& service) {
  ServiceListener* listener;
  {
    std::lock_guard hold(mutex_);
    services_.push_back(service);
    listener = listener_;
  }
  if (listener) listener->ServiceAdded(service);
}

void FakeDeviceAccess::WaitForFirstScan() {
  std::unique_lock hold(mutex_);
  scanned_.wait(hold, [this] { return firstScanDone_; });
}

void FakeDeviceAccess::RemoveService(const DeviceService& service) {
  ServiceListener* listener;
  {
    std::lock_guard hold(mutex_);
    std::erase(services_, service);
    listener = listener_;
  }
  if (listener) listener->ServiceRemoved(DeviceService{service.id, ""});
}

}  // namespace asio_driver::testing
