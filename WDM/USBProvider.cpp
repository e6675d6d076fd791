#include "WDM/USBProvider.h"

#include <algorithm>
#include <cstring>

#include "WDM/DebugLog.h"
#include "WDM/KSAdapter.h"
#include "WDM/KernelLocks.h"
#include "WDM/PerformanceCounter.h"
#include "WDM/USBRequests.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/ObjectManager.h"

namespace {

constexpr ULONG kCmdBufferBytes = kMaxPacketBytes;
constexpr UCHAR kSetTimerPollingIntervalRequest = 1;
constexpr ULONG kUACInterruptBytes = 6;
constexpr ULONG kMaxStringBytes = 255;
constexpr KPRIORITY kRestartWorkerPriority = 16;


void ReleasePipe(auto*& pipe) {
  if (auto* gone = std::exchange(pipe, nullptr)) {
    gone->Abort();
    gone->Release();
  }
}

}  // namespace

USBProvider* USBProvider::Create(PDEVICE_OBJECT lowerDevice, KSAdapter* adapter) {
  QUVO_LOG("USBProvider::Create\n");
  auto* provider = new USBProvider;
  if (!provider) return nullptr;
  if (!provider->Init(lowerDevice, adapter)) {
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
  fSerialNumber.SetNarrow("EMPTY");
  fProductName.SetNarrow("EMPTY");
  KeInitializeSpinLock(&fMidiLock);
  KeInitializeSpinLock(&fInterruptClientLock);
  KeInitializeMutex(&fPipesMutex, 0);
  if (!lowerDevice) return false;
  // A client may release the provider after the device has gone: its last
  // requests must still find the device object (which then fails them).
  ObReferenceObject(lowerDevice);
  fLowerDevice = lowerDevice;
  fProxyPull.SetAdapter(adapter);
  fRestartWorker = new WorkerThread(&fRestarter, kRestartWorkerPriority);
  if (!fRestartWorker || !fRestartWorker->IsRunning() || !NT_SUCCESS(CommandQueue::Start())) return false;
  return StartPipes();
}

bool USBProvider::StartPipes() {
  MutexHolder holder(&fPipesMutex);
  Stop();
  fCmdBytesCollected = 0;
  if (!fCmdReadBuffer) {
    fCmdReadBuffer = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kCmdBufferBytes, kQuvoPoolTag));
  }
  if (!fCmdReadBuffer) return false;
  if (!ReadDescriptor(fLowerDevice, USB_DEVICE_DESCRIPTOR_TYPE, &fDeviceDescriptor, sizeof fDeviceDescriptor, 0) ||
      fDeviceDescriptor.bNumConfigurations != 1) {
    return false;
  }
  NTSTATUS status = InitializeConfiguration();
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("FAILED TO INITIALIZE CONFIGURATION %08x\n", status);
    return false;
  }
  USBD_PIPE_INFORMATION out{};
  status = SelectInterfaceAlternate(0, kUSBCommandInterface, UsbdPipeTypeBulk, UsbdPipeTypeBulk, &fCmdInInfo, &out);
  QUVO_LOG("cmd pipes err %08x, %p %p\n", status, fCmdInInfo.PipeHandle, out.PipeHandle);
  if (!NT_SUCCESS(status) || !fCmdInInfo.PipeHandle || !out.PipeHandle) return false;
  fTerminateOutCmdMask = out.MaximumPacketSize <= 512 ? 511 : 1023;
  QUVO_LOG("fTerminateOutCmdMask %04x\n", fTerminateOutCmdMask);
  fCmdIn = USBInputBulkPipe::Create(CommandDataCallback, CommandPipeStopped, this, fLowerDevice,
                                    fCmdInInfo.MaximumPacketSize);
  fCmdOut = USBOutputBulkPipe::Create(fLowerDevice, kCmdBufferBytes);
  if (!fCmdIn || !fCmdOut || !fCmdIn->Start(fCmdInInfo.PipeHandle) || !fCmdOut->Start(out.PipeHandle)) {
    QUVO_LOG("Failed to start command pipes\n");
    return false;
  }
  SetOnline(true);
  status = RunSyncCommand(kCmdResetHostCommands, nullptr, 0, nullptr, 0, nullptr);
  QUVO_LOG("Reset host cmds result %08x\n", status);

  status =
      SelectInterfaceAlternate(0, kUSBMidiInterface, UsbdPipeTypeBulk, UsbdPipeTypeBulk, &fMidiInInfo, &fMidiOutInfo);
  QUVO_LOG("midi pipes err %08x, %p %p\n", status, fMidiInInfo.PipeHandle, fMidiOutInfo.PipeHandle);
  if (!NT_SUCCESS(status)) fMidiInInfo = fMidiOutInfo = {};

  if (fDeviceDescriptor.bcdDevice < 0x0200) return true;
  USBD_PIPE_INFORMATION interruptIn{};
  status = SelectInterfaceAlternate(0, kUSBAudioControlInterface, UsbdPipeTypeInterrupt, UsbdPipeTypeControl,
                                    &interruptIn, nullptr);
  QUVO_LOG("UAC Control pipes err %08x, %p\n", status, interruptIn.PipeHandle);
  if (NT_SUCCESS(status) && interruptIn.PipeHandle) {
    fInterruptPipe =
        USBInputBulkPipe::Create(InterruptDataCallback, nullptr, this, fLowerDevice, interruptIn.MaximumPacketSize);
  }
  if (!fInterruptPipe || !fInterruptPipe->Start(interruptIn.PipeHandle)) {
    QUVO_LOG("Failed to start uac int in pipe\n");
    return false;
  }
  SetTimerPollingInterval(nullptr, 0);
  return true;
}

NTSTATUS USBProvider::InitializeConfiguration() {
  USB_CONFIGURATION_DESCRIPTOR header{};
  if (!ReadDescriptor(fLowerDevice, USB_CONFIGURATION_DESCRIPTOR_TYPE, &header, sizeof header, 0) ||
      header.wTotalLength < sizeof header) {
    return STATUS_UNSUCCESSFUL;
  }
  if (fConfigDescriptor) ExFreePoolWithTag(std::exchange(fConfigDescriptor, nullptr), kQuvoPoolTag);
  fConfigHandle = nullptr;
  fInterfaceCount = 0;
  fConfigDescriptor = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, header.wTotalLength, kQuvoPoolTag));
  if (!fConfigDescriptor) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(fConfigDescriptor, 0, header.wTotalLength);
  if (!ReadDescriptor(fLowerDevice, USB_CONFIGURATION_DESCRIPTOR_TYPE, fConfigDescriptor, header.wTotalLength, 0)) {
    return STATUS_UNSUCCESSFUL;
  }
  // The descriptor as read claims its own length again; only the bytes first announced are walked.
  reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(fConfigDescriptor)->wTotalLength = header.wTotalLength;

  ReadString(fDeviceDescriptor.iSerialNumber, fSerialNumber);
  ReadString(fDeviceDescriptor.iProduct, fProductName);
  QUVO_LOG("NumInterfaces %d product %S sn %S\n", header.bNumInterfaces, fProductName.Text(), fSerialNumber.Text());

  const ULONG total = header.wTotalLength;
  for (ULONG at = 0; at + 2 <= total && fConfigDescriptor[at] >= 2 && at + fConfigDescriptor[at] <= total;
       at += fConfigDescriptor[at]) {
    if (fConfigDescriptor[at + 1] != USB_INTERFACE_DESCRIPTOR_TYPE ||
        fConfigDescriptor[at] < sizeof(USB_INTERFACE_DESCRIPTOR)) {
      continue;
    }
    if (fInterfaceCount == kMaxUSBInterfaces) return STATUS_UNSUCCESSFUL;
    const auto* descriptor = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(fConfigDescriptor + at);
    fInterfaces[fInterfaceCount++] = descriptor;
    QUVO_LOG("got interface %02x alt %02x\n", descriptor->bInterfaceNumber, descriptor->bAlternateSetting);
  }
  QUVO_LOG("interface count %d\n", fInterfaceCount);

  fConnectionMode = 1;
  for (ULONG i = 0; i < fInterfaceCount; ++i) {
    if (Matches(fInterfaces[i], 1, kUSBVendorStreamingInterface)) {
      fConnectionMode = fDeviceDescriptor.bcdUSB >= 0x0300 ? 3 : 2;
    }
  }

  URB urb{};
  urb.UrbHeader.Length = sizeof(_URB_SELECT_CONFIGURATION);
  urb.UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb.UrbSelectConfiguration.ConfigurationDescriptor =
      reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(fConfigDescriptor);
  NTSTATUS status = SendURBSync(&urb, fLowerDevice);
  QUVO_LOG("Set Config %d alternates result %08x\n", fInterfaceCount, status);
  if (NT_SUCCESS(status)) fConfigHandle = urb.UrbSelectConfiguration.ConfigurationHandle;
  return status;
}

bool USBProvider::ReadString(UCHAR index, KString& out) {
  UCHAR bytes[kMaxStringBytes + 1] = {};
  if (!ReadDescriptor(fLowerDevice, USB_STRING_DESCRIPTOR_TYPE, bytes, 4, index)) return false;
  const ULONG length = bytes[0];
  if (length < 2 || !ReadDescriptor(fLowerDevice, USB_STRING_DESCRIPTOR_TYPE, bytes, length, index)) return false;
  WCHAR text[kMaxStringBytes / 2 + 1] = {};
  const ULONG characters = (length - 2) / 2;
  for (ULONG i = 0; i < characters; ++i) {
    text[i] = static_cast<WCHAR>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
  }
  out.Set(text);
  return true;
}

NTSTATUS USBProvider::SelectInterface(const USB_INTERFACE_DESCRIPTOR* descriptor, USBD_INTERFACE_INFORMATION* info,
                                      ULONG infoBytes) {
  const ULONG urbBytes = static_cast<ULONG>(offsetof(_URB_SELECT_INTERFACE, Interface)) + infoBytes;
  PoolURB urb(std::max<ULONG>(urbBytes, sizeof(URB)));
  if (!urb.Get()) return STATUS_INSUFFICIENT_RESOURCES;
  auto& select = urb.Get()->UrbSelectInterface;
  select.Hdr.Length = static_cast<USHORT>(urbBytes);
  select.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
  select.ConfigurationHandle = fConfigHandle;
  select.Interface.Length = static_cast<USHORT>(infoBytes);
  select.Interface.InterfaceNumber = descriptor->bInterfaceNumber;
  select.Interface.AlternateSetting = descriptor->bAlternateSetting;
  NTSTATUS status = SendURBSync(urb.Get(), fLowerDevice);
  QUVO_LOG("Interface %d set alternate %d alternate result %08x, numEndpoints %d\n", descriptor->bInterfaceNumber,
           descriptor->bAlternateSetting, status, descriptor->bNumEndpoints);
  if (NT_SUCCESS(status)) std::memcpy(info, &select.Interface, infoBytes);
  return status;
}

NTSTATUS USBProvider::SelectInterfaceAlternate(UCHAR alternate, USBInterfaceClass wanted, USBD_PIPE_TYPE inType,
                                               USBD_PIPE_TYPE outType, USBD_PIPE_INFORMATION* inPipe,
                                               USBD_PIPE_INFORMATION* outPipe) {
  if (!fConfigHandle) {
    QUVO_LOG("USBProvider::SelectInterfaceAlternate - fConfigHandle is NULL");
    return STATUS_INVALID_PARAMETER;
  }
  for (ULONG i = 0; i < fInterfaceCount; ++i) {
    const auto* descriptor = fInterfaces[i];
    if (!Matches(descriptor, alternate, wanted)) continue;
    union {
      USBD_INTERFACE_INFORMATION info;
      UCHAR bytes[GET_USBD_INTERFACE_SIZE(32)];
    } selected{};
    const ULONG infoBytes = GET_USBD_INTERFACE_SIZE(std::min<ULONG>(descriptor->bNumEndpoints, 32));
    NTSTATUS status = SelectInterface(descriptor, &selected.info, infoBytes);
    if (!NT_SUCCESS(status)) return status;
    if (inPipe) *inPipe = {};
    if (outPipe) *outPipe = {};
    for (ULONG p = selected.info.NumberOfPipes; p-- > 0;) {
      const USBD_PIPE_INFORMATION& pipe = selected.info.Pipes[p];
      const bool in = (pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_IN) != 0;
      if (in && inPipe && pipe.PipeType == inType) *inPipe = pipe;
      if (!in && outPipe && pipe.PipeType == outType) *outPipe = pipe;
    }
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

bool USBProvider::Matches(const USB_INTERFACE_DESCRIPTOR* descriptor, UCHAR alternate, USBInterfaceClass wanted) {
  return descriptor->bAlternateSetting == alternate && descriptor->bInterfaceClass == wanted.cls &&
         descriptor->bInterfaceSubClass == wanted.subclass && descriptor->bInterfaceProtocol == wanted.protocol;
}

USBInterfaceClass USBProvider::StreamingClass() const {
  return fConnectionMode == 1 ? kUSBClassStreamingInterface : kUSBVendorStreamingInterface;
}

USBIOStream* USBProvider::StartIsoc(ULONG inputChannels, ULONG outputChannels, ULONG rate) {
  QUVO_LOG("USBProvider::StartIsoc\n");
  if (fStream) StopIsoc();
  if (fSleeping) {
    QUVO_LOG("USBProvider::StartIsoc - fSleeping = %d\n", fSleeping.load());
    return nullptr;
  }
  if (!fConfigHandle || fInterfaceCount == 0) return nullptr;
  QUVO_LOG("Looking for %s Isoc interfaces\n", fConnectionMode == 1 ? "UAC" : "Quvo");
  USBD_PIPE_INFORMATION input{};
  USBD_PIPE_INFORMATION output{};
  for (ULONG i = 0; i < fInterfaceCount && (!input.PipeHandle || !output.PipeHandle); ++i) {
    const auto* descriptor = fInterfaces[i];
    if (!Matches(descriptor, 1, StreamingClass())) continue;
    union {
      USBD_INTERFACE_INFORMATION info;
      UCHAR bytes[GET_USBD_INTERFACE_SIZE(32)];
    } selected{};
    if (!NT_SUCCESS(SelectInterface(descriptor, &selected.info,
                                    GET_USBD_INTERFACE_SIZE(std::min<ULONG>(descriptor->bNumEndpoints, 32))))) {
      QUVO_LOG("USBProvider::StartIsoc - SendURBSync failure!\n");
      return nullptr;
    }
    for (ULONG p = 0; p < selected.info.NumberOfPipes; ++p) {
      const USBD_PIPE_INFORMATION& pipe = selected.info.Pipes[p];
      if (pipe.PipeType != UsbdPipeTypeIsochronous || pipe.MaximumPacketSize <= 4) continue;
      USBD_PIPE_INFORMATION& slot = (pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_IN) ? input : output;
      if (!slot.PipeHandle) slot = pipe;
    }
  }
  if (!input.PipeHandle || !output.PipeHandle) {
    QUVO_LOG("failed to set isoc alternates %d %d\n", !input.PipeHandle, !output.PipeHandle);
    return nullptr;
  }
  fStream = USBIOStream::Create(fLowerDevice, input, output, inputChannels, outputChannels, rate);
  if (!fStream || !fStream->Start()) {
    QUVO_LOG("Failed to start isoc stream\n");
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
    stream->Release();
  }
  for (ULONG i = 0; i < fInterfaceCount; ++i) {
    if (!Matches(fInterfaces[i], 0, StreamingClass())) continue;
    union {
      USBD_INTERFACE_INFORMATION info;
      UCHAR bytes[GET_USBD_INTERFACE_SIZE(1)];
    } selected{};
    SelectInterface(fInterfaces[i], &selected.info, GET_USBD_INTERFACE_SIZE(0));
  }
}

NTSTATUS USBProvider::SendAsyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                       ULONG responseCapacity, DeviceCommandCompletion routine, void* context) {
  if (fSleeping || !fCmdIn || !fCmdOut) return STATUS_INSUFFICIENT_RESOURCES;
  return QueueAsyncCommand(code, payload, payloadBytes, response, responseCapacity, routine, context);
}

NTSTATUS USBProvider::SendSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                      ULONG responseCapacity, ULONG* actual) {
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
  USBOutputBulkPipe::Request* request = fCmdOut->TakeFreeRequest();
  if (!request) return STATUS_INSUFFICIENT_RESOURCES;
  auto* packet = reinterpret_cast<CommandPacket*>(request->buffer);
  packet->fParts.fCommand = command->Code();
  packet->fParts.fLength = static_cast<USHORT>(payloadBytes + kPacketHeaderBytes);
  if (payloadBytes && command->Payload()) std::memcpy(packet->fPayload, command->Payload(), payloadBytes);
  fCommandToken = NextCommandToken(fCommandToken);
  fLastSentToken = fCommandToken;
  packet->fParts.fToken = fCommandToken;
  ULONG length = payloadBytes + kPacketHeaderBytes;
  // A transfer that fills its last packet would not end on the wire; one byte more makes it end short.
  if ((length & fTerminateOutCmdMask) == 0 && length != kMaxPacketBytes) {
    packet->fPayload[payloadBytes] = 0;
    ++length;
  }
  return fCmdOut->Write(request, length) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void USBProvider::CommandDataCallback(PVOID owner, const UCHAR* data, ULONG length) {
  static_cast<USBProvider*>(owner)->HandleCommandResponse(data, length);
}

void USBProvider::HandleCommandResponse(const UCHAR* data, ULONG length) {
  if (fCmdBytesCollected + length > kCmdBufferBytes) {
    QUVO_LOG("overflow fCmdReadBuffer!!!!\n");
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
  if (epilogue != packet->fHeader) {
    QUVO_LOG("INVALID PACKET RESPONSE Response header %08x != epilogue %08x\n", packet->fHeader, epilogue);
    return;
  }
  const UCHAR token = packet->fParts.fToken;
  if (IsUnsolicitedToken(token)) {
    if (packet->fParts.fCommand == kUnsolicitedHTTPProxy) {
      fProxyPull.HandleMessage(fCmdReadBuffer);
    } else {
      QUVO_LOG("Received unknown unsolicited write %d, token %02x size %d\n", packet->fParts.fCommand, token, length);
    }
    return;
  }
  if (token != fLastSentToken) {
    QUVO_LOG("Token doesn't match %02X != %02X\n", token, fLastSentToken.load());
    return;
  }
  CompleteInflightCommand(STATUS_SUCCESS, fCmdReadBuffer + kPacketHeaderBytes,
                          length - kPacketHeaderBytes - kPacketEpilogueBytes);
}

void USBProvider::CommandPipeStopped(PVOID owner) { WakeWorker(static_cast<USBProvider*>(owner)->fRestartWorker); }

void USBProvider::RestartCommandPipe() {
  MutexHolder holder(&fPipesMutex);
  if (!fCmdIn || fCmdIn->IsRunning() || fSleeping) return;
  QUVO_LOG("USBProvider restarting the command IN pipe\n");
  fCmdIn->Abort();
  fCmdBytesCollected = 0;
  fCmdIn->Start(fCmdInInfo.PipeHandle);
}

void USBProvider::InterruptDataCallback(PVOID owner, const UCHAR* data, ULONG length) {
  auto* self = static_cast<USBProvider*>(owner);
  if (length != kUACInterruptBytes) {
    QUVO_LOG("Unknown UAC interrupt read %d bytes\n", length);
    return;
  }
  if (data[0] != 1 || data[1] != 1) {
    QUVO_LOG("UAC Interrupt Complete %02x, %02x, %02x, %02x, %02x, %02x\n", data[0], data[1], data[2], data[3], data[4],
             data[5]);
    return;
  }
  const LONGLONG now = PerformanceCounterNow();
  KeAcquireSpinLockAtDpcLevel(&self->fInterruptClientLock);
  if (self->fInterruptClient) self->fInterruptClient->OnInterrupt(now);
  KeReleaseSpinLockFromDpcLevel(&self->fInterruptClientLock);
}

void USBProvider::SetTimerPollingInterval(InterruptClient* client, ULONG interval) {
  KIRQL irql;
  KeAcquireSpinLock(&fInterruptClientLock, &irql);
  if (!client || !interval) {
    client = nullptr;
    interval = 0;
  }
  fInterruptClient = client;
  KeReleaseSpinLock(&fInterruptClientLock, irql);
  QUVO_LOG("USB set timer polling interval %d\n", interval);
  URB urb{};
  urb.UrbHeader.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  urb.UrbHeader.Function = URB_FUNCTION_VENDOR_DEVICE;
  urb.UrbControlVendorClassRequest.Request = kSetTimerPollingIntervalRequest;
  urb.UrbControlVendorClassRequest.Value = static_cast<USHORT>(interval);
  NTSTATUS status = SendURBSync(&urb, fLowerDevice);
  if (!NT_SUCCESS(status)) QUVO_LOG("Error %X sending device control request\n", status);
}

bool USBProvider::GetDeviceUID(char out[kDeviceUIDLength]) {
  if (fSerialNumber.Length() < static_cast<LONG>(kDeviceUIDLength)) return false;
  for (ULONG i = 0; i < kDeviceUIDLength; ++i) {
    WCHAR c = fSerialNumber.Text()[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
    out[i] = static_cast<char>(c);
  }
  return true;
}

bool USBProvider::StartMidi(InputSink* sink) {
  if (!IsMidiAvailable()) return false;
  // The list grows only into room made before the spin lock is taken, and
  // the storage it leaves is freed after the lock is released.
  std::vector<InputSink*> spare;
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&fMidiLock, &irql);
    bool added = true;
    if (std::find(fMidiSinks.begin(), fMidiSinks.end(), sink) == fMidiSinks.end()) {
      if (fMidiSinks.size() < fMidiSinks.capacity()) {
        fMidiSinks.push_back(sink);
      } else if (spare.capacity() > fMidiSinks.size()) {
        spare.assign(fMidiSinks.begin(), fMidiSinks.end());
        spare.push_back(sink);
        fMidiSinks.swap(spare);
      } else {
        added = false;
      }
    }
    const std::size_t size = fMidiSinks.size();
    KeReleaseSpinLock(&fMidiLock, irql);
    if (added) break;
    spare.reserve(2 * size + 1);
  }
  if (fMidiIn) return true;
  fMidiIn = USBInputBulkPipe::Create(MidiDataCallback, nullptr, this, fLowerDevice, fMidiInInfo.MaximumPacketSize);
  fMidiOut = USBOutputBulkPipe::Create(fLowerDevice, fMidiOutInfo.MaximumPacketSize);
  if (!fMidiIn || !fMidiOut || !fMidiIn->Start(fMidiInInfo.PipeHandle) || !fMidiOut->Start(fMidiOutInfo.PipeHandle)) {
    ReleaseMidiPipes();
  }
  return true;
}

void USBProvider::StopMidi(InputSink* sink) {
  KIRQL irql;
  KeAcquireSpinLock(&fMidiLock, &irql);
  std::erase(fMidiSinks, sink);
  const bool empty = fMidiSinks.empty();
  KeReleaseSpinLock(&fMidiLock, irql);
  if (empty) ReleaseMidiPipes();
}

void USBProvider::ReleaseMidiPipes() {
  ReleasePipe(fMidiIn);
  ReleasePipe(fMidiOut);
}

void USBProvider::MidiDataCallback(PVOID owner, const UCHAR* data, ULONG length) {
  auto* self = static_cast<USBProvider*>(owner);
  const ULONG whole = length - length % 4;
  KeAcquireSpinLockAtDpcLevel(&self->fMidiLock);
  for (InputSink* sink : self->fMidiSinks) {
    if (whole) sink->DataReceived(data, whole);
  }
  KeReleaseSpinLockFromDpcLevel(&self->fMidiLock);
}

bool USBProvider::WriteMidiPacket(const ULONG* packet, ULONG bytes) {
  if (!fMidiOut || bytes != 4) return false;
  USBOutputBulkPipe::Request* request = fMidiOut->TakeFreeRequest();
  if (!request) return false;
  std::memcpy(request->buffer, packet, 4);
  return fMidiOut->Write(request, 4);
}

void USBProvider::DetachAdapter() {
  fProxyPull.DetachAdapter();
  // The device below may go with the adapter while a client still holds this
  // provider: every pipe stops now, while it is there, so the last release
  // later sends nothing to a device that is gone.
  Stop();
}

void USBProvider::Stop() {
  QUVO_LOG("USBProvider::Stop\n");
  MutexHolder holder(&fPipesMutex);
  if (fStream) StopIsoc();
  SetOnline(false);
  ReleasePipe(fInterruptPipe);
  ReleasePipe(fCmdIn);
  ReleasePipe(fCmdOut);
  ReleaseMidiPipes();
}

NTSTATUS USBProvider::Sleep() {
  QUVO_LOG("USBProvider::Sleep()\n");
  fSleeping = true;
  Stop();
  return STATUS_SUCCESS;
}

NTSTATUS USBProvider::Wake() {
  QUVO_LOG("USBProvider::Wake()\n");
  if (!fSleeping) return STATUS_SUCCESS;
  const bool started = StartPipes();
  fSleeping = false;
  return started ? STATUS_SUCCESS : STATUS_DEVICE_OFF_LINE;
}

void USBProvider::FreeRefCountedObject() {
  QUVO_LOG("USBProvider::FreeRefCountedObject\n");
  // Without pipes nothing wakes the restarter any more.
  Stop();
  delete std::exchange(fRestartWorker, nullptr);
  CommandQueue::Shutdown();
  if (fCmdReadBuffer) ExFreePoolWithTag(std::exchange(fCmdReadBuffer, nullptr), kQuvoPoolTag);
  if (fConfigDescriptor) ExFreePoolWithTag(std::exchange(fConfigDescriptor, nullptr), kQuvoPoolTag);
  if (auto* lower = std::exchange(fLowerDevice, nullptr)) ObDereferenceObject(lower);
}
