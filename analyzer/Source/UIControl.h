#pragma once
// What every object bound to a device value hears of its changes.

#include <cstdint>

#include "analyzer/framework/UString.h"

class Value;

class UIControl {
 public:
  virtual ~UIControl() = default;
  virtual void TextChanged(Value* value, const UString& text);
  // Drops the flags by default.
  virtual void ValueChangedWithFlags(Value* value, float display, std::int32_t flags);
  virtual void ValueChanged(Value* value, float display) = 0;
  virtual bool WantsUpdates();
};
