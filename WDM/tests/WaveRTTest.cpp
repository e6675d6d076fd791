/*
 * Drives the wave miniports and their streams the way the port would, with a fake bus, engine and
 * test clock in place of hardware. A typical test sets the engine's rate and period, opens a
 * stream, allocates its buffer, sets it to RUN, plays engine periods by hand and then reads the
 * buffer or the position. That order matters, since RUN is where a stream picks up the engine's
 * current settings and may refuse them. Engine buffers are planar, with sample f of channel c at c
 * * frames + f, while client buffers interleave 32-bit samples by frame. Tests outside this path
 * check filter descriptions, format negotiation and the channel property.
 */
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "WDM/KSDescription.h"
#include "WDM/QuvoWaveRTStream.h"
#include "WDM/tests/DriverFixture.h"
#include "platform/kernel/Clock.h"

namespace wdm_test {
namespace {

using Names = std::vector<std::u16string>;

// Leaving blockAlign at 0 gives four bytes per channel whatever bits says, so a 16-bit case
// differs from a good format in its bit depth alone. Stereo at 48000 Hz gives a block of 8 bytes
// and 384000 bytes per second.
KSDATAFORMAT_WAVEFORMATEX Format(ULONG rate, USHORT channels, USHORT bits = 32, USHORT blockAlign = 0) {
  KSDATAFORMAT_WAVEFORMATEX format{};
  format.DataFormat.FormatSize = kWaveFormatExDataFormatSize;
  format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  format.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  format.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  format.WaveFormatEx.wFormatTag = WAVE_FORMAT_PCM;
  format.WaveFormatEx.nChannels = channels;
  format.WaveFormatEx.nSamplesPerSec = rate;
  format.WaveFormatEx.wBitsPerSample = bits;
  format.WaveFormatEx.nBlockAlign = blockAlign ? blockAlign : static_cast<USHORT>(channels * 4);
  format.WaveFormatEx.nAvgBytesPerSec = format.WaveFormatEx.nBlockAlign * rate;
  return format;
}

// The defaults overlap the stereo render pin's 24 to 32 bits, so a test that varies the rates
// alone is judged on the rates alone.
KSDATARANGE_AUDIO ClientRange(ULONG minRate, ULONG maxRate, ULONG minBits = 16, ULONG maxBits = 32) {
  KSDATARANGE_AUDIO range{};
  range.DataRange.FormatSize = sizeof(range);
  range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  range.MaximumChannels = 8;
  range.MinimumBitsPerSample = minBits;
  range.MaximumBitsPerSample = maxBits;
  range.MinimumSampleFrequency = minRate;
  range.MaximumSampleFrequency = maxRate;
  return range;
}

// Releases a stream and frees its buffer the way the port does.
struct StreamHolder {
  // Stays null when NewStream refuses, and the destructor then does nothing, so refused opens need
  // no cleanup.
  IMiniportWaveRTStream* stream = nullptr;
  PMDL mdl = nullptr;
  // Bytes the driver granted, which can be far more than were asked for; FreeAudioBuffer is handed
  // this value, not the request.
  ULONG size = 0;
  std::uint8_t* buffer = nullptr;

  StreamHolder() = default;
  // Two holders of one stream would free its buffer and release it twice.
  StreamHolder(const StreamHolder&) = delete;
  StreamHolder& operator=(const StreamHolder&) = delete;
  // The order is fixed: STOP takes the stream off the engine before its buffer goes, and Release
  // comes last because freeing the buffer is itself a call on the stream.
  ~StreamHolder() {
    if (!stream) return;
    stream->SetState(KSSTATE_STOP);
    if (mdl) stream->FreeAudioBuffer(mdl, size);
    stream->Release();
  }
  // Needs an opened stream. The buffer pointer is set on success alone, so after a failure Words()
  // must not be used.
  NTSTATUS Allocate(ULONG requested) {
    ULONG offset = 0;
    MEMORY_CACHING_TYPE cache{};
    NTSTATUS status = stream->AllocateAudioBuffer(requested, &mdl, &size, &offset, &cache);
    if (NT_SUCCESS(status)) buffer = static_cast<std::uint8_t*>(mdl->MappedSystemVa);
    return status;
  }
  // The sample for channel c of frame f is at f * channels + c, so a stereo stream's second frame
  // starts at word 2.
  std::int32_t* Words() { return reinterpret_cast<std::int32_t*>(buffer); }
  KSAUDIO_POSITION Position() {
    // Starting from all ones makes a position the driver failed to write stand out from a genuine
    // zero, which several tests expect.
    KSAUDIO_POSITION position{~0ull, ~0ull};
    stream->GetPosition(&position);
    return position;
  }
  // Reaches methods the port's interface lacks, such as RunState and HasProcessor. The cast is
  // unchecked and relies on the stream having come from this driver's miniports.
  QuvoWaveRTStream* Typed() { return static_cast<QuvoWaveRTStream*>(stream); }
};

class WaveRT : public DriverFixture {
 protected:
  // The driver must be loaded before the device is plugged in. The at(0) calls throw if plugging
  // in produced no adapter or engine, which fails the test here instead of at a later null
  // pointer.
  void SetUp() override {
    LoadDriver();
    physical_ = Plug();
    adapter_ = bus.adapters.at(0);
    engine_ = static_cast<FakeEngine*>(bus.engines.at(0));
  }

  CQuvoWaveRT* StereoRender() { return WaveMiniport(adapter_->StereoRenderPort(0)); }
  CQuvoWaveRT* StereoCapture() { return WaveMiniport(adapter_->StereoCapturePort(0)); }

  // Sets engine properties; fields left at -1 stay.
  void SetEngine(LONG configuredRate, LONG frames, LONG inChannels = -1, LONG outChannels = -1, LONG currentRate = -1) {
    // Fields without a parameter here keep the engine's present value too. The configured and the
    // current rate are separate: the multichannel tests pass -1 for the first and set the second.
    AudioEngineProperties properties = kUnchangedProperties;
    properties.fConfiguredSamplingRate = configuredRate;
    properties.fSampleFramesPerCallback = frames;
    properties.fComputerInCalcCh = inChannels;
    properties.fComputerOutCalcCh = outChannels;
    properties.fCurrentSamplingRate = currentRate;
    // A failed ASSERT returns from this helper but not from the calling test, which carries on
    // after the failure is recorded.
    ASSERT_EQ(STATUS_SUCCESS, engine_->SetProperties(properties));
  }

  // Takes the direction from the miniport's own descriptor, so it cannot ask for the wrong one; a
  // test of a mismatched direction has to call NewStream itself. The format is taken by value,
  // which gives the driver a local copy to write to.
  NTSTATUS Open(CQuvoWaveRT* miniport, StreamHolder& holder, KSDATAFORMAT_WAVEFORMATEX format, ULONG pin = 0) {
    bool capture = miniport->Descriptor()->capture != 0;
    return miniport->NewStream(&holder.stream, nullptr, pin, capture, &format.DataFormat);
  }

  // The multichannel device appears after a delay, so the adapter is told of the engine's change
  // and the test clock is then moved past that delay. The rate is written straight into the engine
  // and has to be there before EngineChanged runs.
  CQuvoWaveRT* InstallMulti(LONG rate) {
    bus.engines[0]->fCurrentSamplingRate = rate;
    adapter_->EngineChanged();
    kernel.Advance(kMultiInstallDelayMs);
    return WaveMiniport(adapter_->MultiCapturePort());
  }

  // One engine period now (the test clock stands still, so render positions do not interpolate).
  void Period(const std::vector<std::int32_t>& input, std::vector<std::int32_t>& output) {
    // Both vectors must hold channels * frames samples for the engine's current period. Render
    // streams add to what output already holds, so a caller who wants their sound alone clears it
    // first.
    engine_->RunPeriod(static_cast<ULONGLONG>(KeQueryPerformanceCounter(nullptr).QuadPart), input.data(),
                       output.data());
  }

  PDEVICE_OBJECT physical_ = nullptr;
  KSAdapter* adapter_ = nullptr;
  FakeEngine* engine_ = nullptr;
};

// ---- descriptions ------------------------------------------------------------

TEST_F(WaveRT, StereoRenderDescribesItsPinsNodeAndConnections) {
  PPCFILTER_DESCRIPTOR filter = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, StereoRender()->GetDescription(&filter));
  // The port steps through the pin and node arrays by these sizes. 112 and 32 are the structure
  // sizes with 64-bit pointers.
  EXPECT_EQ(112u, filter->PinSize);
  EXPECT_EQ(2u, filter->PinCount);
  EXPECT_EQ(32u, filter->NodeSize);
  EXPECT_EQ(1u, filter->NodeCount);
  EXPECT_EQ(2u, filter->ConnectionCount);
  EXPECT_EQ(0u, filter->CategoryCount);
  const auto& stream = filter->Pins[0];
  EXPECT_EQ(KSINSTANCE_INDETERMINATE, stream.MaxGlobalInstanceCount);
  EXPECT_EQ(KSPIN_DATAFLOW_IN, stream.KsPinDescriptor.DataFlow);
  EXPECT_EQ(KSPIN_COMMUNICATION_SINK, stream.KsPinDescriptor.Communication);
  EXPECT_TRUE(IsEqualGUID(KSCATEGORY_RENDER, *stream.KsPinDescriptor.Category));
  const auto* range = reinterpret_cast<const KSDATARANGE_AUDIO*>(stream.KsPinDescriptor.DataRanges[0]);
  EXPECT_EQ(88u, range->DataRange.FormatSize);
  EXPECT_EQ(44100u, range->MinimumSampleFrequency);
  EXPECT_EQ(192000u, range->MaximumSampleFrequency);
  EXPECT_EQ(24u, range->MinimumBitsPerSample);
  EXPECT_EQ(32u, range->MaximumBitsPerSample);
  EXPECT_EQ(2u, range->MaximumChannels);
  const auto& bridge = filter->Pins[1];
  // A bridge pin stands for the physical connection and is never opened by a client, hence no
  // instances.
  EXPECT_EQ(0u, bridge.MaxGlobalInstanceCount);
  EXPECT_EQ(KSPIN_COMMUNICATION_BRIDGE, bridge.KsPinDescriptor.Communication);
  // 64 bytes is the bare range header, without the audio limits that bring the stream pin's range
  // to 88.
  EXPECT_EQ(64u, bridge.KsPinDescriptor.DataRanges[0]->FormatSize);
  EXPECT_TRUE(IsEqualGUID(KSNODETYPE_SPEAKER, *bridge.KsPinDescriptor.Category)) << "a single pair is a speaker";
  EXPECT_TRUE(IsEqualGUID(StereoRender()->Descriptor()->nameGuid, *bridge.KsPinDescriptor.Name));
  EXPECT_TRUE(IsEqualGUID(KSNODETYPE_DAC, *filter->Nodes[0].Type));
  ASSERT_NE(nullptr, filter->Nodes[0].AutomationTable);
  EXPECT_EQ(KSPROPERTY_AUDIO_CHANNEL_CONFIG, filter->Nodes[0].AutomationTable->Properties[0].Id);
  // Fields run from node, from pin, to node, to pin. Sound enters at filter pin 0, goes into the
  // DAC at its pin 1, leaves at its pin 0 and ends at bridge pin 1. The structure is four ULONGs
  // without padding, so memcmp compares it exactly.
  const PCCONNECTION_DESCRIPTOR expected[] = {{KSFILTER_NODE, 0, 0, 1}, {0, 0, KSFILTER_NODE, 1}};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(0, std::memcmp(&expected[i], &filter->Connections[i], sizeof expected[i]));
}

TEST_F(WaveRT, CaptureAndMultichannelDescriptionsFollowTheirSubdevice) {
  PPCFILTER_DESCRIPTOR capture = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, StereoCapture()->GetDescription(&capture));
  EXPECT_EQ(KSPIN_DATAFLOW_OUT, capture->Pins[0].KsPinDescriptor.DataFlow);
  EXPECT_TRUE(IsEqualGUID(KSNODETYPE_LINE_CONNECTOR, *capture->Pins[1].KsPinDescriptor.Category));
  EXPECT_TRUE(IsEqualGUID(KSNODETYPE_ADC, *capture->Nodes[0].Type));
  // The channel configuration property hangs on the render node alone, so the capture node has no
  // table.
  EXPECT_EQ(nullptr, capture->Nodes[0].AutomationTable);
  // The pin numbers keep their roles and the flow turns round: bridge pin 1 feeds the ADC, which
  // feeds stream pin 0.
  const PCCONNECTION_DESCRIPTOR expected[] = {{KSFILTER_NODE, 1, 0, 1}, {0, 0, KSFILTER_NODE, 0}};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(0, std::memcmp(&expected[i], &capture->Connections[i], sizeof expected[i]));

  KSDescription plainLine(false, 0, 2, GUID{}, false);
  EXPECT_TRUE(IsEqualGUID(KSNODETYPE_LINE_CONNECTOR, *plainLine.Filter()->Pins[1].KsPinDescriptor.Category));

  CQuvoWaveRT* multi = InstallMulti(96000);
  ASSERT_NE(nullptr, multi);
  PPCFILTER_DESCRIPTOR filter = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, multi->GetDescription(&filter));
  const auto* range = reinterpret_cast<const KSDATARANGE_AUDIO*>(filter->Pins[0].KsPinDescriptor.DataRanges[0]);
  // Lowest and highest rate are equal because this device offers just the rate the engine had when
  // it was installed, unlike the stereo pins with their span of rates.
  EXPECT_EQ(96000u, range->MinimumSampleFrequency);
  EXPECT_EQ(96000u, range->MaximumSampleFrequency);
  EXPECT_EQ(24u, range->MaximumChannels);
}

TEST(KSDescriptions, MidiInputTakesManyReadersAndOutputOne) {
  struct Case {
    bool capture;
    ULONG streamPin;
    ULONG instances;
    KSPIN_DATAFLOW flow;
  };
  // The streaming pin is 1 for capture and 0 for output, so 1 - streamPin below picks the bridge
  // in both cases.
  for (const Case& c :
       {Case{true, 1, KSINSTANCE_INDETERMINATE, KSPIN_DATAFLOW_OUT}, Case{false, 0, 1, KSPIN_DATAFLOW_IN}}) {
    MidiFilterDescription block;
    auto* description = BuildMidiFilterDescription(&block, c.capture);
    const auto& streaming = description->filter.Pins[c.streamPin];
    EXPECT_EQ(c.instances, streaming.MaxGlobalInstanceCount);
    EXPECT_EQ(c.instances, streaming.MaxFilterInstanceCount);
    EXPECT_EQ(c.flow, streaming.KsPinDescriptor.DataFlow);
    // A music range: the 64-byte header, a technology GUID and three ULONGs make 92 bytes, padded
    // to 96.
    EXPECT_EQ(96u, streaming.KsPinDescriptor.DataRanges[0]->FormatSize);
    EXPECT_TRUE(IsEqualGUID(KSAUDFNAME_MIDI, *streaming.KsPinDescriptor.Name));
    EXPECT_EQ(0u, description->filter.Pins[1 - c.streamPin].MaxGlobalInstanceCount);
    EXPECT_TRUE(IsEqualGUID(KSNODETYPE_SYNTHESIZER, *description->filter.Nodes[0].Type));
  }
}

// ---- format negotiation --------------------------------------------------------

TEST_F(WaveRT, IntersectionAnswersSizeQueriesAndProposesTheEngineRate) {
  PPCFILTER_DESCRIPTOR filter = nullptr;
  StereoRender()->GetDescription(&filter);
  PKSDATARANGE own = filter->Pins[0].KsPinDescriptor.DataRanges[0];
  auto client = ClientRange(8000, 192000);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE result;
  // The fill pattern shows whether a call that should only report a size wrote to the buffer
  // anyway.
  std::memset(&result, 0x5A, sizeof result);
  ULONG length = 0;
  // Length 0 asks for the size and gets an overflow status together with the needed 104 bytes, 64
  // of header and 40 of extensible wave format. One byte less than that, below, is a plain error.
  EXPECT_EQ(STATUS_BUFFER_OVERFLOW,
            StereoRender()->DataRangeIntersection(0, &client.DataRange, own, 0, &result, &length));
  EXPECT_EQ(104u, length);
  EXPECT_EQ(0x5A5A5A5Au, result.DataFormat.FormatSize) << "a size query leaves the buffer alone";
  EXPECT_EQ(STATUS_BUFFER_TOO_SMALL,
            StereoRender()->DataRangeIntersection(0, &client.DataRange, own, 103, &result, &length));

  ASSERT_EQ(STATUS_SUCCESS, StereoRender()->DataRangeIntersection(0, &client.DataRange, own, 104, &result, &length));
  EXPECT_EQ(104u, result.DataFormat.FormatSize);
  // Two channels of four bytes. The samples have 24 valid bits in a 32-bit container, which is why
  // the two bit counts below differ.
  EXPECT_EQ(8u, result.DataFormat.SampleSize);
  EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, result.WaveFormatExt.Format.wFormatTag);
  EXPECT_EQ(2, result.WaveFormatExt.Format.nChannels);
  EXPECT_EQ(48000u, result.WaveFormatExt.Format.nSamplesPerSec) << "the engine's rate while unset";
  EXPECT_EQ(32, result.WaveFormatExt.Format.wBitsPerSample);
  EXPECT_EQ(24, result.WaveFormatExt.wValidBitsPerSample);
  EXPECT_EQ(KSAUDIO_SPEAKER_STEREO, result.WaveFormatExt.dwChannelMask);
  // The extensible format is 40 bytes and its basic part 18, leaving 22.
  EXPECT_EQ(22, result.WaveFormatExt.Format.cbSize);

  struct Refusal {
    KSDATARANGE_AUDIO client;
    NTSTATUS status;
  };
  auto otherSpecifier = ClientRange(44100, 48000);
  otherSpecifier.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  // The first range ends below the pin's 44100 Hz and the second below its 24 bits, so neither
  // overlaps. A foreign specifier is turned down with a different status.
  for (auto& refusal :
       {Refusal{ClientRange(8000, 16000), STATUS_NO_MATCH}, Refusal{ClientRange(44100, 48000, 8, 16), STATUS_NO_MATCH},
        Refusal{otherSpecifier, STATUS_NOT_SUPPORTED}}) {
    // Elements of an initializer list are const and the call takes a non-const range, so it gets a
    // copy.
    auto range = refusal.client;
    EXPECT_EQ(refusal.status,
              StereoRender()->DataRangeIntersection(0, &range.DataRange, own, sizeof result, &result, &length));
  }
}

TEST_F(WaveRT, NewStreamChecksDirectionAndFormat) {
  engine_->fCurrentSamplingRate = 48000;
  struct Case {
    const char* what;
    KSDATAFORMAT_WAVEFORMATEX format;
    bool capture;
    NTSTATUS status;
  };
  // A stereo stream may differ from the engine's rate because it converts, so 88200 Hz passes
  // while 22050 Hz lies outside the supported rates. The last case has a good format and fails on
  // its direction alone.
  const Case cases[] = {
      {"22050 Hz", Format(22050, 2), true, STATUS_INVALID_PARAMETER},
      {"88200 Hz on a 48 kHz engine", Format(88200, 2), true, STATUS_SUCCESS},
      {"three channels", Format(48000, 3), true, STATUS_INVALID_PARAMETER},
      {"16 bits", Format(48000, 2, 16), true, STATUS_INVALID_PARAMETER},
      {"block align 6", Format(48000, 2, 32, 6), true, STATUS_INVALID_PARAMETER},
      {"render on a capture pin", Format(48000, 2), false, STATUS_INVALID_PARAMETER},
  };
  for (auto c : cases) {
    StreamHolder holder;
    EXPECT_EQ(c.status, StereoCapture()->NewStream(&holder.stream, nullptr, 0, c.capture, &c.format.DataFormat))
        << c.what;
    // A refusal must leave the pointer null, or the holder's destructor would call into a stream
    // that does not exist.
    EXPECT_EQ(NT_SUCCESS(c.status), holder.stream != nullptr) << c.what;
  }
  CQuvoWaveRT* multi = InstallMulti(44100);
  ASSERT_NE(nullptr, multi);
  StreamHolder refused;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Open(multi, refused, Format(48000, 24))) << "the pair runs at its rate only";
}

TEST_F(WaveRT, SetFormatKeepsTheStreamsChannelsAndSupportedRates) {
  StreamHolder holder;
  ASSERT_EQ(STATUS_SUCCESS, Open(StereoRender(), holder, Format(48000, 2)));
  // 44099 is one below the lowest supported rate, which catches a check that rounds or compares
  // loosely.
  for (ULONG rate : {0u, 44099u, 22050u}) {
    auto odd = Format(rate, 2);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, holder.stream->SetFormat(&odd.DataFormat)) << rate;
  }
  // The refused formats left the rate from NewStream in force.
  EXPECT_EQ(48000u, holder.Typed()->ClientRate());
  auto mono = Format(48000, 1);
  EXPECT_EQ(STATUS_INVALID_PARAMETER, holder.stream->SetFormat(&mono.DataFormat));
  EXPECT_EQ(2, mono.WaveFormatEx.nChannels) << "the stream's own count is written back";
}

// ---- channel configuration -------------------------------------------------------

TEST_F(WaveRT, ChannelConfigurationTakesMasksThePairCanCarry) {
  PPCFILTER_DESCRIPTOR filter = nullptr;
  StereoRender()->GetDescription(&filter);
  const PCPROPERTY_ITEM* item = &filter->Nodes[0].AutomationTable->Properties[0];
  // Calls the handler found in the filter's own table, as a property request from the port would.
  // The stated size is independent of the real storage, so short buffers can be tried without
  // overrunning anything, and out receives the first word whatever the status.
  auto request = [&](ULONG verb, ULONG value, ULONG size, ULONG* out = nullptr) {
    ULONG storage[2] = {value, 0xDEADBEEF};
    PCPROPERTY_REQUEST r{};
    r.MajorTarget = static_cast<IMiniportWaveRT*>(StereoRender());
    r.PropertyItem = item;
    r.Verb = verb;
    r.ValueSize = size;
    r.Value = storage;
    NTSTATUS status = item->Handler(&r);
    if (out) *out = storage[0];
    return status;
  };
  EXPECT_EQ(STATUS_SUCCESS, request(KSPROPERTY_TYPE_SET, KSAUDIO_SPEAKER_MONO, 4));
  ULONG mask = 0;
  EXPECT_EQ(STATUS_SUCCESS, request(KSPROPERTY_TYPE_GET, 0, 4, &mask));
  EXPECT_EQ(KSAUDIO_SPEAKER_MONO, mask);
  // 0x3F names six speakers and the pair has two channels.
  EXPECT_EQ(STATUS_NOT_SUPPORTED, request(KSPROPERTY_TYPE_SET, 0x3F, 4));
  EXPECT_EQ(KSAUDIO_SPEAKER_MONO, StereoRender()->ChannelConfig()) << "a refused mask leaves the old one";
  EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, request(KSPROPERTY_TYPE_SET, KSAUDIO_SPEAKER_STEREO, 2));
  // The mask stored at this point is not zero, so a handler that wrote despite the short size
  // would change the zero passed in.
  EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, request(KSPROPERTY_TYPE_GET, 0, 3, &mask));
  EXPECT_EQ(0u, mask) << "nothing written into a short buffer";
  EXPECT_EQ(KSAUDIO_SPEAKER_MONO, StereoRender()->ChannelConfig());
  EXPECT_EQ(STATUS_UNSUCCESSFUL, StereoRender()->Setup(adapter_, 2, 0, StereoRender()->Descriptor(), false))
      << "a second setup keeps the first adapter";
}

// ---- buffers and processors ---------------------------------------------------------

TEST_F(WaveRT, BuffersAreWholeUnitsOfFramesAndAtLeastFour) {
  struct Case {
    ULONG requested;
    ULONG expected;
  };
  // A stereo unit is 131072 bytes, or 16384 frames of 8. 1000 bytes is raised to the minimum of
  // four units, 524288; 600000 is about 4.6 units and is rounded up to five, 655360.
  for (auto c : {Case{1000, 524288}, Case{600000, 655360}}) {
    StreamHolder holder;
    ASSERT_EQ(STATUS_SUCCESS, Open(StereoRender(), holder, Format(48000, 2)));
    ASSERT_EQ(STATUS_SUCCESS, holder.Allocate(c.requested));
    EXPECT_EQ(c.expected, holder.size);
  }
  CQuvoWaveRT* multi = InstallMulti(48000);
  StreamHolder holder;
  ASSERT_EQ(STATUS_SUCCESS, Open(multi, holder, Format(48000, 24)));
  ASSERT_EQ(STATUS_SUCCESS, holder.Allocate(1));
  // With 24 channels a frame is 96 bytes, so this is 16384 frames.
  EXPECT_EQ(1572864u, holder.size);
}

TEST_F(WaveRT, CopyRenderAddsTheShiftedSampleAndClearsTheFrame) {
  SetEngine(48000, 256);
  StreamHolder holder;
  ASSERT_EQ(STATUS_SUCCESS, Open(StereoRender(), holder, Format(48000, 2)));
  ASSERT_EQ(STATUS_SUCCESS, holder.Allocate(1));
  ASSERT_EQ(STATUS_SUCCESS, holder.stream->SetState(KSSTATE_RUN));
  // The client's sample is shifted down by 8 bits and added: 512 becomes 2, so 10 turns into 12,
  // and -512 becomes -2, giving 8. The prefill of 10 tells adding from overwriting.
  holder.Words()[0] = 512;
  holder.Words()[1] = -512;
  std::vector<std::int32_t> input(32 * 256), output(32 * 256, 10);
  Period(input, output);
  EXPECT_EQ(12, output[0]);
  EXPECT_EQ(8, output[256]);
  // Played frames are cleared, so a client that stops writing is heard as silence rather than as a
  // repeat of its old buffer.
  EXPECT_EQ(0, holder.Words()[0]);
  EXPECT_EQ(0, holder.Words()[1]);
  EXPECT_EQ(10, output[2 * 256]) << "other channels untouched";
  EXPECT_EQ(ULONGLONG{256 * 8}, holder.Position().PlayOffset);
  holder.stream->SetState(KSSTATE_PAUSE);
  auto paused = holder.Position();
  EXPECT_EQ(0u, paused.PlayOffset);
  EXPECT_EQ(0u, paused.WriteOffset);
}

// Another program sets the engine's period between a stream's build of its
// processor and its join: the stream runs at the period the engine has as it
// joins, and never mixes a period of another length into the engine's output.
TEST_F(WaveRT, AStreamRunsAtThePeriodTheEngineHasAsItJoins) {
  // One pair lengthens the period and one shortens it, since a processor built for the old length
  // would play too little in the first case and run past the engine's period in the second.
  for (auto [before, after] : {std::pair{256, 1024}, std::pair{1024, 16}}) {
    SCOPED_TRACE(testing::Message() << before << " to " << after << " frames");
    SetEngine(48000, before);
    StreamHolder holder;
    ASSERT_EQ(STATUS_SUCCESS, Open(StereoRender(), holder, Format(48000, 2)));
    ASSERT_EQ(STATUS_SUCCESS, holder.Allocate(1));
    bus.beforeJoin = [&, after = after] {
      bus.beforeJoin = nullptr;
      SetEngine(-1, after);
    };
    ASSERT_EQ(STATUS_SUCCESS, holder.stream->SetState(KSSTATE_RUN));
    ASSERT_FALSE(bus.beforeJoin) << "the stream never asked to join";
    std::fill_n(holder.Words(), holder.size / 4, 512);
    const auto frames = static_cast<std::size_t>(after);
    std::vector<std::int32_t> input(32 * frames), output(32 * frames, 10);
    Period(input, output);
    EXPECT_EQ(ULONGLONG{frames * 8}, holder.Position().PlayOffset) << "a period of the engine's length played";
    // 12 here means the whole period was mixed. A processor built for 256 frames would leave this
    // sample of a 1024-frame period at 10.
    EXPECT_EQ(12, output[2 * frames - 1]) << "the last frame of the second channel";
    EXPECT_EQ(10, output[2 * frames]) << "other channels untouched";
  }
}

TEST_F(WaveRT, ConvertingCaptureDeliversTheClientsShareOfEachPeriod) {
  SetEngine(48000, 256);
  StreamHolder holder;
  ASSERT_EQ(STATUS_SUCCESS, Open(StereoCapture(), holder, Format(44100, 2)));
  ASSERT_EQ(STATUS_SUCCESS, holder.Allocate(1));
  ASSERT_EQ(STATUS_SUCCESS, holder.stream->SetState(KSSTATE_RUN));
  std::vector<std::int32_t> input(32 * 256), output(32 * 256);
  ULONGLONG before = 0, total = 0;
  for (int period = 0; period < 160; ++period) {
    Period(input, output);
    ULONGLONG now = holder.Position().PlayOffset;
    // Adding the buffer size before the modulo keeps the difference positive when the position
    // wraps; the division by 8 then turns bytes into frames.
    ULONGLONG frames = (now + holder.size - before) % holder.size / 8;
    // 256 frames at 48000 Hz are 235.2 at 44100 Hz, so whole frames must alternate between 235 and
    // 236.
    EXPECT_TRUE(frames == 235 || frames == 236) << frames << " in period " << period;
    total += frames;
    before = now;
  }
  // The fraction has to carry over between periods: 160 periods make 37632 frames, whereas
  // dropping it each time would give 37600.
  EXPECT_NEAR(44100.0 * 256.0 * 160.0 / 48000.0, static_cast<double>(total), 1.0);
}

// A running stream counts the periods the engine lost for it, for the port
// to hand its client: a recording the periods whose input never came, a
// player those whose output played late, both the periods passed over.
TEST_F(WaveRT, RunningStreamsCountThePeriodsLostForThem) {
  SetEngine(48000, 256);
  StreamHolder render, capture;
  ASSERT_EQ(STATUS_SUCCESS, Open(StereoRender(), render, Format(48000, 2)));
  ASSERT_EQ(STATUS_SUCCESS, Open(StereoCapture(), capture, Format(48000, 2)));
  for (StreamHolder* holder : {&render, &capture}) {
    ASSERT_EQ(STATUS_SUCCESS, holder->Allocate(1));
    ASSERT_EQ(STATUS_SUCCESS, holder->stream->SetState(KSSTATE_RUN));
  }
  std::vector<std::int32_t> input(32 * 256), output(32 * 256);
  const auto now = [] { return static_cast<ULONGLONG>(KeQueryPerformanceCounter(nullptr).QuadPart); };
  engine_->RunPeriod(now(), input.data(), output.data());
  // Null input stands for a period whose recording never arrived, which costs the capture stream
  // one period and the render stream none.
  engine_->RunPeriod(now(), nullptr, output.data());
  // The final true marks the output as played late, which counts against the render stream alone.
  engine_->RunPeriod(now(), input.data(), output.data(), true);
  engine_->SkipClientPeriods(now(), 4);
  IMiniportWaveRTStreamLostPeriods* lost = nullptr;
  ASSERT_EQ(STATUS_SUCCESS,
            render.stream->QueryInterface(IID_IMiniportWaveRTStreamLostPeriods, reinterpret_cast<PVOID*>(&lost)));
  EXPECT_EQ(5u, lost->LostPeriods()) << "the one played late, and the four passed over";
  // Balances the reference QueryInterface added.
  lost->Release();
  EXPECT_EQ(5u, capture.Typed()->LostPeriods()) << "the one whose input never came, and the four passed over";
  capture.stream->SetState(KSSTATE_PAUSE);
  engine_->SkipClientPeriods(now(), 2);
  // Pausing stops the count but does not reset it: the five from before are still reported.
  EXPECT_EQ(5u, capture.Typed()->LostPeriods()) << "a stream that does not run loses nothing";
}

// A render stream and a capture stream of one pair, both converting, the engine's output looped to its input.
class WaveRTLoopback : public WaveRT, public ::testing::WithParamInterface<LONG> {};

TEST_P(WaveRTLoopback, ConvertingRenderLoopedIntoConvertingCaptureKeepsTheTone) {
  const LONG framesPerPeriod = GetParam();
  SetEngine(48000, framesPerPeriod);
  StreamHolder render, capture;
  ASSERT_EQ(STATUS_SUCCESS, Open(StereoRender(), render, Format(44100, 2)));
  ASSERT_EQ(STATUS_SUCCESS, Open(StereoCapture(), capture, Format(44100, 2)));
  ASSERT_EQ(STATUS_SUCCESS, render.Allocate(1));
  ASSERT_EQ(STATUS_SUCCESS, capture.Allocate(1));
  ASSERT_EQ(STATUS_SUCCESS, render.stream->SetState(KSSTATE_RUN));
  ASSERT_EQ(STATUS_SUCCESS, capture.stream->SetState(KSSTATE_RUN));
  const ULONG frames = render.size / 8;
  for (ULONG f = 0; f < frames; ++f) {
    // A 1000 Hz sine at half of full scale, in the client's rate, on both channels.
    auto sample = static_cast<std::int32_t>(0.5 * 2147483647.0 * std::sin(2 * M_PI * 1000.0 * f / 44100.0));
    render.Words()[2 * f] = render.Words()[2 * f + 1] = sample;
  }
  std::vector<std::int32_t> input(32 * framesPerPeriod), output(32 * framesPerPeriod);
  // 38400 engine frames are 35280 client frames, against 65536 in a buffer. Neither stream wraps,
  // so the capture position can be read as the number of frames recorded.
  const int periods = 38400 / framesPerPeriod;  // under one buffer of the render stream
  for (int period = 0; period < periods; ++period) {
    // Rendering adds to the output, so without this the previous period would be heard again. The
    // input is refilled after the period has run, so the capture hears the render one period late.
    std::fill(output.begin(), output.end(), 0);
    Period(input, output);
    // The device returns 24-bit samples in the upper bytes.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = output[i] * 256;
  }
  ULONGLONG recorded = capture.Position().PlayOffset / 8;
  ASSERT_GT(recorded, 30000u);
  double power = 0;
  int rising = 0;
  ULONGLONG first = 0, last = 0;
  // The first quarter is skipped to keep the start of the recording, with the loop's delay in it,
  // out of the measurement.
  for (ULONGLONG f = recorded / 4; f < recorded; ++f) {
    double value = capture.Words()[2 * f] / 2147483648.0;
    power += value * value;
    // Counts upward zero crossings in the first channel. The first frame of the window is left out
    // because its predecessor lies before the window.
    if (f > recorded / 4 && capture.Words()[2 * f - 2] < 0 && capture.Words()[2 * f] >= 0) {
      if (!first) first = f;
      last = f;
      ++rising;
    }
  }
  double rms = std::sqrt(power / static_cast<double>(recorded - recorded / 4));
  // Half amplitude times 0.98 twice, over the root of two, is about 0.34, or -9.4 dB. Comparing in
  // decibels makes the tolerance relative to the level.
  EXPECT_NEAR(20 * std::log10(0.5 * 0.98 * 0.98 / std::sqrt(2.0)), 20 * std::log10(rms), 0.5);
  // n crossings enclose n - 1 full cycles, hence the subtraction.
  EXPECT_NEAR(1000.0, (rising - 1) * 44100.0 / static_cast<double>(last - first), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Driver, WaveRTLoopback, ::testing::Values(32, 64, 256, 512, 1024));

struct RunRefusal {
  const char* what;
  LONG frames;
  LONG outChannels;
  ULONG clientRate;
  ULONG stereoPairs;
};

class WaveRTRunRefusal : public WaveRT, public ::testing::WithParamInterface<RunRefusal> {
 protected:
  // The pair count is written before the base SetUp because that loads the driver and creates the
  // ports.
  void SetUp() override {
    SetServiceDword("StereoKSStreamCount", GetParam().stereoPairs);
    WaveRT::SetUp();
  }
};

TEST_P(WaveRTRunRefusal, RunFailsWhenNoProcessorCanBeBuilt) {
  const auto& c = GetParam();
  SetEngine(44100, c.frames, -1, c.outChannels);
  // The last pair lies furthest into the engine's channels.
  CQuvoWaveRT* miniport = WaveMiniport(adapter_->StereoRenderPort(c.stereoPairs - 1));
  StreamHolder holder;
  // Opening and allocating still succeed in these cases; the refusal comes at RUN, when the stream
  // meets the engine's period and channels.
  ASSERT_EQ(STATUS_SUCCESS, Open(miniport, holder, Format(c.clientRate, 2)));
  ASSERT_EQ(STATUS_SUCCESS, holder.Allocate(1));
  EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, holder.stream->SetState(KSSTATE_RUN)) << c.what;
  EXPECT_FALSE(holder.Typed()->HasProcessor());
  EXPECT_EQ(0u, engine_->ClientCount()) << "not fed by the engine";
}

// With 12 pairs the last one uses channels 22 and 23 of an engine that has 16. In the second case
// 4096 engine frames at 44100 Hz would be about 17833 client frames at 192000 Hz. In the third,
// 240 frames take 1920 bytes, and 524288 is not a multiple of that.
INSTANTIATE_TEST_SUITE_P(Driver, WaveRTRunRefusal,
                         ::testing::Values(RunRefusal{"pair past the engine's channels", 256, 16, 44100, 12},
                                           RunRefusal{"period past the converter", 4096, -1, 192000, 1},
                                           RunRefusal{"period not whole in the buffer", 48 * 5, -1, 44100, 1}));

TEST_F(WaveRT, MultichannelCaptureFillsOnlyTheEnginesChannels) {
  SetEngine(-1, 64, 16, -1, 48000);
  CQuvoWaveRT* multi = InstallMulti(48000);
  StreamHolder holder;
  ASSERT_EQ(STATUS_SUCCESS, Open(multi, holder, Format(48000, 24)));
  ASSERT_EQ(STATUS_SUCCESS, holder.Allocate(1));
  ASSERT_EQ(1572864u, holder.size);
  ASSERT_EQ(STATUS_SUCCESS, holder.stream->SetState(KSSTATE_RUN));
  // The input holds just the engine's 16 channels, so filling all 24 from it would read past its
  // end.
  std::vector<std::int32_t> input(16 * 64), output(32 * 64);
  // A distinct value per channel exposes any mix-up as planar input becomes interleaved frames.
  // Capture delivers the samples unshifted, while the eight channels the engine lacks read as
  // zero.
  for (int c = 0; c < 16; ++c) {
    for (int f = 0; f < 64; ++f) input[c * 64 + f] = (c + 1) << 8;
  }
  Period(input, output);
  for (int f = 0; f < 64; ++f) {
    for (int c = 0; c < 24; ++c) {
      EXPECT_EQ(c < 16 ? (c + 1) << 8 : 0, holder.Words()[f * 24 + c]) << "frame " << f << " channel " << c;
    }
  }
}

TEST_F(WaveRT, MultichannelRunNeedsWholePeriodsAndTheEngineRate) {
  SetEngine(-1, 48, -1, -1, 48000);
  CQuvoWaveRT* multi = InstallMulti(48000);
  StreamHolder holder;
  ASSERT_EQ(STATUS_SUCCESS, Open(multi, holder, Format(48000, 24)));
  ASSERT_EQ(STATUS_SUCCESS, holder.Allocate(1));
  EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, holder.stream->SetState(KSSTATE_RUN)) << "1572864 is not whole 4608s";
  // 64 frames of 96 bytes are 6144, which fits 1572864 exactly 256 times. The stream and buffer
  // refused a moment ago now run, so the failed attempt left them usable.
  SetEngine(-1, 64, -1, -1, -1);
  ASSERT_EQ(STATUS_SUCCESS, holder.stream->SetState(KSSTATE_RUN));
  std::vector<std::int32_t> input(32 * 64), output(32 * 64);
  Period(input, output);
  EXPECT_NE(0u, holder.Position().PlayOffset);
  // This stream does not convert, so it cannot follow the engine to another rate as a stereo
  // stream does.
  SetEngine(-1, -1, -1, -1, 96000);
  auto position = holder.Position();
  EXPECT_EQ(0u, position.PlayOffset) << "a rate change leaves the stream paused";
  EXPECT_EQ(kStreamPaused, holder.Typed()->RunState());
  EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, holder.stream->SetState(KSSTATE_RUN)) << "the engine left its rate";
}

// Rate changes rebuild a running stereo stream on its worker while the port steps its states.
TEST_F(WaveRT, RateChangesRaceStateChangesWithoutLosingAProcessor) {
  SetEngine(48000, 256);
  StreamHolder holder;
  ASSERT_EQ(STATUS_SUCCESS, Open(StereoRender(), holder, Format(44100, 2)));
  ASSERT_EQ(STATUS_SUCCESS, holder.Allocate(1));
  std::atomic<bool> done{false};
  // Plays the port's part. The statuses are ignored because the interleaving is what is tested;
  // the outcome is checked after the join.
  std::thread port([&] {
    const KSSTATE steps[] = {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_STOP};
    for (int round = 0; round < 200; ++round) {
      for (KSSTATE state : steps) holder.stream->SetState(state);
    }
    done = true;
  });
  // 44100 is the client's own rate and the others are not, so the rebuilds switch between streams
  // that need conversion and ones that do not.
  const LONG rates[] = {44100, 48000, 96000, 88200};
  std::vector<std::int32_t> input(32 * 256), output(32 * 256);
  for (int change = 0; !done; ++change) {
    // The period stays at 256 frames, which the vectors above are sized for.
    SetEngine(rates[change % 4], -1);
    Period(input, output);
  }
  port.join();
  // Once stopped, no pending rebuild may register the stream again.
  holder.stream->SetState(KSSTATE_STOP);
  // A client left over here would mean a rebuild had put the stream back on the engine after STOP.
  EXPECT_EQ(0u, engine_->ClientCount());
  // The stream must still build a processor after the race, not merely have stopped cleanly.
  ASSERT_EQ(STATUS_SUCCESS, holder.stream->SetState(KSSTATE_RUN));
  EXPECT_TRUE(holder.Typed()->HasProcessor());
}

}  // namespace
}  // namespace wdm_test
