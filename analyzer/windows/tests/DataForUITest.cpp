// The EQ band data read from a device: the fixed answers without values,
// the shapes and orders of the values a device holds, and the flat response
// of an equaliser without enabled bands.

#include "analyzer/windows/DataForUI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analyzer/Source/ValueKinds.h"
#include "analyzer/windows/tests/EQTesting.h"

namespace {

using eqtesting::BandDevice;

// Reads DataForUI's answers for the seven EQ bands from a BandDevice that holds just the values a
// test has put there. Each test fills its device first, then builds a DataForUI on it and compares
// type, order, enable, frequency, gain or width. Together they fix the defaults, how a shape value
// becomes a type and an order, and which kinds of value are accepted.
TEST(DataForUITest, WithoutValuesEveryBandIsADisabledDefault) {
  BandDevice none(2);
  BandDevice noInputs(0);
  // BandDevice hands out stored values whatever its input count, so DataForUI has to heed the
  // count of zero itself. Otherwise band 1 would be enabled, with type 1 and order 5.
  noInputs.Put<ValuePreemptive>(1, DataForUI::kEnable, 1.0f);
  noInputs.Put<ValuePreemptive>(1, DataForUI::kShape, 4.0f);
  // The element type is spelled out because nullptr and the two device pointers give no common
  // type to deduce.
  for (Device* device : std::initializer_list<Device*>{nullptr, &none, &noInputs}) {
    DataForUI data(device, 48000.0f);
    EXPECT_EQ(data.GetBandCount(), 7);
    for (int band = 0; band < 7; ++band) {
      const int type = band == 0 ? 4 : band == 6 ? 3 : 5;
      EXPECT_EQ(data.GetType(band), type) << band;
      EXPECT_EQ(data.GetOrder(band), 2) << band;
      EXPECT_FALSE(data.IsEnabled(band)) << band;
      EXPECT_EQ(data.GetFrequency(band), 500.0f) << band;
      EXPECT_EQ(data.GetGain(band), 0.0f) << band;
      EXPECT_EQ(data.GetBandwidth(band), 1.0f) << band;
    }
  }
  DataForUI data(nullptr, 44100.0f);
  NVEQKernel kernel(44100.0f);
  const std::vector<float> frequencies = {20, 1000, 20000};
  // Starting from -1 shows that the kernel really writes each level, since the flat response is
  // exactly 0.
  std::vector<float> levels(3, -1.0f);
  kernel.ComputeMagnitudeResponse(data, frequencies.data(), levels.data(), 3, 0x7F);
  EXPECT_EQ(levels, std::vector<float>(3, 0.0f));
}

TEST(DataForUITest, ShapesOrdersAndEnablesFollowTheDisplayValues) {
  struct Case {
    int band;
    float shape;
    int type;
    int order;
  };
  // The order is the truncated shape plus one: 2.9 gives 3 and -1 gives 0. The type also depends
  // on the band: shape 4 gives 1 on band 1, 2 on band 5 and 5 on band 3. NaN leaves both defaults.
  const Case cases[] = {
      {1, 4.0f, 1, 5},  {5, 4.0f, 2, 5}, {3, 4.0f, 5, 5}, {2, 2.9f, 7, 3}, {4, 0.0f, 5, 1}, {4, 3.0f, 8, 4},
      {2, -1.0f, 5, 0}, {3, 7.0f, 5, 8}, {0, 2.0f, 4, 3}, {6, 2.0f, 3, 3}, {3, NAN, 5, 2},
  };
  for (const Case& c : cases) {
    BandDevice device(1);
    device.Put<ValuePreemptive>(c.band, DataForUI::kShape, c.shape);
    DataForUI data(&device, 48000.0f);
    EXPECT_EQ(data.GetType(c.band), c.type) << c.band << " shape " << c.shape;
    EXPECT_EQ(data.GetOrder(c.band), c.order) << c.band << " shape " << c.shape;
  }
  BandDevice device(1);
  device.Put<ValuePreemptive>(1, DataForUI::kEnable, 0.999f);
  device.Put<ValuePreemptive>(2, DataForUI::kEnable, 1.0f);
  DataForUI data(&device, 48000.0f);
  EXPECT_FALSE(data.IsEnabled(1));
  EXPECT_TRUE(data.IsEnabled(2));
}

TEST(DataForUITest, OnlyValuesTheHandlesBindToGiveFrequencyGainAndWidth) {
  BandDevice device(1);
  device.Put<ValuePreemptiveWithControlPoints>(3, DataForUI::kFrequency, 1000.0f);
  device.Put<ValuePreemptiveWithControlPoints>(3, DataForUI::kGain, -6.0f);
  device.Put<ValuePreemptiveWithControlPoints>(3, DataForUI::kWidth, 2.0f);
  // The same numbers as on band 3 but held in the plain kind, so band 4 must keep its defaults of
  // 500 and 0.
  device.Put<ValuePreemptive>(4, DataForUI::kFrequency, 1000.0f);
  device.Put<ValuePreemptive>(4, DataForUI::kGain, -6.0f);
  DataForUI data(&device, 48000.0f);
  // A frequency from the device comes back in radians per sample, about 0.131 for 1000 Hz at
  // 48000, whereas the default of 500 comes back unscaled.
  EXPECT_FLOAT_EQ(data.GetFrequency(3), 1000.0f * static_cast<float>(6.2831854820251465 / 48000.0));
  EXPECT_EQ(data.GetGain(3), -6.0f);
  EXPECT_EQ(data.GetBandwidth(3), 2.0f);
  EXPECT_EQ(data.GetFrequency(4), 500.0f);
  EXPECT_EQ(data.GetGain(4), 0.0f);
  data.SetSampleRate(96000.0f);
  EXPECT_FLOAT_EQ(data.GetFrequency(3), 1000.0f * static_cast<float>(6.2831854820251465 / 96000.0));
}

}  // namespace
