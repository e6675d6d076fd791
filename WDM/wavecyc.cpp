#include "WDM/wavecyc.h"

#include <algorithm>
#include <cstring>

#include "WDM/DebugLog.h"
#include "WDM/KSAdapter.h"
#include "WDM/QuvoWaveRTStreamMulti.h"
#include "WDM/QuvoWaveRTStreamStereo.h"

namespace {

constexpr ULONG kSupportedRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr LONG kRateWhileUnset = 48000;
constexpr ULONG kBytesPerSample = 4;
constexpr ULONG kValidBitsPerSample = 24;
constexpr ULONG kContainerBits = 32;
constexpr ULONG kDmaMaximumLength = 0x10000000;

#define QUVO_TRACE_FAILURE(status) QUVO_LOG("Status %08lx Failed at %s line %d\n", (status), "wavecyc", __LINE__)

ULONG ChannelMaskFor(ULONG channels) {
  if (channels == 1) return KSAUDIO_SPEAKER_MONO;
  if (channels == 2) return KSAUDIO_SPEAKER_STEREO;
  return 0;
}

bool RangesOverlap(ULONG clientMin, ULONG clientMax, ULONG ownMin, ULONG ownMax) {
  return !(clientMax < ownMin || clientMin > ownMax);
}

}  // namespace

bool IsSupportedClientRate(ULONG rate) {
  return std::find(std::begin(kSupportedRates), std::end(kSupportedRates), rate) != std::end(kSupportedRates);
}

NTSTATUS TestWaveFormat(PKSDATAFORMAT format, ULONG rate, ULONG channels) {
  if (!format || format->FormatSize < kWaveFormatExDataFormatSize ||
      !IsEqualGUID(format->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
      !IsEqualGUID(format->SubFormat, KSDATAFORMAT_SUBTYPE_PCM) ||
      !IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
    return STATUS_INVALID_PARAMETER;
  }
  const auto& wave = reinterpret_cast<KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx;
  if (wave.wBitsPerSample < kMinimumBitsPerSample || wave.wBitsPerSample > kMaximumBitsPerSample) {
    return STATUS_INVALID_PARAMETER;
  }
  if (wave.nChannels == 0 || wave.nChannels > channels) {
    QUVO_LOG("FW Wave channels don't match %d requested, %d avail\n", wave.nChannels, channels);
    return STATUS_INVALID_PARAMETER;
  }
  if (wave.nBlockAlign / wave.nChannels != kBytesPerSample) return STATUS_INVALID_PARAMETER;
  bool rateFits = rate == 0 ? IsSupportedClientRate(wave.nSamplesPerSec) : wave.nSamplesPerSec == rate;
  if (!rateFits) return STATUS_INVALID_PARAMETER;
  QUVO_LOG("Test Wave format success");
  return STATUS_SUCCESS;
}

NTSTATUS CQuvoWaveRT::Create(CQuvoWaveRT** miniport) {
  auto* created = new CQuvoWaveRT;
  *miniport = created;
  if (!created) return STATUS_INSUFFICIENT_RESOURCES;
  created->AddRef();
  return STATUS_SUCCESS;
}

CQuvoWaveRT::~CQuvoWaveRT() {
  QUVO_LOG("~CQuvoWaveRT\n");
  delete fDescription;
  if (auto* port = std::exchange(fPort, nullptr)) port->Release();
  if (auto* adapter = std::exchange(fAdapter, nullptr)) {
    adapter->RemoveMiniport(this);
    adapter->Release();
  }
}

NTSTATUS CQuvoWaveRT::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportWaveRT)) {
    *object = static_cast<IMiniportWaveRT*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CQuvoWaveRT::Setup(KSAdapter* adapter, ULONG channels, ULONG firstChannel,
                            const WaveRTSubdeviceDescriptor* info, bool speaker) {
  if (fAdapter || !adapter) return STATUS_UNSUCCESSFUL;
  fAdapter = adapter;
  fAdapter->AddRef();
  fChannels = channels;
  fFirstChannel = firstChannel;
  fInfo = info;
  fSpeaker = speaker;
  fChannelConfig = KSAUDIO_SPEAKER_STEREO;
  return STATUS_SUCCESS;
}

NTSTATUS CQuvoWaveRT::Init(PUNKNOWN, PRESOURCELIST, PPORT port) {
  if (!fInfo || fChannels == 0 || !fAdapter) return STATUS_UNSUCCESSFUL;
  fDescription = new KSDescription(fInfo->capture != 0, fInfo->sampleRate, fChannels, fInfo->nameGuid, fSpeaker);
  if (!fDescription) return STATUS_INSUFFICIENT_RESOURCES;
  fPort = port;
  if (fPort) fPort->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS CQuvoWaveRT::Close() {
  KSAdapter* adapter = std::exchange(fAdapter, nullptr);
  PPORT port = std::exchange(fPort, nullptr);
  if (adapter) {
    adapter->RemoveMiniport(this);
    adapter->Release();
  }
  if (port) port->Release();
  return STATUS_SUCCESS;
}

NTSTATUS CQuvoWaveRT::GetDescription(PPCFILTER_DESCRIPTOR* description) {
  QUVO_LOG("GetDescription %p\n", static_cast<void*>(this));
  if (!description) return STATUS_INVALID_PARAMETER;
  *description = fDescription ? fDescription->Filter() : nullptr;
  return fDescription ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CQuvoWaveRT::GetDeviceDescription(PDEVICE_DESCRIPTION description) {
  if (!description) return STATUS_INVALID_PARAMETER;
  std::memset(description, 0, sizeof(*description));
  description->Version = 0;
  description->Master = TRUE;
  description->Dma32BitAddresses = TRUE;
  description->InterfaceType = PNPBus;
  description->MaximumLength = kDmaMaximumLength;
  return STATUS_SUCCESS;
}

NTSTATUS CQuvoWaveRT::DataRangeIntersection(ULONG, PKSDATARANGE clientRange, PKSDATARANGE ownRange, ULONG outputLength,
                                            PVOID resultFormat, PULONG resultLength) {
  constexpr ULONG kResultSize = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
  if (!clientRange || !ownRange || !resultLength) return STATUS_INVALID_PARAMETER;
  if (!IsEqualGUID(clientRange->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) return STATUS_NOT_SUPPORTED;
  // A WAVEFORMATEX range from a client must carry the audio range's fields.
  if (clientRange->FormatSize < sizeof(KSDATARANGE_AUDIO) || ownRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (outputLength == 0) {
    *resultLength = kResultSize;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (outputLength < kResultSize || !resultFormat) return STATUS_BUFFER_TOO_SMALL;
  if (!fAdapter || !fAdapter->Engine() || !fInfo) return STATUS_UNSUCCESSFUL;

  const auto* client = reinterpret_cast<const KSDATARANGE_AUDIO*>(clientRange);
  const auto* own = reinterpret_cast<const KSDATARANGE_AUDIO*>(ownRange);
  if (!RangesOverlap(client->MinimumSampleFrequency, client->MaximumSampleFrequency, own->MinimumSampleFrequency,
                     own->MaximumSampleFrequency)) {
    QUVO_LOG("[No intersection in sample rate ranges]\n");
    return STATUS_NO_MATCH;
  }
  if (!RangesOverlap(client->MinimumBitsPerSample, client->MaximumBitsPerSample, own->MinimumBitsPerSample,
                     own->MaximumBitsPerSample)) {
    QUVO_LOG("[No intersection in bits per sample ranges]\n");
    return STATUS_NO_MATCH;
  }

  LONG engineRate = fAdapter->Engine()->fCurrentSamplingRate;
  auto rate = static_cast<ULONG>(engineRate == AudioEngine::kRateUnset ? kRateWhileUnset : engineRate);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE result{};
  std::memcpy(&result.DataFormat, ownRange, sizeof(KSDATAFORMAT));
  result.DataFormat.FormatSize = kResultSize;
  auto& wave = result.WaveFormatExt;
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = static_cast<USHORT>(std::min(client->MaximumChannels, own->MaximumChannels));
  wave.Format.nSamplesPerSec = rate;
  wave.Format.wBitsPerSample = kContainerBits;
  wave.Format.nBlockAlign = static_cast<USHORT>(wave.Format.nChannels * kBytesPerSample);
  wave.Format.nAvgBytesPerSec = wave.Format.nBlockAlign * rate;
  wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  wave.wValidBitsPerSample = kValidBitsPerSample;
  wave.dwChannelMask = ChannelMaskFor(wave.Format.nChannels);
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  result.DataFormat.SampleSize = wave.Format.nBlockAlign;
  std::memcpy(resultFormat, &result, kResultSize);
  *resultLength = kResultSize;
  QUVO_LOG("datarange %s max chan %u, min rate %u, max rate %u nchan %d channelMask %08x\n",
           fInfo->capture ? "IN" : "OUT", own->MaximumChannels, own->MinimumSampleFrequency,
           own->MaximumSampleFrequency, wave.Format.nChannels, wave.dwChannelMask);
  return STATUS_SUCCESS;
}

NTSTATUS CQuvoWaveRT::NewStream(PMINIPORTWAVERTSTREAM* stream, PPORTWAVERTSTREAM portStream, ULONG pin, BOOLEAN capture,
                                PKSDATAFORMAT format) {
  if (!stream) return STATUS_INVALID_PARAMETER;
  *stream = nullptr;
  if (!fAdapter) {
    QUVO_LOG("fAdapter is NULL");
    return STATUS_UNSUCCESSFUL;
  }
  if (format && format->FormatSize >= kWaveFormatExDataFormatSize) {
    QUVO_LOG("NEWSTREAM %d ch\n", reinterpret_cast<KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx.nChannels);
  }
  if (!fInfo || !fDescription || pin >= fDescription->Filter()->PinCount) {
    QUVO_LOG("NEWSTREAM BAD PIN\n");
    return STATUS_INVALID_PARAMETER;
  }
  if ((capture != 0) != fDescription->IsCapturePin(pin)) {
    QUVO_LOG("Capture mismatch\n");
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = TestWaveFormat(format, fInfo->sampleRate, fChannels);
  if (!NT_SUCCESS(status)) {
    QUVO_TRACE_FAILURE(status);
    return status;
  }
  auto channels = static_cast<ULONG>(reinterpret_cast<KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx.nChannels);
  AudioEngine* engine = fAdapter->Engine();
  PMINIPORTWAVERTSTREAM created = nullptr;
  if (fInfo->sampleRate == 0) {
    CQuvoWaveRTStreamStereo* stereo = nullptr;
    status = CQuvoWaveRTStreamStereo::Create(&stereo);
    if (NT_SUCCESS(status)) {
      created = stereo;
      status = stereo->Init(portStream, this, engine, channels, fFirstChannel, capture != 0, format);
    }
  } else {
    CQuvoWaveRTStreamMulti* multi = nullptr;
    status = CQuvoWaveRTStreamMulti::Create(&multi);
    if (NT_SUCCESS(status)) {
      created = multi;
      status = multi->Init(portStream, this, engine, channels, fFirstChannel, capture != 0, format);
    }
  }
  if (!created) {
    QUVO_TRACE_FAILURE(status);
    return status;
  }
  if (!NT_SUCCESS(status)) {
    created->Release();
    QUVO_LOG("error returning %08lx\n", status);
    return status;
  }
  *stream = created;
  QUVO_LOG("Newstream successfully created\n");
  return STATUS_SUCCESS;
}

NTSTATUS CQuvoWaveRT::PropertyHandlerChannelConfig(PPCPROPERTY_REQUEST request) {
  if (!request || !request->MajorTarget) return STATUS_UNSUCCESSFUL;
  PVOID unknown = nullptr;
  if (!NT_SUCCESS(request->MajorTarget->QueryInterface(IID_IMiniportWaveRT, &unknown))) return STATUS_UNSUCCESSFUL;
  auto* miniport = static_cast<CQuvoWaveRT*>(static_cast<IMiniportWaveRT*>(unknown));
  NTSTATUS status = miniport->HandleChannelConfig(request);
  miniport->Release();
  return status;
}

NTSTATUS CQuvoWaveRT::HandleChannelConfig(PPCPROPERTY_REQUEST request) {
  QUVO_LOG("PROPERTY HANDLER\n");
  if (!request->PropertyItem || request->PropertyItem->Id != KSPROPERTY_AUDIO_CHANNEL_CONFIG) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  bool get = (request->Verb & KSPROPERTY_TYPE_GET) != 0;
  bool set = (request->Verb & KSPROPERTY_TYPE_SET) != 0;
  if (!get && !set) return STATUS_SUCCESS;
  // The value is a 32-bit mask: a shorter buffer is neither read nor written.
  if (request->ValueSize < sizeof(ULONG) || !request->Value) return STATUS_BUFFER_TOO_SMALL;
  if (get) {
    std::memcpy(request->Value, &fChannelConfig, sizeof(ULONG));
    request->ValueSize = sizeof(ULONG);
    QUVO_LOG("  GET KSPROPERTY_AUDIO_CHANNEL_CONFIG %08x\n", fChannelConfig);
    return STATUS_SUCCESS;
  }
  ULONG mask;
  std::memcpy(&mask, request->Value, sizeof(ULONG));
  bool fits;
  switch (mask) {
    case KSAUDIO_SPEAKER_DIRECTOUT:
    case KSAUDIO_SPEAKER_GROUND_FRONT_LEFT:
      fits = true;
      break;
    case KSAUDIO_SPEAKER_STEREO:
      fits = fChannels >= 2;
      break;
    case KSAUDIO_SPEAKER_MONO:
      fits = fChannels >= 1;
      break;
    default:
      QUVO_LOG("Channel Mask not supported %08x\n", mask);
      return STATUS_NOT_SUPPORTED;
  }
  if (!fits) return STATUS_NOT_SUPPORTED;
  fChannelConfig = mask;
  QUVO_LOG("  SET KSPROPERTY_AUDIO_CHANNEL_CONFIG %08x\n", fChannelConfig);
  return STATUS_SUCCESS;
}
