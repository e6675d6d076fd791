#include "WDM/ThunderboltProvider.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "WDM/CommandPacket.h"
#include "WDM/DMADescriptorTable.h"
#include "WDM/DebugLog.h"
#include "WDM/KSAdapter.h"
#include "WDM/PCIBusInterface.h"
#include "platform/kernel/Clock.h"
#include "platform/pci/IoSpace.h"
#include "platform/pci/PciBus.h"

namespace {

constexpr KPRIORITY kResponseWorkerPriority = 27;
constexpr ULONG kCommandBufferBytes = 4096;
constexpr ULONG kResponseRingBytes = kResponseSlots * kResponseSlotBytes;
constexpr ULONG kPositionRingBytes = 128;
constexpr ULONG kMidiRingBytes = 32;
constexpr LONG kMidiEntries = 8;
constexpr ULONG kMidiEmpty = 0xFFFFFFFF;
constexpr USHORT kMidiDeviceId = 9;
constexpr LONGLONG kMidiBacklogMs = 20;

// Window 0 registers.
constexpr ULONG kRegDoorbell = 0x000;
constexpr ULONG kRegSlotCount = 0x400;
constexpr ULONG kRegCommandBuffer = 0x404;
constexpr ULONG kRegPositionRing = 0x408;
constexpr ULONG kRegResponseSlot0 = 0x40C;
constexpr ULONG kRegMidiRing = 0x42C;
constexpr ULONG kRegMidiEntries = 0x430;

// The host announcement of the hello command: two four-character words.
constexpr UCHAR kHostAnnouncement[8] = {'Q', 'U', 'V', 'O', 'H', 'O', 'S', 'T'};

USHORT ReadU16(const UCHAR* bytes) { return static_cast<USHORT>(bytes[0] | (bytes[1] << 8)); }
ULONG ReadU32(const UCHAR* bytes) {
  return ULONG{bytes[0]} | (ULONG{bytes[1]} << 8) | (ULONG{bytes[2]} << 16) | (ULONG{bytes[3]} << 24);
}

LONGLONG PerformanceCounter() { return KeQueryPerformanceCounter(nullptr).QuadPart; }

ULONG DoorbellValue(ULONG packetBytes) { return std::min<ULONG>((packetBytes + 31) / 32 * 32, kMaxPacketBytes); }

volatile ULONG* MidiEntry(UCHAR* ring, LONG index) { return reinterpret_cast<volatile ULONG*>(ring) + index; }

}  // namespace

ThunderboltProvider* ThunderboltProvider::Create(PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice,
                                                 KSAdapter* adapter, PRESOURCELIST resources) {
  QUVO_LOG("ThunderboltProvider::Create\n");
  auto* provider = new ThunderboltProvider();
  if (!provider) return nullptr;
  if (!provider->Init(lowerDevice, physicalDevice, adapter, resources)) {
    provider->Release();
    return nullptr;
  }
  return provider;
}

bool ThunderboltProvider::Init(PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice, KSAdapter* adapter,
                               PRESOURCELIST resources) {
  QUVO_LOG("ThunderboltProvider::init %p\n", static_cast<void*>(this));
  fUID.SetNarrow("EMPTY");
  KeInitializeSpinLock(&fAdapterLock);
  KeInitializeSpinLock(&fInterruptClientLock);
  KeInitializeSpinLock(&fMidiLock);
  if (!lowerDevice || !physicalDevice || !resources) return false;
  fLowerDevice = lowerDevice;
  fPhysicalDevice = physicalDevice;
  fAdapter = adapter;
  fResources = resources;
  fResources->AddRef();
  if (!MapWindows(resources->TranslatedList())) return false;

  fResponseWorker = new WorkerThread(&fResponseCallback, kResponseWorkerPriority);
  if (!fResponseWorker || !fResponseWorker->IsRunning()) return false;
  KeInitializeDpc(&fDpc, DeferredRoutine, this);
  if (!NT_SUCCESS(CommandQueue::Start())) return false;
  if (!AllocateAudioBuffers()) return false;

  if (!fCommandBuffer.Allocate(physicalDevice, kCommandBufferBytes) ||
      !fResponseRingBuffer.Allocate(physicalDevice, kResponseRingBytes) ||
      !fPositionRingBuffer.Allocate(physicalDevice, kPositionRingBytes) ||
      !fMidiRingBuffer.Allocate(physicalDevice, kMidiRingBytes)) {
    return false;
  }
  if (!SetupHostRings()) return false;

  NTSTATUS status = SendSyncCommand(kCmdResetHostCommands, nullptr, 0, nullptr, 0, nullptr);
  QUVO_LOG("Reset host cmds result %08x\n", status);

  char uid[17] = {};
  ULONG actual = 0;
  status = SendSyncCommand(kCmdReadUID, nullptr, 0, uid, 16, &actual);
  QUVO_LOG("Read UID returned %s %08x\n", uid, status);
  if (NT_SUCCESS(status) && actual == 16) {
    for (char& c : uid) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    fUID.SetNarrow(uid);
    fUIDKnown = true;
  }
  SendSyncCommand(kCmdHostHello, kHostAnnouncement, sizeof kHostAnnouncement, nullptr, 0, nullptr);
  return true;
}

bool ThunderboltProvider::MapWindows(PCM_RESOURCE_LIST translated) {
  if (!translated) return false;
  int mapped = 0;
  ULONG count = std::min<ULONG>(translated->Count, static_cast<ULONG>(std::size(translated->Descriptors)));
  for (ULONG i = 0; i < count; ++i) {
    const CM_PARTIAL_RESOURCE_DESCRIPTOR& resource = translated->Descriptors[i];
    if (resource.Type == platform::pci::CmResourceTypeInterrupt) fInterruptVector = static_cast<ULONG>(resource.Start);
    if (resource.Type != platform::pci::CmResourceTypeMemory || mapped == 2) continue;
    PHYSICAL_ADDRESS physical{};
    physical.QuadPart = static_cast<LONGLONG>(resource.Start);
    fWindow[mapped] = static_cast<volatile ULONG*>(MmMapIoSpace(physical, resource.Length, MmNonCached));
    if (!fWindow[mapped]) return false;
    fWindowBytes[mapped] = resource.Length;
    QUVO_LOG("Mapped physical %08x.%08x to linear address %p\n", static_cast<ULONG>(resource.Start >> 32),
             static_cast<ULONG>(resource.Start), const_cast<ULONG*>(fWindow[mapped]));
    ++mapped;
  }
  return mapped == 2;
}

void ThunderboltProvider::WriteWindow0(ULONG offset, ULONG value) {
  WRITE_REGISTER_ULONG(fWindow[0] + offset / sizeof(ULONG), value);
  KeMemoryBarrier();
}

bool ThunderboltProvider::ReadConfigWord(ULONG offset, USHORT* value) {
  PCIBusInterface bus(fPhysicalDevice);
  return bus.ReadConfig(offset, value, sizeof *value);
}

bool ThunderboltProvider::SetupHostRings() {
  UCHAR* command = fCommandBuffer.Virtual();
  UCHAR* positions = fPositionRingBuffer.Virtual();
  if (!command || !fResponseRingBuffer.Virtual() || !positions || !fMidiRingBuffer.Virtual()) return false;

  fPositionReadIndex = 0;
  std::memset(fPositionSeen, 0, sizeof fPositionSeen);
  std::memset(command, 0, kCommandBufferBytes);
  std::memset(positions, 0, kPositionRingBytes);
  fResponses.Reset(fResponseRingBuffer.Virtual());

  WriteWindow0(kRegSlotCount, kResponseSlots);
  WriteWindow0(kRegCommandBuffer, fCommandBuffer.PhysicalLow());
  WriteWindow0(kRegPositionRing, fPositionRingBuffer.PhysicalLow());
  for (LONG slot = 0; slot < kResponseSlots; ++slot) {
    WriteWindow0(kRegResponseSlot0 + slot * 4, fResponseRingBuffer.PhysicalLow() + slot * kResponseSlotBytes);
  }

  USHORT deviceId = 0;
  if (ReadConfigWord(2, &deviceId) && deviceId != 0xFFFF && deviceId == kMidiDeviceId) {
    WriteWindow0(kRegMidiRing, fMidiRingBuffer.PhysicalLow());
    WriteWindow0(kRegMidiEntries, kMidiEntries);
    fNextMidiWrite = 0;
    fMidiDeliveryIndex = -1;
    fMidiScanIndex = -1;
    for (LONG i = 0; i < kMidiEntries; ++i) *MidiEntry(fMidiRingBuffer.Virtual(), i) = kMidiEmpty;
    fMidiAvailable = true;
    fMidiRunning = false;
  }

  // The connection lives until the provider is freed, so the response worker and the
  // deferred call never meet a disconnected interrupt; a stopped device raises none.
  if (!fInterrupt) {
    NTSTATUS status = IoConnectInterrupt(&fInterrupt, ServiceRoutine, this, nullptr, fInterruptVector, kDeviceIrql,
                                         kDeviceIrql, LevelSensitive, TRUE, 1, FALSE);
    if (!NT_SUCCESS(status)) {
      fInterrupt = nullptr;
      return false;
    }
  }
  fHostStarted = true;
  SetOnline(true);
  return true;
}

NTSTATUS ThunderboltProvider::SendCommandNow(DeviceCommand* command) {
  if (!fHostStarted || fSleeping || fDeviceGone) {
    QUVO_LOG("SendCommandNow returning kIOReturnOffline\n");
    return STATUS_DEVICE_OFF_LINE;
  }
  ULONG payloadBytes = command->PayloadLength();
  if (payloadBytes > kMaxCommandPayload) {
    QUVO_LOG("datasize %d in command %02x too large, failing SendCommandNow\n", payloadBytes, command->Code());
    return STATUS_INVALID_PARAMETER;
  }
  auto* packet = reinterpret_cast<CommandPacket*>(fCommandBuffer.Virtual());
  packet->fParts.fCommand = command->Code();
  packet->fParts.fLength = static_cast<USHORT>(payloadBytes + kPacketHeaderBytes);
  if (payloadBytes && command->Payload()) std::memcpy(packet->fPayload, command->Payload(), payloadBytes);
  fCommandToken = NextCommandToken(fCommandToken);
  fLastSentToken = fCommandToken;
  packet->fParts.fToken = fCommandToken;
  KeMemoryBarrier();
  WriteWindow0(kRegDoorbell, DoorbellValue(payloadBytes + kPacketHeaderBytes));
  return STATUS_SUCCESS;
}

BOOLEAN ThunderboltProvider::ServiceRoutine(PKINTERRUPT, PVOID context) {
  auto* self = static_cast<ThunderboltProvider*>(context);
  LONGLONG now = PerformanceCounter();
  LONG audioBefore = self->fAudioInterruptsPending.load();
  self->ScanAudioPositions(now);
  bool found = self->fAudioInterruptsPending.load() != audioBefore;
  if (self->fResponses.ScanNew()) {
    self->fResponseFlag.store(1);
    found = true;
  }
  if (self->ScanMidiInput()) found = true;
  if (found) KeInsertQueueDpc(&self->fDpc, nullptr, nullptr);
  return found ? TRUE : FALSE;
}

void ThunderboltProvider::ScanAudioPositions(LONGLONG now) {
  const UCHAR* ring = fPositionRingBuffer.Virtual();
  if (!ring) return;
  for (LONG i = 0; i < 8; ++i) {
    const UCHAR* entry = ring + fPositionReadIndex * 16;
    UCHAR sequence = entry[0];
    if (sequence == fPositionSeen[fPositionReadIndex]) break;
    LONG next = (__atomic_load_n(&fHistory.newest, __ATOMIC_SEQ_CST) + 1) % 32;
    __atomic_exchange_n(&fHistory.hostTimes[next], now, __ATOMIC_SEQ_CST);
    __atomic_exchange_n(&fHistory.deviceTimes[next], ReadU32(entry + 8), __ATOMIC_SEQ_CST);
    __atomic_exchange_n(&fHistory.newest, next, __ATOMIC_SEQ_CST);
    fPositionSeen[fPositionReadIndex] = sequence;
    fPositionReadIndex = (fPositionReadIndex + 1) % 8;
    ++fAudioInterruptsPending;
  }
}

bool ThunderboltProvider::ScanMidiInput() {
  UCHAR* ring = fMidiRingBuffer.Virtual();
  if (!fMidiAvailable || !fMidiRunning || !ring) return false;
  if (fMidiScanIndex == -1) {
    for (LONG i = 0; i < kMidiEntries; ++i) {
      if (*MidiEntry(ring, i) != kMidiEmpty) {
        fMidiDeliveryIndex = fMidiScanIndex = i;
        break;
      }
    }
    if (fMidiScanIndex == -1) return false;
  }
  LONG start = fMidiScanIndex;
  while (*MidiEntry(ring, fMidiScanIndex) != kMidiEmpty) {
    fMidiScanIndex = (fMidiScanIndex + 1) % kMidiEntries;
    if (fMidiScanIndex == fMidiDeliveryIndex) {
      // The ring overflowed: everything undelivered goes.
      fMidiDeliveryIndex = fMidiScanIndex = -1;
      for (LONG i = 0; i < kMidiEntries; ++i) *MidiEntry(ring, i) = kMidiEmpty;
      return false;
    }
  }
  return fMidiScanIndex != start || fMidiDeliveryIndex != fMidiScanIndex;
}

void ThunderboltProvider::DeferredRoutine(KDPC*, PVOID context, PVOID, PVOID) {
  auto* self = static_cast<ThunderboltProvider*>(context);
  for (LONG pending = self->fAudioInterruptsPending.exchange(0); pending > 0; --pending) {
    KeAcquireSpinLockAtDpcLevel(&self->fInterruptClientLock);
    if (self->fInterruptClient) self->fInterruptClient->OnInterrupt(PerformanceCounter());
    KeReleaseSpinLockFromDpcLevel(&self->fInterruptClientLock);
  }
  self->DeliverMidi();
  WorkerThread* responseWorker = std::atomic_ref(self->fResponseWorker).load();
  if (self->fResponseFlag.exchange(0) && responseWorker) WakeWorker(responseWorker);
}

void ThunderboltProvider::DeliverMidi() {
  UCHAR* ring = fMidiRingBuffer.Virtual();
  KeAcquireSpinLockAtDpcLevel(&fMidiLock);
  // The scan index belongs to the service routine; read it under the interrupt lock.
  while (fMidiAvailable && fMidiRunning && ring && fInterrupt) {
    KIRQL old = KeAcquireInterruptSpinLock(fInterrupt);
    LONG delivery = fMidiDeliveryIndex;
    bool more = delivery != -1 && delivery != fMidiScanIndex;
    ULONG packet = more ? *MidiEntry(ring, delivery) : kMidiEmpty;
    if (more) {
      *MidiEntry(ring, delivery) = kMidiEmpty;
      fMidiDeliveryIndex = (delivery + 1) % kMidiEntries;
    }
    KeReleaseInterruptSpinLock(fInterrupt, old);
    if (!more) break;
    for (InputSink* sink : fMidiSinks) {
      if (sink) sink->DataReceived(&packet, sizeof packet);
    }
  }
  KeReleaseSpinLockFromDpcLevel(&fMidiLock);
}

void ThunderboltProvider::HandleResponses() {
  if (!fInterrupt) return;
  for (;;) {
    LONG skipped = 0;
    LONG slot = -1;
    UCHAR copy[kResponseSlotBytes];
    {
      KIRQL old = KeAcquireInterruptSpinLock(fInterrupt);
      slot = fResponses.TakeNext(&skipped);
      if (slot >= 0) std::memcpy(copy, fResponses.Slot(slot), kResponseSlotBytes);
      KeReleaseInterruptSpinLock(fInterrupt, old);
    }
    if (skipped) QUVO_LOG("response ring overrun, %d replies lost\n", skipped);
    if (slot < 0) return;
    HandleSlot(copy);
  }
}

void ThunderboltProvider::HandleSlot(const UCHAR* slot) {
  if (IsUnsolicitedToken(slot[0])) {
    HandleUnsolicited(slot);
  } else {
    HandleReply(slot);
  }
}

void ThunderboltProvider::HandleReply(const UCHAR* slot) {
  UCHAR copy[kResponseSlotBytes];
  if (slot[0] != fLastSentToken) {
    LONG found = -1;
    {
      KIRQL old = KeAcquireInterruptSpinLock(fInterrupt);
      found = fResponses.FindToken(fLastSentToken);
      if (found >= 0) std::memcpy(copy, fResponses.Slot(found), kResponseSlotBytes);
      KeReleaseInterruptSpinLock(fInterrupt, old);
    }
    if (found < 0) {
      QUVO_LOG("Token doesn't match %02X != %02X\n", slot[0], fLastSentToken.load());
      return;
    }
    slot = copy;
  }
  ULONG length = ReadU16(slot + 2);
  if (length > kMaxPacketBytes || length < kPacketHeaderBytes + kPacketEpilogueBytes) {
    QUVO_LOG("packet.fHeader.fParts.fLength %d in command response too large\n", length);
    CompleteInflightCommand(STATUS_BUFFER_OVERFLOW, nullptr, 0);
    return;
  }
  CompleteInflightCommand(STATUS_SUCCESS, slot + kPacketHeaderBytes,
                          length - kPacketHeaderBytes - kPacketEpilogueBytes);
}

void ThunderboltProvider::HandleUnsolicited(const UCHAR* slot) {
  if (slot[1] != kUnsolicitedHTTPProxy) return;
  ULONG length = ReadU16(slot + 2);
  if (length > kMaxPacketBytes || length < kPacketHeaderBytes + kPacketEpilogueBytes) {
    QUVO_LOG("unsolicited message length %d out of range\n", length);
    return;
  }
  if (!RouteProxyPacket(slot + kPacketHeaderBytes, length - kPacketHeaderBytes - kPacketEpilogueBytes)) return;
  ReadNextProxyPacket();
}

bool ThunderboltProvider::RouteProxyPacket(const UCHAR* packet, ULONG available) {
  if (available < kHTTPProxyHeaderBytes) return false;
  ULONG payload = ReadU16(packet + kHTTPProxyLengthOffset);
  // The device's length is believed only as far as the bytes it really sent.
  if (payload > kMaxHTTPProxyPayload || kHTTPProxyHeaderBytes + payload > available) {
    QUVO_LOG("HTTP proxy payload length %u exceeds the %u bytes received\n", payload, available);
    return false;
  }
  KIRQL irql;
  KeAcquireSpinLock(&fAdapterLock, &irql);
  if (fAdapter) fAdapter->RouteHTTPResponse(ReadU32(packet + kHTTPProxyRouteOffset), packet, kHTTPProxyHeaderBytes + payload);
  KeReleaseSpinLock(&fAdapterLock, irql);
  return true;
}

void ThunderboltProvider::DetachAdapter() {
  KIRQL irql;
  KeAcquireSpinLock(&fAdapterLock, &irql);
  fAdapter = nullptr;
  KeReleaseSpinLock(&fAdapterLock, irql);
}

void ThunderboltProvider::ReadNextProxyPacket() {
  SendAsyncCommand(kCmdHTTPProxyRead, nullptr, 0, fHTTPProxyReadBuffer, sizeof fHTTPProxyReadBuffer,
                   CompleteAsyncHTTPProxyCommandProc, this);
}

void ThunderboltProvider::CompleteAsyncHTTPProxyCommandProc(NTSTATUS status, void* context, DeviceCommand* command) {
  auto* self = static_cast<ThunderboltProvider*>(context);
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("CompleteAsyncHTTPProxyCommandProc: status = %08X\n", status);
    // A read that timed out or came back garbled leaves the interface's chain
    // running: without the next read every later answer would wait in the
    // interface for ever. The failed read's packet is lost, which its receiver
    // sees as a gap, failing that one answer.
    if (status != STATUS_DEVICE_OFF_LINE) self->ReadNextProxyPacket();
  } else if (command->ActualLength() >= kHTTPProxyHeaderBytes &&
             ReadU16(self->fHTTPProxyReadBuffer + kHTTPProxyLengthOffset) != 0) {
    if (self->RouteProxyPacket(self->fHTTPProxyReadBuffer, command->ActualLength())) self->ReadNextProxyPacket();
  }
  command->Release();
}

NTSTATUS ThunderboltProvider::SendAsyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                               ULONG responseCapacity, DeviceCommandCompletion routine,
                                               void* context) {
  if (fSleeping) return STATUS_INSUFFICIENT_RESOURCES;
  DeviceCommand* command = DeviceCommand::Create();
  if (!command) return STATUS_INSUFFICIENT_RESOURCES;
  command->Init(this, code, routine ? routine : AsyncCompletionProc, context);
  command->SetPayload(payload, payloadBytes);
  command->SetResponseBuffer(response, responseCapacity);
  NTSTATUS status = command->Send();
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("error submitting async cmd %d: %08x\n", code, status);
    command->Release();
  }
  return status;
}

NTSTATUS ThunderboltProvider::SendSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                              ULONG responseCapacity, ULONG* actual) {
  if (actual) *actual = 0;
  if (fSleeping) return STATUS_DEVICE_OFF_LINE;
  DeviceCommand* command = DeviceCommand::Create();
  if (!command) return STATUS_INSUFFICIENT_RESOURCES;
  command->Init(this, code, nullptr, nullptr);
  command->SetPayload(payload, payloadBytes);
  command->SetResponseBuffer(response, responseCapacity);
  NTSTATUS status = command->Send();
  if (NT_SUCCESS(status) && actual) *actual = command->ActualLength();
  command->Release();
  return status;
}

bool ThunderboltProvider::GetDeviceUID(char out[kDeviceUIDLength]) {
  if (!fUIDKnown || fUID.Length() < 16) return false;
  for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(fUID.Text()[i]);
  return true;
}

void ThunderboltProvider::SetInterruptClient(InterruptClient* client) {
  KIRQL old;
  KeAcquireSpinLock(&fInterruptClientLock, &old);
  fInterruptClient = client;
  KeReleaseSpinLock(&fInterruptClientLock, old);
}

bool ThunderboltProvider::StartMidi(InputSink* sink) {
  if (!fMidiRingBuffer.Virtual() || !fWindow[1] || !fMidiAvailable) return false;
  KIRQL old;
  KeAcquireSpinLock(&fMidiLock, &old);
  if (std::find(std::begin(fMidiSinks), std::end(fMidiSinks), sink) == std::end(fMidiSinks)) {
    auto free = std::find(std::begin(fMidiSinks), std::end(fMidiSinks), nullptr);
    if (free != std::end(fMidiSinks)) *free = sink;
  }
  bool start = !fMidiRunning;
  if (start) {
    fNextMidiWrite = 0;
    fMidiDeliveryIndex = fMidiScanIndex = -1;
    for (LONG i = 0; i < kMidiEntries; ++i) *MidiEntry(fMidiRingBuffer.Virtual(), i) = kMidiEmpty;
  }
  KeReleaseSpinLock(&fMidiLock, old);
  if (start && NT_SUCCESS(SendSyncCommand(kCmdStartMidi, nullptr, 0, nullptr, 0, nullptr))) fMidiRunning = true;
  return true;
}

void ThunderboltProvider::StopMidi(InputSink* sink) {
  KIRQL old;
  KeAcquireSpinLock(&fMidiLock, &old);
  std::replace(std::begin(fMidiSinks), std::end(fMidiSinks), sink, static_cast<InputSink*>(nullptr));
  bool empty = std::all_of(std::begin(fMidiSinks), std::end(fMidiSinks), [](InputSink* s) { return s == nullptr; });
  if (empty) fMidiRunning = false;
  KeReleaseSpinLock(&fMidiLock, old);
  if (empty) SendSyncCommand(kCmdStopMidi, nullptr, 0, nullptr, 0, nullptr);
}

bool ThunderboltProvider::WriteMidiPacket(const ULONG* packet, ULONG bytes) {
  if (!fWindow[1] || !fMidiRunning || !fMidiAvailable || bytes != 4) return true;
  LONGLONG now = PerformanceCounter();
  LONGLONG millisecond = platform::kernel::kPerformanceFrequency / 1000;
  if (fNextMidiWrite >= now + kMidiBacklogMs * millisecond) return false;
  WRITE_REGISTER_ULONG(fWindow[1], *packet);
  KeMemoryBarrier();
  fNextMidiWrite = std::max(fNextMidiWrite, now) + millisecond;
  return true;
}

void ThunderboltProvider::Stop() {
  QUVO_LOG("ThunderboltProvider::Stop\n");
  USHORT vendor = 0;
  if (!ReadConfigWord(0, &vendor) || vendor == 0xFFFF) fDeviceGone = true;
  StopAudioDMA();
  if (fHostStarted) {
    if (!fDeviceGone) SendSyncCommand(kCmdHostStop, nullptr, 0, nullptr, 0, nullptr);
    fHostStarted = false;
  }
  SetOnline(false);
}

NTSTATUS ThunderboltProvider::Sleep() {
  QUVO_LOG("ThunderboltProvider::Sleep()\n");
  fSleeping = true;
  Stop();
  return STATUS_SUCCESS;
}

NTSTATUS ThunderboltProvider::Wake() {
  QUVO_LOG("ThunderboltProvider::Wake()\n");
  if (!fSleeping) return STATUS_SUCCESS;
  bool ready = SetupHostRings();
  fSleeping = false;
  return ready ? STATUS_SUCCESS : STATUS_DEVICE_OFF_LINE;
}

void ThunderboltProvider::FreeRefCountedObject() {
  QUVO_LOG("ThunderboltProvider::FreeRefCountedObject\n");
  if (fWindow[0]) Stop();
  if (fResources) fResources->Release();
  fResources = nullptr;
  // Nothing may complete a command once the queue is shut down, so the worker
  // that completes replies goes first. Deferred calls stop waking it before
  // it goes; it still needs the interrupt while it runs.
  WorkerThread* responseWorker = std::atomic_ref(fResponseWorker).exchange(nullptr);
  KeFlushQueuedDpcs();
  delete responseWorker;
  CommandQueue::Shutdown();
  if (fInterrupt) IoDisconnectInterrupt(fInterrupt);
  KeRemoveQueueDpc(&fDpc);
  // A deferred call already on its way may still be running on this provider.
  KeFlushQueuedDpcs();
  fInterrupt = nullptr;
  for (int i = 0; i < 2; ++i) {
    if (!fWindow[i]) continue;
    QUVO_LOG("Unmapped linear address %p\n", const_cast<ULONG*>(fWindow[i]));
    MmUnmapIoSpace(const_cast<ULONG*>(fWindow[i]), fWindowBytes[i]);
    fWindow[i] = nullptr;
  }
  delete fAudioAdapter;
  fAudioAdapter = nullptr;
  for (DMAPageBuffer** buffer : {&fOutputBuffer, &fOutputTable, &fInputBuffer, &fInputTable}) {
    delete *buffer;
    *buffer = nullptr;
  }
  fCommandBuffer.Free();
  fResponseRingBuffer.Free();
  fPositionRingBuffer.Free();
  fMidiRingBuffer.Free();
}

bool ThunderboltProvider::AllocateAudioBuffers() {
  fOutputBuffer = new DMAPageBuffer(kOutputAudioBufferBytes);
  fInputBuffer = new DMAPageBuffer(kInputAudioBufferBytes);
  fOutputTable = new DMAPageBuffer(DescriptorTableBytes(kOutputAudioBufferBytes));
  fInputTable = new DMAPageBuffer(DescriptorTableBytes(kInputAudioBufferBytes));
  fAudioAdapter = new DMAAdapter(fPhysicalDevice, true);
  if (!fAudioAdapter) return false;
  for (DMAPageBuffer* buffer : {fOutputBuffer, fOutputTable, fInputBuffer, fInputTable}) {
    if (!buffer || !buffer->VirtualAddress()) return false;
    fAudioAdapter->AddToReservation(PagesSpanned(reinterpret_cast<ULONG_PTR>(buffer->VirtualAddress()), buffer->Size()));
  }
  return true;
}

NTSTATUS ThunderboltProvider::BuildDescriptorTable(DMAPageBuffer* table, DMAPageBuffer* audio, bool isInput,
                                                   ULONG audioBytes, ULONGLONG* tableAddress,
                                                   USHORT* firstBlockSize) {
  auto* audioList = new DMAScatterGatherList(fAudioAdapter, audio->Mdl(), 0, audioBytes, !isInput);
  auto* tableList = new DMAScatterGatherList(fAudioAdapter, table->Mdl(), 0, table->Size(), true);
  for (DMAScatterGatherList* list : {audioList, tableList}) {
    if (!list) continue;
    list->next = fListsInUse;
    fListsInUse = list;
  }
  if (!audioList || !tableList || !audioList->List() || !tableList->List()) return STATUS_NO_MEMORY;
  DMADescriptorTable builder(static_cast<UCHAR*>(table->VirtualAddress()), table->Size(), tableList->List());
  NTSTATUS status = builder.Build(audioList->List(), audioBytes);
  if (!NT_SUCCESS(status)) return status;
  *tableAddress = builder.PhysicalStart();
  *firstBlockSize = static_cast<USHORT>(builder.FirstBlockSize() | (*tableAddress >= 0x100000000ULL ? kAbove4GiBFlag : 0));
  return STATUS_SUCCESS;
}

NTSTATUS ThunderboltProvider::StartAudioDMA(AudioEngine* engine, ULONG interruptInterval) {
  if (fAudioDMARunning) return STATUS_SUCCESS;
  QUVO_LOG("ThunderboltProvider::StartAudioDMA interruptInterval %d\n", interruptInterval);
  if (!fOutputBuffer || !fOutputTable || !fInputBuffer || !fInputTable || !engine) return STATUS_UNSUCCESSFUL;
  AudioEngineProperties properties = kUnchangedProperties;
  engine->GetProperties(&properties);
  ULONG outputChannels = properties.fComputerOutNumCh == -1 ? 32 : static_cast<ULONG>(properties.fComputerOutNumCh);
  ULONG inputChannels = properties.fComputerInNumCh == -1 ? 32 : static_cast<ULONG>(properties.fComputerInNumCh);
  LONG rate = properties.fCurrentSamplingRate == -1 ? 48000 : properties.fCurrentSamplingRate;
  if (outputChannels == 0 || inputChannels == 0) return STATUS_UNSUCCESSFUL;
  ULONGLONG ringFrames = rate > 96000 ? 16384 : 8192;
  ULONGLONG outputBytes = outputChannels * ringFrames * 4;
  ULONGLONG inputBytes = (inputChannels + 2) * ringFrames * 4;
  // The device would write past the buffers for more channels than they were sized for.
  if (outputBytes > fOutputBuffer->Size() || inputBytes > fInputBuffer->Size()) return STATUS_INVALID_PARAMETER;

  ULONGLONG outputTable = 0;
  ULONGLONG inputTable = 0;
  USHORT outputFirst = 0;
  USHORT inputFirst = 0;
  NTSTATUS status = BuildDescriptorTable(fOutputTable, fOutputBuffer, false, static_cast<ULONG>(outputBytes),
                                         &outputTable, &outputFirst);
  if (NT_SUCCESS(status)) {
    status = BuildDescriptorTable(fInputTable, fInputBuffer, true, static_cast<ULONG>(inputBytes), &inputTable,
                                  &inputFirst);
  }
  if (!NT_SUCCESS(status)) return status;

  fPositionReadIndex = 0;
  fHistory = {};
  std::memset(fPositionSeen, 0, sizeof fPositionSeen);
  std::memset(fPositionRingBuffer.Virtual(), 0, kPositionRingBytes);
  std::memset(fOutputBuffer->VirtualAddress(), 0, fOutputBuffer->Size());
  std::memset(fInputBuffer->VirtualAddress(), 0, fInputBuffer->Size());

  status = SendSyncCommand(kCmdSetInterruptInterval, &interruptInterval, sizeof interruptInterval, nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) return status;
  UCHAR tables[20];
  std::memcpy(tables, &inputTable, 8);
  std::memcpy(tables + 8, &outputTable, 8);
  std::memcpy(tables + 16, &inputFirst, 2);
  std::memcpy(tables + 18, &outputFirst, 2);
  status = SendSyncCommand(kCmdSetDMATables, tables, sizeof tables, nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) return status;
  QUVO_LOG("Starting Audio DMA\n");
  fAudioInterruptsPending = 0;
  status = SendSyncCommand(kCmdStartAudioDMA, nullptr, 0, nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) return status;
  QUVO_LOG("StartAudioDMA success\n");
  fAudioDMARunning = true;
  return STATUS_SUCCESS;
}

void ThunderboltProvider::StopAudioDMA() {
  QUVO_LOG("ThunderboltProvider::StopAudioDMA\n");
  SetInterruptClient(nullptr);
  if (fAudioDMARunning) {
    QUVO_LOG("Stopping audio DMA\n");
    SendSyncCommand(kCmdStopAudioDMA, nullptr, 0, nullptr, 0, nullptr);
    fAudioDMARunning = false;
    ULONG off = 0;
    SendSyncCommand(kCmdSetInterruptInterval, &off, sizeof off, nullptr, 0, nullptr);
  }
  ReleaseScatterGatherLists();
}

void ThunderboltProvider::ReleaseScatterGatherLists() {
  while (DMAScatterGatherList* list = fListsInUse) {
    fListsInUse = list->next;
    delete list;
  }
}

bool ThunderboltProvider::GetDMABuffers(ThunderboltDMABuffers* buffers) {
  if (!fInputBuffer && !fOutputBuffer) return false;
  buffers->input = fInputBuffer ? fInputBuffer->VirtualAddress() : nullptr;
  buffers->output = fOutputBuffer ? fOutputBuffer->VirtualAddress() : nullptr;
  buffers->timeStamps = &fHistory;
  return true;
}

NTSTATUS CreateThunderboltProvider(KSAdapter* adapter, PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice,
                                   PRESOURCELIST resources, DeviceProvider** provider) {
  *provider = ThunderboltProvider::Create(lowerDevice, physicalDevice, adapter, resources);
  return *provider ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}
