#pragma once
// The seven bands of one channel's equaliser as the EQ response kernel reads
// them: looked up in the device's values on every call, with fixed answers
// for whatever the device does not hold.

#include <cstdint>

#include "analyzer/Source/NVEQKernel.h"

class Device;
class Value;
class ValuePreemptiveWithControlPoints;

// A band value in its own units: its conversion of its raw value.
float ConvertedValue(Value* value);
// Parameter `parameter` of band `band` of an input's or an output's
// equaliser; null without a device, for a channel beyond its counts, or
// where the device holds no such value.
Value* EQBandValue(Device* device, std::uint32_t channel, bool output, int band, std::int32_t parameter);

class DataForUI final : public NVEQKernel::DataForUIBase {
 public:
  // Band parameters as the device numbers them.
  static constexpr std::int32_t kFrequency = 1;
  static constexpr std::int32_t kGain = 2;
  static constexpr std::int32_t kWidth = 3;
  static constexpr std::int32_t kEnable = 4;
  static constexpr std::int32_t kShape = 5;

  static constexpr float kDefaultFrequency = 500.0f;
  static constexpr float kDefaultGain = 0.0f;
  static constexpr float kDefaultWidth = 1.0f;
  static constexpr int kDefaultOrder = 2;
  static constexpr int kDefaultBellType = 5;

  DataForUI(Device* device, float sampleRate);

  int GetBandCount() override { return NVEQKernel::kBandCount; }
  float GetFrequency(int band) override;
  float GetGain(int band) override;
  float GetBandwidth(int band) override;
  int GetOrder(int band) override;
  int GetType(int band) override;
  bool IsEnabled(int band) override;

  Value* BandValue(int band, std::int32_t parameter) const {
    return EQBandValue(device_, channel_, output_, band, parameter);
  }
  // Radians per sample per Hz follow the rate.
  void SetSampleRate(float sampleRate);
  float FrequencyScale() const { return frequencyScale_; }

 private:
  // The band value when it is one the EQ handles bind to.
  ValuePreemptiveWithControlPoints* ControlPointValue(int band, std::int32_t parameter) const;

  std::uint32_t channel_ = 0;
  bool output_ = false;
  float frequencyScale_;
  Device* device_;
};
