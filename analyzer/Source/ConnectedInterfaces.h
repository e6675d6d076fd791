#pragma once
// The family's interfaces connected to the computer, by the names they show
// to the user, in the order they came: the system's device list keeps them
// under "SYSTEM\CurrentControlSet\Enum" by bus and hardware identifier. A
// watch on that list tells the GUI thread whenever it changes.

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "analyzer/framework/Timer.h"
#include "analyzer/framework/UString.h"
#include "platform/base/WindowsTypes.h"

class ConnectedInterfaces {
 public:
  // Reads the list again: interfaces still there keep their places, new ones
  // come last. Answers the names in that order.
  const std::vector<UString>& Refresh();
  const std::vector<UString>& Names() const { return names_; }

 private:
  struct Entry {
    std::u16string instance;  // the device's key below the list
    UString name;
  };
  std::vector<Entry> entries_;
  std::vector<UString> names_;
};

// Calls `changed` on the GUI thread after each change of the device list,
// from when it is made until it goes; nothing runs while the list is still.
class ConnectedInterfacesWatch {
 public:
  explicit ConnectedInterfacesWatch(std::function<void()> changed);
  ~ConnectedInterfacesWatch();
  ConnectedInterfacesWatch(const ConnectedInterfacesWatch&) = delete;
  ConnectedInterfacesWatch& operator=(const ConnectedInterfacesWatch&) = delete;

 private:
  class Relay : public Grandel::Timer {
   public:
    explicit Relay(std::function<void()> changed) : changed_(std::move(changed)) {}
    ~Relay() override { Stop(); }
    void Fire() override { changed_(); }

   private:
    std::function<void()> changed_;
  };
  void Watch();

  Relay relay_;
  HANDLE changedEvent_;
  HANDLE stopEvent_;
  std::thread thread_;
};
