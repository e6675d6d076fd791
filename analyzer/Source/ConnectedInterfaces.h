#pragma once
// The family's interfaces connected to the computer, by the serial numbers
// and names the system's device list keeps for them under
// "SYSTEM\CurrentControlSet\Enum" (by bus, hardware identifier and
// instance). A watch on that list tells the GUI thread whenever it changes.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/Source/FunctionTimer.h"
#include "analyzer/framework/UString.h"
#include "platform/base/WindowsTypes.h"

class ConnectedInterfaces {
 public:
  struct Interface {
    std::string identifier;  // the serial number in lower case; empty when the list gives none
    UString name;
  };

  // Reads the list again.
  void Refresh();
  bool Empty() const { return interfaces_.empty(); }
  // The interface of that identifier (in any case), or null.
  const Interface* Find(const std::string& identifier) const;

 private:
  std::vector<Interface> interfaces_;
};

// The identifier as the list and the notices keep it: in lower case.
std::string InterfaceIdentifier(const std::string& text);

// Calls `changed` on the GUI thread after each change of the device list,
// from when it is made until it goes; nothing runs while the list is still.
class ConnectedInterfacesWatch {
 public:
  explicit ConnectedInterfacesWatch(std::function<void()> changed);
  ~ConnectedInterfacesWatch();
  ConnectedInterfacesWatch(const ConnectedInterfacesWatch&) = delete;
  ConnectedInterfacesWatch& operator=(const ConnectedInterfacesWatch&) = delete;

 private:
  void Watch();

  FunctionTimer relay_;
  HANDLE changedEvent_;
  HANDLE stopEvent_;
  std::thread thread_;
};
