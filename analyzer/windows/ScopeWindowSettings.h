#pragma once
// What the oscilloscope keeps per device between sessions: its axes (in
// samples and sample values, whatever unit the window shows), rulers, modes
// and trigger. Built-in defaults until read; written whole when the window
// goes away.

#include <cstdint>

class WindowPreferences;

// The smallest spans the window lets an axis have.
inline constexpr float kScopeMinimumTimeSpan = 1.0f;
inline constexpr float kScopeMinimumLevelSpan = 0.001f;

struct ScopeWindowSettings {
  float timeMin = -3000.0f;
  float timeMax = 3000.0f;
  float levelMin = -1.0f;
  float levelMax = 1.0f;
  bool showRulers = true;
  float axesBrightness = 1.0f;
  std::int32_t horizontalMode = 0;
  std::int32_t verticalMode = 0;
  std::int32_t timeUnit = 0;
  float measureLow = -1000.0f;
  float measureHigh = 1000.0f;
  std::int32_t viewMode = 2;
  std::int32_t stabilizeMethod = 2;
  std::int32_t triggerMethod = 0;
  float triggerLevel = 0.0f;
  float triggerHoldoff = 0.0f;
  bool triggerOnLeft = true;
  bool triggerOnRight = false;
  bool triggerOnPositiveSlope = true;
  bool triggerOnNegativeSlope = false;
  bool triggerOnMagnitude = false;

  // Absent keys, and stored values that would break the window, keep what
  // the record holds.
  void Read(const WindowPreferences& group);
  // Every key but the window's size, which its frame writes.
  void Write(WindowPreferences& group) const;
};
