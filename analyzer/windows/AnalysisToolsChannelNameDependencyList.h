#pragma once
// The device values that name a tool window's inputs: the choice of left and
// right input and the inputs' names. A window listens to all of them, so a
// new choice or a renamed input reaches it.

#include <cstdint>
#include <vector>

class Device;
class UIControl;
class Value;

class AnalysisToolsChannelNameDependencyList {
 public:
  void SetDevice(Device* device) { device_ = device; }

  // Registers the listener with every value found; nothing without a device.
  void Attach(UIControl* listener);
  void Detach(UIControl* listener);
  // Whether the value is one of the inputs' name values.
  bool Contains(const Value* value) const;

 private:
  Device* device_ = nullptr;
  std::vector<Value*> globals_;
  std::vector<Value*> names_;
};
