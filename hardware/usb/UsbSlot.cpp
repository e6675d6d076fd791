/*
 * Builds the interface model from an identity in Make, puts it on the bus in Insert, and uses the
 * physical device kept from there to unplug it on destruction.
 */
#include "hardware/usb/UsbSlot.h"

#include "platform/usb/UsbBus.h"

namespace hardware::usb {

std::uint16_t ProductIdOf(const std::u16string& hardwareId) { return HardwareIdField(hardwareId, u"PID_"); }

std::unique_ptr<UsbSlot> UsbSlot::Make(const InterfaceIdentity& identity, const std::string& uid, UsbModel model) {
  std::unique_ptr<UsbSlot> slot(new UsbSlot);
  slot->hardwareId_ = identity.hardwareId;
  // A hardware identifier without a product number leaves the model's own productId in place.
  if (std::uint16_t product = ProductIdOf(identity.hardwareId)) model.productId = product;
  model.product = identity.modelName;
  slot->device_ = std::make_unique<UsbInterface>(uid, std::move(model));
  return slot;
}

NTSTATUS UsbSlot::Insert(PDRIVER_OBJECT driver) {
  if (physical_) return STATUS_UNSUCCESSFUL;
  return platform::usb::UsbBus::Instance().Plug(*device_, hardwareId_, driver, &physical_);
}

UsbSlot::~UsbSlot() {
  // Removed first, so the interface sends nothing more while the bus unplugs it.
  device_->Remove();
  if (physical_) platform::usb::UsbBus::Instance().Unplug(physical_);
}

}  // namespace hardware::usb
