/*
 * Answers the response kernel's questions about a band by fetching the matching device value at
 * each call, so a changed setting takes part in the next computation without any notification.
 * EQBandValue does the lookup for the getters and for outside callers; the getters convert what it
 * finds or fall back to a default. Device frequencies are scaled to radians per sample, so
 * SetSampleRate has to follow any change of the kernel's rate.
 */
#include "analyzer/windows/DataForUI.h"

#include <cmath>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/ValueKinds.h"

namespace {

constexpr double kTwoPi = 6.2831854820251465;  // 2 pi in single precision, widened
constexpr std::int32_t kFirstBandSub = 2;
constexpr int kHighPassBand = 0;
constexpr int kLowPassBand = 6;
constexpr int kLowShelfBand = 1;
constexpr int kHighShelfBand = 5;
constexpr int kFirstBellCode = 5;
constexpr int kShelfShape = 4;

// At 44100 Hz one hertz is about 0.0001425 radians per sample, so 1000 Hz becomes about 0.1425.
float FrequencyScaleOf(float sampleRate) { return static_cast<float>(kTwoPi / sampleRate); }

// A display value truncated toward zero; the fallback for one no integer holds.
bool Truncate(float display, std::int32_t* result) {
  // The negated test also turns away NaN, for which the comparison is false; casting NaN or an
  // oversized value to an integer would be undefined. On failure *result keeps what it held.
  if (!(std::fabs(display) < 2147483520.0f)) return false;
  *result = static_cast<std::int32_t>(display);
  return true;
}

}  // namespace

float ConvertedValue(Value* value) { return value->RawToDisplay(value->GetRaw()); }

DataForUI::DataForUI(Device* device, float sampleRate)
    : frequencyScale_(FrequencyScaleOf(sampleRate)), device_(device) {}

void DataForUI::SetSampleRate(float sampleRate) { frequencyScale_ = FrequencyScaleOf(sampleRate); }

Value* EQBandValue(Device* device, std::uint32_t channel, bool output, int band, std::int32_t parameter) {
  if (device == nullptr) return nullptr;
  const auto index = static_cast<std::int32_t>(channel);
  // Band 0 is read at sub-index 2 and band 6 at sub-index 8.
  const std::int32_t sub = band + kFirstBandSub;
  if (output) {
    return channel < static_cast<std::uint32_t>(device->GetOutputCount())
               ? device->GetOutputValue(index, sub, parameter)
               : nullptr;
  }
  return channel < static_cast<std::uint32_t>(device->GetInputCount()) ? device->GetInputValue(index, sub, parameter)
                                                                       : nullptr;
}

ValuePreemptiveWithControlPoints* DataForUI::ControlPointValue(int band, std::int32_t parameter) const {
  return dynamic_cast<ValuePreemptiveWithControlPoints*>(BandValue(band, parameter));
}

float DataForUI::GetFrequency(int band) {
  ValuePreemptiveWithControlPoints* value = ControlPointValue(band, kFrequency);
  return value != nullptr ? ConvertedValue(value) * frequencyScale_ : kDefaultFrequency;
}

float DataForUI::GetGain(int band) {
  ValuePreemptiveWithControlPoints* value = ControlPointValue(band, kGain);
  return value != nullptr ? ConvertedValue(value) : kDefaultGain;
}

float DataForUI::GetBandwidth(int band) {
  ValuePreemptiveWithControlPoints* value = ControlPointValue(band, kWidth);
  return value != nullptr ? ConvertedValue(value) : kDefaultWidth;
}

// The order is one above the shape's display value, cut to a whole number: a display of 1 gives
// order 2.
int DataForUI::GetOrder(int band) {
  Value* value = BandValue(band, kShape);
  std::int32_t order = kDefaultOrder;
  if (value != nullptr && !Truncate(value->GetDisplay() + 1.0f, &order)) order = kDefaultOrder;
  return order;
}

int DataForUI::GetType(int band) {
  if (band == kHighPassBand) return NVEQKernel::kHighPass;
  if (band == kLowPassBand) return NVEQKernel::kLowPass;
  if (band < kLowShelfBand || band > kHighShelfBand) return kDefaultBellType;
  Value* value = BandValue(band, kShape);
  std::int32_t shape = 0;
  if (value == nullptr || !Truncate(value->GetDisplay(), &shape)) return kDefaultBellType;
  // The cast turns negative shapes into large numbers, so just 0..3 pass and become types 5..8.
  // Shape 4 means a shelf at bands 1 and 5, while bands 2 to 4 answer it with the default bell.
  if (static_cast<std::uint32_t>(shape) <= 3) return shape + kFirstBellCode;
  if (shape != kShelfShape) return kDefaultBellType;
  if (band == kLowShelfBand) return NVEQKernel::kLowShelf;
  if (band == kHighShelfBand) return NVEQKernel::kHighShelf;
  return kDefaultBellType;
}

bool DataForUI::IsEnabled(int band) {
  Value* value = BandValue(band, kEnable);
  return value != nullptr && value->GetDisplay() == 1.0f;
}
