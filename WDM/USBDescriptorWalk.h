#pragma once
// What the driver reads out of the bytes an interface sends as descriptors:
// the interface descriptors of its configuration and the characters of a
// string. Both believe a length only as far as the bytes they were given.

#include "platform/usb/Usb.h"

inline constexpr ULONG kMaxUSBInterfaces = 20;
// The longest string descriptor (its length is one byte).
inline constexpr ULONG kMaxStringDescriptorBytes = 255;
inline constexpr ULONG kMaxStringDescriptorCharacters = (kMaxStringDescriptorBytes - 2) / 2;

struct USBInterfaceList {
  const USB_INTERFACE_DESCRIPTOR* entries[kMaxUSBInterfaces] = {};
  ULONG count = 0;
};

// Lists the interface descriptors among `total` bytes of a configuration, in
// order, walking by each descriptor's own length; the walk ends at a length
// below 2 or one that runs past `total`. False when there are more than
// kMaxUSBInterfaces (the list then holds the first ones).
bool ListInterfaceDescriptors(const UCHAR* configuration, ULONG total, USBInterfaceList& list);

// Copies the characters of a string descriptor of `length` bytes (the
// 2-byte header included, at most kMaxStringDescriptorBytes) into `text`,
// which holds kMaxStringDescriptorCharacters + 1, and ends them there; how many.
ULONG StringDescriptorText(const UCHAR* descriptor, ULONG length, WCHAR* text);
