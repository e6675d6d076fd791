#pragma once
// What the user is told about the interface being measured. The driver
// silently moves to whichever interface it finds first after one comes or
// goes, so the program compares the interface it measures now with the one
// it measured before and says, in the window, which went, which is shown now
// and that none is there.

#include <optional>
#include <vector>

#include "analyzer/framework/UString.h"

class InterfaceNotice {
 public:
  // The interface measured now: the first of `present` (the connected
  // interfaces in the order they came) when the driver is open, else none.
  // Answers the new notice when what is measured changed (an empty text
  // clears the notice); nothing when it did not. The first call only says
  // when none is there.
  std::optional<UString> Update(bool driverOpen, const std::vector<UString>& present);

  // Empty while none is measured, or while the list does not name it yet.
  UString Measured() const { return measured_ ? measured_->name : UString(); }

 private:
  struct Measuring {
    bool open = false;
    UString name;
    bool operator==(const Measuring&) const = default;
  };
  std::optional<Measuring> measured_;
};
