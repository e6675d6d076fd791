/*
 * Draws images with an optional fade and prepares bitmaps for drawing through the flat GDI+
 * functions. Each status goes to the wrapper of the object being worked on, and the following
 * calls run whatever it was. MakeSurface builds in order of dependence: the bitmap, a graphics on
 * it, then the common settings.
 */
#include "analyzer/framework/GdiPlusObjects.h"

namespace Grandel {

void DrawImageScaled(GdiPlusGraphics& graphics, Gdiplus::GpImage* image, Gdiplus::RectF destination,
                     Gdiplus::REAL sourceWidth, Gdiplus::REAL sourceHeight, float alpha) {
  using namespace Gdiplus;
  if (alpha >= 1) {
    // This call takes no source size: GDI+ fits the whole image into the destination.
    graphics.Track(GdipDrawImageRect(graphics.handle(), image, destination.X, destination.Y, destination.Width,
                                     destination.Height));
    return;
  }
  GdiPlusImageAttributes attributes;
  attributes.Track(GdipCreateImageAttributes(attributes.out()));
  ColorMatrix matrix{};
  for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1;
  // The matrix is the identity but for the alpha entry, so colours stay and alpha is multiplied:
  // at 0.5, a pixel alpha of 200 becomes 100.
  matrix.m[3][3] = alpha;
  attributes.Track(GdipSetImageAttributesColorMatrix(attributes.handle(), ColorAdjustTypeBitmap, TRUE, &matrix,
                                                     nullptr, ColorMatrixFlagsDefault));
  graphics.Track(GdipDrawImageRectRect(graphics.handle(), image, destination.X, destination.Y, destination.Width,
                                       destination.Height, 0, 0, sourceWidth, sourceHeight, UnitPixel,
                                       attributes.handle(), nullptr, nullptr));
}

void ApplySurfaceSettings(GdiPlusGraphics& graphics) {
  using namespace Gdiplus;
  constexpr UINT kTextContrast = 1400;
  GpGraphics* g = graphics.handle();
  graphics.Track(GdipSetPageUnit(g, UnitPixel));
  graphics.Track(GdipSetCompositingMode(g, CompositingModeSourceOver));
  graphics.Track(GdipSetSmoothingMode(g, SmoothingModeAntiAlias));
  graphics.Track(GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias));
  graphics.Track(GdipSetTextContrast(g, kTextContrast));
  // Pixel edges then lie on whole coordinates, so a rectangle from (0, 0) to (1, 1) covers exactly
  // the first pixel.
  graphics.Track(GdipSetPixelOffsetMode(g, PixelOffsetModeHalf));
  graphics.Track(GdipSetRenderingOrigin(g, 0, 0));
}

void MakeSurface(int width, int height, GdiPlusBitmap& bitmap, GdiPlusGraphics& graphics, bool opaque) {
  using namespace Gdiplus;
  constexpr REAL kDotsPerInch = 72;
  const PixelFormat format = opaque ? PixelFormat32bppRGB : PixelFormat32bppARGB;
  // Both wrappers must arrive empty, because out() overwrites a handle without deleting it. Stride
  // 0 and no pixel pointer make GDI+ allocate the memory itself.
  bitmap.Track(GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, bitmap.out()));
  bitmap.Track(GdipBitmapSetResolution(bitmap.handle(), kDotsPerInch, kDotsPerInch));
  graphics.Track(GdipGetImageGraphicsContext(bitmap.handle(), graphics.out()));
  ApplySurfaceSettings(graphics);
}

}  // namespace Grandel
