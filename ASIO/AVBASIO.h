#pragma once
// The driver object a host creates through COM: the low-latency driver
// interface over the 'IOIO' client of the first interface the host asked for
// that the device watch knows, else of the first one it knows. It reports the interface's channels, rates, buffer size
// and latencies, hands the host the halves of the shared audio buffer, calls the host once per period from the client's
// audio thread, follows the interface's own changes and asks the host to reset when it must.
//
// Locks: the object lock guards everything the audio thread reads. It is
// taken after the service host's lock (client events arrive with it held) and
// after the device watch's lock (resets from the watch); the object never
// opens or closes its client while holding it, and never calls the host while
// holding it: what a host call needs is copied under the lock, so a host may
// call the driver from any thread while its callback runs. The switch lock is
// held by the audio thread while it calls the host, so stop returns only after
// a buffer switch in progress has returned; it is taken before the object lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ASIO/ComObjects.h"
#include "ASIO/DeviceAccess.h"
#include "platform/asio/Asio.h"
#include "platform/win32/Windows.h"

namespace asio_driver {

// The driver's class identifier, also the interface identifier of its IASIO.
inline constexpr CLSID CLSID_TessaroASIO = {
    0x6B2E9F3A, 0x0C47, 0x4D8E, {0xB1, 0xA5, 0x3F, 0x7C, 0x92, 0xD4, 0xE6, 0x18}};

inline constexpr const char* kDriverName = "Tessaro";
inline constexpr std::int32_t kDriverVersion = 2;

class AVBASIO : public IASIO, public CUnknown {
 public:
  explicit AVBASIO(IUnknown* outer);
  ~AVBASIO() override;

  // The class table's create function.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  ASIOBool init(void* sysHandle) override;
  void getDriverName(char* name) override;
  std::int32_t getDriverVersion() override;
  void getErrorMessage(char* text) override;
  ASIOError start() override;
  ASIOError stop() override;
  ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) override;
  ASIOError getLatencies(std::int32_t* input, std::int32_t* output) override;
  ASIOError getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                          std::int32_t* granularity) override;
  ASIOError canSampleRate(ASIOSampleRate rate) override;
  ASIOError getSampleRate(ASIOSampleRate* rate) override;
  ASIOError setSampleRate(ASIOSampleRate rate) override;
  ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* count) override;
  ASIOError setClockSource(std::int32_t index) override;
  ASIOError getSamplePosition(ASIOSamples* samples, ASIOTimeStamp* timeStamp) override;
  ASIOError getChannelInfo(ASIOChannelInfo* info) override;
  ASIOError createBuffers(ASIOBufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                          ASIOCallbacks* callbacks) override;
  ASIOError disposeBuffers() override;
  ASIOError controlPanel() override;
  ASIOError future(std::int32_t selector, void* options) override;
  ASIOError outputReady() override;

  // Asks the host to reset, when it has given its callbacks.
  void RequestReset();

 private:
  static void DeviceEventCallback(void* user, std::uint32_t type, const void* data, std::uint32_t size);
  static void BufferSwitchCallback(NetIOServiceClient* client, void* user, std::uint32_t bufferIndex);

  void HandleDeviceEvent(std::uint32_t type);
  void HandleEnginePropertiesChanged();
  // One period the host is called for; `periods` is the client's account as of it.
  void BufferSwitch(std::uint32_t bufferIndex, const AudioPeriods& periods);
  // Under the object lock: hands the host the halves of each channel it asked
  // for; false at the first channel the interface does not have.
  bool PlaceBuffers(ASIOBufferInfo* infos, std::int32_t count);
  // Under the object lock: the time record a host with time info starts from.
  void StartTimeInfo(bool supported);
  // The newest period since audio last started whose beginning the
  // interface's clock told (AudioPeriods::began), and its sample position:
  // the periods after it are timed from it by their positions.
  struct InterfaceTime {
    std::int64_t began;
    std::uint64_t position;
  };
  // The system time, in nanoseconds, of the period at the sample position now.
  std::uint64_t PeriodSystemTime(const InterfaceTime& time) const;
  void MaybeStartAudio();
  // Under the object lock: whether the engine runs at the rate the host set,
  // in periods of the length of the host's buffers.
  bool HostBuffersFit() const;
  // Whether the run just started joined the engine at the host's period length.
  bool RunJoinedAtHostFrames(NetIOServiceClient* client) const;
  void StopClientAudio();
  // The host's callbacks as they are now, or none; under the object lock.
  ASIOCallbacks HostCallbacks() const;
  // Stops audio and lets go of the client and its shared buffer.
  void ReleaseClient();
  // Channel counts as far as the shared buffer and the name table reach.
  std::int32_t UsableInputs() const;
  std::int32_t UsableOutputs() const;
  // The outputs the engine mixes: up to the last one the host made buffers
  // for. A host that plays nothing has nothing played late.
  std::int32_t OutputsToRun() const;

  // Owned by host threads; the ring reader and the audio thread reach the
  // client only through liveClient_, set once it is ready and cleared before
  // it closes (closing waits for an event in progress).
  std::unique_ptr<NetIOServiceClient> client_;
  std::atomic<NetIOServiceClient*> liveClient_{nullptr};
  NetIOService service_;
  // A change of the interfaces the host could not be told of yet (it had not
  // given its callbacks), told when it starts the driver.
  std::atomic<bool> resetUntold_{false};
  // The identifiers of the interfaces the host wants, most wanted first.
  std::vector<std::string> preferredInterfaces_;
  void* sysHandle_ = nullptr;
  // Frames of every period the interface ran since the host's start, the
  // ones it was not called for included.
  std::uint64_t samplePosition_ = 0;
  // The client's account at the last buffer switch; none since the host's start.
  std::optional<AudioPeriods> periodsAtLastSwitch_;
  std::atomic<std::uint64_t> lostPeriods_{0};        // since the host's start
  std::atomic<std::uint64_t> playedLatePeriods_{0};  // of them
  // The system time of the last switch's period, in nanoseconds.
  std::uint64_t systemTime_ = 0;
  std::optional<InterfaceTime> interfaceTime_;
  double currentRate_ = 0;
  AudioEngineProperties properties_{};
  ChannelNames names_{};
  std::int32_t inputEnabled_[SharedAudioBuffer::kMaxChannels] = {};
  std::int32_t outputEnabled_[SharedAudioBuffer::kMaxChannels] = {};
  std::uint8_t* buffer_ = nullptr;
  ASIOCallbacks* callbacks_ = nullptr;
  std::int32_t hostFrames_ = 0;  // the length of the host's buffers, from createBuffers
  ASIOTime asioTime_{};
  char errorText_[128] = {};
  bool hostStarted_ = false;
  bool timeInfoMode_ = false;
  bool audioStarted_ = false;
  CRITICAL_SECTION lock_;
  CRITICAL_SECTION switchLock_;
};

}  // namespace asio_driver
