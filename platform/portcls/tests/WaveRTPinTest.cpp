// The WaveRT port as the system's audio engine drives a miniport: pins within
// their instance limit, the format asked for its size first, states stepped
// one at a time, properties handed to the node's handler, silence written ahead
// of a render client that ran dry, and pins closed when their subdevice goes.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/kernel/IoManager.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/portcls/WaveRTPin.h"

namespace {

using platform::kernel::testing::TestKernel;
using platform::portcls::PinRequest;
using platform::portcls::WaveRTPin;

constexpr ULONG kBufferBytes = 64 * 1024;

// What the fake miniport and its streams saw.
struct Seen {
  std::vector<ULONG> intersectionLengths;
  std::vector<KSSTATE> states;
  std::atomic<ULONGLONG> position{0};
  std::atomic<int> streamsAlive{0};
  ULONG propertyValue = 0;
};
// Streams and the property handler dereference this without a check, so it must be set before the
// driver loads and stay set until the device is gone.
Seen* gSeen = nullptr;

// Owns itself: it starts with one reference and deletes itself when the last is released. The
// private destructor keeps others from deleting it directly or placing it on the stack, so
// streamsAlive tells whether the references were given back.
class FakeStream final : public IMiniportWaveRTStream {
 public:
  FakeStream() { ++gSeen->streamsAlive; }
  NTSTATUS QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) {
      --gSeen->streamsAlive;
      delete this;
    }
    return left;
  }
  NTSTATUS SetFormat(PKSDATAFORMAT) override { return STATUS_SUCCESS; }
  NTSTATUS SetState(KSSTATE state) override {
    gSeen->states.push_back(state);
    return STATUS_SUCCESS;
  }
  NTSTATUS GetPosition(PKSAUDIO_POSITION position) override {
    // Play and write offsets are the same, and they move only when a test stores a new position;
    // no clock advances them.
    position->PlayOffset = position->WriteOffset = gSeen->position.load();
    return STATUS_SUCCESS;
  }
  NTSTATUS AllocateAudioBuffer(ULONG, PMDL* mdl, ULONG* size, ULONG* offset, MEMORY_CACHING_TYPE* cache) override {
    PHYSICAL_ADDRESS any{};
    *mdl = mdl_ = MmAllocatePagesForMdl(any, any, any, kBufferBytes);
    *size = kBufferBytes;
    *offset = 0;
    *cache = MmCached;
    return mdl_ ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
  }
  void FreeAudioBuffer(PMDL mdl, ULONG) override {
    MmFreePagesFromMdl(mdl);
    IoFreeMdl(mdl);
  }
  void GetHWLatency(PKSRTAUDIO_HWLATENCY) override {}
  NTSTATUS GetPositionRegister(PKSRTAUDIO_HWREGISTER) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS GetClockRegister(PKSRTAUDIO_HWREGISTER) override { return STATUS_NOT_SUPPORTED; }

 private:
  ~FakeStream() = default;
  std::atomic<ULONG> references_{1};
  PMDL mdl_ = nullptr;
};

// Keeps the four-byte value in gSeen, so a test can see a set arrive and a later get return it. A
// smaller value buffer is refused before anything is copied; a larger one is cut to four through
// ValueSize.
NTSTATUS ChannelConfigHandler(PPCPROPERTY_REQUEST request) {
  if (request->ValueSize < 4) return STATUS_BUFFER_TOO_SMALL;
  if (request->Verb & KSPROPERTY_TYPE_SET) std::memcpy(&gSeen->propertyValue, request->Value, 4);
  if (request->Verb & KSPROPERTY_TYPE_GET) std::memcpy(request->Value, &gSeen->propertyValue, 4);
  request->ValueSize = 4;
  return STATUS_SUCCESS;
}

// A render subdevice of one 48 kHz stereo pin that takes one client at a time.
class FakeMiniport final : public IMiniportWaveRT {
 public:
  // The descriptors point at one another inside this object: filter_ to pin_ and node_, pin_ to
  // ranges_, ranges_ to range_, node_ to table_. A copied or moved miniport would still point into
  // the old one, so it has to stay where it was built.
  FakeMiniport() {
    range_.DataRange.FormatSize = sizeof range_;
    range_.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range_.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    range_.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    range_.MaximumChannels = 2;
    range_.MinimumBitsPerSample = 24;
    range_.MaximumBitsPerSample = 32;
    range_.MinimumSampleFrequency = range_.MaximumSampleFrequency = 48000;
    ranges_[0] = &range_.DataRange;
    pin_.MaxGlobalInstanceCount = pin_.MaxFilterInstanceCount = 1;
    pin_.KsPinDescriptor.DataRangesCount = 1;
    pin_.KsPinDescriptor.DataRanges = ranges_;
    pin_.KsPinDescriptor.DataFlow = KSPIN_DATAFLOW_IN;
    pin_.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
    node_.AutomationTable = &table_;
    // One pin and one node, so index 0 is the only valid one of either; the property test uses
    // node 1 as the index past the end.
    filter_ = {0, nullptr, sizeof(PCPIN_DESCRIPTOR), 1, &pin_, sizeof(PCNODE_DESCRIPTOR), 1, &node_, 0, nullptr,
               0, nullptr};
  }
  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IMiniport) && !IsEqualGUID(iid, IID_IMiniportWaveRT)) {
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    *object = static_cast<IMiniportWaveRT*>(this);
    return STATUS_SUCCESS;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }  // the test owns it
  NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORT) override { return STATUS_SUCCESS; }
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override {
    *description = &filter_;
    return STATUS_SUCCESS;
  }
  NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG length, PVOID result,
                                 PULONG resultLength) override {
    gSeen->intersectionLengths.push_back(length);
    *resultLength = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
    // A zero length is the question how large the format is: the overflow status goes with the
    // size already in resultLength, 64 bytes of KSDATAFORMAT plus 40 of WAVEFORMATEXTENSIBLE, 104
    // in all.
    if (length == 0) return STATUS_BUFFER_OVERFLOW;
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    format.DataFormat = range_.DataRange;
    format.DataFormat.FormatSize = sizeof format;
    // Two channels of 32 bits make a frame of 8 bytes, and 48000 frames make 384000 bytes a
    // second; 22 is what the extensible form adds to the 18 bytes of WAVEFORMATEX.
    format.WaveFormatExt.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 384000, 8, 32, 22};
    std::memcpy(result, &format, sizeof format);
    return STATUS_SUCCESS;
  }
  NTSTATUS NewStream(PMINIPORTWAVERTSTREAM* stream, PPORTWAVERTSTREAM, ULONG, BOOLEAN, PKSDATAFORMAT) override {
    *stream = new FakeStream;
    return STATUS_SUCCESS;
  }
  NTSTATUS GetDeviceDescription(PDEVICE_DESCRIPTION) override { return STATUS_SUCCESS; }

  std::atomic<ULONG> references{1};

 private:
  KSDATARANGE_AUDIO range_{};
  PKSDATARANGE ranges_[1] = {};
  PCPIN_DESCRIPTOR pin_{};
  PCPROPERTY_ITEM item_{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                        PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET, ChannelConfigHandler};
  PCAUTOMATION_TABLE table_{sizeof(PCPROPERTY_ITEM), 1, &item_, 0, 0, nullptr, 0, 0, nullptr, 0};
  PCNODE_DESCRIPTOR node_{};
  PCFILTER_DESCRIPTOR filter_{};
};

// StartSpeakersDevice has a fixed signature with no room for a context, so the miniport reaches it
// through this global.
FakeMiniport* gSpeakersMiniport = nullptr;

// The port is initialised with the miniport before it is registered under the name the tests open.
// EXPECT is used because ASSERT returns void and cannot stand in a function with a result.
NTSTATUS StartSpeakersDevice(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources) {
  PPORT port = nullptr;
  EXPECT_EQ(STATUS_SUCCESS, PcNewPort(&port, CLSID_PortWaveRT));
  EXPECT_EQ(STATUS_SUCCESS, port->Init(device, irp, gSpeakersMiniport, nullptr, resources));
  EXPECT_EQ(STATUS_SUCCESS, PcRegisterSubdevice(device, u"Speakers", port));
  port->Release();
  return STATUS_SUCCESS;
}

NTSTATUS AddSpeakersDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
  return PcAddAdapterDevice(driver, physical, StartSpeakersDevice, 4, 0);
}

NTSTATUS SpeakersDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  return PcInitializeAdapterDriver(driver, path, AddSpeakersDevice);
}

// Counts the pin's signals and lets the test wait for the next.
class Signals {
 public:
  // The callback holds a bare pointer to this object, so the pin must be gone first. Pins are
  // locals of the tests, which end before the fixture's members do.
  WaveRTPin::Signal Callback() {
    return [this] {
      std::lock_guard guard(lock_);
      ++count_;
      changed_.notify_all();
    };
  }
  // Takes a count read earlier instead of waiting for the next notification: with a count of 3, a
  // signal that came before the wait has made it 4 and the wait returns at once. False after ten
  // seconds without one.
  bool WaitBeyond(int count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return count_ > count; });
  }
  int Count() {
    std::lock_guard guard(lock_);
    return count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

class WaveRTPort : public ::testing::Test {
 protected:
  WaveRTPort() {
    // Both globals come before the driver, since plugging the device runs StartSpeakersDevice,
    // which reads the miniport.
    gSeen = &seen_;
    gSpeakersMiniport = &miniport_;
    EXPECT_EQ(STATUS_SUCCESS,
              kernel_.Runtime().Io().LoadDriver(u"\\Driver\\Wave", SpeakersDriverEntry, u"\\Registry\\Wave", &driver_));
    CM_RESOURCE_LIST resources{};
    EXPECT_EQ(STATUS_SUCCESS, kernel_.Runtime().Pnp().Plug(u"PCI\\VEN_2B2B&DEV_0009", driver_, &resources, &physical_));
  }
  ~WaveRTPort() override {
    // Null when the test has unplugged the device itself. The globals are cleared last because
    // streams released during the unplug still count themselves down through gSeen.
    if (physical_) kernel_.Runtime().Pnp().Unplug(physical_);
    kernel_.Runtime().Io().UnloadDriver(driver_);
    gSeen = nullptr;
    gSpeakersMiniport = nullptr;
  }

  NTSTATUS Open(std::unique_ptr<WaveRTPin>* pin) {
    return WaveRTPin::Open(PinRequest{u"Speakers", 0, 48000, 2, 0}, signals_.Callback(), pin);
  }

  Seen seen_;
  FakeMiniport miniport_;
  Signals signals_;
  // Declared after seen_, miniport_ and signals_, so that it is destroyed before them.
  TestKernel kernel_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT physical_ = nullptr;
};

TEST_F(WaveRTPort, OpensWithinTheLimitAsksTheSizeFirstAndStepsStatesInOrder) {
  auto endpoints = platform::portcls::WaveRTEndpoints();
  ASSERT_EQ(1u, endpoints.size());
  EXPECT_EQ(u"Speakers", endpoints[0].name);
  EXPECT_FALSE(endpoints[0].capture);
  EXPECT_EQ(48000u, endpoints[0].maxRate);

  std::unique_ptr<WaveRTPin> pin;
  ASSERT_EQ(STATUS_SUCCESS, Open(&pin));
  EXPECT_EQ((std::vector<ULONG>{0, 104}), seen_.intersectionLengths);
  EXPECT_EQ(kBufferBytes, pin->BufferBytes());
  std::unique_ptr<WaveRTPin> second;
  EXPECT_EQ(STATUS_DEVICE_NOT_READY, Open(&second)) << "one client at a time";
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, WaveRTPin::Open(PinRequest{u"Nothing", 0, 48000, 2, 0}, nullptr, &second));

  // Two requests make six steps: the pin fills in ACQUIRE and PAUSE on the way up and passes them
  // again on the way down.
  ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
  ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
  EXPECT_EQ(
      (std::vector<KSSTATE>{KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP}),
      seen_.states);
  pin.reset();
  EXPECT_EQ(0, seen_.streamsAlive);
  EXPECT_EQ(STATUS_SUCCESS, Open(&second)) << "the pin is free again";
}

TEST_F(WaveRTPort, PropertiesGoToTheNodesHandler) {
  std::unique_ptr<WaveRTPin> pin;
  ASSERT_EQ(STATUS_SUCCESS, Open(&pin));
  ULONG value = 4, bytes = 4;
  EXPECT_EQ(STATUS_SUCCESS, pin->Property(0, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_SET, &value, &bytes));
  EXPECT_EQ(4u, seen_.propertyValue);
  // Cleared so that the 4 below can only have come from the handler.
  value = 0;
  EXPECT_EQ(STATUS_SUCCESS, pin->Property(0, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_GET, &value, &bytes));
  EXPECT_EQ(4u, value);
  EXPECT_EQ(STATUS_NOT_FOUND, pin->Property(0, 7, KSPROPERTY_TYPE_GET, &value, &bytes));
  EXPECT_EQ(STATUS_INVALID_PARAMETER,
            pin->Property(1, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_GET, &value, &bytes));
}

TEST_F(WaveRTPort, ADryRenderClientGetsSilenceAheadAndAnUnderrun) {
  std::unique_ptr<WaveRTPin> pin;
  ASSERT_EQ(STATUS_SUCCESS, Open(&pin));
  ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
  // The client wrote a pattern once and nothing since; the device moves on past it.
  std::memset(pin->Buffer(), 0xAA, kBufferBytes);
  int before = signals_.Count();
  seen_.position = 960 * 8;
  ASSERT_TRUE(signals_.WaitBeyond(before));
  auto& control = pin->Control();
  EXPECT_EQ(960u * 8, control.devicePosition.load());
  EXPECT_EQ(1u, control.underruns.load());
  // 20 ms of 48 kHz stereo frames of eight bytes ahead of the device are silent, the rest untouched.
  const ULONG lead = 48000 / 50 * 8;
  // 960 frames of 8 bytes put the device at byte 7680, and the lead is 7680 bytes more: bytes 7680
  // to 15359 must be zero, and byte 15360 is the first to keep the pattern.
  for (ULONG at = 960 * 8; at < 960 * 8 + lead; ++at) ASSERT_EQ(0, pin->Buffer()[at]) << at;
  EXPECT_EQ(0xAA, pin->Buffer()[960 * 8 + lead]);
}

TEST_F(WaveRTPort, APinWhoseSubdeviceGoesIsClosedUnderItsClient) {
  std::unique_ptr<WaveRTPin> pin;
  ASSERT_EQ(STATUS_SUCCESS, Open(&pin));
  ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
  int before = signals_.Count();
  // The exchange clears physical_ so that the destructor does not unplug the device a second time.
  kernel_.Runtime().Pnp().Unplug(std::exchange(physical_, nullptr));
  // No wait here: the signal, the closing and the stream's release must all have happened by the
  // time Unplug returns.
  EXPECT_GT(signals_.Count(), before);
  EXPECT_TRUE(pin->IsClosed());
  EXPECT_EQ(0, seen_.streamsAlive) << "the stream went with the subdevice";
  EXPECT_EQ(STATUS_DEVICE_NOT_READY, pin->SetState(KSSTATE_PAUSE));
}

}  // namespace
