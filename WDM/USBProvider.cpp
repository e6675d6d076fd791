/*
 * Brings up the USB pipes of a device, matches command responses to the commands sent, and owns
 * the isochronous stream. Commands leave through SendCommandNow, which stamps each with a token;
 * response transfers are gathered in fCmdReadBuffer until a packet ends, then checked and passed
 * to the command queue. StartPipes and Stop are the two ends of the pipes' life, used by creation,
 * sleep, wake and teardown alike. Both hold fPipesMutex, as does the worker that restarts a failed
 * command IN pipe.
 */
#include "WDM/USBProvider.h"

#include <cstring>
#include <utility>

#include "WDM/DebugLog.h"
#include "WDM/KSAdapter.h"
#include "WDM/KernelLocks.h"
#include "WDM/USBPipeRelease.h"
#include "platform/kernel/ObjectManager.h"

namespace {

constexpr ULONG kCmdBufferBytes = kMaxPacketBytes;
constexpr KPRIORITY kRestartWorkerPriority = 16;
// Devices before this release have no audio class interrupt endpoint.
constexpr USHORT kFirstDeviceWithInterrupt = 0x0200;

}  // namespace

USBProvider* USBProvider::Create(PDEVICE_OBJECT lowerDevice, KSAdapter* adapter) {
  QUVO_LOG("USBProvider::Create\n");
  auto* provider = new USBProvider;
  if (!provider) return nullptr;
  if (!provider->Init(lowerDevice, adapter)) {
    // The release also undoes an Init that got only part of the way; the teardown copes with
    // pieces that were never made.
    provider->Release();
    return nullptr;
  }
  return provider;
}

NTSTATUS CreateUSBProvider(KSAdapter* adapter, PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT, PRESOURCELIST,
                           DeviceProvider** provider) {
  *provider = USBProvider::Create(lowerDevice, adapter);
  return *provider ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

bool USBProvider::Init(PDEVICE_OBJECT lowerDevice, KSAdapter* adapter) {
  QUVO_LOG("USBProvider::init %p\n", static_cast<void*>(this));
  // Initialised before the first return, because the teardown after a failed Init calls Stop,
  // which takes this mutex.
  KeInitializeMutex(&fPipesMutex, 0);
  if (!lowerDevice) return false;
  // A client may release the provider after the device has gone: its last
  // requests must still find the device object (which then fails them).
  ObReferenceObject(lowerDevice);
  fLowerDevice = lowerDevice;
  fConfiguration.SetLowerDevice(lowerDevice);
  fMidi.SetLowerDevice(lowerDevice);
  fInterrupt.SetLowerDevice(lowerDevice);
  fProxyPull.SetAdapter(adapter);
  // The worker and the command queue must be there before StartPipes: a failing command pipe wakes
  // the worker, and the start itself runs a command through the queue.
  fRestartWorker = new WorkerThread(&fRestarter, kRestartWorkerPriority);
  if (!fRestartWorker || !fRestartWorker->IsRunning() || !NT_SUCCESS(CommandQueue::Start())) return false;
  return StartPipes();
}

bool USBProvider::StartPipes() {
  MutexHolder holder(&fPipesMutex);
  // Clears away whatever an earlier start left, so this also works after a failed one. Stop takes
  // the mutex already held here, which a kernel mutex allows its owning thread.
  Stop();
  fCmdBytesCollected = 0;
  // Allocated once and kept through sleep and wake; only the final teardown frees it.
  if (!fCmdReadBuffer) {
    fCmdReadBuffer = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kCmdBufferBytes, kQuvoPoolTag));
  }
  if (!fCmdReadBuffer || !fConfiguration.ReadDeviceDescriptor()) return false;
  NTSTATUS status = fConfiguration.Initialize();
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("FAILED TO INITIALIZE CONFIGURATION %08x\n", status);
    return false;
  }
  if (!StartCommandPipes()) return false;
  SetOnline(true);
  // The result is only logged, so a failure of this command does not fail the start.
  status = RunSyncCommand(kCmdResetHostCommands, nullptr, 0, nullptr, 0, nullptr);
  QUVO_LOG("Reset host cmds result %08x\n", status);
  FindMidiEndpoints();
  if (fConfiguration.DeviceDescriptor().bcdDevice < kFirstDeviceWithInterrupt) return true;
  return StartAudioClassInterrupt();
}

bool USBProvider::StartCommandPipes() {
  USBD_PIPE_INFORMATION out{};
  NTSTATUS status = fConfiguration.SelectInterfaceAlternate(0, kUSBCommandInterface, UsbdPipeTypeBulk, UsbdPipeTypeBulk,
                                                            &fCmdInInfo, &out);
  QUVO_LOG("cmd pipes err %08x, %p %p\n", status, fCmdInInfo.PipeHandle, out.PipeHandle);
  if (!NT_SUCCESS(status) || !fCmdInInfo.PipeHandle || !out.PipeHandle) return false;
  // A packet size of 512 gives mask 511 and one of 1024 gives 1023. SendCommandNow uses it to find
  // lengths that are whole multiples of the packet size.
  fTerminateOutCmdMask = out.MaximumPacketSize <= 512 ? 511 : 1023;
  QUVO_LOG("fTerminateOutCmdMask %04x\n", fTerminateOutCmdMask);
  fCmdIn = USBInputBulkPipe::Create(CommandDataCallback, CommandPipeStopped, this, fLowerDevice,
                                    fCmdInInfo.MaximumPacketSize);
  fCmdOut = USBOutputBulkPipe::Create(fLowerDevice, kCmdBufferBytes);
  // On failure the pipes made so far stay in their members, and the next Stop releases them.
  if (!fCmdIn || !fCmdOut || !fCmdIn->Start(fCmdInInfo.PipeHandle) || !fCmdOut->Start(out.PipeHandle)) {
    QUVO_LOG("Failed to start command pipes\n");
    return false;
  }
  return true;
}

void USBProvider::FindMidiEndpoints() {
  USBD_PIPE_INFORMATION in{};
  USBD_PIPE_INFORMATION out{};
  const NTSTATUS status =
      fConfiguration.SelectInterfaceAlternate(0, kUSBMidiInterface, UsbdPipeTypeBulk, UsbdPipeTypeBulk, &in, &out);
  QUVO_LOG("midi pipes err %08x, %p %p\n", status, in.PipeHandle, out.PipeHandle);
  // Clears both, so that a failed selection cannot leave a handle behind and make MIDI look
  // available. The provider starts without MIDI all the same.
  if (!NT_SUCCESS(status)) in = out = {};
  fMidi.SetEndpoints(in, out);
}

bool USBProvider::StartAudioClassInterrupt() {
  USBD_PIPE_INFORMATION interruptIn{};
  const NTSTATUS status = fConfiguration.SelectInterfaceAlternate(0, kUSBAudioControlInterface, UsbdPipeTypeInterrupt,
                                                                  UsbdPipeTypeControl, &interruptIn, nullptr);
  QUVO_LOG("UAC Control pipes err %08x, %p\n", status, interruptIn.PipeHandle);
  if (!NT_SUCCESS(status) || !fInterrupt.Start(interruptIn)) {
    QUVO_LOG("Failed to start uac int in pipe\n");
    return false;
  }
  // No client listens and no period is asked for until an engine sets its own.
  SetTimerPollingInterval(nullptr, 0);
  return true;
}

USBIOStream* USBProvider::StartIsoc(ULONG inputChannels, ULONG outputChannels, ULONG rate) {
  QUVO_LOG("USBProvider::StartIsoc\n");
  // StopIsoc keeps the running stream in fStoppedStream, so a restart with the same channels and
  // rate picks that same stream up again below.
  if (fStream) StopIsoc();
  if (fSleeping) {
    QUVO_LOG("USBProvider::StartIsoc - fSleeping = %d\n", fSleeping.load());
    return nullptr;
  }
  if (!fConfiguration.IsSelected()) return nullptr;
  USBD_PIPE_INFORMATION input{};
  USBD_PIPE_INFORMATION output{};
  if (!fConfiguration.SelectStreamingAlternates(&input, &output)) return nullptr;
  // Moves ownership, so the stream is never held by both members and released twice.
  fStream = std::exchange(fStoppedStream, nullptr);
  if (fStream && fStream->Fits(inputChannels, outputChannels, rate)) {
    // The alternates were selected anew above, so a kept stream must take the pipes that selection
    // returned before it starts.
    fStream->UsePipes(input, output);
  } else {
    if (fStream) fStream->Release();
    fStream = USBIOStream::Create(fLowerDevice, input, output, inputChannels, outputChannels, rate);
  }
  if (!fStream || !fStream->Start()) {
    QUVO_LOG("Failed to start isoc stream\n");
    // Also puts the streaming interfaces back to idle, even when no stream could be made.
    StopIsoc();
    return nullptr;
  }
  QUVO_LOG("StartIsoc success\n");
  return fStream;
}

void USBProvider::StopIsoc() {
  QUVO_LOG("USBProvider::StopIsoc\n");
  if (auto* stream = std::exchange(fStream, nullptr)) {
    stream->Stop();
    // Only one stopped stream is kept; an older one goes before this one takes its place.
    ReleaseStoppedStream();
    fStoppedStream = stream;
  }
  fConfiguration.SelectStreamingIdle();
}

void USBProvider::ReleaseStoppedStream() {
  if (auto* stream = std::exchange(fStoppedStream, nullptr)) stream->Release();
}

NTSTATUS USBProvider::SendAsyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                       ULONG responseCapacity, DeviceCommandCompletion routine, void* context) {
  if (fSleeping || !fCmdIn || !fCmdOut) return STATUS_INSUFFICIENT_RESOURCES;
  return QueueAsyncCommand(code, payload, payloadBytes, response, responseCapacity, routine, context);
}

NTSTATUS USBProvider::SendSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                      ULONG responseCapacity, ULONG* actual) {
  // Set before any return, so the caller reads 0 when the command is refused here.
  if (actual) *actual = 0;
  if (fSleeping || !fCmdIn || !fCmdOut) return STATUS_DEVICE_OFF_LINE;
  return RunSyncCommand(code, payload, payloadBytes, response, responseCapacity, actual);
}

NTSTATUS USBProvider::SendCommandNow(DeviceCommand* command) {
  if (fSleeping || !fCmdOut) {
    QUVO_LOG("SendCommandNow returning kIOReturnOffline\n");
    return STATUS_DEVICE_OFF_LINE;
  }
  const ULONG payloadBytes = command->PayloadLength();
  if (payloadBytes > kMaxCommandPayload) return STATUS_INVALID_PARAMETER;
  // Taken only after the checks above, because a request taken must go through Write to get back
  // on the free list.
  USBOutputBulkPipe::Request* request = fCmdOut->TakeFreeRequest();
  if (!request) return STATUS_INSUFFICIENT_RESOURCES;
  auto* packet = reinterpret_cast<CommandPacket*>(request->buffer);
  packet->fParts.fCommand = command->Code();
  packet->fParts.fLength = static_cast<USHORT>(payloadBytes + kPacketHeaderBytes);
  if (payloadBytes && command->Payload()) std::memcpy(packet->fPayload, command->Payload(), payloadBytes);
  fCommandToken = NextCommandToken(fCommandToken);
  // Stored before the write, since the response can arrive before Write returns and is dropped if
  // its token differs.
  fLastSentToken = fCommandToken;
  packet->fParts.fToken = fCommandToken;
  ULONG length = payloadBytes + kPacketHeaderBytes;
  // A transfer that fills its last packet would not end on the wire; one byte more makes it end short.
  if ((length & fTerminateOutCmdMask) == 0 && length != kMaxPacketBytes) {
    // With mask 511 a 512-byte packet goes out as 513 bytes, while fLength above still says 512. A
    // packet of kMaxPacketBytes gets no extra byte: it fills the buffer, and Write would refuse
    // more.
    packet->fPayload[payloadBytes] = 0;
    ++length;
  }
  return fCmdOut->Write(request, length) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void USBProvider::CommandDataCallback(PVOID owner, const UCHAR* data, ULONG length) {
  static_cast<USBProvider*>(owner)->HandleCommandResponse(data, length);
}

// Joins transfers into one response, which ends at a transfer shorter than the pipe's transfer
// size or when the buffer is full. With a transfer size of 512, a 700-byte response comes as 512
// bytes, which wait, and 188, which end it. A response of exactly 512 bytes needs an empty
// transfer after it, unless it fills the buffer.
void USBProvider::HandleCommandResponse(const UCHAR* data, ULONG length) {
  if (fCmdBytesCollected + length > kCmdBufferBytes) {
    QUVO_LOG("overflow fCmdReadBuffer!!!!\n");
    // Drops what was gathered and begins again with this transfer, unless it is too big for the
    // buffer by itself.
    fCmdBytesCollected = 0;
    if (length > kCmdBufferBytes) return;
  }
  std::memcpy(fCmdReadBuffer + fCmdBytesCollected, data, length);
  fCmdBytesCollected += length;
  if (fCmdIn && length >= fCmdIn->TransferSize() && fCmdBytesCollected != kCmdBufferBytes) return;
  HandleResponse(fCmdBytesCollected);
  fCmdBytesCollected = 0;
}

void USBProvider::HandleResponse(ULONG collected) {
  // The fixed parts must have arrived before the length field can be read.
  if (collected < kPacketHeaderBytes + kPacketEpilogueBytes) {
    QUVO_LOG("read data too small: %d bytesRead", collected);
    return;
  }
  const auto* packet = reinterpret_cast<const ResponsePacket*>(fCmdReadBuffer);
  const ULONG length = packet->fParts.fLength;
  // Nothing past the bytes that arrived is read: the length must lie between
  // the header and epilogue and what was collected.
  if (length > kMaxPacketBytes || length > collected || length < kPacketHeaderBytes + kPacketEpilogueBytes) {
    QUVO_LOG("INVALID PACKET RESPONSE packet.fHeader.fParts.fLength %d in command response too large\n", length);
    return;
  }
  const ULONG epilogue = ReadPacketU32(fCmdReadBuffer + length - kPacketEpilogueBytes);
  // A whole packet repeats its header word at its end; a difference means the bytes do not form
  // one packet.
  if (epilogue != packet->fHeader) {
    QUVO_LOG("INVALID PACKET RESPONSE Response header %08x != epilogue %08x\n", packet->fHeader, epilogue);
    return;
  }
  const UCHAR token = packet->fParts.fToken;
  // Tested before the token comparison, since these messages answer no command and would be
  // dropped there as mismatches.
  if (IsUnsolicitedToken(token)) {
    if (packet->fParts.fCommand == kUnsolicitedHTTPProxy) {
      fProxyPull.HandleMessage(fCmdReadBuffer);
    } else {
      QUVO_LOG("Received unknown unsolicited write %d, token %02x size %d\n", packet->fParts.fCommand, token, length);
    }
    return;
  }
  // A late answer to an earlier command must not complete the one now waiting.
  if (token != fLastSentToken) {
    QUVO_LOG("Token doesn't match %02X != %02X\n", token, fLastSentToken.load());
    return;
  }
  // The payload pointer leads into fCmdReadBuffer, which the next transfer overwrites, so it must
  // not be kept after this call.
  CompleteInflightCommand(STATUS_SUCCESS, fCmdReadBuffer + kPacketHeaderBytes,
                          length - kPacketHeaderBytes - kPacketEpilogueBytes);
}

// Leaves the restart to the worker thread, because taking the mutex and waiting in Abort can
// block, which a completion routine must not do.
void USBProvider::CommandPipeStopped(PVOID owner) { WakeWorker(static_cast<USBProvider*>(owner)->fRestartWorker); }

void USBProvider::RestartCommandPipe() {
  MutexHolder holder(&fPipesMutex);
  // Checked under the mutex, since between the wake and this run the pipe may have been released
  // or already started again.
  if (!fCmdIn || fCmdIn->IsRunning() || fSleeping) return;
  QUVO_LOG("USBProvider restarting the command IN pipe\n");
  // Waits for reads still in flight, so none adds bytes after the count is cleared and none is
  // outstanding when Start sends them anew.
  fCmdIn->Abort();
  fCmdBytesCollected = 0;
  fCmdIn->Start(fCmdInInfo.PipeHandle);
}

// Takes the first kDeviceUIDLength characters of the serial number, with A to Z in lower case, so
// "AB12" begins the result as "ab12". No terminating zero is written, and a shorter serial number
// fails with `out` untouched.
bool USBProvider::GetDeviceUID(char out[kDeviceUIDLength]) {
  const KString& serialNumber = fConfiguration.SerialNumber();
  if (serialNumber.Length() < static_cast<LONG>(kDeviceUIDLength)) return false;
  for (ULONG i = 0; i < kDeviceUIDLength; ++i) {
    WCHAR c = serialNumber.Text()[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
    out[i] = static_cast<char>(c);
  }
  return true;
}

bool USBProvider::StartMidi(InputSink* sink) { return fMidi.Start(sink); }

void USBProvider::StopMidi(InputSink* sink) { fMidi.Stop(sink); }

bool USBProvider::WriteMidiPacket(const ULONG* packet, ULONG bytes) { return fMidi.Write(packet, bytes); }

void USBProvider::DetachAdapter() {
  fProxyPull.DetachAdapter();
  // The device below may go with the adapter while a client still holds this
  // provider: every pipe stops now, while it is there, so the last release
  // later sends nothing to a device that is gone.
  Stop();
}

// Can be called repeatedly and after a partial start, as pipes and streams already gone are
// skipped. The stream stops first, and the provider goes offline before the command pipes are
// taken away.
void USBProvider::Stop() {
  QUVO_LOG("USBProvider::Stop\n");
  MutexHolder holder(&fPipesMutex);
  if (fStream) StopIsoc();
  ReleaseStoppedStream();
  SetOnline(false);
  fInterrupt.Stop();
  AbortAndRelease(fCmdIn);
  AbortAndRelease(fCmdOut);
  fMidi.Release();
}

NTSTATUS USBProvider::Sleep() {
  QUVO_LOG("USBProvider::Sleep()\n");
  // Set before Stop, so new commands and streams are refused while the pipes go down, and a
  // restart waiting for the mutex gives up.
  fSleeping = true;
  Stop();
  return STATUS_SUCCESS;
}

NTSTATUS USBProvider::Wake() {
  QUVO_LOG("USBProvider::Wake()\n");
  // A wake with no sleep before it leaves the running pipes alone.
  if (!fSleeping) return STATUS_SUCCESS;
  const bool started = StartPipes();
  fSleeping = false;
  return started ? STATUS_SUCCESS : STATUS_DEVICE_OFF_LINE;
}

void USBProvider::FreeRefCountedObject() {
  QUVO_LOG("USBProvider::FreeRefCountedObject\n");
  // Its retry thread sends reads: it goes while the command queue is there.
  fProxyPull.DetachAdapter();
  // Without pipes nothing wakes the restarter any more.
  Stop();
  delete std::exchange(fRestartWorker, nullptr);
  CommandQueue::Shutdown();
  // Freed only after Stop has ended the command reads, whose callback writes into it.
  if (fCmdReadBuffer) ExFreePoolWithTag(std::exchange(fCmdReadBuffer, nullptr), kQuvoPoolTag);
  fConfiguration.Release();
  // The device reference goes last, after everything that was given the device pointer has been
  // stopped or released.
  if (auto* lower = std::exchange(fLowerDevice, nullptr)) ObDereferenceObject(lower);
}
