#pragma once
// An off-screen 32-bit bitmap whose pixels the kit writes directly (blue,
// green, red, alpha; rows top to bottom, stride width × 4) and draws with one
// GDI+ call. GDI+ reads the pixels in place, so writes show at the next draw.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "analyzer/framework/AutoVMBuffer.h"
#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/GdiPlusObjects.h"
#include "analyzer/framework/Geometry.h"

// How a bitmap's pixels hold their alpha: apart from the colour, not at all
// (drawn at full alpha whatever the byte holds), or multiplied into each
// colour byte already, so that a draw blends them without a copy.
enum class BmpAlpha { kStraight, kOpaque, kPremultiplied };

// A colour byte of a straight pixel multiplied by its alpha, rounded as a
// draw of a straight bitmap rounds it, so that a premultiplied bitmap draws
// exactly what the straight one would.
constexpr std::uint8_t PremultipliedByte(std::uint32_t colour, std::uint32_t alpha) {
  return static_cast<std::uint8_t>((colour * alpha + 127) / 255);
}

// The whole pixels of a bitmap that fills a length: none below one.
constexpr std::uint32_t WholePixels(float length) { return length >= 1 ? static_cast<std::uint32_t>(length) : 0u; }

class Bmp {
 public:
  static constexpr std::size_t kBytesPerPixel = 4;

  // The pixels are not cleared. A zero width or height gives a bitmap without
  // pixels that draws nothing; a size no buffer can hold throws
  // std::bad_alloc.
  Bmp(std::uint32_t width, std::uint32_t height, BmpAlpha alpha);
  Bmp(std::uint32_t width, std::uint32_t height, bool opaque)
      : Bmp(width, height, opaque ? BmpAlpha::kOpaque : BmpAlpha::kStraight) {}
  virtual ~Bmp();
  Bmp(const Bmp&) = delete;
  Bmp& operator=(const Bmp&) = delete;

  // The source rectangle is in the bitmap's pixels. Below full context alpha
  // the bitmap is drawn through a colour matrix that scales its alpha.
  void Draw(Grandel::DrawingContext& context, const Rect& source, const Rect& destination);
  // Components times 255, truncated, low byte kept; not clamped. Fill and the
  // setters write the bytes as given, whatever the bitmap's alpha.
  void Fill(const Color& color);
  void SetPixel(std::uint32_t x, std::uint32_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                std::uint8_t alpha);
  // Overlapping points keep the most opaque one.
  void SetPixelIfMoreOpaque(std::uint32_t x, std::uint32_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                            std::uint8_t alpha);

  // Null without pixels.
  std::uint8_t* Pixels() const { return pixels_ ? pixels_->Data() : nullptr; }
  std::size_t ByteCount() const { return pixels_ ? pixels_->Size() : 0; }
  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  bool IsOpaque() const { return alpha_ == BmpAlpha::kOpaque; }
  bool IsPremultiplied() const { return alpha_ == BmpAlpha::kPremultiplied; }

 private:
  std::uint8_t* PixelAt(std::uint32_t x, std::uint32_t y) const;

  std::unique_ptr<Grandel::AutoVMBuffer> pixels_;
  std::uint32_t width_;
  std::uint32_t height_;
  BmpAlpha alpha_;
  Grandel::GdiPlusBitmap image_;
};

// The pixel index a coordinate truncates to (toward zero, so -0.5 gives 0),
// checked in floating point first: NaN, infinite and huge coordinates and
// those at or past the limit name no pixel.
bool PixelIndex(float position, std::uint32_t limit, std::uint32_t* index);
