#pragma once
// A tool window's settings in the device's preference group, read with the
// checks a hand-edited file needs: a float that is not finite, or an axis
// pair that is not at least the window's gap wide, is not applied and its key
// is named on standard error. Other values that are merely outside a
// control's range are applied as they are.

#include <cstdint>

#include "analyzer/Source/StringConstant.h"
#include "analyzer/framework/Preference.h"

class WindowPreferences {
 public:
  explicit WindowPreferences(const UString& group) : preference_(group) {}

  // False, leaving `out` as it was, when the key is absent.
  bool ReadInt(const StringConstant& key, std::int32_t& out) const;
  // False, leaving `out` as it was, when the key is absent or negative.
  bool ReadCount(const StringConstant& key, std::uint32_t& out) const;
  // False, leaving `out` as it was, when the key is absent or not finite.
  bool ReadFloat(const StringConstant& key, float& out) const;
  // Both limits or neither: the stored ones (an absent key keeps its current
  // value) are taken only when finite and `minimum` <= `maximum` - `gap`.
  bool ReadRange(const StringConstant& minimumKey, const StringConstant& maximumKey, float& minimum, float& maximum,
                 float gap) const;

  void WriteInt(const StringConstant& key, std::int32_t value) { preference_.SetInt(key, value); }
  void WriteFloat(const StringConstant& key, float value) { preference_.SetFloat(key, value); }

 private:
  Grandel::Preference preference_;
};
