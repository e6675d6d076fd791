// A graphics: a Cairo context over an image's pixels with GDI+'s settings,
// clip and saved states.

#include <memory>

#include "platform/gui/gdiplus/GdiPlus.h"
#include "platform/gui/gdiplus/GdiPlusObjects.h"
#include "platform/gui/gdiplus/Regions.h"

namespace Gdiplus {
namespace {

// High speed and default count as not smooth here, so those two modes draw with the same hard
// edges as SmoothingModeNone.
bool SmoothEdges(SmoothingMode mode) { return mode == SmoothingModeAntiAlias || mode == SmoothingModeHighQuality; }

// Cairo's pixel i covers i to i + 1, which is GDI+'s half-pixel offset; the
// other modes put pixel centres on whole coordinates.
bool OffsetByHalf(PixelOffsetMode mode) { return mode == PixelOffsetModeHalf || mode == PixelOffsetModeHighQuality; }

// The finite area that stands in for "nothing clipped" when a combination has to subtract from or
// flip the present clip. It is in the graphics' pixels, not page units.
PixelRegion WholeSurface(const GpGraphics& graphics) { return PixelRegion(0, 0, graphics.width, graphics.height); }

}  // namespace

// Converts lengths for both the page unit and pen widths. A document unit is 1/300 inch, so 300 of
// them give 300 * 72 / 300 = 72 pixels; 25.4 millimetres give 72 as well.
double PixelsPerUnit(Unit unit) {
  switch (unit) {
    case UnitInch:
      return 72.0;
    case UnitDocument:
      return 72.0 / 300.0;
    case UnitMillimeter:
      return 72.0 / 25.4;
    default:
      // World, display, pixel and point all come to one pixel at 72 dpi.
      return 1.0;
  }
}

// Alpha sits in the top byte, and Cairo takes the colour channels unmultiplied. 0x80FF0000 becomes
// red 1.0, green 0, blue 0 and alpha 128 / 255, about 0.5.
void SetSourceColor(cairo_t* cr, ARGB color) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        (color >> 24) / 255.0);
}

GpGraphics::GpGraphics(cairo_surface_t* target, int width, int height)
    : GpGraphics(cairo_create(target), width, height) {
  // The context made here has one reference, taken over by the other
  // constructor's.
  cairo_destroy(cr);
}

// Takes its own reference, so the caller keeps and still releases the one it holds.
GpGraphics::GpGraphics(cairo_t* context, int width, int height)
    : cr(cairo_reference(context)), width(width), height(height) {
  // Must be read before Apply() adds its shift and scale: clips are placed with this matrix
  // whatever the page unit is.
  cairo_get_matrix(cr, &pixels);
  // The context's own state, which every change of settings starts from.
  cairo_save(cr);
  // Apply() starts with a restore, so the save above has to come first to give it something to
  // pop.
  Apply();
}

// The restore matches the one save that the constructor and Apply() leave open. A device context's
// context lives on after the graphics, and gets back the matrix, clip and operator it came with.
GpGraphics::~GpGraphics() {
  cairo_restore(cr);
  cairo_destroy(cr);
}

double GpGraphics::UnitScale() const { return PixelsPerUnit(settings.pageUnit); }

// Rebuilds the context's state from scratch instead of adjusting it: back to the state the
// constructor saved, then every setting again. This is how a clip can grow, since Cairo can only
// narrow one within a saved state. One save is left open at all times, so code that saves the
// context while drawing has to restore it before a setting changes. A source colour or line width
// set earlier is lost here.
void GpGraphics::Apply() {
  cairo_restore(cr);
  cairo_save(cr);
  // The shift comes before the scale so that it is half a pixel and not half a unit. With the page
  // unit in inches, x = 2 lands at 2 * 72 + 0.5 = 144.5.
  if (!OffsetByHalf(settings.pixelOffset)) cairo_translate(cr, 0.5, 0.5);
  cairo_scale(cr, UnitScale(), UnitScale());
  cairo_set_operator(cr,
                     settings.compositing == CompositingModeSourceCopy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr, SmoothEdges(settings.smoothing) ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  // The clip is already in pixels, so it goes with the matrix from before the shift and scale. A
  // later change of page unit therefore leaves the clipped area where it was.
  if (settings.clip) settings.clip->ClipTo(cr, pixels);
}

// Works in page units because the scale is already on the context, hence the division. In inches
// the shift is -0.5 / 72, which the scale turns back into the half pixel Apply() added. It changes
// the context's matrix, so callers wrap it in a save and restore.
void GpGraphics::PlaceOnPixelEdges() const {
  if (!OffsetByHalf(settings.pixelOffset)) cairo_translate(cr, -0.5 / UnitScale(), -0.5 / UnitScale());
}

// Only the scale is applied; the half-pixel shift is left out, as regions lie on the pixel grid.
PixelRegion GpGraphics::Covering(REAL x, REAL y, REAL w, REAL h) const {
  const double scale = UnitScale();
  return PixelRegion::Covering(x * scale, y * scale, w * scale, h * scale);
}

Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (graphics == nullptr) return InvalidParameter;
  *graphics = nullptr;
  if (image == nullptr) return InvalidParameter;
  // The result is set to null before this check, so a caller that ignores the status holds no
  // stale pointer.
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  // Straight-alpha pixels of the caller can be drawn from, not into.
  if (image->surface == nullptr) return NotImplemented;
  *graphics = new GpGraphics(image->surface, image->width, image->height);
  return Ok;
}

Status GdipDeleteGraphics(GpGraphics* graphics) {
  if (graphics == nullptr) return InvalidParameter;
  // Drawing that Cairo still holds back reaches the image's memory before anyone reads the pixels
  // directly. It comes before the delete, which may release the context; the target is borrowed
  // and needs no release.
  cairo_surface_flush(cairo_get_target(graphics->cr));
  delete graphics;
  return Ok;
}

Status GdipSetPageUnit(GpGraphics* graphics, Unit unit) {
  // The units are consecutive from world to millimetre, so the two comparisons refuse anything
  // outside the enumeration.
  if (graphics == nullptr || unit < UnitWorld || unit > UnitMillimeter) return InvalidParameter;
  graphics->settings.pageUnit = unit;
  graphics->Apply();
  return Ok;
}

Status GdipSetCompositingMode(GpGraphics* graphics, CompositingMode mode) {
  if (graphics == nullptr || (mode != CompositingModeSourceOver && mode != CompositingModeSourceCopy)) {
    return InvalidParameter;
  }
  graphics->settings.compositing = mode;
  graphics->Apply();
  return Ok;
}

Status GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode) {
  if (graphics == nullptr || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return InvalidParameter;
  graphics->settings.smoothing = mode;
  graphics->Apply();
  return Ok;
}

Status GdipSetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode mode) {
  if (graphics == nullptr || mode < PixelOffsetModeDefault || mode > PixelOffsetModeHalf) return InvalidParameter;
  graphics->settings.pixelOffset = mode;
  graphics->Apply();
  return Ok;
}

Status GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint hint) {
  if (graphics == nullptr || hint < TextRenderingHintSystemDefault || hint > TextRenderingHintClearTypeGridFit) {
    return InvalidParameter;
  }
  // Apply() does not read the text settings, so the context needs no rebuilding here or for the
  // contrast.
  graphics->settings.textHint = hint;
  return Ok;
}

Status GdipSetTextContrast(GpGraphics* graphics, UINT contrast) {
  constexpr UINT kMaximumContrast = 12;
  // The contrast is unsigned, so only the upper end needs a check; 12 itself is accepted.
  if (graphics == nullptr || contrast > kMaximumContrast) return InvalidParameter;
  graphics->settings.textContrast = contrast;
  return Ok;
}

Status GdipSetRenderingOrigin(GpGraphics* graphics, INT x, INT y) {
  if (graphics == nullptr) return InvalidParameter;
  // Only hatch and dither patterns would start there; none is drawn here.
  graphics->settings.originX = x;
  graphics->settings.originY = y;
  return Ok;
}

// The source operator replaces pixels, alpha included, so clearing with a transparent colour makes
// them transparent where blending would leave them as they were. The save and restore keep that
// operator from later draws. The present clip still limits what is cleared.
Status GdipGraphicsClear(GpGraphics* graphics, ARGB color) {
  if (graphics == nullptr) return InvalidParameter;
  cairo_save(graphics->cr);
  cairo_set_operator(graphics->cr, CAIRO_OPERATOR_SOURCE);
  SetSourceColor(graphics->cr, color);
  cairo_paint(graphics->cr);
  cairo_restore(graphics->cr);
  return Ok;
}

Status GdipResetClip(GpGraphics* graphics) {
  if (graphics == nullptr) return InvalidParameter;
  // No value means unclipped; an empty region would instead hide everything.
  graphics->settings.clip.reset();
  graphics->Apply();
  return Ok;
}

namespace {

// Both clip entry points end here with an area already in pixels. Each mode changes the stored
// clip, and the Apply() at the end puts it on the context; an unknown mode returns before anything
// has changed.
Status CombineClip(GpGraphics* graphics, const PixelRegion& area, CombineMode mode) {
  std::optional<PixelRegion>& clip = graphics->settings.clip;
  switch (mode) {
    case CombineModeReplace:
      clip = area;
      break;
    case CombineModeIntersect:
      if (clip) {
        clip->Intersect(area);
      } else {
        // With nothing clipped the intersection is the area itself, so no whole-surface region is
        // needed.
        clip = area;
      }
      break;
    case CombineModeUnion:
      // Nothing clipped stays nothing clipped.
      if (clip) clip->Unite(area);
      break;
    case CombineModeXor:
      clip = clip.value_or(WholeSurface(*graphics));
      clip->Xor(area);
      break;
    case CombineModeExclude:
      // With no clip on a surface 100 by 50, excluding (0, 0, 10, 50) leaves columns 10 to 99.
      clip = clip.value_or(WholeSurface(*graphics));
      clip->Subtract(area);
      break;
    case CombineModeComplement: {
      // Complement keeps what lies in the new area but outside the present clip. It works on a
      // copy because the area is const and the old clip is needed until the subtraction is done.
      // With no clip set, nothing on the surface remains.
      PixelRegion outside = area;
      outside.Subtract(clip.value_or(WholeSurface(*graphics)));
      clip = outside;
      break;
    }
    default:
      return InvalidParameter;
  }
  graphics->Apply();
  return Ok;
}

}  // namespace

Status GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode) {
  if (graphics == nullptr) return InvalidParameter;
  return CombineClip(graphics, graphics->Covering(x, y, width, height), mode);
}

Status GdipSetClipHrgn(GpGraphics* graphics, HRGN region, CombineMode mode) {
  if (graphics == nullptr) return InvalidParameter;
  const PixelRegion* pixels = RegionPixels(region);
  // A handle without pixels is refused before the clip is touched.
  if (pixels == nullptr) return InvalidParameter;
  return CombineClip(graphics, *pixels, mode);
}

Status GdipSaveGraphics(GpGraphics* graphics, GraphicsState* state) {
  if (graphics == nullptr || state == nullptr) return InvalidParameter;
  *state = graphics->nextState++;
  // The settings are copied whole, clip included, so later changes do not reach the saved entry.
  // Numbers start at 1 and go up by one per save, which keeps the entries in order of age.
  graphics->saved.emplace_back(*state, graphics->settings);
  return Ok;
}

// Restoring a state also drops it and all states saved after it. After saves 1, 2 and 3, restoring
// 2 leaves just 1; asking for 2 or 3 again then answers InvalidParameter.
Status GdipRestoreGraphics(GpGraphics* graphics, GraphicsState state) {
  if (graphics == nullptr) return InvalidParameter;
  auto& saved = graphics->saved;
  for (auto entry = saved.begin(); entry != saved.end(); ++entry) {
    if (entry->first == state) {
      // Copied out before the erase, which destroys the entry.
      graphics->settings = entry->second;
      saved.erase(entry, saved.end());
      graphics->Apply();
      return Ok;
    }
  }
  return InvalidParameter;
}

}  // namespace Gdiplus
