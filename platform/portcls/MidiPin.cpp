#include "platform/portcls/MidiPin.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "platform/kernel/Clock.h"

namespace platform::portcls {
namespace {

constexpr ULONG kReadChunk = 512;
// A render stream that holds back is offered its tail again this often, for
// at most this long in a row.
constexpr auto kWriteRetryPeriod = std::chrono::milliseconds(1);
constexpr auto kWriteGiveUp = std::chrono::seconds(2);

std::mutex midiPinsLock;
std::multimap<PUNKNOWN, MidiPin*>& OpenMidiPins() {
  static std::multimap<PUNKNOWN, MidiPin*> pins;
  return pins;
}

struct HeldMidiMiniport : MiniportReference<IMiniportMidi> {
  explicit HeldMidiMiniport(PUNKNOWN port) : MiniportReference(port, IID_IMiniportMidi) {}
};

const PCPIN_DESCRIPTOR* MidiStreamingPin(PUNKNOWN port, ULONG* index) {
  if (!IsPortOfClass(port, CLSID_PortMidi)) return nullptr;
  HeldMidiMiniport reference(port);
  PPCFILTER_DESCRIPTOR filter = nullptr;
  if (!reference.miniport || !NT_SUCCESS(reference.miniport->GetDescription(&filter))) return nullptr;
  return StreamingPin(filter, index);
}

}  // namespace

// The pin's member of its stream's service group. Only one caller services
// at a time; a notification that arrives meanwhile (also one from inside the
// stream's Read) makes that caller read once more.
class MidiPin::Sink final : public IServiceSink {
 public:
  explicit Sink(MidiPin* pin) : pin_(pin) {}
  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IServiceSink)) {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    *object = static_cast<IServiceSink*>(this);
    return STATUS_SUCCESS;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  void RequestService() override {
    if (pending_.fetch_add(1) > 0) return;
    do {
      pending_.store(1);
      std::lock_guard guard(lock_);
      if (pin_) pin_->Service();
    } while (pending_.fetch_sub(1) != 1);
  }
  // Waits for a service in progress; none starts afterwards.
  void Detach() {
    std::lock_guard guard(lock_);
    pin_ = nullptr;
  }

 private:
  ~Sink() = default;
  std::atomic<ULONG> references_{1};
  std::atomic<ULONG> pending_{0};
  PriorityInheritingMutex lock_;  // services run on interrupt paths
  MidiPin* pin_;
};

std::vector<MidiPortDescription> MidiPorts() {
  std::vector<MidiPortDescription> ports;
  ReferencedSubdevices subdevices;
  for (const auto& subdevice : subdevices.list) {
    ULONG index = 0;
    const PCPIN_DESCRIPTOR* pin = MidiStreamingPin(subdevice.port, &index);
    if (!pin) continue;
    ports.push_back({subdevice.name, subdevice.interfaceNumber, pin->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT});
  }
  return ports;
}

NTSTATUS MidiPin::Open(const std::u16string& name, ULONG interfaceNumber, Receiver receiver,
                       std::unique_ptr<MidiPin>* pin) {
  pin->reset();
  ReferencedSubdevices subdevices;
  auto found = std::find_if(subdevices.list.begin(), subdevices.list.end(), [&](const SubdeviceReference& s) {
    return s.name == name && (interfaceNumber == 0 || s.interfaceNumber == interfaceNumber) &&
           IsPortOfClass(s.port, CLSID_PortMidi);
  });
  if (found == subdevices.list.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  HeldMidiMiniport reference(found->port);
  ULONG index = 0;
  const PCPIN_DESCRIPTOR* descriptor = MidiStreamingPin(found->port, &index);
  if (!reference.miniport || !descriptor) return STATUS_NOT_SUPPORTED;
  std::unique_ptr<MidiPin> opened(
      new MidiPin(found->port, descriptor->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT, std::move(receiver)));
  {
    // Counted and listed at once, so two opens cannot both pass the limit.
    std::lock_guard guard(midiPinsLock);
    ULONG limit = descriptor->MaxFilterInstanceCount;
    if (limit != KSINSTANCE_INDETERMINATE && OpenMidiPins().count(found->port) >= limit) return STATUS_DEVICE_NOT_READY;
    OpenMidiPins().emplace(opened->port_, opened.get());
  }
  NTSTATUS status = opened->Create(reference.miniport, index);
  if (!NT_SUCCESS(status)) return status;
  {
    std::lock_guard guard(midiPinsLock);
    // The subdevice went while the pin was being made: its closing may have passed the pin by.
    if (!MiniportOf(opened->port_)) opened->CloseForRemoval();
  }
  *pin = std::move(opened);
  return STATUS_SUCCESS;
}

MidiPin::MidiPin(PUNKNOWN port, bool capture, Receiver receiver)
    : port_(port), capture_(capture), receiver_(std::move(receiver)) {
  port_->AddRef();
}

MidiPin::~MidiPin() {
  {
    std::lock_guard guard(midiPinsLock);
    auto [first, last] = OpenMidiPins().equal_range(port_);
    for (auto it = first; it != last; ++it) {
      if (it->second == this) {
        OpenMidiPins().erase(it);
        break;
      }
    }
  }
  ReleaseStream();
  port_->Release();
}

NTSTATUS MidiPin::Create(IMiniportMidi* miniport, ULONG pinId) {
  KSDATAFORMAT format{};
  format.FormatSize = sizeof(format);
  format.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
  format.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
  std::lock_guard guard(lock_);
  PMINIPORTMIDISTREAM stream = nullptr;
  NTSTATUS status = miniport->NewStream(&stream, nullptr, NonPagedPool, pinId, capture_, &format, &group_);
  if (!NT_SUCCESS(status)) {
    group_ = nullptr;
    return status;
  }
  {
    std::lock_guard reference(referenceLock_);
    stream_ = stream;
  }
  if (group_) {
    sink_ = new Sink(this);
    group_->AddMember(sink_);
  }
  return STATUS_SUCCESS;
}

// Called without lock_: the sink leaves first, so no service runs while the
// stream steps down (which may wait for the device side that notifies us).
void MidiPin::ReleaseStream() {
  if (auto* sink = std::exchange(sink_, nullptr)) {
    sink->Detach();
    if (group_) group_->RemoveMember(sink);
    sink->Release();
  }
  std::lock_guard guard(lock_);
  if (stream_) {
    while (state_ != KSSTATE_STOP) StepTo(static_cast<KSSTATE>(state_ - 1));
    PMINIPORTMIDISTREAM stream = nullptr;
    {
      std::lock_guard reference(referenceLock_);
      stream = std::exchange(stream_, nullptr);
    }
    stream->Release();
  }
  if (group_) std::exchange(group_, nullptr)->Release();
}

NTSTATUS MidiPin::StepTo(KSSTATE state) {
  NTSTATUS status = stream_->SetState(state);
  if (NT_SUCCESS(status)) state_ = state;
  return status;
}

NTSTATUS MidiPin::SetState(KSSTATE state) {
  std::lock_guard guard(lock_);
  if (!stream_) return STATUS_DEVICE_NOT_READY;
  return StepThroughStates(state_, state, [this](KSSTATE next) { return StepTo(next); });
}

// Reads until the stream gives no more. The stream is held by a reference,
// taken under a lock that no state change holds while it calls out, since a
// state change may wait for the device side that is notifying us.
void MidiPin::Service() {
  PMINIPORTMIDISTREAM stream = ReferenceStream();
  if (!stream) return;
  UCHAR buffer[kReadChunk];
  for (;;) {
    ULONG read = 0;
    if (!NT_SUCCESS(stream->Read(buffer, sizeof buffer, &read)) || read == 0) break;
    if (receiver_ && !closed_) receiver_(buffer, read, KeQueryPerformanceCounter(nullptr).QuadPart);
  }
  stream->Release();
}

PMINIPORTMIDISTREAM MidiPin::ReferenceStream() {
  std::lock_guard guard(referenceLock_);
  if (stream_) stream_->AddRef();
  return stream_;
}

NTSTATUS MidiPin::Write(const UCHAR* bytes, ULONG count) {
  PMINIPORTMIDISTREAM stream = ReferenceStream();
  if (!stream) return STATUS_DEVICE_NOT_READY;
  NTSTATUS status = STATUS_SUCCESS;
  ULONG done = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  while (done < count && NT_SUCCESS(status)) {
    ULONG written = 0;
    status = stream->Write(const_cast<UCHAR*>(bytes + done), count - done, &written);
    done += std::min(written, count - done);
    if (!NT_SUCCESS(status) || done == count) break;
    if (written > 0) {
      lastProgress = std::chrono::steady_clock::now();
      continue;
    }
    if (closed_) {
      status = STATUS_DEVICE_NOT_CONNECTED;
    } else if (std::chrono::steady_clock::now() - lastProgress > kWriteGiveUp) {
      status = STATUS_IO_TIMEOUT;
    } else {
      std::this_thread::sleep_for(kWriteRetryPeriod);
    }
  }
  stream->Release();
  return status;
}

void MidiPin::CloseForRemoval() {
  if (closed_.exchange(true)) return;
  ReleaseStream();
  if (receiver_) receiver_(nullptr, 0, KeQueryPerformanceCounter(nullptr).QuadPart);
}

bool MidiPin::IsClosed() { return closed_; }

void CloseMidiPinsOfPort(PUNKNOWN port) {
  // Under the list's lock, so no owner can destroy a pin meanwhile.
  std::lock_guard guard(midiPinsLock);
  auto [first, last] = OpenMidiPins().equal_range(port);
  for (auto it = first; it != last; ++it) it->second->CloseForRemoval();
}

}  // namespace platform::portcls
