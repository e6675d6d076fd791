#include "analyzer/Source/InterfaceNotice.h"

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
  if (first.empty()) return second;
  UString text = first;
  text.append(u" ");
  text.append(second);
  return text;
}

}  // namespace

std::optional<InterfaceNotice::Notice> InterfaceNotice::Update(bool open, const std::string& identifier,
                                                               const ConnectedInterfaces& present) {
  const std::string taken = open ? InterfaceIdentifier(identifier) : std::string();
  const ConnectedInterfaces::Interface* shown = present.Find(taken);
  // Taken before the list names it: told once its name comes with the list.
  if (!taken.empty() && !shown) return std::nullopt;
  const Measuring now{open, taken, shown ? shown->name : UString()};
  const std::optional<Measuring> before = measured_;
  if (before && before->open == now.open && before->identifier == now.identifier) return std::nullopt;
  measured_ = now;
  if (!before) return now.open ? std::nullopt : std::optional<Notice>(Notice{Said("InterfaceNoneThere"), true});
  // The driver leaves an interface only when that one went, or to go back to
  // one that went and came again; the list may not show either yet.
  const bool back = gone_.erase(now.identifier) > 0;
  const bool left = !before->identifier.empty() && (!back || !present.Find(before->identifier));
  UString text;
  if (left) {
    text = Said("InterfaceDisconnected", before->name);
    gone_.insert(before->identifier);
  }
  if (!now.open) return Notice{Joined(text, Said("InterfaceNoneThere")), true};
  // A driver that does not say which interface it took leaves nothing more to tell.
  if (now.identifier.empty()) return text.empty() ? std::nullopt : std::optional<Notice>(Notice{text});
  const bool came = back || !before->open;
  return Notice{Joined(text, Said(came ? "InterfaceConnectedShown" : "InterfaceShownNow", now.name))};
}
