#pragma once
// The framework's owners of GDI+ objects: each holds its handle and the last
// failing status of a call made on it. Failures are kept there and not
// reported; drawing goes on.

#include <utility>

#include "platform/gui/gdiplus/GdiPlus.h"

namespace Grandel {

template <typename Handle, Gdiplus::Status (*Delete)(Handle*)>
class GdiPlusObject {
 public:
  GdiPlusObject() = default;
  explicit GdiPlusObject(Handle* handle) : handle_(handle) {}
  ~GdiPlusObject() {
    if (handle_ != nullptr) Delete(handle_);
  }
  GdiPlusObject(const GdiPlusObject&) = delete;
  GdiPlusObject& operator=(const GdiPlusObject&) = delete;

  Handle* handle() const { return handle_; }
  Handle** out() { return &handle_; }
  Gdiplus::Status lastStatus() const { return lastStatus_; }

  // Keeps a failing status; answers the status for callers that care.
  Gdiplus::Status Track(Gdiplus::Status status) {
    if (status != Gdiplus::Ok) lastStatus_ = status;
    return status;
  }

 private:
  Handle* handle_ = nullptr;
  Gdiplus::Status lastStatus_ = Gdiplus::Ok;
};

inline Gdiplus::Status DeleteBitmap(Gdiplus::GpBitmap* bitmap) { return Gdiplus::GdipDisposeImage(bitmap); }
inline Gdiplus::Status DeleteImage(Gdiplus::GpImage* image) { return Gdiplus::GdipDisposeImage(image); }
inline Gdiplus::Status DeleteSolidFill(Gdiplus::GpSolidFill* brush) { return Gdiplus::GdipDeleteBrush(brush); }

using GdiPlusGraphics = GdiPlusObject<Gdiplus::GpGraphics, Gdiplus::GdipDeleteGraphics>;
using GdiPlusBitmap = GdiPlusObject<Gdiplus::GpBitmap, DeleteBitmap>;
using GdiPlusImage = GdiPlusObject<Gdiplus::GpImage, DeleteImage>;
using GdiPlusPath = GdiPlusObject<Gdiplus::GpPath, Gdiplus::GdipDeletePath>;
using GdiPlusFont = GdiPlusObject<Gdiplus::GpFont, Gdiplus::GdipDeleteFont>;
using GdiPlusFontFamily = GdiPlusObject<Gdiplus::GpFontFamily, Gdiplus::GdipDeleteFontFamily>;
using GdiPlusStringFormat = GdiPlusObject<Gdiplus::GpStringFormat, Gdiplus::GdipDeleteStringFormat>;
using GdiPlusSolidFill = GdiPlusObject<Gdiplus::GpSolidFill, DeleteSolidFill>;
using GdiPlusPen = GdiPlusObject<Gdiplus::GpPen, Gdiplus::GdipDeletePen>;
using GdiPlusImageAttributes = GdiPlusObject<Gdiplus::GpImageAttributes, Gdiplus::GdipDisposeImageAttributes>;

// Draws the image's source rectangle (from the origin) into the destination:
// below full alpha through a colour matrix that scales alpha, else plainly.
void DrawImageScaled(GdiPlusGraphics& graphics, Gdiplus::GpImage* image, Gdiplus::RectF destination,
                     Gdiplus::REAL sourceWidth, Gdiplus::REAL sourceHeight, float alpha);

// The settings of every framework surface: pixels, source-over, anti-aliased
// shapes and text, text contrast 1400 (GDI+ refuses it and keeps its own;
// the refusal stays in the wrapper), half-pixel offset, origin (0, 0).
void ApplySurfaceSettings(GdiPlusGraphics& graphics);

// A bitmap of the size in a 32-bit format at 72 dots per inch, and a graphics
// on it with the surface settings. Opaque, it reads black where nothing was
// drawn; otherwise it has alpha, and clearing it leaves it transparent.
void MakeSurface(int width, int height, GdiPlusBitmap& bitmap, GdiPlusGraphics& graphics, bool opaque = true);

}  // namespace Grandel
