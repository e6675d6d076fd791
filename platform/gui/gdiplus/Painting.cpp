// Brushes, pens, and filling and stroking with them.

#include <algorithm>
#include <memory>

#include "platform/gui/gdiplus/GdiPlus.h"
#include "platform/gui/gdiplus/GdiPlusObjects.h"

namespace Gdiplus {

Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  if (brush == nullptr) return InvalidParameter;
  *brush = nullptr;
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  *brush = new GpSolidFill;
  (*brush)->color = color;
  return Ok;
}

Status GdipDeleteBrush(GpBrush* brush) {
  if (brush == nullptr) return InvalidParameter;
  // GpBrush has a virtual destructor, so a solid fill may be deleted through this pointer.
  delete brush;
  return Ok;
}

Status GdipCreatePen1(ARGB color, REAL width, Unit unit, GpPen** pen) {
  if (pen == nullptr) return InvalidParameter;
  *pen = nullptr;
  // Display lies inside the range but is no unit for a pen, so it is refused by name.
  if (unit < UnitWorld || unit > UnitMillimeter || unit == UnitDisplay) return InvalidParameter;
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  *pen = new GpPen{color, width, unit};
  return Ok;
}

Status GdipDeletePen(GpPen* pen) {
  if (pen == nullptr) return InvalidParameter;
  delete pen;
  return Ok;
}

Status GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height) {
  if (graphics == nullptr || brush == nullptr) return InvalidParameter;
  cairo_t* cr = graphics->cr;
  // Any path left on the context would otherwise be filled along with the rectangle. Coordinates
  // stay in page units; the context's matrix scales them.
  cairo_new_path(cr);
  cairo_rectangle(cr, x, y, width, height);
  SetSourceColor(cr, brush->color);
  cairo_fill(cr);
  return Ok;
}

Status GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
  if (graphics == nullptr || brush == nullptr || path == nullptr) return InvalidParameter;
  cairo_t* cr = graphics->cr;
  path->Trace(cr);
  // Set on every call because the context remembers the rule from the path filled before.
  cairo_set_fill_rule(cr, path->fillMode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  SetSourceColor(cr, brush->color);
  cairo_fill(cr);
  return Ok;
}

// The line width is given to Cairo in page units, so a pen with its own unit goes to pixels and
// back. With the page in inches, a 1 millimetre pen is 72 / 25.4 / 72, about 0.039 inch, while a
// world pen of width 2 is 2 inches, or 144 pixels. The lower limit of one pixel is 1 / 72 there.
Status GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
  if (graphics == nullptr || pen == nullptr || path == nullptr) return InvalidParameter;
  cairo_t* cr = graphics->cr;
  path->Trace(cr);
  // A world-unit pen follows the page unit; the others keep their own size.
  const double width =
      pen->unit == UnitWorld ? pen->width : pen->width * PixelsPerUnit(pen->unit) / graphics->UnitScale();
  // GDI+ draws a pen thinner than a pixel one pixel wide.
  cairo_set_line_width(cr, std::max(width, 1.0 / graphics->UnitScale()));
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  // A corner whose point would be over ten times the line width, one sharper than about 11
  // degrees, is cut off flat.
  cairo_set_miter_limit(cr, 10.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  SetSourceColor(cr, pen->color);
  cairo_stroke(cr);
  return Ok;
}

}  // namespace Gdiplus
