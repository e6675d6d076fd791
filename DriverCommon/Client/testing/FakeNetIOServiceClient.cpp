/*
 * Stands in for the driver in tests by answering a program's client calls from a shared FakeDriver
 * and recording there what was asked. The factory ties each client to that driver, and opening one
 * makes it the target of events the test plays. Two locks divide the state: hostLock covers
 * opening, closing and delivery, recordLock the answers and records. Where both are needed,
 * hostLock is taken first. Audio periods use neither lock and run on the thread that calls
 * SwitchBuffer.
 */
#include "DriverCommon/Client/testing/FakeNetIOServiceClient.h"

#include <cstring>

namespace driver_testing {

NetIOServiceClientFactory FakeDriver::Factory() {
  // The lambda shares ownership of the driver, so its records stay valid while the factory or a
  // client exists. shared_from_this needs the driver to be held by a shared_ptr already.
  return [driver = shared_from_this()](const NetIOService& service, std::uint32_t clientType, void* user,
                                       ClientCallback callback,
                                       HTTPResponseDelivery) -> std::unique_ptr<NetIOServiceClient> {
    return std::make_unique<FakeNetIOServiceClient>(driver, service, clientType, user, callback);
  };
}

bool FakeDriver::Deliver(std::uint32_t type, const void* data, std::uint32_t size) {
  // Held from the check of opened_ to the end of the callback, so no other thread can close the
  // client in between. The client's Deliver locks it again, which a recursive mutex permits.
  std::lock_guard hold(hostLock);
  if (opened_ == nullptr) return false;
  opened_->Deliver(type, data, size);
  return true;
}

bool FakeDriver::SendEvent(std::uint32_t type) {
  const std::uint32_t value = 0;
  return Deliver(type, &value, sizeof value);
}

bool FakeDriver::WaitUntil(const std::function<bool()>& holds, std::chrono::milliseconds within) {
  std::unique_lock hold(recordLock);
  // The predicate runs with recordLock held, and that mutex is not recursive, so it must not call
  // Copy.
  return recorded_.wait_for(hold, within, holds);
}

FakeNetIOServiceClient::FakeNetIOServiceClient(std::shared_ptr<FakeDriver> driver, const NetIOService& service,
                                               std::uint32_t clientType, void* user, ClientCallback callback)
    : driver_(std::move(driver)), service_(service), clientType_(clientType), user_(user), callback_(callback) {
  std::lock_guard hold(driver_->recordLock);
  driver_->lastClientType = clientType;
}

FakeNetIOServiceClient::~FakeNetIOServiceClient() { Close(); }

bool FakeNetIOServiceClient::Open() {
  std::lock_guard hold(driver_->hostLock);
  if (open_ || !driver_->openSucceeds) return false;
  open_ = true;
  driver_->opened_ = this;
  return true;
}

void FakeNetIOServiceClient::Close() {
  FreeAudioBuffer();
  std::lock_guard hold(driver_->hostLock);
  if (!open_.exchange(false)) return;
  // Only the current target is cleared: if A opens, then B, closing A leaves B receiving events,
  // while closing B leaves no target even though A is still open.
  if (driver_->opened_ == this) driver_->opened_ = nullptr;
  std::lock_guard record(driver_->recordLock);
  ++driver_->closes;
}

bool FakeNetIOServiceClient::GetAudioEngineProperty(std::uint32_t selector, std::uint32_t* value) {
  std::lock_guard hold(driver_->recordLock);
  if (!open_) return false;
  // Answers 0 when no run is going on, which still counts as success.
  if (selector == kSelectorRunFrames) {
    *value = runFrames_;
    return true;
  }
  if (selector != kSelectorConnectionMode || !driver_->busMode) return false;
  *value = *driver_->busMode;
  return true;
}

bool FakeNetIOServiceClient::SetAudioEngineProperty(std::uint32_t property, std::int32_t value) {
  std::lock_guard hold(driver_->recordLock);
  // Recorded before the open check, so a request on a closed client is also kept although the call
  // returns false.
  driver_->AddRecord(driver_->propertiesSet, property, value);
  if (open_ && property == kPropertyRunState) {
    // With joinFrames at 128 and the properties at 256, a run started here reports 128; without
    // joinFrames it reports 256. A value other than 1 ends the run.
    runFrames_ =
        value == 1 ? driver_->joinFrames.value_or(std::uint32_t(driver_->properties.fSampleFramesPerCallback)) : 0;
  }
  return open_;
}

bool FakeNetIOServiceClient::SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) {
  if (!open_ || !driver_->commandSucceeds) return false;
  // Called without recordLock, so the hook may itself use Copy or WaitUntil.
  if (driver_->deviceCommand) return driver_->deviceCommand(command, data, length);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::lock_guard hold(driver_->recordLock);
  driver_->AddRecord(driver_->commands, command, std::vector<std::uint8_t>(bytes, bytes + length));
  return true;
}

bool FakeNetIOServiceClient::GetAudioEngineProperties(AudioEngineProperties* properties) {
  std::lock_guard hold(driver_->recordLock);
  *properties = driver_->properties;
  return open_;
}

bool FakeNetIOServiceClient::SetAudioEngineProperties(const AudioEngineProperties* properties) {
  std::lock_guard hold(driver_->recordLock);
  driver_->AddRecord(driver_->enginePropertiesSent, *properties);
  return open_;
}

bool FakeNetIOServiceClient::GetChannelNames(ChannelNames* names) {
  std::lock_guard hold(driver_->recordLock);
  std::memcpy(names, &driver_->names, sizeof *names);
  return open_;
}

bool FakeNetIOServiceClient::SetChannelNames(const ChannelNames* names) {
  std::lock_guard hold(driver_->recordLock);
  driver_->AddRecord(driver_->namesSent, *names);
  return open_;
}

bool FakeNetIOServiceClient::SetRunChannels(std::int32_t inputs, std::int32_t outputs) {
  std::lock_guard hold(driver_->recordLock);
  driver_->AddRecord(driver_->runChannels, inputs, outputs);
  return open_;
}

bool FakeNetIOServiceClient::CreateAudioBuffer(BufferCallback callback, void* user, void** out) {
  if (!driver_->createBufferSucceeds || !buffer.empty()) return false;
  // The program receives a pointer into this vector, so resizing it later would leave that pointer
  // dangling.
  buffer.assign(SharedAudioBuffer::kSize, 0);
  bufferCallback_ = callback;
  bufferUser_ = user;
  *out = buffer.data();
  return true;
}

// The buffer stays readable for the test; only the periods stop.
void FakeNetIOServiceClient::FreeAudioBuffer() { bufferCallback_ = nullptr; }

bool FakeNetIOServiceClient::GetSmpteProperties(SmpteProperties* properties) {
  std::lock_guard hold(driver_->recordLock);
  *properties = driver_->detectedSmpte;
  return open_;
}

bool FakeNetIOServiceClient::SetSmpteProperties(const SmpteProperties* properties) {
  std::lock_guard hold(driver_->recordLock);
  driver_->AddRecord(driver_->smpteSent, *properties);
  return open_;
}

bool FakeNetIOServiceClient::CallMethod(std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t) {
  return false;
}

void FakeNetIOServiceClient::Deliver(std::uint32_t type, const void* data, std::uint32_t size) {
  std::lock_guard hold(driver_->hostLock);
  if (callback_) callback_(user_, type, data, size);
}

void FakeNetIOServiceClient::SendEvent(std::uint32_t type) {
  const std::uint32_t value = 0;
  Deliver(type, &value, sizeof value);
}

void FakeNetIOServiceClient::SwitchBuffer(std::uint32_t index, std::int64_t began) {
  // Counted before the callback, so a program that reads GetAudioPeriods inside it sees the
  // current period included.
  ++periods_.ran;
  periods_.began = began;
  if (bufferCallback_) bufferCallback_(this, bufferUser_, index);
}

void FakeNetIOServiceClient::LosePeriods(std::uint64_t notHandedOver, std::uint64_t playedLate) {
  // Periods played late were already counted as run by SwitchBuffer, so only those not handed over
  // are added. LosePeriods(2, 1) raises ran by 2, lost by 3 and playedLate by 1.
  periods_.ran += notHandedOver;
  periods_.lost += notHandedOver + playedLate;
  periods_.playedLate += playedLate;
}

}  // namespace driver_testing
