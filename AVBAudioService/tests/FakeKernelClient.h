/*
 * Clients made by one factory share a FakeDriverSide through a shared_ptr, so a test can set their
 * answers beforehand and still read what they were sent after they are gone. Settings go into
 * lists in the order sent, and the accessors return copies taken under the lock, so a test may
 * read while another thread sends. Device commands leave through `sendDeviceCommand`, and answers
 * come back through the stored callback.
 */
#pragma once
// A 'KERN' client for tests: records what the bridge sends to the driver and
// passes device commands to whatever the test joins it to.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "AVBAudioService/KernelClient.h"

struct FakeDriverSide {
  // Held by whoever calls the callback, for the whole call. Where both locks are needed this one
  // is taken first, then `mutex`.
  std::mutex deliveryMutex;
  std::mutex mutex;
  bool opens = true;
  bool open = false;
  int closes = 0;
  // Empty makes the connection mode query fail.
  std::optional<std::uint32_t> busMode = 3;
  SmpteProperties detected{};
  std::vector<AudioEngineProperties> properties;
  std::vector<std::shared_ptr<ChannelNames>> names;
  std::vector<SmpteProperties> smpte;
  std::function<bool(std::uint32_t, const void*, std::uint32_t)> sendDeviceCommand;
  void* user = nullptr;
  KernelClient::Callback callback = nullptr;

  std::vector<AudioEngineProperties> Properties() {
    std::lock_guard lock(mutex);
    return properties;
  }
  std::shared_ptr<ChannelNames> LastNames() {
    std::lock_guard lock(mutex);
    return names.empty() ? nullptr : names.back();
  }
  std::vector<SmpteProperties> Smpte() {
    std::lock_guard lock(mutex);
    return smpte;
  }
};

class FakeKernelClient : public KernelClient {
 public:
  FakeKernelClient(KernelService service, std::shared_ptr<FakeDriverSide> side) : service_(service), side_(side) {}
  ~FakeKernelClient() override { Close(); }

  bool Open() override {
    std::lock_guard lock(side_->mutex);
    side_->open = side_->opens;
    return side_->open;
  }
  void Close() override {
    // Waits for a delivery in progress, so no callback runs once this returns. A callback that
    // closed its own client would therefore deadlock.
    std::lock_guard delivering(side_->deliveryMutex);
    std::lock_guard lock(side_->mutex);
    // Counts only a change from open to closed: an explicit Close followed by the destructor adds
    // one, and a failed Open adds none.
    if (side_->open) {
      side_->open = false;
      ++side_->closes;
    }
  }
  bool IsOpen() const override {
    std::lock_guard lock(side_->mutex);
    return side_->open;
  }
  KernelService GetService() const override { return service_; }
  std::uint32_t GetClientType() const override { return 0x4B45524E; }  // 'KERN'

  bool GetAudioEngineProperty(std::uint32_t selector, std::uint32_t& value) override {
    std::lock_guard lock(side_->mutex);
    if (selector != kSelectorConnectionMode || !side_->busMode) {
      return false;
    }
    value = *side_->busMode;
    return true;
  }
  bool SetAudioEngineProperties(const AudioEngineProperties& properties) override {
    std::lock_guard lock(side_->mutex);
    side_->properties.push_back(properties);
    return true;
  }
  bool SetChannelNames(const ChannelNames& names) override {
    std::lock_guard lock(side_->mutex);
    side_->names.push_back(std::make_shared<ChannelNames>(names));
    return true;
  }
  bool GetSmpteProperties(SmpteProperties& properties) override {
    std::lock_guard lock(side_->mutex);
    properties = side_->detected;
    return true;
  }
  bool SetSmpteProperties(const SmpteProperties& properties) override {
    std::lock_guard lock(side_->mutex);
    side_->smpte.push_back(properties);
    return true;
  }
  bool SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) override {
    // Called without `mutex`, since an answer delivered during the call takes it. With no function
    // set the command fails.
    return side_->sendDeviceCommand && side_->sendDeviceCommand(command, data, length);
  }

 private:
  KernelService service_;
  std::shared_ptr<FakeDriverSide> side_;
};

// Makes fake clients that all report to `side`.
inline KernelClientFactory FakeClientFactory(std::shared_ptr<FakeDriverSide> side) {
  return [side](const KernelService& service, void* user, KernelClient::Callback callback) {
    {
      std::lock_guard lock(side->mutex);
      // The newest client's callback replaces the one before, so answers go to the client made
      // last.
      side->user = user;
      side->callback = callback;
    }
    return std::make_unique<FakeKernelClient>(service, side);
  };
}
