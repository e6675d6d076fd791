#include "analyzer/windows/ScopeWindowSettings.h"

#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/framework/Preference.h"
#include "analyzer/windows/StoredSettings.h"

using namespace PreferenceKeyTable;

void ScopeWindowSettings::Read(const Grandel::Preference& group) {
  const StoredSettings stored(group);
  stored.ReadAxis(kScopeXMin, kScopeXMax, timeMin, timeMax, kScopeMinimumTimeSpan);
  stored.ReadAxis(kScopeYMin, kScopeYMax, levelMin, levelMax, kScopeMinimumLevelSpan);
  stored.ReadFlag(kScopeShowMeasureTool, showRulers);
  stored.ReadFloat(kScopeAxesBrightness, axesBrightness);
  stored.ReadInt(kScopeHorizontalMode, horizontalMode);
  stored.ReadInt(kScopeVerticalMode, verticalMode);
  stored.ReadInt(kScopeTimeUnit, timeUnit);
  stored.ReadFloat(kScopeMeasureLow, measureLow);
  stored.ReadFloat(kScopeMeasureHigh, measureHigh);
  stored.ReadInt(kScopeViewMode, viewMode);
  stored.ReadInt(kScopeStabilizeMethod, stabilizeMethod);
  stored.ReadInt(kScopeTriggerMethod, triggerMethod);
  stored.ReadFloat(kScopeTriggerValue, triggerLevel);
  stored.ReadFloat(kScopeTriggerHoldoff, triggerHoldoff);
  stored.ReadFlag(kScopeTriggerOnL, triggerOnLeft);
  stored.ReadFlag(kScopeTriggerOnR, triggerOnRight);
  stored.ReadFlag(kScopeTriggerOnPos, triggerOnPositiveSlope);
  stored.ReadFlag(kScopeTriggerOnNeg, triggerOnNegativeSlope);
  stored.ReadFlag(kScopeTriggerOnMag, triggerOnMagnitude);
}

void ScopeWindowSettings::Write(Grandel::Preference& group, const Size& windowSize) const {
  group.SetInt(kScopeWindowWidth, static_cast<std::int32_t>(windowSize.width));
  group.SetInt(kScopeWindowHeight, static_cast<std::int32_t>(windowSize.height));
  group.SetFloat(kScopeXMin, timeMin);
  group.SetFloat(kScopeXMax, timeMax);
  group.SetFloat(kScopeYMin, levelMin);
  group.SetFloat(kScopeYMax, levelMax);
  group.SetInt(kScopeShowMeasureTool, showRulers ? 1 : 0);
  group.SetFloat(kScopeAxesBrightness, axesBrightness);
  group.SetInt(kScopeHorizontalMode, horizontalMode);
  group.SetInt(kScopeVerticalMode, verticalMode);
  group.SetInt(kScopeTimeUnit, timeUnit);
  group.SetFloat(kScopeMeasureLow, measureLow);
  group.SetFloat(kScopeMeasureHigh, measureHigh);
  group.SetInt(kScopeViewMode, viewMode);
  group.SetInt(kScopeStabilizeMethod, stabilizeMethod);
  group.SetInt(kScopeTriggerMethod, triggerMethod);
  group.SetFloat(kScopeTriggerValue, triggerLevel);
  group.SetFloat(kScopeTriggerHoldoff, triggerHoldoff);
  group.SetInt(kScopeTriggerOnL, triggerOnLeft ? 1 : 0);
  group.SetInt(kScopeTriggerOnR, triggerOnRight ? 1 : 0);
  group.SetInt(kScopeTriggerOnPos, triggerOnPositiveSlope ? 1 : 0);
  group.SetInt(kScopeTriggerOnNeg, triggerOnNegativeSlope ? 1 : 0);
  group.SetInt(kScopeTriggerOnMag, triggerOnMagnitude ? 1 : 0);
}
