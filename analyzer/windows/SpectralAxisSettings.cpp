/*
 * Chooses between the two stored level ranges by view mode, and derives the fields' reset values
 * and limits from the Nyquist frequency and that same mode test.
 */
#include "analyzer/windows/SpectralAxisSettings.h"

#include "analyzer/windows/SpectralViewModes.h"

// Returns a reference, so an edit lands in the current mode's range and leaves the other as it
// was.
SpectralLevelRange& SpectralAxisSettings::LevelsFor(std::int32_t viewMode) {
  return UsesSubtractRange(viewMode) ? subtractLevels : levels;
}

const SpectralLevelRange& SpectralAxisSettings::LevelsFor(std::int32_t viewMode) const {
  return UsesSubtractRange(viewMode) ? subtractLevels : levels;
}

SpectralFieldLimits SpectralFieldLimitsFor(double nyquist, std::int32_t viewMode) {
  constexpr float kLowestFrequency = 10.0f;
  const float nyq = static_cast<float>(nyquist);
  const bool subtract = UsesSubtractRange(viewMode);
  const float levelCeiling = subtract ? 144.0f : 0.0f;
  // The frequency offset resets to the middle of the axis: for 22050 Hz, 22040 / 2 + 10 = 11030.
  return {
      .frequencyOffset = {(nyq - kLowestFrequency) / 2 + kLowestFrequency, kLowestFrequency, nyq},
      .frequencyMinimum = {kLowestFrequency, kLowestFrequency, nyq},
      .frequencyMaximum = {nyq, kLowestFrequency, nyq},
      .levelOffset = {subtract ? 0.0f : -32.0f, -144.0f, levelCeiling},
      .levelMaximum = {0.0f, -144.0f, levelCeiling},
      .levelMinimum = {subtract ? 0.0f : -64.0f, -144.0f, levelCeiling},
      .floor = {subtract ? -24.0f : -80.0f, -144.0f, -1.0f},
  };
}
