#pragma once
// The driver as a program's tests stand in for it: every FakeNetIOServiceClient
// made on one FakeDriver answers from it and records there what the program
// asked, so the records outlive the clients; the test plays the driver's
// events and HTTP-response blocks to the client opened last, and audio periods
// to a client with a shared buffer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "DriverCommon/Client/NetIOServiceClient.h"

namespace driver_testing {

class FakeNetIOServiceClient;

class FakeDriver : public std::enable_shared_from_this<FakeDriver> {
 public:
  // Clients of this driver, for the program under test.
  NetIOServiceClientFactory Factory();

  // To the client opened last while it is open, as its ring reader or
  // response thread delivers; false when none is open.
  bool Deliver(std::uint32_t type, const void* data, std::uint32_t size);
  // The user-client event `type` (1 to 4) with the value 0.
  bool SendEvent(std::uint32_t type);

  // What clients answer with. `properties`, `names` and `detectedSmpte` are
  // read under recordLock.
  bool openSucceeds = true;
  bool createBufferSucceeds = true;
  bool commandSucceeds = true;
  std::optional<std::uint32_t> busMode;
  AudioEngineProperties properties{};
  // The frames per period a run joins the engine at (kSelectorRunFrames)
  // when not those of `properties`: another program set the period as it joined.
  std::optional<std::uint32_t> joinFrames;
  ChannelNames names{};
  SmpteProperties detectedSmpte{};
  // When set, device commands go here instead of being recorded.
  std::function<bool(std::uint8_t command, const void* data, std::uint32_t length)> deviceCommand;

  // A copy of one of the records below, for a test that reads while the
  // program runs.
  template <typename Record>
  Record Copy(const Record& record) {
    std::lock_guard hold(recordLock);
    return record;
  }
  // True once `holds` (run under recordLock, so it reads the records
  // directly) is true, looked at now and after each record; false when
  // `within` passes first.
  bool WaitUntil(const std::function<bool()>& holds, std::chrono::milliseconds within = std::chrono::seconds(10));

  // What the program asked, guarded by recordLock against its threads.
  std::mutex recordLock;
  std::uint32_t lastClientType = 0;
  int closes = 0;  // of clients that were open
  std::vector<std::pair<std::uint32_t, std::int32_t>> propertiesSet;
  std::vector<std::pair<std::int32_t, std::int32_t>> runChannels;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> commands;
  std::vector<AudioEngineProperties> enginePropertiesSent;
  std::vector<ChannelNames> namesSent;
  std::vector<SmpteProperties> smpteSent;

  // Stands for the service host's lock: held while an event or block is
  // delivered and while a client opens or closes, as the client library does,
  // so a closed client is never called back.
  std::recursive_mutex hostLock;

 private:
  friend class FakeNetIOServiceClient;
  // Under recordLock: what the program asked goes into its record here.
  template <typename Entry, typename... Fields>
  void AddRecord(std::vector<Entry>& record, Fields&&... fields) {
    record.emplace_back(std::forward<Fields>(fields)...);
    recorded_.notify_all();
  }

  FakeNetIOServiceClient* opened_ = nullptr;  // under hostLock
  std::condition_variable recorded_;          // with recordLock
};

class FakeNetIOServiceClient : public NetIOServiceClient {
 public:
  FakeNetIOServiceClient(std::shared_ptr<FakeDriver> driver, const NetIOService& service, std::uint32_t clientType,
                         void* user, ClientCallback callback);
  ~FakeNetIOServiceClient() override;

  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return open_.load(); }
  const NetIOService& GetService() const override { return service_; }
  std::uint32_t GetClientType() const override { return clientType_; }
  bool GetAudioEngineProperty(std::uint32_t selector, std::uint32_t* value) override;
  bool SetAudioEngineProperty(std::uint32_t property, std::int32_t value) override;
  bool SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) override;
  bool GetAudioEngineProperties(AudioEngineProperties* properties) override;
  bool SetAudioEngineProperties(const AudioEngineProperties* properties) override;
  bool GetChannelNames(ChannelNames* names) override;
  bool SetChannelNames(const ChannelNames* names) override;
  bool SetRunChannels(std::int32_t inputs, std::int32_t outputs) override;
  bool CreateAudioBuffer(BufferCallback callback, void* user, void** buffer) override;
  void FreeAudioBuffer() override;
  AudioPeriods GetAudioPeriods() const override { return periods_; }
  bool GetSmpteProperties(SmpteProperties* properties) override;
  bool SetSmpteProperties(const SmpteProperties* properties) override;
  // No request of its own is known to the fake.
  bool CallMethod(std::uint32_t request, const void* input, std::uint32_t inputSize, void* output,
                  std::uint32_t outputSize) override;

  // To this client's callback under the host lock, open or not.
  void Deliver(std::uint32_t type, const void* data, std::uint32_t size);
  void SendEvent(std::uint32_t type);
  // One audio period, while the client has a shared buffer, begun at `began`
  // by the interface's clock (0: not told).
  void SwitchBuffer(std::uint32_t index, std::int64_t began = 0);
  // Periods the driver lost before the next switch: `notHandedOver` of them
  // the interface ran, and `playedLate` of those it handed over.
  void LosePeriods(std::uint64_t notHandedOver, std::uint64_t playedLate);

  // The shared audio buffer; empty while the client has none.
  std::vector<std::uint8_t> buffer;

 private:
  std::shared_ptr<FakeDriver> driver_;
  NetIOService service_;
  std::uint32_t clientType_;
  void* user_;
  ClientCallback callback_;
  std::atomic<bool> open_{false};
  // The frames per period of the run going on, 0 while none does; under recordLock.
  std::uint32_t runFrames_ = 0;
  BufferCallback bufferCallback_ = nullptr;
  void* bufferUser_ = nullptr;
  AudioPeriods periods_;  // on the thread that switches buffers
};

}  // namespace driver_testing
