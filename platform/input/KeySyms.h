#pragma once
// Windows virtual-key codes and X keysyms, both ways (US layout), shared by
// the key-stroke injection, the GUI layer's keyboard and the tests' XTest
// driver.

#include "platform/base/WindowsTypes.h"

namespace platform::input {

// The X keysym of a virtual key; 0 (NoSymbol) when there is none.
unsigned long KeySymForVirtualKey(WORD virtualKey);
// The virtual key of a keysym (either case of a letter); 0 when none.
WORD VirtualKeyForKeySym(unsigned long keySym);

}  // namespace platform::input
