#pragma once
// Runs the driver in process on the test clock: a fresh system root (so the
// registry is the test's own), the driver loaded as the kernel host loads it,
// and a fake bus binding whose provider and engine the tests steer.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "WDM/AudioEngine.h"
#include "WDM/BusBinding.h"
#include "WDM/DeviceProvider.h"
#include "WDM/KSAdapter.h"
#include "WDM/MiniMidi.h"
#include "WDM/wavecyc.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/kernel/testing/LocalCallerProcess.h"

namespace wdm_test {

// What the fake provider and engine saw.
struct FakeBusLog {
  bool midiAvailable = true;
  LONG engineRate = AudioEngine::kRateUnset;
  int sleeps = 0;
  int wakes = 0;
  int stopAudio = 0;
  int providersAlive = 0;
  int enginesAlive = 0;
  std::vector<KSAdapter*> adapters;
  std::vector<AudioEngine*> engines;
  // The identifier the provider reports; empty while unknown.
  std::string uid;
  // Device commands sent through the provider: {code, payload bytes}.
  std::vector<std::pair<UCHAR, std::vector<std::uint8_t>>> commands;
  std::vector<ULONG> engineActions;
  // Runs as a client asks the engine to feed it, before the engine adds it:
  // where a client that read the engine's properties before it asked meets a
  // change made in between.
  std::function<void()> beforeJoin;
  // MIDI through the provider: the running input sinks, the packets it took,
  // and how many more it takes before its queue is full (negative: no limit).
  std::vector<InputSink*> midiSinks;
  std::vector<std::array<UCHAR, 4>> midiSent;
  int midiRoom = -1;
  // A slow device: refuses every other packet offered.
  bool midiRefuseAlternate = false;
  int midiOffers = 0;
  // Hands packets to every running input sink, as the provider's input path does.
  void DeliverMidi(const std::vector<UCHAR>& packets) {
    for (auto* sink : midiSinks) sink->DataReceived(packets.data(), packets.size());
  }
};

// The engine of the fake bus: the tests run its periods by hand.
class FakeEngine final : public AudioEngine {
 public:
  FakeEngine(KSAdapter* adapter, FakeBusLog& log);
  void HandleActions(ULONG actions) override;
  bool ClientStartAudio(AudioEngineClient* client) override;
  void StopAudio() override;
  bool RepeatsUnwrittenOutput() const override { return repeatsUnwrittenOutput; }
  // Without `input`, the period's input never came; with `outputLate`, its output played late.
  void RunPeriod(ULONGLONG timeStamp, const std::int32_t* input, std::int32_t* output, bool outputLate = false,
                 LONGLONG inputBegan = 0) {
    RunClientPeriod(timeStamp, input, output, outputLate, inputBegan);
  }
  void RunPeriod(ULONGLONG timeStamp, std::int32_t* mix, PeriodExchange& exchange) {
    RunClientPeriod(timeStamp, mix, exchange);
  }
  bool repeatsUnwrittenOutput = true;

 private:
  void FreeRefCountedObject() override;
  FakeBusLog& log_;
};

class DriverFixture : public ::testing::Test {
 protected:
  DriverFixture();
  ~DriverFixture() override;

  // Sets a value under the driver's service key before the driver loads.
  void SetServiceDword(const std::string& name, std::uint32_t value);
  void SetServiceValue(const std::string& name, std::uint32_t type, std::vector<std::byte> data);
  void LoadDriver();
  PDEVICE_OBJECT Plug(const std::u16string& hardwareId = u"USB\\VID_2B2B&PID_0101");
  void Unplug(PDEVICE_OBJECT physicalDevice);
  // The adapter's device on top of a plugged physical device.
  static PDEVICE_OBJECT FunctionalDevice(PDEVICE_OBJECT physicalDevice);
  static std::vector<std::u16string> SubdeviceNames(PDEVICE_OBJECT physicalDevice);
  static CQuvoWaveRT* WaveMiniport(PUNKNOWN port);

  platform::kernel::testing::TestKernel kernel;
  FakeBusLog bus;
  PDRIVER_OBJECT driver = nullptr;

 private:
  std::filesystem::path root_;
  std::string previousRoot_;
  bool hadPreviousRoot_ = false;
};

// A program's open control device with one registered 64 x 64 message ring.
class ControlClient {
 public:
  explicit ControlClient(platform::kernel::IoManager& io, std::uint32_t processId = 4242);
  ~ControlClient();

  NTSTATUS Open();
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  // Sends request n with the record as input; the record comes back as the driver left it.
  template <typename Record>
  NTSTATUS Request(std::uint32_t request, Record& record) {
    std::vector<std::byte> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    NTSTATUS status = RequestBytes(request, bytes);
    std::memcpy(&record, bytes.data(), sizeof record);
    return status;
  }
  NTSTATUS RequestBytes(std::uint32_t request, std::vector<std::byte>& bytes);

  NTSTATUS RegisterRing(std::uint32_t slotSize = 64, std::int32_t slotCount = 64);
  std::vector<std::uint32_t> MatchServices(std::uint32_t capacity = 16);
  NTSTATUS OpenService(std::uint32_t serviceId, std::uint32_t clientType, std::uint32_t* connection);
  NTSTATUS CloseService(std::uint32_t connection);

  // Messages written since the last call, in ring order: {type, first payload word, ...}.
  std::vector<std::vector<std::uint32_t>> TakeMessages();

  platform::kernel::testing::LocalCallerProcess caller;
  std::shared_ptr<platform::kernel::testing::LocalEvent> event =
      std::make_shared<platform::kernel::testing::LocalEvent>();
  std::uint64_t eventHandle = 0;
  alignas(64) std::uint8_t ring[64 * 64] = {};
  std::uint32_t writeOffset = 0;
  std::uint32_t readOffset = 0;

 private:
  platform::kernel::IoManager& io_;
  PFILE_OBJECT file_ = nullptr;
};

constexpr std::uint32_t FourCC(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

}  // namespace wdm_test
