// Any bytes an interface sends as its configuration or as a string: the walk
// lists only whole interface descriptors that lie inside the bytes, in order,
// never more than the provider keeps; a string gives at most the characters
// its length holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "WDM/USBDescriptorWalk.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's size, so a read past the end is caught.
  const std::vector<UCHAR> bytes(data, data + size);
  const ULONG total = static_cast<ULONG>(size);

  USBInterfaceList list;
  ListInterfaceDescriptors(bytes.data(), total, list);
  Require(list.count <= kMaxUSBInterfaces);
  const UCHAR* previous = nullptr;
  for (ULONG i = 0; i < list.count; ++i) {
    const auto* at = reinterpret_cast<const UCHAR*>(list.entries[i]);
    Require(at >= bytes.data() && previous < at);
    Require(list.entries[i]->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE);
    Require(list.entries[i]->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR));
    Require(at + list.entries[i]->bLength <= bytes.data() + size);
    previous = at;
  }

  // The driver reads a string into a buffer of the longest one.
  const ULONG length = size < kMaxStringDescriptorBytes ? total : kMaxStringDescriptorBytes;
  std::vector<UCHAR> descriptor(bytes.begin(), bytes.begin() + length);
  WCHAR text[kMaxStringDescriptorCharacters + 1];
  const ULONG characters = StringDescriptorText(descriptor.data(), length, text);
  Require(characters <= kMaxStringDescriptorCharacters && 2 + 2 * characters <= (length < 2 ? 2 : length));
  Require(text[characters] == 0);
  return 0;
}
