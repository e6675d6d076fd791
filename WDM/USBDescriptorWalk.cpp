/*
 * Reads descriptor bytes in place and allocates nothing. The interface list points into the
 * caller's block, which must outlive it.
 */
#include "WDM/USBDescriptorWalk.h"

#include <algorithm>

bool ListInterfaceDescriptors(const UCHAR* configuration, ULONG total, USBInterfaceList& list) {
  list.count = 0;
  // A length of at least 2 keeps the walk moving; a zero would hold it in place forever.
  for (ULONG at = 0; at + 2 <= total && configuration[at] >= 2 && at + configuration[at] <= total;
       at += configuration[at]) {
    if (configuration[at + 1] != USB_INTERFACE_DESCRIPTOR_TYPE ||
        configuration[at] < sizeof(USB_INTERFACE_DESCRIPTOR)) {
      continue;
    }
    if (list.count == kMaxUSBInterfaces) return false;
    list.entries[list.count++] = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(configuration + at);
  }
  return true;
}

ULONG StringDescriptorText(const UCHAR* descriptor, ULONG length, WCHAR* text) {
  // Raising the length to 2 keeps the unsigned subtraction from wrapping. A length of 7 gives 2
  // characters, the odd byte dropped.
  const ULONG characters = std::min((std::max<ULONG>(length, 2) - 2) / 2, kMaxStringDescriptorCharacters);
  for (ULONG i = 0; i < characters; ++i) {
    text[i] = static_cast<WCHAR>(descriptor[2 + 2 * i] | (descriptor[3 + 2 * i] << 8));
  }
  text[characters] = 0;
  return characters;
}
