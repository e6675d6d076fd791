/*
 * Computes colours for values along three maps and delivers them as floats, bytes or bitmap
 * pixels. The jet maps first pick a segment, then build the colour from ramps scaled to a full
 * value of 1 or 255, so one formula serves both floats and bytes. Bytes go through
 * TruncatedLowByte, which wraps instead of clamping. Jet4 also has a four-at-a-time version that
 * must stay in step with the scalar one.
 */
#include "analyzer/graph/ColorMap.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analyzer/graph/ByteConversion.h"

namespace {

void Store(const Color& color, float* red, float* green, float* blue, float* alpha) {
  *red = color.red;
  *green = color.green;
  *blue = color.blue;
  *alpha = color.alpha;
}

void StoreBytes(float red, float green, float blue, float alpha, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b,
                std::uint8_t* a) {
  *r = TruncatedLowByte(red);
  *g = TruncatedLowByte(green);
  *b = TruncatedLowByte(blue);
  *a = TruncatedLowByte(alpha);
}

// JetColorMap4's segments as one ramp of the given full scale (1 for
// components, 255 for bytes), in single precision; NaN takes the last.
Color Jet4(float v, float full) {
  // Each segment is a quarter wide, so the ramp climbs by one full scale across it and whole
  // multiples of full are taken off. For v = 0.375 and full = 255 the ramp is 382.5, which gives
  // green 127.5, stored as 127. Past the end, v = 1.25 gives green -255, which wraps to byte 1.
  const float ramp = v * (4 * full);
  if (v < 0.25f) return {0, 0, ramp, full};
  if (v < 0.5f) return {0, ramp - full, full, full};
  if (v < 0.75f) return {ramp - 2 * full, full, 3 * full - ramp, full};
  return {full, 4 * full - ramp, 0, full};
}

constexpr float kJet5Breaks[] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};

// A value equal to a break belongs to the segment above it. Values below 0 stay in segment 0;
// those above 1, and NaN, end in segment 4, so the index of the upper break is at most 5.
int Jet5Segment(float v) {
  int segment = 0;
  while (segment < 4 && !(v < kJet5Breaks[segment + 1])) ++segment;
  return segment;
}

// The colour of a segment given its rising share t (1 - t falls).
Color Jet5Colour(int segment, float rising, float falling, float full) {
  switch (segment) {
    case 0:
      // Blue doubles as alpha here, which makes the map fade in from nothing.
      return {0, 0, rising, rising};
    case 1:
      return {0, rising, full, full};
    case 2:
      return {0, full, falling, full};
    case 3:
      return {rising, full, 0, full};
    default:
      return {full, falling, 0, full};
  }
}

// The single-precision ramp of a segment: v times the segment's factor (the
// reciprocal of its width, scaled, rounded to float) plus whole constants.
Color Jet5Ramp(float v, float full) {
  const int segment = Jet5Segment(v);
  const float factor =
      static_cast<float>(full / (static_cast<double>(kJet5Breaks[segment + 1]) - kJet5Breaks[segment]));
  // A break's value times the factor is close to its index times full, so subtracting segment ×
  // full leaves the share within the segment. For v = 0.5 and full = 1: segment 2, factor about 5,
  // rising 2.5 - 2 = 0.5 and falling 3 - 2.5 = 0.5.
  const float rising = v * factor - static_cast<float>(segment) * full;
  const float falling = static_cast<float>(segment + 1) * full - v * factor;
  return Jet5Colour(segment, rising, falling, full);
}

}  // namespace

Color SimpleColorMap::ColorAt(float v) { return {color_.red, color_.green, color_.blue, v}; }

void SimpleColorMap::ComponentsAt(float v, float* red, float* green, float* blue, float* alpha) {
  Store(ColorAt(v), red, green, blue, alpha);
}

void SimpleColorMap::BytesAt(float v, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue, std::uint8_t* alpha) {
  // The alpha is the value itself: 0.5 gives 127.
  StoreBytes(color_.red * 255, color_.green * 255, color_.blue * 255, v * 255, red, green, blue, alpha);
}

void ColorMap::PixelsAt(const float* values, std::size_t count, std::uint8_t* pixels) {
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    BytesAt(values[i], &pixels[2], &pixels[1], &pixels[0], &pixels[3]);
  }
}

Color JetColorMap4::ColorAt(float v) { return Jet4(v, 1); }

void JetColorMap4::ComponentsAt(float v, float* red, float* green, float* blue, float* alpha) {
  Store(Jet4(v, 1), red, green, blue, alpha);
}

void JetColorMap4::BytesAt(float v, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue, std::uint8_t* alpha) {
  const Color c = Jet4(v, 255);
  StoreBytes(c.red, c.green, c.blue, c.alpha, red, green, blue, alpha);
}

#if defined(__SSE2__)
namespace {

// Four values' pixels at once, each byte as TruncatedLowByte gives it: the
// processor's truncation of a value that names no 32-bit integer (NaN, the
// infinities, 2^31 and beyond) is 0x80000000, whose low byte is 0.
__m128i Jet4Pixels(__m128 v) {
  // The nested picks test the lowest break first, in the order of the scalar ifs. A change to Jet4
  // has to be made here as well, or a line's colours would depend on which loop reached each
  // pixel.
  const __m128 full = _mm_set1_ps(255);
  const __m128 ramp = _mm_mul_ps(v, _mm_set1_ps(4 * 255.0f));
  // A lane below a break takes its segment's value; NaN is below none.
  auto pick = [](__m128 below, __m128 ifBelow, __m128 otherwise) {
    return _mm_or_ps(_mm_and_ps(below, ifBelow), _mm_andnot_ps(below, otherwise));
  };
  const __m128 quarter = _mm_cmplt_ps(v, _mm_set1_ps(0.25f));
  const __m128 half = _mm_cmplt_ps(v, _mm_set1_ps(0.5f));
  const __m128 threeQuarters = _mm_cmplt_ps(v, _mm_set1_ps(0.75f));
  const __m128 zero = _mm_setzero_ps();
  const __m128 red = pick(half, zero, pick(threeQuarters, _mm_sub_ps(ramp, _mm_set1_ps(2 * 255.0f)), full));
  const __m128 green =
      pick(quarter, zero,
           pick(half, _mm_sub_ps(ramp, full), pick(threeQuarters, full, _mm_sub_ps(_mm_set1_ps(4 * 255.0f), ramp))));
  const __m128 blue =
      pick(quarter, ramp, pick(half, full, pick(threeQuarters, _mm_sub_ps(_mm_set1_ps(3 * 255.0f), ramp), zero)));
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i r = _mm_and_si128(_mm_cvttps_epi32(red), low);
  const __m128i g = _mm_and_si128(_mm_cvttps_epi32(green), low);
  const __m128i b = _mm_and_si128(_mm_cvttps_epi32(blue), low);
  // On a little-endian processor the lowest byte is stored first, so this lays out blue, green,
  // red, alpha in memory. Alpha is a constant 255.
  return _mm_or_si128(_mm_or_si128(b, _mm_slli_epi32(g, 8)),
                      _mm_or_si128(_mm_slli_epi32(r, 16), _mm_set1_epi32(static_cast<int>(0xFF000000u))));
}

}  // namespace
#endif

void JetColorMap4::PixelsAt(const float* values, std::size_t count, std::uint8_t* pixels) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Takes whole groups of four with unaligned access, so neither array needs alignment. Of 10
  // values, 8 go through here and the loop below finishes the last 2; without SSE2 it does them
  // all.
  for (; i + 4 <= count; i += 4, pixels += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), Jet4Pixels(_mm_loadu_ps(values + i)));
  }
#endif
  for (; i < count; ++i, pixels += 4) {
    const Color c = Jet4(values[i], 255);
    StoreBytes(c.red, c.green, c.blue, c.alpha, &pixels[2], &pixels[1], &pixels[0], &pixels[3]);
  }
}

Color JetColorMap5::ColorAt(float v) {
  const int segment = Jet5Segment(v);
  const double lo = kJet5Breaks[segment];
  // Worked out in double from the segment's own breaks, so the result can differ in its last bits
  // from ComponentsAt, which uses the single-precision ramp.
  const double t = (v - lo) / (static_cast<double>(kJet5Breaks[segment + 1]) - lo);
  return Jet5Colour(segment, static_cast<float>(t), static_cast<float>(1 - t), 1);
}

void JetColorMap5::ComponentsAt(float v, float* red, float* green, float* blue, float* alpha) {
  Store(Jet5Ramp(v, 1), red, green, blue, alpha);
}

void JetColorMap5::BytesAt(float v, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue, std::uint8_t* alpha) {
  const Color c = Jet5Ramp(v, 255);
  StoreBytes(c.red, c.green, c.blue, c.alpha, red, green, blue, alpha);
}
