// Colour maps: their stops, segments, bytes and the conversion of values that
// name no byte.

#include "analyzer/graph/ColorMap.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "analyzer/graph/ByteConversion.h"
#include "testing/FloatSpecials.h"

namespace {

using tessaro_testing::kInfinity;
using tessaro_testing::kNaN;

struct Bytes {
  int red, green, blue, alpha;
  bool operator==(const Bytes&) const = default;
};

Bytes BytesOf(ColorMap& map, float v) {
  std::uint8_t r, g, b, a;
  map.BytesAt(v, &r, &g, &b, &a);
  return {r, g, b, a};
}

Color ComponentsOf(ColorMap& map, float v) {
  Color c;
  map.ComponentsAt(v, &c.red, &c.green, &c.blue, &c.alpha);
  return c;
}

void ExpectNear(const Color& actual, const Color& expected, const char* what, float v) {
  constexpr float kTolerance = 1e-6f;
  EXPECT_NEAR(actual.red, expected.red, kTolerance) << what << " at " << v;
  EXPECT_NEAR(actual.green, expected.green, kTolerance) << what << " at " << v;
  EXPECT_NEAR(actual.blue, expected.blue, kTolerance) << what << " at " << v;
  EXPECT_NEAR(actual.alpha, expected.alpha, kTolerance) << what << " at " << v;
}

struct StopCase {
  float v;
  Color colour;
  Bytes bytes;
};

void ExpectStops(ColorMap& map, const std::vector<StopCase>& cases) {
  for (const StopCase& c : cases) {
    ExpectNear(map.ColorAt(c.v), c.colour, "ColorAt", c.v);
    ExpectNear(ComponentsOf(map, c.v), c.colour, "ComponentsAt", c.v);
    EXPECT_EQ(BytesOf(map, c.v), c.bytes) << "BytesAt " << c.v;
  }
}

TEST(ColorMapTest, JetColorMap4RunsFromOpaqueBlackToRed) {
  JetColorMap4 map;
  ExpectStops(map, {
                       {0.0f, {0, 0, 0, 1}, {0, 0, 0, 255}},
                       {0.125f, {0, 0, 0.5f, 1}, {0, 0, 127, 255}},
                       {0.25f, {0, 0, 1, 1}, {0, 0, 255, 255}},
                       {0.5f, {0, 1, 1, 1}, {0, 255, 255, 255}},
                       {0.625f, {0.5f, 1, 0.5f, 1}, {127, 255, 127, 255}},
                       {0.75f, {1, 1, 0, 1}, {255, 255, 0, 255}},
                       {1.0f, {1, 0, 0, 1}, {255, 0, 0, 255}},
                   });
  // NaN takes the last segment; its ramp byte is 0.
  EXPECT_EQ(BytesOf(map, kNaN), (Bytes{255, 0, 0, 255}));
}

TEST(ColorMapTest, JetColorMap5FadesInFromTransparent) {
  JetColorMap5 map;
  ExpectStops(map, {
                       {0.0f, {0, 0, 0, 0}, {0, 0, 0, 0}},
                       {0.1f, {0, 0, 0.5f, 0.5f}, {0, 0, 127, 127}},
                       {0.2f, {0, 0, 1, 1}, {0, 0, 255, 255}},
                       {0.4f, {0, 1, 1, 1}, {0, 255, 255, 255}},
                       {0.6f, {0, 1, 0, 1}, {0, 255, 0, 255}},
                       // The last segment's factor, 255 / (1 - 0.8f) rounded to float, lands
                       // 0.8f one unit of the last place short of 1020.
                       {0.8f, {1, 1, 0, 1}, {255, 254, 0, 255}},
                       {1.0f, {1, 0, 0, 1}, {255, 0, 0, 255}},
                   });
}

TEST(ColorMapTest, SimpleColorMapTakesTheValueAsAlpha) {
  SimpleColorMap map({1, 1, 1, 0.25f});
  ExpectStops(map, {
                       {0.3f, {1, 1, 1, 0.3f}, {255, 255, 255, 76}},
                       {1.0f, {1, 1, 1, 1}, {255, 255, 255, 255}},
                   });
}

TEST(ColorMapTest, ALineOfPixelsHoldsEachValuesBytes) {
  // Values that name no byte among them, and a count that is no multiple of
  // four, so every part of a line works each kind out.
  std::vector<float> values = {0,     0.1f, 0.25f, 0.2499f,   0.5f,       0.74f,         0.75f,
                               0.99f, 1,    -0.3f, 1.7f,      kNaN,       -kNaN,         3e6f,
                               -3e6f, 3e9f, -3e9f, kInfinity, -kInfinity, 2147483648.0f, -2147483648.0f};
  // And a sweep across the segments and past both ends.
  for (int i = -2000; i <= 5000; ++i) values.push_back(static_cast<float>(i) / 3000.0f);
  std::unique_ptr<ColorMap> maps[] = {std::make_unique<JetColorMap4>(), std::make_unique<JetColorMap5>(),
                                      std::make_unique<SimpleColorMap>(Color{0.2f, 0.6f, 1, 1})};
  for (const auto& map : maps) {
    std::vector<std::uint8_t> pixels(values.size() * 4, 0xAB);
    map->PixelsAt(values.data(), values.size(), pixels.data());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const Bytes pixel{pixels[i * 4 + 2], pixels[i * 4 + 1], pixels[i * 4], pixels[i * 4 + 3]};
      EXPECT_EQ(pixel, BytesOf(*map, values[i])) << values[i];
    }
  }
}

TEST(ColorMapTest, InputIsNotClampedAndBytesWrap) {
  JetColorMap4 jet4;
  // Below 0 the first segment continues: blue -102 keeps its low byte.
  EXPECT_EQ(BytesOf(jet4, -0.1f), (Bytes{0, 0, 154, 255}));
  // Above 1 green turns negative: -102 again.
  EXPECT_EQ(BytesOf(jet4, 1.1f), (Bytes{255, 154, 0, 255}));
  SimpleColorMap simple({0, 0, 0, 1});
  EXPECT_EQ(BytesOf(simple, 1.5f).alpha, 126);
  EXPECT_EQ(BytesOf(simple, kNaN).alpha, 0);
}

TEST(ColorMapTest, BytesOfValuesThatNameNoByte) {
  struct Case {
    float value;
    int byte;
  };
  const Case cases[] = {
      {0.0f, 0},
      {255.9f, 255},
      {256.0f, 0},
      {-1.0f, 255},
      {-0.9f, 0},
      {300.7f, 44},
      {-300.7f, 212},
      {2147483520.0f, 128},  // the largest float below 2^31, 0x7FFFFF80
      {-2147483520.0f, 128},
      {2147483648.0f, 0},
      {3e9f, 0},  // 3e9 = 0xB2D05E00
      {1e30f, 0},
      {kNaN, 0},
      {std::numeric_limits<float>::infinity(), 0},
      {-std::numeric_limits<float>::infinity(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncatedLowByte(c.value), c.byte) << c.value;
}

}  // namespace
