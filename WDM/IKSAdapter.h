/*
 * StartQUVOAVBAdapter obtains this interface by QueryInterface, initialises the device through it,
 * registers it for power management and releases it.
 */
#pragma once
// The adapter's own COM interface.

#include "platform/portcls/PortClass.h"

struct IKSAdapter : IUnknown {
  virtual NTSTATUS InitQUVOAVB(PDEVICE_OBJECT functionalDevice, PRESOURCELIST resources) = 0;
};
using PKSADAPTER = IKSAdapter*;

inline constexpr IID IID_IKSAdapter = {0x51555630, 0x7E5A, 0x4C1D, {0xA8, 0x3B, 0x51, 0x55, 0x56, 0x4F, 0x41, 0x44}};
