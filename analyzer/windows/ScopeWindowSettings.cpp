/*
 * Carries the oscilloscope's settings between a ScopeWindowSettings object and a group of stored
 * preferences. Read fills the object and Write stores it under the same keys, so a new setting
 * needs a line in both. Flags are stored as integers, and the two axis ranges are read as pairs
 * but written as single values.
 */
#include "analyzer/windows/ScopeWindowSettings.h"

#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/windows/WindowPreferences.h"

using namespace PreferenceKeyTable;

namespace {

// A missing key leaves the flag as it was, so the object's earlier value serves as the default.
// Any stored number other than 0 counts as true.
void ReadFlag(const WindowPreferences& group, const StringConstant& key, bool& flag) {
  std::int32_t stored = 0;
  if (group.ReadInt(key, stored)) flag = stored != 0;
}

}  // namespace

void ScopeWindowSettings::Read(const WindowPreferences& group) {
  // Both ends are read in one call because the minimum span can only be judged on the pair. The
  // same span constants bound what the panel's LimitTime and LimitLevel accept.
  group.ReadRange(kScopeXMin, kScopeXMax, timeMin, timeMax, kScopeMinimumTimeSpan);
  group.ReadRange(kScopeYMin, kScopeYMax, levelMin, levelMax, kScopeMinimumLevelSpan);
  ReadFlag(group, kScopeShowMeasureTool, showRulers);
  group.ReadFloat(kScopeAxesBrightness, axesBrightness);
  // Modes, units and methods are carried as bare numbers; giving them a meaning is left to the
  // window's setters.
  group.ReadInt(kScopeHorizontalMode, horizontalMode);
  group.ReadInt(kScopeVerticalMode, verticalMode);
  group.ReadInt(kScopeTimeUnit, timeUnit);
  group.ReadFloat(kScopeMeasureLow, measureLow);
  group.ReadFloat(kScopeMeasureHigh, measureHigh);
  group.ReadInt(kScopeViewMode, viewMode);
  group.ReadInt(kScopeStabilizeMethod, stabilizeMethod);
  group.ReadInt(kScopeTriggerMethod, triggerMethod);
  group.ReadFloat(kScopeTriggerValue, triggerLevel);
  group.ReadFloat(kScopeTriggerHoldoff, triggerHoldoff);
  ReadFlag(group, kScopeTriggerOnL, triggerOnLeft);
  ReadFlag(group, kScopeTriggerOnR, triggerOnRight);
  ReadFlag(group, kScopeTriggerOnPos, triggerOnPositiveSlope);
  ReadFlag(group, kScopeTriggerOnNeg, triggerOnNegativeSlope);
  ReadFlag(group, kScopeTriggerOnMag, triggerOnMagnitude);
}

// Changes nothing in the object and writes every setting, including those still at their defaults.
void ScopeWindowSettings::Write(WindowPreferences& group) const {
  group.WriteFloat(kScopeXMin, timeMin);
  group.WriteFloat(kScopeXMax, timeMax);
  group.WriteFloat(kScopeYMin, levelMin);
  group.WriteFloat(kScopeYMax, levelMax);
  // Written as 1 or 0, which ReadFlag turns back into the same flag.
  group.WriteInt(kScopeShowMeasureTool, showRulers ? 1 : 0);
  group.WriteFloat(kScopeAxesBrightness, axesBrightness);
  group.WriteInt(kScopeHorizontalMode, horizontalMode);
  group.WriteInt(kScopeVerticalMode, verticalMode);
  group.WriteInt(kScopeTimeUnit, timeUnit);
  group.WriteFloat(kScopeMeasureLow, measureLow);
  group.WriteFloat(kScopeMeasureHigh, measureHigh);
  group.WriteInt(kScopeViewMode, viewMode);
  group.WriteInt(kScopeStabilizeMethod, stabilizeMethod);
  group.WriteInt(kScopeTriggerMethod, triggerMethod);
  group.WriteFloat(kScopeTriggerValue, triggerLevel);
  group.WriteFloat(kScopeTriggerHoldoff, triggerHoldoff);
  group.WriteInt(kScopeTriggerOnL, triggerOnLeft ? 1 : 0);
  group.WriteInt(kScopeTriggerOnR, triggerOnRight ? 1 : 0);
  group.WriteInt(kScopeTriggerOnPos, triggerOnPositiveSlope ? 1 : 0);
  group.WriteInt(kScopeTriggerOnNeg, triggerOnNegativeSlope ? 1 : 0);
  group.WriteInt(kScopeTriggerOnMag, triggerOnMagnitude ? 1 : 0);
}
