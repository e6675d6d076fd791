#pragma once
// The device without hardware that carries the analysis tools' shared state:
// above all the sample rate (global 5) and the left and right inputs (16, 17).

#include "analyzer/Source/DeviceLegacy.h"

class DeviceGhost final : public DeviceLegacy {
 public:
  static constexpr std::int32_t kModel = 98566;
  // Global values of the tool state.
  static constexpr std::int32_t kSampleRate = 5;
  static constexpr std::int32_t kLeftInput = 16;
  static constexpr std::int32_t kRightInput = 17;

  explicit DeviceGhost(const DeviceInfo& info);

  bool InputHasFeature(std::int32_t input, std::int32_t featureBit) override;
  bool HasFeature(std::int32_t feature) override;
  std::unique_ptr<Value> CreateTrimValue(std::int32_t input) override;
};
