#include "analyzer/Source/InterfaceNotice.h"

#include <algorithm>

#include "analyzer/framework/LocalizedStrings.h"

namespace {

// The localized text of `key` with "^0" replaced by the interface's name.
UString Said(const char* key, const UString& name = {}) {
  UString text = Grandel::LocalizedString(key);
  const UString mark(u"^0");
  if (const auto at = text.find(mark); at != UString::npos) text.replace(at, mark.size(), name);
  return text;
}

UString Joined(const UString& first, const UString& second) {
  UString text = first;
  text.append(u" ");
  text.append(second);
  return text;
}

}  // namespace

std::optional<UString> InterfaceNotice::Update(bool driverOpen, const std::vector<UString>& present) {
  // Opened while the list has not caught up yet: the interface stays the one known.
  const Measuring now{driverOpen, !driverOpen ? UString() : present.empty() ? Measured() : present.front()};
  const std::optional<Measuring> before = measured_;
  if (before == now) return std::nullopt;
  measured_ = now;
  if (!before) return now.open ? std::nullopt : std::optional<UString>(Said("InterfaceNoneThere"));
  if (!now.open) {
    return before->name.empty() ? Said("InterfaceNoneThere")
                                : Joined(Said("InterfaceDisconnected", before->name), Said("InterfaceNoneThere"));
  }
  // Open on an interface the list does not name yet: its name comes with the list.
  if (now.name.empty()) return std::nullopt;
  if (before->name.empty()) return Said("InterfaceConnectedShown", now.name);
  const bool beforeGone = std::find(present.begin(), present.end(), before->name) == present.end();
  return beforeGone ? Joined(Said("InterfaceDisconnected", before->name), Said("InterfaceShownNow", now.name))
                    : Said("InterfaceShownNow", now.name);
}
