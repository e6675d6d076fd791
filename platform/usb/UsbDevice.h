#pragma once
// What a simulated device offers the USB bus stand-in. The bus calls it for
// control requests, OUT data and each isochronous microframe; the device sends
// IN data through its UsbFunction whenever it has some.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/usb/Usb.h"

namespace platform::usb {

class UsbFunction;

class UsbDevice {
 public:
  virtual ~UsbDevice() = default;
  // The function the bus made for the device, before any driver starts on it.
  virtual void Attach(std::shared_ptr<UsbFunction> function) = 0;
  // A descriptor's bytes; none makes the request stall.
  virtual std::vector<std::uint8_t> Descriptor(UCHAR type, UCHAR index) = 0;
  // The host chose an alternate setting of an interface; false stalls.
  virtual bool SetAlternate(UCHAR interfaceNumber, UCHAR alternate) = 0;
  virtual USBD_STATUS VendorRequest(UCHAR request, USHORT value, USHORT index) = 0;
  // One bulk or interrupt OUT transfer.
  virtual USBD_STATUS TransferOut(UCHAR endpoint, const std::uint8_t* data, ULONG length) = 0;
  // The packet of an isochronous IN endpoint in `microframe`: its length, or a failure status.
  virtual USBD_STATUS IsochronousIn(UCHAR endpoint, std::uint64_t microframe, std::uint8_t* packet, ULONG capacity,
                                    ULONG* length) = 0;
  virtual void IsochronousOut(UCHAR endpoint, std::uint64_t microframe, const std::uint8_t* packet, ULONG length) = 0;
};

}  // namespace platform::usb
