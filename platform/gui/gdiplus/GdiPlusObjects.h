#pragma once
// The layer's objects behind the handles of the flat interface. Private to
// platform/gui/gdiplus.

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/gdiplus/GdiPlusTypes.h"
#include "platform/gui/gdiplus/PixelRegion.h"

namespace Gdiplus {

// Objects may be made while start-up is in force.
bool GdiplusStarted();

// What GdipSaveGraphics keeps.
struct GraphicsSettings {
  Unit pageUnit = UnitDisplay;
  CompositingMode compositing = CompositingModeSourceOver;
  SmoothingMode smoothing = SmoothingModeNone;
  PixelOffsetMode pixelOffset = PixelOffsetModeNone;
  TextRenderingHint textHint = TextRenderingHintSystemDefault;
  UINT textContrast = 4;
  INT originX = 0;
  INT originY = 0;
  // No value: nothing is clipped.
  std::optional<PixelRegion> clip;
};

struct GpGraphics {
  GpGraphics(cairo_surface_t* target, int width, int height);
  // Over a context that already has its origin and clip (a device
  // context's); the graphics' own settings come on top of them.
  GpGraphics(cairo_t* context, int width, int height);
  ~GpGraphics();

  // Brings the Cairo context in line with the settings.
  void Apply();
  // The page unit's size in device pixels.
  double UnitScale() const;
  // A rectangle given in page units as pixels.
  PixelRegion Covering(REAL x, REAL y, REAL width, REAL height) const;
  // Undoes the half-pixel shift that puts pixel centres on whole coordinates
  // for lines and fills: an image's pixels are areas, placed on the grid.
  void PlaceOnPixelEdges() const;

  cairo_t* cr;
  // The context's matrix before the graphics' settings: its pixels.
  cairo_matrix_t pixels;
  int width;
  int height;
  GraphicsSettings settings;
  std::vector<std::pair<GraphicsState, GraphicsSettings>> saved;
  GraphicsState nextState = 1;
};

struct GpPen {
  ARGB color = 0;
  REAL width = 1;
  Unit unit = UnitWorld;
};

struct GpPath {
  FillMode fillMode = FillModeAlternate;
  std::vector<PointF> points;
  std::vector<BYTE> types;
  bool startFigure = true;

  // Puts the outline on the context as Cairo's path.
  void Trace(cairo_t* cr) const;
};

struct GpImageAttributes {
  std::optional<ColorMatrix> bitmapMatrix;
};

struct GpFontFamily {
  // The family's name as installed (UTF-8).
  std::string name;
};

struct GpFont {
  GpFontFamily family;
  REAL emSize = 0;
  INT style = FontStyleRegular;
  Unit unit = UnitPoint;

  // Pixels per em on the layer's 72 dpi surfaces.
  double EmPixels() const;
};

struct GpStringFormat {
  INT flags = 0;
  StringAlignment align = StringAlignmentNear;
  StringAlignment lineAlign = StringAlignmentNear;
  StringTrimming trimming = StringTrimmingNone;
};

// Device pixels in one unit at 72 dpi.
double PixelsPerUnit(Unit unit);

// Cairo's colour from an ARGB word.
void SetSourceColor(cairo_t* cr, ARGB color);

}  // namespace Gdiplus
