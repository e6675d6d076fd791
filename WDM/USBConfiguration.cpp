/*
 * Reads a device's descriptors, selects its configuration and then switches its interfaces between
 * alternate settings, finding them by class. ReadDeviceDescriptor has to come before Initialize,
 * which uses its string indexes and USB version. Initialize then sets the interface list,
 * connection mode and configuration handle that the selecting methods depend on. The list points
 * into fConfigDescriptor, so Release drops both together.
 */
#include "WDM/USBConfiguration.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "WDM/DebugLog.h"
#include "WDM/PoolAllocation.h"
#include "WDM/USBRequests.h"

namespace {

// Must not exceed the 32 pipes SelectedInterface has room for, since SelectInterface copies up to
// this many into it.
constexpr ULONG kMaxSelectedEndpoints = 32;
// Endpoints of this size or less carry no audio (a feedback endpoint's).
constexpr USHORT kLargestNonAudioPacket = 4;

}  // namespace

USBConfiguration::USBConfiguration() {
  fSerialNumber.SetNarrow("EMPTY");
  fProductName.SetNarrow("EMPTY");
}

USBConfiguration::~USBConfiguration() { Release(); }

void USBConfiguration::Release() {
  // The pointer is cleared as the block is freed, so Release can run again from Initialize or the
  // destructor.
  if (fConfigDescriptor) ExFreePoolWithTag(std::exchange(fConfigDescriptor, nullptr), kQuvoPoolTag);
  fConfigHandle = nullptr;
  fInterfaces = {};
}

bool USBConfiguration::ReadDeviceDescriptor() {
  // Initialize reads only the configuration at index 0, so a device with several is turned down
  // here.
  return ReadDescriptor(fLowerDevice, USB_DEVICE_DESCRIPTOR_TYPE, &fDeviceDescriptor, sizeof fDeviceDescriptor, 0) &&
         fDeviceDescriptor.bNumConfigurations == 1;
}

NTSTATUS USBConfiguration::Initialize() {
  USB_CONFIGURATION_DESCRIPTOR header{};
  // The header alone is read first, to learn how long the whole block is. A total shorter than the
  // header is refused, as the block allocated from it could not hold the wTotalLength written back
  // below.
  if (!ReadDescriptor(fLowerDevice, USB_CONFIGURATION_DESCRIPTOR_TYPE, &header, sizeof header, 0) ||
      header.wTotalLength < sizeof header) {
    return STATUS_UNSUCCESSFUL;
  }
  // A failed header read leaves the earlier configuration in place; from here on a failure leaves
  // none selected.
  Release();
  fConfigDescriptor = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, header.wTotalLength, kQuvoPoolTag));
  if (!fConfigDescriptor) return STATUS_INSUFFICIENT_RESOURCES;
  // If fewer bytes arrive than announced, the rest stay zero and the interface walk ends at the
  // first zero length.
  std::memset(fConfigDescriptor, 0, header.wTotalLength);
  if (!ReadDescriptor(fLowerDevice, USB_CONFIGURATION_DESCRIPTOR_TYPE, fConfigDescriptor, header.wTotalLength, 0)) {
    return STATUS_UNSUCCESSFUL;
  }
  // The descriptor as read claims its own length again; only the bytes first announced are walked.
  reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(fConfigDescriptor)->wTotalLength = header.wTotalLength;

  // The results are ignored: a string that cannot be read keeps its former text, at first EMPTY,
  // and does not stop the device from starting.
  ReadString(fDeviceDescriptor.iSerialNumber, fSerialNumber);
  ReadString(fDeviceDescriptor.iProduct, fProductName);
  QUVO_LOG("NumInterfaces %d product %S sn %S\n", header.bNumInterfaces, fProductName.Text(), fSerialNumber.Text());

  const bool listed = ListInterfaceDescriptors(fConfigDescriptor, header.wTotalLength, fInterfaces);
  for (ULONG i = 0; i < fInterfaces.count; ++i) {
    QUVO_LOG("got interface %02x alt %02x\n", fInterfaces.entries[i]->bInterfaceNumber,
             fInterfaces.entries[i]->bAlternateSetting);
  }
  // Too many interfaces is an error, but it is returned only after those that fitted have been
  // logged.
  if (!listed) return STATUS_UNSUCCESSFUL;
  QUVO_LOG("interface count %d\n", fInterfaces.count);

  // Mode 1 stands unless alternate 1 of a vendor streaming interface is listed. Then the USB
  // version decides: bcdUSB 0x0210 gives 2 and 0x0310 gives 3. StreamingClass picks the interfaces
  // to stream on from this.
  fConnectionMode = 1;
  for (ULONG i = 0; i < fInterfaces.count; ++i) {
    if (Matches(fInterfaces.entries[i], 1, kUSBVendorStreamingInterface)) {
      fConnectionMode = fDeviceDescriptor.bcdUSB >= 0x0300 ? 3 : 2;
    }
  }

  URB urb{};
  urb.UrbHeader.Length = sizeof(_URB_SELECT_CONFIGURATION);
  urb.UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb.UrbSelectConfiguration.ConfigurationDescriptor =
      reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(fConfigDescriptor);
  NTSTATUS status = SendURBSync(&urb, fLowerDevice);
  QUVO_LOG("Set Config %d alternates result %08x\n", fInterfaces.count, status);
  // On failure the handle stays null from Release, so IsSelected is false and
  // SelectInterfaceAlternate refuses.
  if (NT_SUCCESS(status)) fConfigHandle = urb.UrbSelectConfiguration.ConfigurationHandle;
  return status;
}

bool USBConfiguration::ReadString(UCHAR index, KString& out) {
  UCHAR bytes[kMaxStringDescriptorBytes + 1] = {};
  // The first four bytes are read for the length in byte 0, then the string is read again at that
  // length. Two characters make it 6: a 2-byte header and 2 bytes each. One byte can tell at most
  // 255, so the buffer holds any length.
  if (!ReadDescriptor(fLowerDevice, USB_STRING_DESCRIPTOR_TYPE, bytes, 4, index)) return false;
  const ULONG length = bytes[0];
  if (length < 2 || !ReadDescriptor(fLowerDevice, USB_STRING_DESCRIPTOR_TYPE, bytes, length, index)) return false;
  WCHAR text[kMaxStringDescriptorCharacters + 1];
  StringDescriptorText(bytes, length, text);
  out.Set(text);
  return true;
}

NTSTATUS USBConfiguration::SelectInterface(const USB_INTERFACE_DESCRIPTOR* descriptor, ULONG endpoints,
                                           SelectedInterface& selected) {
  // The size macro counts the pipes exactly, so 0 endpoints leaves room for the interface's own
  // fields and no pipe.
  const ULONG infoBytes = GET_USBD_INTERFACE_SIZE(std::min(endpoints, kMaxSelectedEndpoints));
  const ULONG urbBytes = static_cast<ULONG>(offsetof(_URB_SELECT_INTERFACE, Interface)) + infoBytes;
  // At least a whole URB is allocated, while the length fields below tell only the bytes this
  // selection uses.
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
  // The pipe handles come back inside the request, so they are copied out before urb goes out of
  // scope.
  if (NT_SUCCESS(status)) std::memcpy(&selected.info, &select.Interface, infoBytes);
  return status;
}

NTSTATUS USBConfiguration::SelectInterfaceAlternate(UCHAR alternate, USBInterfaceClass wanted, USBD_PIPE_TYPE inType,
                                                    USBD_PIPE_TYPE outType, USBD_PIPE_INFORMATION* inPipe,
                                                    USBD_PIPE_INFORMATION* outPipe) {
  if (!fConfigHandle) {
    QUVO_LOG("USBProvider::SelectInterfaceAlternate - fConfigHandle is NULL");
    return STATUS_INVALID_PARAMETER;
  }
  for (ULONG i = 0; i < fInterfaces.count; ++i) {
    const auto* descriptor = fInterfaces.entries[i];
    if (!Matches(descriptor, alternate, wanted)) continue;
    SelectedInterface selected{};
    NTSTATUS status = SelectInterface(descriptor, descriptor->bNumEndpoints, selected);
    if (!NT_SUCCESS(status)) return status;
    // Cleared only once the selection has succeeded. A wanted pipe that is not found leaves a null
    // handle while the call still returns success, so callers must check the handle.
    if (inPipe) *inPipe = {};
    if (outPipe) *outPipe = {};
    // Runs from the last pipe to the first, so the lowest match is stored last and wins: with
    // matches at 2 and 0, pipe 0 is returned.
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

bool USBConfiguration::SelectStreamingAlternates(USBD_PIPE_INFORMATION* input, USBD_PIPE_INFORMATION* output) {
  QUVO_LOG("Looking for %s Isoc interfaces\n", fConnectionMode == 1 ? "UAC" : "Quvo");
  *input = {};
  *output = {};
  // Input and output may be on different interfaces, so the search goes on until both handles are
  // set and leaves later interfaces untouched.
  for (ULONG i = 0; i < fInterfaces.count && (!input->PipeHandle || !output->PipeHandle); ++i) {
    const auto* descriptor = fInterfaces.entries[i];
    if (!Matches(descriptor, 1, StreamingClass())) continue;
    SelectedInterface selected{};
    if (!NT_SUCCESS(SelectInterface(descriptor, descriptor->bNumEndpoints, selected))) {
      QUVO_LOG("USBProvider::StartIsoc - SendURBSync failure!\n");
      return false;
    }
    for (ULONG p = 0; p < selected.info.NumberOfPipes; ++p) {
      const USBD_PIPE_INFORMATION& pipe = selected.info.Pipes[p];
      if (pipe.PipeType != UsbdPipeTypeIsochronous || pipe.MaximumPacketSize <= kLargestNonAudioPacket) continue;
      USBD_PIPE_INFORMATION& slot = (pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_IN) ? *input : *output;
      // The first fitting pipe in each direction is kept, even if a later interface offers
      // another.
      if (!slot.PipeHandle) slot = pipe;
    }
  }
  if (!input->PipeHandle || !output->PipeHandle) {
    QUVO_LOG("failed to set isoc alternates %d %d\n", !input->PipeHandle, !output->PipeHandle);
    return false;
  }
  return true;
}

void USBConfiguration::SelectStreamingIdle() {
  for (ULONG i = 0; i < fInterfaces.count; ++i) {
    if (!Matches(fInterfaces.entries[i], 0, StreamingClass())) continue;
    SelectedInterface selected{};
    // Alternate 0 is selected with no room for pipes. The result is ignored so that one refusal
    // does not keep the remaining interfaces from going idle.
    SelectInterface(fInterfaces.entries[i], 0, selected);
  }
}

bool USBConfiguration::Matches(const USB_INTERFACE_DESCRIPTOR* descriptor, UCHAR alternate, USBInterfaceClass wanted) {
  return descriptor->bAlternateSetting == alternate && descriptor->bInterfaceClass == wanted.cls &&
         descriptor->bInterfaceSubClass == wanted.subclass && descriptor->bInterfaceProtocol == wanted.protocol;
}

USBInterfaceClass USBConfiguration::StreamingClass() const {
  return fConnectionMode == 1 ? kUSBClassStreamingInterface : kUSBVendorStreamingInterface;
}
