#pragma once
// The axis ranges and floors the spectral window keeps per device, and the
// reset values and limits of the fields that edit them. Frequencies in Hz,
// levels and floors in the engine's dB.

#include <cstdint>

struct SpectralLevelRange {
  float minimum;
  float maximum;
  float floor;
};

struct SpectralAxisSettings {
  float frequencyMinimum = 10.0f;
  float frequencyMaximum = 22050.0f;
  SpectralLevelRange levels{-64.0f, 0.0f, -80.0f};
  SpectralLevelRange subtractLevels{-64.0f, 64.0f, -24.0f};

  // The level range and floor the view mode works with.
  SpectralLevelRange& LevelsFor(std::int32_t viewMode);
  const SpectralLevelRange& LevelsFor(std::int32_t viewMode) const;
};

struct FieldLimits {
  float reset;
  float minimum;
  float maximum;
};

struct SpectralFieldLimits {
  FieldLimits frequencyOffset;
  FieldLimits frequencyMinimum;
  FieldLimits frequencyMaximum;
  FieldLimits levelOffset;
  FieldLimits levelMaximum;
  FieldLimits levelMinimum;
  FieldLimits floor;
};

// `nyquist` is half the window's usable sample rate.
SpectralFieldLimits SpectralFieldLimitsFor(double nyquist, std::int32_t viewMode);

// Zoom fields, shared by both axes: 1 shows the whole axis.
inline constexpr FieldLimits kSpectralZoomLimits{1.0f, 1.0f, 100.0f};
// Axes brightness and spectrogram opacity.
inline constexpr FieldLimits kSpectralUnitLimits{1.0f, 0.0f, 1.0f};
