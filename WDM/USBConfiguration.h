#pragma once
// An interface's one configuration as the USB provider holds it: its device
// and configuration descriptors, the interface descriptors found in them, its
// identifier and product strings and the connection mode they tell, and the
// selection of the configuration and of each interface's alternate setting.

#include "WDM/KString.h"
#include "WDM/USBDescriptorWalk.h"
#include "platform/usb/Usb.h"

// An interface's class, subclass and protocol.
struct USBInterfaceClass {
  UCHAR cls;
  UCHAR subclass;
  UCHAR protocol;
};
inline constexpr USBInterfaceClass kUSBCommandInterface{0xFF, 0x04, 0x01};
inline constexpr USBInterfaceClass kUSBMidiInterface{0x01, 0x03, 0x00};
inline constexpr USBInterfaceClass kUSBAudioControlInterface{0x01, 0x01, 0x20};
inline constexpr USBInterfaceClass kUSBClassStreamingInterface{0x01, 0x02, 0x20};
inline constexpr USBInterfaceClass kUSBVendorStreamingInterface{0xFF, 0x04, 0x02};

class USBConfiguration {
 public:
  USBConfiguration();
  ~USBConfiguration();
  USBConfiguration(const USBConfiguration&) = delete;
  USBConfiguration& operator=(const USBConfiguration&) = delete;

  // Everything is read from and selected on `lowerDevice`.
  void SetLowerDevice(PDEVICE_OBJECT lowerDevice) { fLowerDevice = lowerDevice; }
  // Reads the device descriptor; false unless it tells exactly one configuration.
  bool ReadDeviceDescriptor();
  // Reads the configuration and the strings, lists the interfaces, tells the
  // connection mode and selects the configuration.
  NTSTATUS Initialize();
  // Frees the configuration descriptor; nothing can be selected afterwards.
  void Release();

  // Selects `alternate` on the first interface of that class and alternate;
  // returns the first IN and OUT pipes of the wanted types (either may be null).
  NTSTATUS SelectInterfaceAlternate(UCHAR alternate, USBInterfaceClass wanted, USBD_PIPE_TYPE inType,
                                    USBD_PIPE_TYPE outType, USBD_PIPE_INFORMATION* inPipe,
                                    USBD_PIPE_INFORMATION* outPipe);
  // Selects alternate 1 of the connection mode's streaming interfaces until
  // the first isochronous IN and OUT pipes that carry audio are found (logged
  // as the isochronous start); false when one is missing or a selection fails.
  bool SelectStreamingAlternates(USBD_PIPE_INFORMATION* input, USBD_PIPE_INFORMATION* output);
  // Selects alternate 0 on every streaming interface of the connection mode.
  void SelectStreamingIdle();

  bool IsSelected() const { return fConfigHandle && fInterfaces.count > 0; }
  LONG ConnectionMode() const { return fConnectionMode; }
  const USB_DEVICE_DESCRIPTOR& DeviceDescriptor() const { return fDeviceDescriptor; }
  const KString& SerialNumber() const { return fSerialNumber; }

 private:
  // Room for the pipes of an interface's selection.
  union SelectedInterface {
    USBD_INTERFACE_INFORMATION info;
    UCHAR bytes[GET_USBD_INTERFACE_SIZE(32)];
  };

  bool ReadString(UCHAR index, KString& out);
  // Selects the descriptor's alternate, with room for the pipes of at most
  // `endpoints` endpoints (32 at most).
  NTSTATUS SelectInterface(const USB_INTERFACE_DESCRIPTOR* descriptor, ULONG endpoints, SelectedInterface& selected);
  USBInterfaceClass StreamingClass() const;
  static bool Matches(const USB_INTERFACE_DESCRIPTOR* descriptor, UCHAR alternate, USBInterfaceClass wanted);

  PDEVICE_OBJECT fLowerDevice = nullptr;
  LONG fConnectionMode = 1;
  KString fSerialNumber;
  KString fProductName;
  USB_DEVICE_DESCRIPTOR fDeviceDescriptor{};
  USBD_CONFIGURATION_HANDLE fConfigHandle = nullptr;
  UCHAR* fConfigDescriptor = nullptr;
  USBInterfaceList fInterfaces;
};
