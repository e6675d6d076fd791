#pragma once
// Reads a tool window's stored settings from its device's preference group,
// keeping a built-in default wherever the stored value would break the
// window: a float that is not finite, or an axis whose minimum is not below
// its maximum by the window's smallest span. Such a key is named on standard
// error. Sane values beyond a control's range are taken as they are.

#include <cstdint>

#include "analyzer/framework/Preference.h"

class StringConstant;

class StoredSettings {
 public:
  explicit StoredSettings(const Grandel::Preference& group) : group_(group) {}

  void ReadInt(const StringConstant& key, std::int32_t& value) const;
  // Any non-zero int is true.
  void ReadFlag(const StringConstant& key, bool& value) const;
  void ReadFloat(const StringConstant& key, float& value) const;
  // Both ends together, or neither: an absent key keeps its end's current
  // value, and the pair is taken only when minimum + gap < maximum.
  void ReadAxis(const StringConstant& minimumKey, const StringConstant& maximumKey, float& minimum, float& maximum,
                float gap) const;

 private:
  const Grandel::Preference& group_;
};
