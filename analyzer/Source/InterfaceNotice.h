#pragma once
// What the user is told about the interface being measured. The driver says
// which interface it took at each open; the program compares it with the one
// it measured before and says, in the window, which went, which is shown now,
// that the one it went back to came again, and that none is there.

#include <optional>
#include <set>
#include <string>

#include "analyzer/Source/ConnectedInterfaces.h"
#include "analyzer/framework/UString.h"

class InterfaceNotice {
 public:
  struct Notice {
    UString text;
    // True while what it says still holds (none is there): it stays until
    // the next notice. Any other says what happened, and may go after a while.
    bool lasting = false;
  };

  // `open`: the driver captures; `identifier`: the interface it said it took
  // (empty: it did not say). Answers the new notice when what is measured
  // changed, once `present` names it; nothing when it did not. The first
  // call only says when none is there.
  std::optional<Notice> Update(bool open, const std::string& identifier, const ConnectedInterfaces& present);

 private:
  struct Measuring {
    bool open = false;
    std::string identifier;
    UString name;
  };
  std::optional<Measuring> measured_;
  // The interfaces said to have gone, so that one coming back is said to come.
  std::set<std::string> gone_;
};
