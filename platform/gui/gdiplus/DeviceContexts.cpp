// GDI+ over the windows' device contexts, and the update regions of windows.

#include <cairo.h>

#include "platform/gui/DeviceContext.h"
#include "platform/gui/Windows.h"
#include "platform/gui/gdiplus/CallLog.h"
#include "platform/gui/gdiplus/GdiPlus.h"
#include "platform/gui/gdiplus/GdiPlusObjects.h"
#include "platform/gui/gdiplus/PixelRegion.h"
#include "platform/gui/gdiplus/Regions.h"

namespace Gdiplus {

Status GdipCreateFromHDC(HDC dc, GpGraphics** graphics) {
  if (graphics == nullptr) return InvalidParameter;
  *graphics = nullptr;
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  CountCall("GdipCreateFromHDC");
  cairo_t* context = platform::gui::CairoOfDC(dc);
  if (context == nullptr) return InvalidParameter;
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  // Only the right and bottom edges are passed on, since coordinates count from the context's
  // origin: a clip from (10, 20) to (300, 200) gives 300 and 200.
  cairo_clip_extents(context, &left, &top, &right, &bottom);
  *graphics = new GpGraphics(context, static_cast<int>(right), static_cast<int>(bottom));
  return Ok;
}

}  // namespace Gdiplus

// Works from the bounding update rectangle, so the region receives at most one rectangle, whatever
// the shape of the area that needs painting.
int GetUpdateRgn(HWND window, HRGN region, BOOL erase) {
  RECT update{};
  // Both handles are checked before GetUpdateRect runs, because with erase set that call can have
  // the background erased.
  if (RegionPixels(region) == nullptr) return ERROR;
  if (!IsWindow(window)) return ERROR;
  const BOOL pending = GetUpdateRect(window, &update, erase);
  const Gdiplus::PixelRegion pixels =
      pending ? Gdiplus::PixelRegion(update.left, update.top, update.right, update.bottom) : Gdiplus::PixelRegion();
  // With nothing pending, an empty region replaces what the region held before.
  SetRegionPixels(region, pixels);
  return pixels.IsEmpty() ? NULLREGION : pixels.RectangleCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
