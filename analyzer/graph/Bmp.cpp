/*
 * Allocates a pixel buffer, wraps it in a GDI+ bitmap and draws that bitmap scaled into a
 * destination rectangle. The buffer and the wrapper are made together in the constructor; setters
 * then write bytes straight into the buffer, and a later draw picks them up. A zero side leaves
 * both empty, so each method that touches them tests for that first.
 */
#include "analyzer/graph/Bmp.h"

#include <cmath>
#include <limits>
#include <new>

#include "analyzer/framework/ColorBytes.h"

namespace {

// GDI+ takes the row stride and the height as ints; a larger bitmap could not be drawn, and
// width × height × 4 in 32 bits would wrap to a buffer shorter than the
// pixels written into it.
std::size_t BufferSize(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t stride = width * Bmp::kBytesPerPixel;
  constexpr std::uint64_t kLargestSide = std::numeric_limits<int>::max();
  if (stride > kLargestSide || height > kLargestSide) throw std::bad_alloc();
  // Dividing keeps the test itself from overflowing; it matters where size_t is narrower than the
  // 64-bit product. The height test avoids a division by zero.
  if (height != 0 && stride > std::numeric_limits<std::size_t>::max() / height) throw std::bad_alloc();
  return static_cast<std::size_t>(stride * height);
}

Rect Normalised(const Rect& rect) { return {rect.Left(), rect.Top(), rect.width, rect.height}; }

}  // namespace

Bmp::Bmp(std::uint32_t width, std::uint32_t height, BmpAlpha alpha) : width_(width), height_(height), alpha_(alpha) {
  using namespace Gdiplus;
  if (width == 0 || height == 0) return;
  pixels_ = std::make_unique<Grandel::AutoVMBuffer>(BufferSize(width, height));
  // The format tells GDI+ how to read the fourth byte: ignored, already multiplied into the
  // colours, or still to be applied.
  const PixelFormat format = alpha == BmpAlpha::kOpaque          ? PixelFormat32bppRGB
                             : alpha == BmpAlpha::kPremultiplied ? PixelFormat32bppPARGB
                                                                 : PixelFormat32bppARGB;
  const Status status =
      GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height),
                                static_cast<INT>(width * kBytesPerPixel), format, pixels_->Data(), image_.out());
  // Throwing here still frees the buffer, since pixels_ is already a constructed member.
  if (status == OutOfMemory) throw std::bad_alloc();
  image_.Track(status);
}

// Members are destroyed in reverse order of declaration, so image_ goes before the pixels_ it
// reads from. Keep that order in the class.
Bmp::~Bmp() = default;

void Bmp::Draw(Grandel::DrawingContext& context, const Rect& source, const Rect& destination) {
  using namespace Gdiplus;
  if (image_.handle() == nullptr) return;
  const Rect from = Normalised(source);
  const Rect to = Normalised(destination);
  // Opaque pixels replace whatever lay beneath them.
  Grandel::GdiPlusGraphics* graphics = IsOpaque() ? context.GetGraphicsToReplace(to) : context.GetGraphics();
  if (graphics == nullptr) return;
  const float alpha = context.GetAlpha();
  Grandel::GdiPlusImageAttributes attributes;
  attributes.Track(GdipCreateImageAttributes(attributes.out()));
  // An identity matrix with only the alpha factor changed: at a context alpha of 0.5, a pixel's
  // alpha of 200 is drawn as 100 and its colours stay.
  if (alpha < 1.0f) {
    ColorMatrix matrix{};
    for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1;
    matrix.m[3][3] = alpha;
    attributes.Track(GdipSetImageAttributesColorMatrix(attributes.handle(), ColorAdjustTypeBitmap, TRUE, &matrix,
                                                       nullptr, ColorMatrixFlagsDefault));
  }
  // The draw's own status is not acted on: a failed frame is redrawn at the next paint.
  GdipDrawImageRectRect(graphics->handle(), image_.handle(), to.x, to.y, to.width, to.height, from.x, from.y,
                        from.width, from.height, UnitPixel, attributes.handle(), nullptr, nullptr);
  if (IsOpaque()) context.NoteOpaqueArea(to);
}

void Bmp::Fill(const Color& color) {
  if (!pixels_) return;
  const std::uint8_t pixel[4] = {Grandel::ColorByte(color.blue), Grandel::ColorByte(color.green),
                                 Grandel::ColorByte(color.red), Grandel::ColorByte(color.alpha)};
  std::uint8_t* bytes = pixels_->Data();
  for (std::size_t offset = 0; offset < pixels_->Size(); offset += kBytesPerPixel) {
    for (std::size_t i = 0; i < kBytesPerPixel; ++i) bytes[offset + i] = pixel[i];
  }
}

std::uint8_t* Bmp::PixelAt(std::uint32_t x, std::uint32_t y) const {
  if (!pixels_ || x >= width_ || y >= height_) return nullptr;
  // Widened before multiplying, so a large bitmap's index does not wrap in 32 bits. With width 10,
  // pixel (3, 2) starts at byte (2 × 10 + 3) × 4 = 92.
  return pixels_->Data() + (static_cast<std::size_t>(y) * width_ + x) * kBytesPerPixel;
}

void Bmp::SetPixel(std::uint32_t x, std::uint32_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                   std::uint8_t alpha) {
  std::uint8_t* pixel = PixelAt(x, y);
  if (pixel == nullptr) return;
  pixel[0] = blue;
  pixel[1] = green;
  pixel[2] = red;
  pixel[3] = alpha;
}

void Bmp::SetPixelIfMoreOpaque(std::uint32_t x, std::uint32_t y, std::uint8_t red, std::uint8_t green,
                               std::uint8_t blue, std::uint8_t alpha) {
  const std::uint8_t* pixel = PixelAt(x, y);
  // On equal alpha the earlier point stays. The comparison reads the byte already in the buffer,
  // so fill the bitmap before the first call.
  if (pixel == nullptr || alpha <= pixel[3]) return;
  SetPixel(x, y, red, green, blue, alpha);
}

bool PixelIndex(float position, std::uint32_t limit, std::uint32_t* index) {
  const double truncated = std::trunc(static_cast<double>(position));
  // Written as a negated range test so that NaN fails it too. -0.5 truncates to -0.0, which passes
  // as 0; with a limit of 100, 99.7 gives 99 and 100 is refused. A refusal leaves *index
  // untouched.
  if (!(truncated >= 0 && truncated < limit)) return false;
  *index = static_cast<std::uint32_t>(truncated);
  return true;
}
