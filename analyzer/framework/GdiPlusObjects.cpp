#include "analyzer/framework/GdiPlusObjects.h"

namespace Grandel {

void ApplySurfaceSettings(GdiPlusGraphics& graphics) {
  using namespace Gdiplus;
  constexpr UINT kTextContrast = 1400;
  GpGraphics* g = graphics.handle();
  graphics.Track(GdipSetPageUnit(g, UnitPixel));
  graphics.Track(GdipSetCompositingMode(g, CompositingModeSourceOver));
  graphics.Track(GdipSetSmoothingMode(g, SmoothingModeAntiAlias));
  graphics.Track(GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias));
  graphics.Track(GdipSetTextContrast(g, kTextContrast));
  graphics.Track(GdipSetPixelOffsetMode(g, PixelOffsetModeHalf));
  graphics.Track(GdipSetRenderingOrigin(g, 0, 0));
}

void MakeSurface(int width, int height, GdiPlusBitmap& bitmap, GdiPlusGraphics& graphics) {
  using namespace Gdiplus;
  constexpr REAL kDotsPerInch = 72;
  bitmap.Track(GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppRGB, nullptr, bitmap.out()));
  bitmap.Track(GdipBitmapSetResolution(bitmap.handle(), kDotsPerInch, kDotsPerInch));
  graphics.Track(GdipGetImageGraphicsContext(bitmap.handle(), graphics.out()));
  ApplySurfaceSettings(graphics);
}

}  // namespace Grandel
