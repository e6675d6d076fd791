/*
 * Drives an audio interface on PCI Express through two mapped register windows and rings in host
 * memory. Bring-up maps the windows, starts the response worker and command queue, allocates the
 * buffers, gives the device the ring addresses, and only then sends commands. A command is written
 * to one shared buffer and announced by a doorbell; its reply travels from the response ring
 * through the interrupt routine, deferred call and response worker to the waiting command. Audio
 * positions and MIDI input share that interrupt but are delivered in the deferred call. Teardown
 * runs in a strict order, because those contexts all use the same provider.
 */
#include "WDM/ThunderboltProvider.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "WDM/CommandPacket.h"
#include "WDM/DMADescriptorTable.h"
#include "WDM/DebugLog.h"
#include "WDM/KSAdapter.h"
#include "WDM/PCIBusInterface.h"
#include "WDM/PerformanceCounter.h"
#include "WDM/ThunderboltIOEngine.h"
#include "WDM/ThunderboltRegisters.h"
#include "platform/kernel/Clock.h"
#include "platform/pci/IoSpace.h"
#include "platform/pci/PciBus.h"

namespace {

constexpr KPRIORITY kResponseWorkerPriority = 27;
// Must hold the largest packet: SendCommandNow checks the payload against kMaxCommandPayload, not
// against this size.
constexpr ULONG kCommandBufferBytes = 4096;
constexpr ULONG kResponseRingBytes = kResponseSlots * kResponseSlotBytes;
// How far ahead of real time WriteMidiPacket lets output run before it refuses a packet.
constexpr LONGLONG kMidiBacklogMs = 20;
constexpr ULONG kSampleBytes = 4;

// The host announcement of the hello command: two four-character words.
constexpr UCHAR kHostAnnouncement[8] = {'Q', 'U', 'V', 'O', 'H', 'O', 'S', 'T'};


// The doorbell counts the command buffer in units of this many bytes.
constexpr ULONG kDoorbellUnit = 32;
// A descriptor table at or above this address is marked with kAbove4GiBFlag in the first block
// size passed to the device.
constexpr ULONGLONG kFourGiB = 0x100000000ULL;

// Rounds up to whole doorbell units and then caps at the largest packet. Before the cap, 32 bytes
// stay 32 and 40 become (40 + 31) / 32 * 32 = 64.
ULONG DoorbellValue(ULONG packetBytes) {
  return std::min<ULONG>((packetBytes + kDoorbellUnit - 1) / kDoorbellUnit * kDoorbellUnit, kMaxPacketBytes);
}

}  // namespace

ThunderboltProvider* ThunderboltProvider::Create(PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice,
                                                 KSAdapter* adapter, PRESOURCELIST resources) {
  QUVO_LOG("ThunderboltProvider::Create\n");
  auto* provider = new ThunderboltProvider();
  if (!provider) return nullptr;
  // Init can fail at any stage, so teardown has to cope with a half-built provider. That is why
  // FreeRefCountedObject tests the windows, resources and interrupt before undoing them.
  if (!provider->Init(lowerDevice, physicalDevice, adapter, resources)) {
    provider->Release();
    return nullptr;
  }
  return provider;
}

bool ThunderboltProvider::Init(PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice, KSAdapter* adapter,
                               PRESOURCELIST resources) {
  QUVO_LOG("ThunderboltProvider::init %p\n", static_cast<void*>(this));
  // This placeholder stays if the UID can't be read; fUIDKnown, not the text, tells whether the
  // UID is real.
  fUID.SetNarrow("EMPTY");
  KeInitializeSpinLock(&fInterruptClientLock);
  KeInitializeSpinLock(&fMidiLock);
  if (!lowerDevice || !physicalDevice || !resources) return false;
  fLowerDevice = lowerDevice;
  fPhysicalDevice = physicalDevice;
  fProxyPull.SetAdapter(adapter);
  fResources = resources;
  fResources->AddRef();
  if (!MapWindows(resources->TranslatedList())) return false;

  WorkerThread* responseWorker = new WorkerThread(&fResponseCallback, kResponseWorkerPriority);
  // Stored before the check so that teardown deletes the worker even when its thread did not
  // start.
  fResponseWorker = responseWorker;
  if (!responseWorker || !responseWorker->IsRunning()) return false;
  KeInitializeDpc(&fDpc, DeferredRoutine, this);
  if (!NT_SUCCESS(CommandQueue::Start())) return false;
  if (!AllocateAudioBuffers()) return false;

  if (!fCommandBuffer.Allocate(physicalDevice, kCommandBufferBytes) ||
      !fResponseRingBuffer.Allocate(physicalDevice, kResponseRingBytes) ||
      !fPositionRingBuffer.Allocate(physicalDevice, kPositionRingBytes) ||
      !fMidiRingBuffer.Allocate(physicalDevice, kMidiInputRingBytes)) {
    return false;
  }
  // Commands can't go out before this succeeds, because SendCommandNow refuses them until
  // fHostStarted is set.
  if (!SetupHostRings()) return false;

  // The results of the reset, UID and hello commands don't fail Init; a device that rejects them
  // still gets a provider, at worst without a known UID.
  NTSTATUS status = SendSyncCommand(kCmdResetHostCommands, nullptr, 0, nullptr, 0, nullptr);
  QUVO_LOG("Reset host cmds result %08x\n", status);

  // One byte longer than the UID and zeroed, so the text is terminated whatever the reply holds.
  char uid[kDeviceUIDLength + 1] = {};
  ULONG actual = 0;
  status = SendSyncCommand(kCmdReadUID, nullptr, 0, uid, kDeviceUIDLength, &actual);
  QUVO_LOG("Read UID returned %s %08x\n", uid, status);
  if (NT_SUCCESS(status) && actual == kDeviceUIDLength) {
    // Folds to lower case so that the stored UID has a single spelling; digits and the terminator
    // pass through unchanged.
    for (char& c : uid) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    fUID.SetNarrow(uid);
    fUIDKnown = true;
  }
  SendSyncCommand(kCmdHostHello, kHostAnnouncement, sizeof kHostAnnouncement, nullptr, 0, nullptr);
  return true;
}

// Takes the first two memory ranges, in list order, as windows 0 and 1. Further memory ranges are
// skipped, but the loop runs on because the interrupt may be listed after them. Fewer than two
// memory ranges is a failure, and a window already mapped is then left for FreeRefCountedObject to
// unmap.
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
    // MmUnmapIoSpace needs the same length again at teardown.
    fWindowBytes[mapped] = resource.Length;
    QUVO_LOG("Mapped physical %08x.%08x to linear address %p\n", static_cast<ULONG>(resource.Start >> 32),
             static_cast<ULONG>(resource.Start), const_cast<ULONG*>(fWindow[mapped]));
    ++mapped;
  }
  return mapped == 2;
}

// Offsets are in bytes but the window is indexed in 32-bit registers, so 0x40C becomes index
// 0x103. The barrier keeps later memory accesses from moving ahead of the register write.
void ThunderboltProvider::WriteWindow0(ULONG offset, ULONG value) {
  WRITE_REGISTER_ULONG(fWindow[0] + offset / thunderbolt_reg::kRegisterBytes, value);
  KeMemoryBarrier();
}

bool ThunderboltProvider::ReadConfigWord(ULONG offset, USHORT* value) {
  PCIBusInterface bus(fPhysicalDevice);
  return bus.ReadConfig(offset, value, sizeof *value);
}

// Runs from both Init and Wake, so it must work on first use and again after a sleep. The rings
// are reset before their addresses are given to the device and before the interrupt is first
// connected, so the service routine never scans an unprepared ring.
bool ThunderboltProvider::SetupHostRings() {
  UCHAR* command = fCommandBuffer.Virtual();
  if (!command || !fResponseRingBuffer.Virtual() || !fPositionRingBuffer.Virtual() || !fMidiRingBuffer.Virtual()) {
    return false;
  }

  std::memset(command, 0, kCommandBufferBytes);
  fPositions.Reset(fPositionRingBuffer.Virtual());
  fResponses.Reset(fResponseRingBuffer.Virtual());

  using namespace thunderbolt_reg;
  WriteWindow0(kSlotCount, kResponseSlots);
  // The registers take only the low 32 bits of an address, so these buffers have to lie below 4
  // GiB.
  WriteWindow0(kCommandBuffer, fCommandBuffer.PhysicalLow());
  WriteWindow0(kPositionRing, fPositionRingBuffer.PhysicalLow());
  // Slot 0 goes to register 0x40C, slot 1 to 0x410 and so on, each address kResponseSlotBytes
  // after the last. Only eight registers fit before kMidiRing at 0x42C, so kResponseSlots can't
  // exceed 8 without overwriting it.
  for (LONG slot = 0; slot < kResponseSlots; ++slot) {
    WriteWindow0(kResponseSlot0 + slot * kRegisterBytes, fResponseRingBuffer.PhysicalLow() + slot * kResponseSlotBytes);
  }

  USHORT deviceId = 0;
  // If the read fails or the identifier differs, MIDI stays unavailable but the rest of the setup
  // goes on.
  if (ReadConfigWord(pci_config::kDeviceId, &deviceId) && deviceId == pci_config::kMidiDeviceId) {
    WriteWindow0(kMidiRing, fMidiRingBuffer.PhysicalLow());
    WriteWindow0(kMidiEntryCount, kMidiInputEntries);
    fNextMidiWrite = 0;
    fMidiInput.Attach(fMidiRingBuffer.Virtual());
    fMidiInput.Clear();
    fMidiAvailable = true;
    fMidiRunning = false;
  }

  // The connection lives until the provider is freed, so the response worker and the
  // deferred call never meet a disconnected interrupt; a stopped device raises none.
  if (!fInterrupt) {
    // No spin lock is passed, so the kernel uses the interrupt object's own, which
    // KeAcquireInterruptSpinLock takes elsewhere here. The vector is level-triggered and shared,
    // so ServiceRoutine must report truthfully whether it found work.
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

// There is one command buffer, so the queue must not call this again while the device may still be
// reading the previous packet.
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
  // Published before the doorbell, since the reply can arrive at once and HandleReply compares its
  // token with this value.
  fLastSentToken = fCommandToken;
  packet->fParts.fToken = fCommandToken;
  // The whole packet must be visible in memory before the doorbell tells the device to fetch it.
  KeMemoryBarrier();
  WriteWindow0(thunderbolt_reg::kDoorbell, DoorbellValue(payloadBytes + kPacketHeaderBytes));
  return STATUS_SUCCESS;
}

// Runs at device interrupt level, so it only scans the rings and records what it found; the real
// work waits for the deferred call. Returning FALSE when nothing is new lets the kernel offer the
// shared interrupt to other drivers.
BOOLEAN ThunderboltProvider::ServiceRoutine(PKINTERRUPT, PVOID context) {
  auto* self = static_cast<ThunderboltProvider*>(context);
  LONGLONG now = PerformanceCounterNow();
  bool found = false;
  if (LONG positions = self->fPositions.Scan(now)) {
    // Added up rather than flagged: queuing a deferred call that is already queued does nothing,
    // so one call may have to answer for several interrupts.
    self->fAudioInterruptsPending += positions;
    found = true;
  }
  if (self->fResponses.ScanNew()) {
    self->fResponseFlag.store(1);
    found = true;
  }
  if (self->ScanMidiInput()) found = true;
  if (found) KeInsertQueueDpc(&self->fDpc, nullptr, nullptr);
  return found ? TRUE : FALSE;
}

// The tests come first because the ring is attached only when MIDI is available.
bool ThunderboltProvider::ScanMidiInput() { return fMidiAvailable && fMidiRunning && fMidiInput.Scan(); }

void ThunderboltProvider::DeferredRoutine(KDPC*, PVOID context, PVOID, PVOID) {
  auto* self = static_cast<ThunderboltProvider*>(context);
  // Takes the whole count at once, so positions added meanwhile are left for the next deferred
  // call. With 3 pending, the client is called three times.
  for (LONG pending = self->fAudioInterruptsPending.exchange(0); pending > 0; --pending) {
    // The client is called with the lock held, so once SetInterruptClient returns, the old client
    // is no longer in use. A client must not call SetInterruptClient from OnInterrupt, as it would
    // spin on this lock forever.
    KeAcquireSpinLockAtDpcLevel(&self->fInterruptClientLock);
    if (self->fInterruptClient) self->fInterruptClient->OnInterrupt(PerformanceCounterNow());
    KeReleaseSpinLockFromDpcLevel(&self->fInterruptClientLock);
  }
  self->DeliverMidi();
  WorkerThread* responseWorker = self->fResponseWorker.load();
  // One wake can stand for several replies, because HandleResponses empties the ring. The worker
  // pointer is null once teardown has begun.
  if (self->fResponseFlag.exchange(0) && responseWorker) WakeWorker(responseWorker);
}

void ThunderboltProvider::DeliverMidi() {
  KeAcquireSpinLockAtDpcLevel(&fMidiLock);
  // The ring's scan index belongs to the service routine; take entries under the interrupt lock.
  while (fMidiAvailable && fMidiRunning && fInterrupt) {
    ULONG packet = kMidiEntryEmpty;
    KIRQL old = KeAcquireInterruptSpinLock(fInterrupt);
    bool more = fMidiInput.TakeNext(&packet);
    KeReleaseInterruptSpinLock(fInterrupt, old);
    if (!more) break;
    // Sinks run at dispatch level under fMidiLock but outside the interrupt lock. StopMidi takes
    // the same lock, so a removed sink gets no data after it returns; a sink must not call
    // StartMidi or StopMidi from here.
    for (InputSink* sink : fMidiSinks) {
      if (sink) sink->DataReceived(&packet, sizeof packet);
    }
  }
  KeReleaseSpinLockFromDpcLevel(&fMidiLock);
}

// Runs on the response worker's thread and loops until the ring has nothing new. Each slot is
// copied under the interrupt lock, so the handlers work on a private copy with the lock released.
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

// The first byte is the token. Unsolicited messages carry their kind in the second byte, and kinds
// other than the proxy's are ignored.
void ThunderboltProvider::HandleSlot(const UCHAR* slot) {
  if (IsUnsolicitedToken(slot[0])) {
    if (slot[1] == kUnsolicitedHTTPProxy) fProxyPull.HandleMessage(slot);
  } else {
    HandleReply(slot);
  }
}

// Completes the command in flight. If the slot's token isn't that of the last command sent, the
// ring is searched for the one that is, and that slot is used instead. With no match the slot is
// dropped and the command stays in flight.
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
  ULONG length = ReadPacketU16(slot + kPacketLengthOffset);
  // The lower bound matters as much as the upper: the lengths are unsigned, so subtracting header
  // and epilogue from a shorter packet would wrap to a huge size. A packet of exactly header plus
  // epilogue is valid and gives an empty reply. A bad length still completes the command, with an
  // error, so that it doesn't remain in flight.
  if (length > kMaxPacketBytes || length < kPacketHeaderBytes + kPacketEpilogueBytes) {
    QUVO_LOG("packet.fHeader.fParts.fLength %d in command response too large\n", length);
    CompleteInflightCommand(STATUS_BUFFER_OVERFLOW, nullptr, 0);
    return;
  }
  CompleteInflightCommand(STATUS_SUCCESS, slot + kPacketHeaderBytes,
                          length - kPacketHeaderBytes - kPacketEpilogueBytes);
}

void ThunderboltProvider::DetachAdapter() { fProxyPull.DetachAdapter(); }

NTSTATUS ThunderboltProvider::SendAsyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                               ULONG responseCapacity, DeviceCommandCompletion routine,
                                               void* context) {
  if (fSleeping) return STATUS_INSUFFICIENT_RESOURCES;
  return QueueAsyncCommand(code, payload, payloadBytes, response, responseCapacity, routine, context);
}

NTSTATUS ThunderboltProvider::SendSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                              ULONG responseCapacity, ULONG* actual) {
  // Cleared first, so a caller turned away during sleep reads zero bytes rather than an old value.
  if (actual) *actual = 0;
  if (fSleeping) return STATUS_DEVICE_OFF_LINE;
  return RunSyncCommand(code, payload, payloadBytes, response, responseCapacity, actual);
}

// Writes exactly kDeviceUIDLength characters with no terminator, and leaves the output untouched
// when the UID isn't known.
bool ThunderboltProvider::GetDeviceUID(char out[kDeviceUIDLength]) {
  if (!fUIDKnown || fUID.Length() < static_cast<LONG>(kDeviceUIDLength)) return false;
  for (ULONG i = 0; i < kDeviceUIDLength; ++i) out[i] = static_cast<char>(fUID.Text()[i]);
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
  // A sink that is already registered isn't added twice, so it won't receive each packet twice.
  if (std::find(std::begin(fMidiSinks), std::end(fMidiSinks), sink) == std::end(fMidiSinks)) {
    auto free = std::find(std::begin(fMidiSinks), std::end(fMidiSinks), nullptr);
    if (free != std::end(fMidiSinks)) *free = sink;
  }
  bool start = !fMidiRunning;
  // Only the first start resets the ring and the output pacing; doing so for later sinks would
  // discard input that is still flowing to the earlier ones.
  if (start) {
    fNextMidiWrite = 0;
    fMidiInput.Clear();
  }
  KeReleaseSpinLock(&fMidiLock, old);
  // Sent after the lock is released, because waiting for a reply isn't allowed at the raised level
  // a spin lock holds.
  if (start && NT_SUCCESS(SendSyncCommand(kCmdStartMidi, nullptr, 0, nullptr, 0, nullptr))) fMidiRunning = true;
  return true;
}

void ThunderboltProvider::StopMidi(InputSink* sink) {
  KIRQL old;
  KeAcquireSpinLock(&fMidiLock, &old);
  std::replace(std::begin(fMidiSinks), std::end(fMidiSinks), sink, static_cast<InputSink*>(nullptr));
  bool empty = std::all_of(std::begin(fMidiSinks), std::end(fMidiSinks), [](InputSink* s) { return s == nullptr; });
  // Cleared under the lock, before the device is told, so neither the scan nor the delivery starts
  // on new input while the stop command is under way.
  if (empty) fMidiRunning = false;
  KeReleaseSpinLock(&fMidiLock, old);
  if (empty) SendSyncCommand(kCmdStopMidi, nullptr, 0, nullptr, 0, nullptr);
}

// Paces output at one packet per millisecond, with fNextMidiWrite as the time the packets written
// so far are used up. In a burst at time T the first write moves it to T + 1 ms and the twentieth
// to T + 20 ms, so the next call returns false until time moves on. A packet of the wrong size, or
// one sent while MIDI isn't running, is dropped and reported as true.
bool ThunderboltProvider::WriteMidiPacket(const ULONG* packet, ULONG bytes) {
  if (!fWindow[1] || !fMidiRunning || !fMidiAvailable || bytes != 4) return true;
  LONGLONG now = PerformanceCounterNow();
  LONGLONG millisecond = platform::kernel::kPerformanceFrequency / 1000;
  if (fNextMidiWrite >= now + kMidiBacklogMs * millisecond) return false;
  WRITE_REGISTER_ULONG(fWindow[1] + thunderbolt_reg::kMidiOut / thunderbolt_reg::kRegisterBytes, *packet);
  KeMemoryBarrier();
  // Starting from the later of the two times means that idle time doesn't build up credit for a
  // longer burst.
  fNextMidiWrite = std::max(fNextMidiWrite, now) + millisecond;
  return true;
}

void ThunderboltProvider::Stop() {
  QUVO_LOG("ThunderboltProvider::Stop\n");
  USHORT vendor = 0;
  // A failed read or an all-ones vendor word means the device is no longer on the bus. From then
  // on SendCommandNow refuses commands instead of writing to its registers.
  if (!ReadConfigWord(pci_config::kVendorId, &vendor) || vendor == pci_config::kNoDevice) fDeviceGone = true;
  StopAudioDMA();
  if (fHostStarted) {
    if (!fDeviceGone) SendSyncCommand(kCmdHostStop, nullptr, 0, nullptr, 0, nullptr);
    // Cleared only after the stop commands, because SendCommandNow turns everything away once it
    // is false.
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
  // The interrupt is still connected from before the sleep, so this only resets the rings and
  // gives the device their addresses again. On failure fHostStarted stays false, and commands go
  // on being refused although fSleeping is cleared.
  bool ready = SetupHostRings();
  fSleeping = false;
  return ready ? STATUS_SUCCESS : STATUS_DEVICE_OFF_LINE;
}

void ThunderboltProvider::FreeRefCountedObject() {
  QUVO_LOG("ThunderboltProvider::FreeRefCountedObject\n");
  // Its retry thread sends reads: it goes while the command queue is there.
  fProxyPull.DetachAdapter();
  if (fWindow[0]) Stop();
  if (fResources) fResources->Release();
  fResources = nullptr;
  // Nothing may complete a command once the queue is shut down, so the worker
  // that completes replies goes first. Deferred calls stop waking it before
  // it goes; it still needs the interrupt while it runs.
  WorkerThread* responseWorker = fResponseWorker.exchange(nullptr);
  // A deferred call may have read the worker pointer just before the exchange; this waits for it
  // to finish before the worker is deleted.
  KeFlushQueuedDpcs();
  delete responseWorker;
  CommandQueue::Shutdown();
  if (fInterrupt) IoDisconnectInterrupt(fInterrupt);
  KeRemoveQueueDpc(&fDpc);
  // A deferred call already on its way may still be running on this provider.
  KeFlushQueuedDpcs();
  fInterrupt = nullptr;
  // Unmapped only after the interrupt is disconnected and the command queue is shut down, since
  // both lead to code that depends on the windows.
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

// Returns at the first failure without freeing anything; FreeRefCountedObject deletes whatever was
// allocated.
bool ThunderboltProvider::AllocateAudioBuffers() {
  fOutputBuffer = new DMAPageBuffer(kOutputAudioBufferBytes);
  fInputBuffer = new DMAPageBuffer(kInputAudioBufferBytes);
  fOutputTable = new DMAPageBuffer(DescriptorTableBytes(kOutputAudioBufferBytes));
  fInputTable = new DMAPageBuffer(DescriptorTableBytes(kInputAudioBufferBytes));
  fAudioAdapter = new DMAAdapter(fPhysicalDevice, true);
  if (!fAudioAdapter) return false;
  for (DMAPageBuffer* buffer : {fOutputBuffer, fOutputTable, fInputBuffer, fInputTable}) {
    if (!buffer || !buffer->VirtualAddress()) return false;
    // All four buffers are mapped at the same time while audio runs, so the reservation is the sum
    // of their pages.
    fAudioAdapter->AddToReservation(PagesSpanned(reinterpret_cast<ULONG_PTR>(buffer->VirtualAddress()), buffer->Size()));
  }
  return true;
}

// Maps the audio buffer and its table for the device, then fills the table with the physical
// pieces of the audio buffer. The audio mapping's direction follows isInput, while the table is
// always something the device reads.
NTSTATUS ThunderboltProvider::BuildDescriptorTable(DMAPageBuffer* table, DMAPageBuffer* audio, bool isInput,
                                                   ULONG audioBytes, ULONGLONG* tableAddress,
                                                   USHORT* firstBlockSize) {
  auto* audioList = new DMAScatterGatherList(fAudioAdapter, audio->Mdl(), 0, audioBytes, !isInput);
  auto* tableList = new DMAScatterGatherList(fAudioAdapter, table->Mdl(), 0, table->Size(), true);
  for (DMAScatterGatherList* list : {audioList, tableList}) {
    if (!list) continue;
    // Linked in before any check, so that ReleaseScatterGatherLists also frees the lists of an
    // attempt that failed.
    list->next = fListsInUse;
    fListsInUse = list;
  }
  if (!audioList || !tableList || !audioList->List() || !tableList->List()) return STATUS_NO_MEMORY;
  DMADescriptorTable builder(static_cast<UCHAR*>(table->VirtualAddress()), table->Size(), tableList->List());
  NTSTATUS status = builder.Build(audioList->List(), audioBytes);
  if (!NT_SUCCESS(status)) return status;
  *tableAddress = builder.PhysicalStart();
  *firstBlockSize = static_cast<USHORT>(builder.FirstBlockSize() | (*tableAddress >= kFourGiB ? kAbove4GiBFlag : 0));
  return STATUS_SUCCESS;
}

NTSTATUS ThunderboltProvider::StartAudioDMA(const ThunderboltDMAFormat& format, ULONG interruptInterval) {
  // A second start succeeds without looking at the new format; changing it requires StopAudioDMA
  // first.
  if (fAudioDMARunning) return STATUS_SUCCESS;
  QUVO_LOG("ThunderboltProvider::StartAudioDMA interruptInterval %d\n", interruptInterval);
  if (!fOutputBuffer || !fOutputTable || !fInputBuffer || !fInputTable) return STATUS_UNSUCCESSFUL;
  if (format.outputChannels == 0 || format.inputChannels == 0) return STATUS_UNSUCCESSFUL;
  const ULONGLONG ringFrames = ThunderboltIOEngine::RingFramesFor(format.sampleRate);
  // Computed in 64 bits so that the size check below can't be fooled by wrapping: 2^20 channels
  // over a ring of 8192 frames at 4 bytes is 2^35, which in 32 bits would be 0 and pass.
  const ULONGLONG outputBytes = ULONGLONG{format.outputChannels} * ringFrames * kSampleBytes;
  // Each input frame carries kTimeStampWords extra words besides the channels, so input needs more
  // room than output for the same channel count.
  const ULONGLONG inputBytes =
      (ULONGLONG{format.inputChannels} + ThunderboltIOEngine::kTimeStampWords) * ringFrames * kSampleBytes;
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
  const SetDMATablesPayload tables{inputTable, outputTable, inputFirst, outputFirst};

  // Old positions and samples are wiped before the device starts, so it can't play leftovers from
  // the last run and the history holds no stale times.
  fPositions.Restart();
  std::memset(fOutputBuffer->VirtualAddress(), 0, fOutputBuffer->Size());
  std::memset(fInputBuffer->VirtualAddress(), 0, fInputBuffer->Size());

  status = SendSyncCommand(kCmdSetInterruptInterval, &interruptInterval, sizeof interruptInterval, nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) return status;
  status = SendSyncCommand(kCmdSetDMATables, &tables, sizeof tables, nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) return status;
  QUVO_LOG("Starting Audio DMA\n");
  // Drops interrupts counted before this start, so the client isn't called for them.
  fAudioInterruptsPending = 0;
  status = SendSyncCommand(kCmdStartAudioDMA, nullptr, 0, nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) return status;
  QUVO_LOG("StartAudioDMA success\n");
  fAudioDMARunning = true;
  return STATUS_SUCCESS;
}

void ThunderboltProvider::StopAudioDMA() {
  QUVO_LOG("ThunderboltProvider::StopAudioDMA\n");
  // Goes first: once it returns, no deferred call is inside the client or will reach it, whatever
  // happens to the DMA afterwards.
  SetInterruptClient(nullptr);
  if (fAudioDMARunning) {
    QUVO_LOG("Stopping audio DMA\n");
    SendSyncCommand(kCmdStopAudioDMA, nullptr, 0, nullptr, 0, nullptr);
    fAudioDMARunning = false;
    ULONG off = 0;
    SendSyncCommand(kCmdSetInterruptInterval, &off, sizeof off, nullptr, 0, nullptr);
  }
  // Comes after the stop command because the device uses these mappings while it runs. It is done
  // even when DMA wasn't running, which frees the lists left by a failed start.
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
  // Points into the provider's own position ring, so it is valid only as long as the provider is.
  buffers->timeStamps = &fPositions.History();
  return true;
}

// Any failure in bring-up is reported as insufficient resources, with the output pointer set to
// null.
NTSTATUS CreateThunderboltProvider(KSAdapter* adapter, PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice,
                                   PRESOURCELIST resources, DeviceProvider** provider) {
  *provider = ThunderboltProvider::Create(lowerDevice, physicalDevice, adapter, resources);
  return *provider ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}
