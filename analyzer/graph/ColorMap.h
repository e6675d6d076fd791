#pragma once
// Colour maps: a value in 0..1 to a colour, as a Color, as four floats or as
// four bytes. No map clamps its input: values outside 0..1 continue the first
// or last segment (bytes then wrap), as callers scale into 0..1 first.

#include <cstddef>
#include <cstdint>

#include "analyzer/framework/Geometry.h"

class ColorMap {
 public:
  virtual ~ColorMap() = default;
  virtual Color ColorAt(float v) = 0;
  virtual void ComponentsAt(float v, float* red, float* green, float* blue, float* alpha) = 0;
  virtual void BytesAt(float v, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue, std::uint8_t* alpha) = 0;
  // The bytes of `count` values as bitmap pixels (blue, green, red, alpha),
  // a line at a time.
  virtual void PixelsAt(const float* values, std::size_t count, std::uint8_t* pixels);
  // True when every value gives full alpha.
  virtual bool Opaque() const { return false; }
};

// One colour whose alpha is the value (the colour's own alpha is not used).
class SimpleColorMap : public ColorMap {
 public:
  explicit SimpleColorMap(const Color& color) : color_(color) {}
  Color ColorAt(float v) override;
  void ComponentsAt(float v, float* red, float* green, float* blue, float* alpha) override;
  void BytesAt(float v, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue, std::uint8_t* alpha) override;

 private:
  Color color_;
};

// Opaque: black, blue, cyan, yellow, red at 0, 0.25, 0.5, 0.75, 1.
class JetColorMap4 : public ColorMap {
 public:
  Color ColorAt(float v) override;
  void ComponentsAt(float v, float* red, float* green, float* blue, float* alpha) override;
  void BytesAt(float v, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue, std::uint8_t* alpha) override;
  // Without a call for every pixel: a spectrogram repaint colours millions.
  void PixelsAt(const float* values, std::size_t count, std::uint8_t* pixels) override;
  bool Opaque() const override { return true; }
};

// Transparent fading in to blue, then cyan, green, yellow, red at 0.2 steps.
class JetColorMap5 : public ColorMap {
 public:
  Color ColorAt(float v) override;
  void ComponentsAt(float v, float* red, float* green, float* blue, float* alpha) override;
  void BytesAt(float v, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue, std::uint8_t* alpha) override;
};
