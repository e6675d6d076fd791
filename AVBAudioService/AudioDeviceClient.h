#pragma once
// The bridge between one interface's datastore mirror and the kernel driver:
// whenever entries change it works out the engine properties, the channel
// names and the time-code reader's settings and sends them through the
// interface's 'KERN' client; it writes back the USB host mode, the offered
// buffer sizes and safety offsets and the detected time-code format, and turns
// footswitch changes into key strokes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AVBAudioService/ChannelNames.h"
#include "AVBAudioService/DriverRecords.h"
#include "DriverCommon/DataStore/DataStoreService.h"
#include "DriverCommon/Client/NetIOServiceClient.h"

class WorkLoop;

class AudioDeviceClient : public DataStore::Client {
 public:
  using Changes = std::vector<const DataStore::Entry*>;

  // A closed bridge: its 'KERN' client is made with `factory` and its mirror
  // is not started.
  AudioDeviceClient(const NetIOService& service, const NetIOServiceClientFactory& factory,
                    DataStoreService::Options options = {});
  ~AudioDeviceClient() override;

  // Opens the 'KERN' client, then starts the mirror on `mainLoop` and
  // subscribes to it. False when the client does not open.
  bool Open(WorkLoop* mainLoop);

  void OnDataStoreChanged() override;

  // The 'KERN' client's callback; `user` is the bridge's callback gate.
  static void OnClientEvent(void* user, std::uint32_t event, const void* data, std::uint32_t size);

  static bool FindComputerBankPrefix(const DataStore& store, bool inputBanks, std::string& prefix);

  NetIOServiceClient* client() const { return client_.get(); }
  DataStoreService& mirror() { return mirror_; }
  const ChannelNameTable& InputNames() const { return inputNames_; }

 private:
  // Lets the client's threads reach the bridge only while it lives.
  struct CallbackGate {
    std::mutex mutex;
    AudioDeviceClient* bridge = nullptr;
  };

  bool ClientOpen() const { return client_ && client_->IsOpen(); }
  bool ReadBusMode(std::uint32_t& mode);
  void HandleEvent(std::uint32_t event, const void* data, std::uint32_t size);
  void HandleHostMode(const DataStore::Entry& entry);
  void UpdateChannelNames();
  void SendChannelNames();
  void SendProperties(AudioEngineProperties properties);
  void ApplySmpteSettings(const Changes& changed);
  void HandleFootswitch(const Changes& changed);
  void PublishSmpteFormat();

  // First, so it goes last, after the client that calls through it.
  std::unique_ptr<CallbackGate> gate_;
  std::unique_ptr<NetIOServiceClient> client_;
  DataStoreService mirror_;
  std::string inputBankPrefix_;
  std::string outputBankPrefix_;
  ChannelNameTable inputNames_;
  ChannelNameTable outputNames_;
  std::int32_t lastFootswitchState_ = 0;
  bool publishSizeLists_ = true;
};
