/*
 * Opens WaveRT pins on registered subdevices and keeps each one's position, counters and silence
 * current from a thread of its own. Open works in a fixed order: find the subdevice, Negotiate the
 * format, Create the stream and buffer, enter the pin in the map of open pins, start Poll. Poll
 * calls Track on a running stream, and Track writes what it finds to the control block. The map is
 * guarded by wavePinsLock, a pin's stream and state by its lock_; where both are held,
 * wavePinsLock is taken first.
 */
#include "platform/portcls/WaveRTPin.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

namespace platform::portcls {
namespace {

// Track takes a move of more than half a buffer for a step back, so this period has to stay below
// the time half a buffer lasts. At 384000 bytes a second a buffer of 19200 bytes lasts 50 ms,
// which leaves 25 ms.
constexpr auto kPollPeriod = std::chrono::milliseconds(10);
// Silence goes this far ahead of the device for a client that ran dry.
constexpr ULONG kSilenceAheadMilliseconds = 20;
constexpr ULONG kContainerBits = 32;
constexpr ULONG kValidBits = 24;

std::mutex wavePinsLock;
// The map does not own its pins: Open enters them and their destructor takes them out. Callers
// hold wavePinsLock. One port may have several pins open, hence a multimap.
std::multimap<PUNKNOWN, WaveRTPin*>& OpenWavePins() {
  static std::multimap<PUNKNOWN, WaveRTPin*> pins;
  return pins;
}

struct HeldWaveMiniport : MiniportReference<IMiniportWaveRT> {
  explicit HeldWaveMiniport(PUNKNOWN port) : MiniportReference(port, IID_IMiniportWaveRT) {}
};

// Looks at the pin's first data range only, the same one Negotiate offers the miniport. The size
// is tested before the cast because the audio fields lie behind the common KSDATARANGE header.
const KSDATARANGE_AUDIO* AudioRange(const PCPIN_DESCRIPTOR& pin) {
  PKSDATARANGE range = pin.KsPinDescriptor.DataRanges[0];
  if (range->FormatSize < sizeof(KSDATARANGE_AUDIO) || !IsEqualGUID(range->MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) {
    return nullptr;
  }
  return reinterpret_cast<const KSDATARANGE_AUDIO*>(range);
}

ULONG OpenCount(PUNKNOWN port) {
  std::lock_guard guard(wavePinsLock);
  return static_cast<ULONG>(OpenWavePins().count(port));
}

std::mutex overrunAnnouncerLock;
OverrunAnnouncer& TheOverrunAnnouncer() {
  static OverrunAnnouncer announcer;
  return announcer;
}

// The announcer runs with overrunAnnouncerLock held, so it must not call SetOverrunAnnouncer. In
// return, once SetOverrunAnnouncer is back, no call to the former announcer is still running.
void AnnounceOverrun(const std::u16string& endpoint, std::uint32_t overruns) {
  std::lock_guard guard(overrunAnnouncerLock);
  if (TheOverrunAnnouncer()) TheOverrunAnnouncer()(endpoint, overruns);
}

// Stops at 0 where the unsigned difference would wrap: from 5000 to 4000 gives 0, from 4000 to
// 5000 gives 1000.
std::uint64_t BytesAhead(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }

}  // namespace

std::vector<EndpointDescription> WaveRTEndpoints() {
  std::vector<EndpointDescription> endpoints;
  ReferencedSubdevices subdevices;
  for (const auto& subdevice : subdevices.list) {
    if (!IsPortOfClass(subdevice.port, CLSID_PortWaveRT)) continue;
    HeldWaveMiniport reference(subdevice.port);
    PPCFILTER_DESCRIPTOR filter = nullptr;
    ULONG index = 0;
    if (!reference.miniport || !NT_SUCCESS(reference.miniport->GetDescription(&filter))) continue;
    const PCPIN_DESCRIPTOR* pin = StreamingPin(filter, &index);
    const KSDATARANGE_AUDIO* range = pin ? AudioRange(*pin) : nullptr;
    if (!range) continue;
    endpoints.push_back({subdevice.name, subdevice.interfaceNumber, pin->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT,
                         range->MaximumChannels, range->MinimumSampleFrequency, range->MaximumSampleFrequency,
                         range->MinimumBitsPerSample, range->MaximumBitsPerSample});
  }
  return endpoints;
}

// The caller's pointer is emptied first, so it holds no pin after a failure, and a pin it held
// before no longer counts against the instance limit.
NTSTATUS WaveRTPin::Open(const PinRequest& request, Signal signal, std::unique_ptr<WaveRTPin>* pin) {
  pin->reset();
  ReferencedSubdevices subdevices;
  auto found = std::find_if(subdevices.list.begin(), subdevices.list.end(), [&](const SubdeviceReference& s) {
    return s.name == request.name && (request.interfaceNumber == 0 || s.interfaceNumber == request.interfaceNumber) &&
           IsPortOfClass(s.port, CLSID_PortWaveRT);
  });
  if (found == subdevices.list.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  HeldWaveMiniport reference(found->port);
  PPCFILTER_DESCRIPTOR filter = nullptr;
  if (!reference.miniport || !NT_SUCCESS(reference.miniport->GetDescription(&filter))) return STATUS_UNSUCCESSFUL;
  ULONG index = 0;
  const PCPIN_DESCRIPTOR* descriptor = StreamingPin(filter, &index);
  if (!descriptor) return STATUS_NOT_SUPPORTED;
  ULONG limit = descriptor->MaxFilterInstanceCount;
  // KSINSTANCE_INDETERMINATE means no limit. With a limit of 1, an open that finds one pin in the
  // map for this port is refused.
  if (limit != KSINSTANCE_INDETERMINATE && OpenCount(found->port) >= limit) return STATUS_DEVICE_NOT_READY;

  // The data flow is told from the filter's side: what flows out of the filter is a recording for
  // the client.
  bool capture = descriptor->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
  // From here on an early return destroys the pin, and its destructor gives back whatever
  // Negotiate and Create had got.
  std::unique_ptr<WaveRTPin> opened(new WaveRTPin(found->port, found->name, index, capture, std::move(signal)));
  if (!opened->control_.Address()) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = opened->Negotiate(reference.miniport, request, *descriptor);
  if (NT_SUCCESS(status)) status = opened->Create(reference.miniport, request);
  if (!NT_SUCCESS(status)) return status;
  {
    std::lock_guard guard(wavePinsLock);
    OpenWavePins().emplace(opened->port_, opened.get());
    // The subdevice went while the pin was being made: its closing may have passed the pin by.
    if (!MiniportOf(opened->port_)) opened->CloseForRemoval();
  }
  // Started last, when the stream, buffer and map entry are in place. The raw pointer stays good
  // because the destructor joins the thread. A pin already closed still gets its thread, which
  // finds no stream and idles.
  opened->poller_ = std::thread([raw = opened.get()] { raw->Poll(); });
  *pin = std::move(opened);
  return STATUS_SUCCESS;
}

WaveRTPin::WaveRTPin(PUNKNOWN port, std::u16string name, ULONG pinId, bool capture, Signal signal)
    : port_(port), name_(std::move(name)), pinId_(pinId), capture_(capture), signal_(std::move(signal)) {
  // Besides keeping the port alive, this reference keeps its address, the key in the map, from
  // passing to another port while the pin is entered.
  port_->AddRef();
  if (control_.Address()) std::memset(control_.Address(), 0, endpoint::kControlBlockBytes);
}

// The pin leaves the map first, so ClosePinsOfPort can no longer reach it. The thread is joined
// without lock_, which Poll needs to wake from its wait. Only then does the stream go, and last
// the port.
WaveRTPin::~WaveRTPin() {
  {
    std::lock_guard guard(wavePinsLock);
    auto [first, last] = OpenWavePins().equal_range(port_);
    for (auto it = first; it != last; ++it) {
      if (it->second == this) {
        // Erased by iterator, since erasing by key would drop the port's other pins too.
        OpenWavePins().erase(it);
        break;
      }
    }
  }
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  stopPolling_.notify_all();
  if (poller_.joinable()) poller_.join();
  std::lock_guard guard(lock_);
  ReleaseStream();
  port_->Release();
}

NTSTATUS WaveRTPin::Negotiate(IMiniportWaveRT* miniport, const PinRequest& request, const PCPIN_DESCRIPTOR& pin) {
  KSDATARANGE_AUDIO client{};
  client.DataRange.FormatSize = sizeof(client);
  client.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  client.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  client.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  // What the client left at 0 becomes the widest range, so the miniport's own range decides.
  client.MaximumChannels = request.channels ? request.channels : 0xFFFF;
  client.MinimumBitsPerSample = kValidBits;
  client.MaximumBitsPerSample = kContainerBits;
  client.MinimumSampleFrequency = request.rate ? request.rate : 1;
  client.MaximumSampleFrequency = request.rate ? request.rate : 0xFFFFFFFF;
  PKSDATARANGE own = pin.KsPinDescriptor.DataRanges[0];
  // The size first, as the system's engine asks it.
  ULONG size = 0;
  NTSTATUS status = miniport->DataRangeIntersection(pinId_, &client.DataRange, own, 0, nullptr, &size);
  // With no room for a result, the expected answer is STATUS_BUFFER_OVERFLOW with the size needed.
  // A success here brought no format, so it is turned into a failure.
  if (status != STATUS_BUFFER_OVERFLOW) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  // The copy below takes sizeof(format_) bytes, so a shorter result would be read past its end.
  if (size < sizeof(format_) || size > endpoint::kMaxPayload) return STATUS_NOT_SUPPORTED;
  std::vector<std::uint8_t> result(size);
  status = miniport->DataRangeIntersection(pinId_, &client.DataRange, own, size, result.data(), &size);
  if (!NT_SUCCESS(status)) return status;
  std::memcpy(&format_, result.data(), sizeof(format_));
  // The client's own rate and channels where it named them; the proposal otherwise.
  auto& wave = format_.WaveFormatExt.Format;
  if (request.rate) wave.nSamplesPerSec = request.rate;
  if (request.channels) wave.nChannels = static_cast<USHORT>(request.channels);
  // The frame is counted in containers, not valid bits: 2 channels of 32 bits make 8 bytes, and at
  // 48000 Hz that is 384000 bytes a second. Track and WriteSilenceAhead calculate with both
  // figures.
  wave.nBlockAlign = static_cast<USHORT>(wave.nChannels * (kContainerBits / 8));
  wave.nAvgBytesPerSec = wave.nBlockAlign * wave.nSamplesPerSec;
  format_.DataFormat.SampleSize = wave.nBlockAlign;
  if (wave.nChannels > 2) format_.WaveFormatExt.dwChannelMask = 0;
  return STATUS_SUCCESS;
}

NTSTATUS WaveRTPin::Create(IMiniportWaveRT* miniport, const PinRequest& request) {
  std::lock_guard guard(lock_);
  NTSTATUS status = miniport->NewStream(&stream_, nullptr, pinId_, capture_, &format_.DataFormat);
  if (!NT_SUCCESS(status)) {
    stream_ = nullptr;
    return status;
  }
  ULONG offset = 0;
  MEMORY_CACHING_TYPE cache{};
  status = stream_->AllocateAudioBuffer(request.requestedBytes, &mdl_, &bufferBytes_, &offset, &cache);
  // A success without pages counts as a failure too, since there would be no memory to map.
  // ReleaseStream frees the buffer only if there is an MDL.
  if (!NT_SUCCESS(status) || !mdl_ || !mdl_->Pages) {
    ReleaseStream();
    return NT_SUCCESS(status) ? STATUS_INSUFFICIENT_RESOURCES : status;
  }
  // The audio may begin partway into the first page, hence the offset.
  buffer_ = static_cast<std::uint8_t*>(mdl_->Pages->Address()) + offset;
  Control().bufferBytes = bufferBytes_;
  // The interface is optional: without it the pin works on and lostPeriods stays 0.
  if (!NT_SUCCESS(
          stream_->QueryInterface(IID_IMiniportWaveRTStreamLostPeriods, reinterpret_cast<PVOID*>(&lostPeriods_)))) {
    lostPeriods_ = nullptr;
  }
  return STATUS_SUCCESS;
}

int WaveRTPin::BufferDescriptor() const { return mdl_ && mdl_->Pages ? mdl_->Pages->Descriptor() : -1; }

// Needs lock_ held, or a pin no other thread can reach. Does nothing once the stream is gone. The
// buffer is handed back through the stream, so it must go before the stream's last reference here.
void WaveRTPin::ReleaseStream() {
  if (!stream_) return;
  while (state_ != KSSTATE_STOP) StepTo(static_cast<KSSTATE>(state_ - 1));
  if (mdl_) stream_->FreeAudioBuffer(mdl_, bufferBytes_);
  mdl_ = nullptr;
  buffer_ = nullptr;
  if (auto* lost = std::exchange(lostPeriods_, nullptr)) lost->Release();
  std::exchange(stream_, nullptr)->Release();
}

// state_ changes only after the stream has accepted the new state, so after a failure it still
// names the last state reached.
NTSTATUS WaveRTPin::StepTo(KSSTATE state) {
  NTSTATUS status = stream_->SetState(state);
  if (!NT_SUCCESS(status)) return status;
  if (state == KSSTATE_RUN) {
    // The stream starts over at offset 0 of its buffer.
    lastOffset_ = 0;
    Control().devicePosition = 0;
    // A render client's position is kept, so that what it wrote before the run still counts as
    // ahead of the device.
    Control().clientPosition = capture_ ? 0 : Control().clientPosition.load();
  }
  state_ = state;
  return STATUS_SUCCESS;
}

NTSTATUS WaveRTPin::SetState(KSSTATE state) {
  std::lock_guard guard(lock_);
  if (!stream_) return STATUS_DEVICE_NOT_READY;
  return StepThroughStates(state_, state, [this](KSSTATE next) { return StepTo(next); });
}

// The miniport is asked of the port anew on each call and held until the handler returns.
NTSTATUS WaveRTPin::Property(ULONG node, ULONG id, ULONG verb, void* value, ULONG* valueBytes) {
  HeldWaveMiniport reference(port_);
  PPCFILTER_DESCRIPTOR filter = nullptr;
  if (!reference.miniport || !NT_SUCCESS(reference.miniport->GetDescription(&filter))) return STATUS_UNSUCCESSFUL;
  if (node >= filter->NodeCount) return STATUS_INVALID_PARAMETER;
  // Steps by the size the driver declares, not by sizeof, as its descriptors may be longer than
  // PCNODE_DESCRIPTOR.
  const auto* descriptor = reinterpret_cast<const PCNODE_DESCRIPTOR*>(
      reinterpret_cast<const std::uint8_t*>(filter->Nodes) + std::size_t{node} * filter->NodeSize);
  PPCAUTOMATION_TABLE table = descriptor->AutomationTable;
  for (ULONG index = 0; table && index < table->PropertyCount; ++index) {
    const auto* item = reinterpret_cast<const PCPROPERTY_ITEM*>(
        reinterpret_cast<const std::uint8_t*>(table->Properties) + std::size_t{index} * table->PropertyItemSize);
    if (!item->Set || !IsEqualGUID(*item->Set, KSPROPSETID_Audio) || item->Id != id) continue;
    // Every bit of the verb must be in the flags. An item that allows only get, asked to set, ends
    // the search here, which tells a refused verb from an unknown property.
    if ((item->Flags & verb) != verb || !item->Handler) return STATUS_INVALID_DEVICE_REQUEST;
    PCPROPERTY_REQUEST request{};
    request.MajorTarget = reference.miniport;
    request.Node = node;
    request.PropertyItem = item;
    request.Verb = verb;
    request.ValueSize = *valueBytes;
    request.Value = value;
    NTSTATUS status = item->Handler(&request);
    *valueBytes = request.ValueSize;
    return status;
  }
  return STATUS_NOT_FOUND;
}

void WaveRTPin::CloseForRemoval() {
  {
    std::lock_guard guard(lock_);
    ReleaseStream();
    Control().closed = 1;
  }
  // Sent after closed is set and lock_ released, so a client woken by it finds IsClosed true.
  // ClosePinsOfPort still holds wavePinsLock at this point, so the signal must not open or destroy
  // a pin.
  if (signal_) signal_();
}

bool WaveRTPin::IsClosed() { return Control().closed.load() != 0; }

// The wait releases lock_, which lets SetState and CloseForRemoval in between two polls. The
// signal below runs with lock_ held, so it must not call either of them.
void WaveRTPin::Poll() {
  std::unique_lock guard(lock_);
  while (!stopPolling_.wait_for(guard, kPollPeriod, [this] { return stopping_; })) {
    if (!stream_ || state_ != KSSTATE_RUN) continue;
    std::uint64_t before = Control().devicePosition;
    Track();
    if (Control().devicePosition != before && signal_) signal_();
  }
}

void WaveRTPin::Track() {
  KSAUDIO_POSITION position{};
  if (!NT_SUCCESS(stream_->GetPosition(&position)) || bufferBytes_ == 0) return;
  // A render position interpolated between periods falls inside a frame; the
  // client writes whole frames from it.
  ULONGLONG offset = position.PlayOffset % bufferBytes_;
  // With frames of 8 bytes, offset 1003 becomes 1000.
  offset -= offset % Format().nBlockAlign;
  // Adding the buffer size first keeps the unsigned difference from wrapping. In a buffer of 19200
  // bytes, going from 19000 to 400 gives 600; slipping back from 9600 to 9592 gives 19192, which
  // the next test drops, leaving lastOffset_ for the next poll to measure from.
  ULONGLONG moved = (offset + bufferBytes_ - lastOffset_) % bufferBytes_;
  // An interpolated render position may step back a little at a period: not a lap.
  if (moved > bufferBytes_ / 2) return;
  lastOffset_ = offset;
  auto& control = Control();
  if (lostPeriods_) control.lostPeriods = lostPeriods_->LostPeriods();
  std::uint64_t device = control.devicePosition += moved;
  std::uint64_t client = control.clientPosition;
  if (capture_) {
    // Exactly one buffer behind is not yet an overrun. overrun_ remembers the last result, so one
    // long overrun is counted and announced once, and again only after the client has caught up.
    bool overrun = device > client + bufferBytes_;
    if (overrun && !overrun_) AnnounceOverrun(name_, ++control.overruns);
    overrun_ = overrun;
    return;
  }
  // A client level with the device is not dry. Underruns are counted once per dry spell, as
  // overruns are.
  bool dry = client < device;
  if (dry && !dry_) ++control.underruns;
  dry_ = dry;
  WriteSilenceAhead(device, client);
}

// Silence starts at the later of the two positions, so it never covers what the client has
// written. With 19200 bytes, a lead of 7680, the device at 16000 and the client at 12000, it
// clears 3200 bytes up to the buffer's end and then 4480 from its start.
void WaveRTPin::WriteSilenceAhead(std::uint64_t device, std::uint64_t client) {
  std::uint64_t lead = std::uint64_t{Format().nAvgBytesPerSec} * kSilenceAheadMilliseconds / 1000;
  // Half the buffer at most, so that in a short buffer the silence cannot lap the device.
  lead = std::min<std::uint64_t>(lead, bufferBytes_ / 2);
  std::uint64_t from = std::max(device, client);
  std::uint64_t bytes = BytesAhead(from, device + lead);
  while (bytes > 0) {
    std::uint64_t at = from % bufferBytes_;
    std::uint64_t chunk = std::min(bytes, bufferBytes_ - at);
    std::memset(buffer_ + at, 0, chunk);
    from += chunk;
    bytes -= chunk;
  }
}

void SetOverrunAnnouncer(OverrunAnnouncer announcer) {
  std::lock_guard guard(overrunAnnouncerLock);
  TheOverrunAnnouncer() = std::move(announcer);
}

void ClosePinsOfPort(PUNKNOWN port) {
  // Under the list's lock, so no owner can destroy a pin meanwhile. The pins
  // stay with their owners, who learn of the closing from their control blocks.
  std::lock_guard guard(wavePinsLock);
  auto [first, last] = OpenWavePins().equal_range(port);
  // CloseForRemoval leaves the map alone, so the iterators stay valid.
  for (auto it = first; it != last; ++it) it->second->CloseForRemoval();
}

}  // namespace platform::portcls
