// Bitmaps made over memory or loaded from PNG files.

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/base/Utf16.h"
#include "platform/gui/gdiplus/CallLog.h"
#include "platform/gui/gdiplus/GdiPlus.h"
#include "platform/gui/gdiplus/GdiPlusObjects.h"
#include "platform/root/WindowsPath.h"

namespace Gdiplus {
namespace {

constexpr int kBytesPerPixel = 4;

// Reads through memcpy because a byte pointer promises no alignment for a 32-bit load. The caller
// must keep x inside the row.
std::uint32_t ReadPixel(const BYTE* row, int x) {
  std::uint32_t pixel;
  std::memcpy(&pixel, row + x * kBytesPerPixel, sizeof pixel);
  return pixel;
}

// Straight alpha to Cairo's premultiplied pixel; both keep A, R, G, B from
// the high byte down in one native word.
std::uint32_t Premultiply(std::uint32_t pixel) {
  const std::uint32_t alpha = pixel >> 24;
  if (alpha == 255) return pixel;
  // Adding 127 before the division rounds to the nearest value: channel 200 at alpha 128 gives
  // (25600 + 127) / 255 = 100.
  auto scale = [alpha](std::uint32_t channel) { return (channel * alpha + 127) / 255; };
  return (alpha << 24) | (scale((pixel >> 16) & 0xFF) << 16) | (scale((pixel >> 8) & 0xFF) << 8) | scale(pixel & 0xFF);
}

std::uint32_t Unpremultiply(std::uint32_t pixel) {
  const std::uint32_t alpha = pixel >> 24;
  if (alpha == 255) return pixel;
  // Alpha 0 keeps no colour to recover, and the scaling below would divide by zero.
  if (alpha == 0) return 0;
  // Half of alpha is added for rounding. The way back is not exact: 100 at alpha 128 gives (25500
  // + 64) / 128 = 199, where 200 may have gone in. A channel must not exceed alpha, or the result
  // passes 255 and runs into the neighbouring byte.
  auto scale = [alpha](std::uint32_t channel) { return (channel * 255 + alpha / 2) / alpha; };
  return (alpha << 24) | (scale((pixel >> 16) & 0xFF) << 16) | (scale((pixel >> 8) & 0xFF) << 8) | scale(pixel & 0xFF);
}

// Cairo reports a failed creation through the surface's status, not through a null pointer, so
// both creators below ask here before they hand out an image.
Status StatusOfSurface(cairo_surface_t* surface) {
  switch (cairo_surface_status(surface)) {
    case CAIRO_STATUS_SUCCESS:
      return Ok;
    case CAIRO_STATUS_NO_MEMORY:
      return OutOfMemory;
    case CAIRO_STATUS_FILE_NOT_FOUND:
      return FileNotFound;
    case CAIRO_STATUS_READ_ERROR:
      return UnknownImageFormat;
    default:
      return GenericError;
  }
}

}  // namespace

// Drops only this image's own references, so a surface handed out by CurrentSurface lives until
// its holder releases it. The memory behind straightPixels belongs to the caller and is not freed.
GpImage::~GpImage() {
  if (surface != nullptr) cairo_surface_destroy(surface);
  if (premultiplied_ != nullptr) cairo_surface_destroy(premultiplied_);
}

// Answers a surface with the present pixels and a reference of its own, which the caller must
// destroy. The rectangle counts only for straight-alpha pixels: just that part is converted, so
// the rest of the surface may be blank or left from an earlier call.
cairo_surface_t* GpImage::CurrentSurface(INT left, INT top, INT right, INT bottom) const {
  if (surface != nullptr) {
    // The caller may have written the pixels since the last draw.
    if (callerPixels) cairo_surface_mark_dirty(surface);
    return cairo_surface_reference(surface);
  }
  // Drawn every frame, the copy is kept rather than made anew.
  if (premultiplied_ == nullptr || cairo_surface_get_reference_count(premultiplied_) != 1) {
    // A count other than one means somebody still holds the copy. Writing into it would change
    // pixels under that holder, so this image gives up its reference and starts a new copy.
    if (premultiplied_ != nullptr) cairo_surface_destroy(premultiplied_);
    premultiplied_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // The failed surface is handed on with its error status; it has no pixel memory to write to.
    if (cairo_surface_status(premultiplied_) != CAIRO_STATUS_SUCCESS) return cairo_surface_reference(premultiplied_);
  }
  // Cairo requires a flush before its pixels are touched directly and the dirty mark after the
  // loop, or it may go on using outdated contents.
  cairo_surface_flush(premultiplied_);
  BYTE* target = cairo_image_surface_get_data(premultiplied_);
  const int targetStride = cairo_image_surface_get_stride(premultiplied_);
  const INT firstColumn = std::clamp(left, 0, width);
  // The end is clamped from the start, not from zero, so a reversed or outside rectangle gives an
  // empty loop: 120 to 150 at width 100 becomes 100 to 100.
  const INT endColumn = std::clamp(right, firstColumn, width);
  const INT firstRow = std::clamp(top, 0, height);
  const INT endRow = std::clamp(bottom, firstRow, height);
  for (int y = firstRow; y < endRow; ++y) {
    // Widened before multiplying, so the byte offset of a late row does not overflow an int.
    const BYTE* row = straightPixels + static_cast<std::ptrdiff_t>(y) * stride;
    BYTE* out = target + static_cast<std::ptrdiff_t>(y) * targetStride;
    for (int x = firstColumn; x < endColumn; ++x) {
      const std::uint32_t straight = ReadPixel(row, x);
      // Mostly empty: a clear pixel premultiplies to nothing.
      const std::uint32_t pixel = straight >> 24 == 0 ? 0 : Premultiply(straight);
      std::memcpy(out + x * kBytesPerPixel, &pixel, sizeof pixel);
    }
  }
  cairo_surface_mark_dirty(premultiplied_);
  return cairo_surface_reference(premultiplied_);
}

// Memory passed as scan0 is used in place and never copied, so it must outlive the bitmap. With a
// null scan0 the bitmap gets cleared pixels of its own.
Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap) {
  if (bitmap == nullptr) return InvalidParameter;
  *bitmap = nullptr;
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  if (width <= 0 || height <= 0) return InvalidParameter;
  if (format != PixelFormat32bppRGB && format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB) {
    return NotImplemented;
  }
  // A row must hold the full width, so width 10 needs a stride of at least 40, and a negative
  // stride is refused. The stride is not checked when there is no scan0.
  if (scan0 != nullptr && (stride < width * kBytesPerPixel || stride % kBytesPerPixel != 0)) {
    return InvalidParameter;
  }
  auto made = std::make_unique<GpBitmap>();
  made->width = width;
  made->height = height;
  made->format = format;
  made->stride = stride;
  // Opaque and premultiplied pixels are Cairo's own; only straight ones of
  // the caller need a copy to be drawn.
  const cairo_format_t kind = format == PixelFormat32bppRGB ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
  if (scan0 == nullptr) {
    made->surface = cairo_image_surface_create(kind, width, height);
  } else if (format != PixelFormat32bppARGB) {
    made->surface = cairo_image_surface_create_for_data(scan0, kind, width, height, stride);
    made->callerPixels = true;
  } else {
    made->straightPixels = scan0;
  }
  // Straight pixels have no surface yet; CurrentSurface makes their copy at the first draw. On
  // failure the destructor of `made` releases the surface.
  if (made->surface != nullptr) {
    if (const Status status = StatusOfSurface(made->surface); status != Ok) return status;
  }
  *bitmap = made.release();
  return Ok;
}

Status GdipLoadImageFromFile(const WCHAR* path, GpImage** image) {
  if (image == nullptr) return InvalidParameter;
  *image = nullptr;
  if (path == nullptr) return InvalidParameter;
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  CountCall("GdipLoadImageFromFile");
  const std::filesystem::path file = platform::MapWindowsPath(platform::Utf16ToUtf8(path));
  if (file.empty()) return FileNotFound;
  cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
  if (const Status status = StatusOfSurface(surface); status != Ok) {
    // No image owns the surface yet, so this path has to release it.
    cairo_surface_destroy(surface);
    return status;
  }
  auto made = std::make_unique<GpBitmap>();
  made->surface = surface;
  made->width = cairo_image_surface_get_width(surface);
  made->height = cairo_image_surface_get_height(surface);
  // The field does not describe the surface, which holds premultiplied or alpha-free pixels.
  // GdipBitmapGetPixel therefore asks the surface for its format.
  made->format = PixelFormat32bppARGB;
  made->stride = cairo_image_surface_get_stride(surface);
  *image = made.release();
  return Ok;
}

Status GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return InvalidParameter;
  delete image;
  return Ok;
}

Status GdipGetImageWidth(GpImage* image, UINT* width) {
  if (image == nullptr || width == nullptr) return InvalidParameter;
  *width = static_cast<UINT>(image->width);
  return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
  if (image == nullptr || height == nullptr) return InvalidParameter;
  *height = static_cast<UINT>(image->height);
  return Ok;
}

Status GdipBitmapSetResolution(GpBitmap* bitmap, REAL xdpi, REAL ydpi) {
  // Written as a negated comparison so that NaN is refused too.
  if (bitmap == nullptr || !(xdpi > 0) || !(ydpi > 0)) return InvalidParameter;
  bitmap->dpiX = xdpi;
  bitmap->dpiY = ydpi;
  return Ok;
}

Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color) {
  if (bitmap == nullptr || color == nullptr) return InvalidParameter;
  if (x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return InvalidParameter;
  // Without a surface the caller's pixels are already straight ARGB and are answered unconverted.
  if (bitmap->surface == nullptr) {
    *color = ReadPixel(bitmap->straightPixels + static_cast<std::ptrdiff_t>(y) * bitmap->stride, x);
    return Ok;
  }
  cairo_surface_flush(bitmap->surface);
  const BYTE* row = cairo_image_surface_get_data(bitmap->surface) +
                    static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(bitmap->surface);
  // The top byte of an RGB24 pixel is undefined in Cairo, so alpha is set to 255 there; other
  // pixels are premultiplied and have to be converted back.
  const std::uint32_t pixel = ReadPixel(row, x);
  *color = cairo_image_surface_get_format(bitmap->surface) == CAIRO_FORMAT_RGB24 ? (pixel | 0xFF000000u)
                                                                                 : Unpremultiply(pixel);
  return Ok;
}

}  // namespace Gdiplus
