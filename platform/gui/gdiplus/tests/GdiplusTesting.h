/*
 * Brackets a test with GDI+ startup and shutdown and gives it an off-screen bitmap to draw on and
 * read back pixel by pixel. A Session has to be alive before a Canvas is made and until it is
 * gone, because the canvas calls GDI+ in its constructor and destructor. Channel and its wrappers
 * split a read pixel into bytes for comparison.
 */
#pragma once
// A GDI+ session and a canvas whose pixels tests read back.

#include <gtest/gtest.h>

#include "platform/gui/gdiplus/GdiPlus.h"

namespace Gdiplus::testing {

class Session {
 public:
  Session() {
    GdiplusStartupInput input;
    EXPECT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
  }
  ~Session() { GdiplusShutdown(token_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  ULONG_PTR token_ = 0;
};

// An owned bitmap with a graphics on it, in the views' settings: pixels,
// anti-aliased, half-pixel offset.
class Canvas {
 public:
  Canvas(int width, int height, PixelFormat format = PixelFormat32bppARGB) {
    // With no scan pointer GDI+ allocates the pixels itself. They start at zero, which tests read
    // as untouched.
    EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &bitmap_), Ok);
    EXPECT_EQ(GdipGetImageGraphicsContext(bitmap_, &graphics_), Ok);
    GdipSetPageUnit(graphics_, UnitPixel);
    GdipSetSmoothingMode(graphics_, SmoothingModeAntiAlias);
    GdipSetPixelOffsetMode(graphics_, PixelOffsetModeHalf);
  }
  ~Canvas() {
    // The graphics draws into the bitmap, so it goes first.
    GdipDeleteGraphics(graphics_);
    GdipDisposeImage(bitmap_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  GpGraphics* graphics() const { return graphics_; }
  GpBitmap* bitmap() const { return bitmap_; }

  ARGB Pixel(int x, int y) const {
    ARGB color = 0;
    EXPECT_EQ(GdipBitmapGetPixel(bitmap_, x, y, &color), Ok);
    return color;
  }

  void Fill(ARGB color, REAL x, REAL y, REAL width, REAL height) const {
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(color, &brush);
    GdipFillRectangle(graphics_, brush, x, y, width, height);
    GdipDeleteBrush(brush);
  }

 private:
  GpBitmap* bitmap_ = nullptr;
  GpGraphics* graphics_ = nullptr;
};

// For 0x80FF0000 shift 24 gives 0x80 and shift 16 gives 0xFF.
inline int Channel(ARGB color, int shift) { return static_cast<int>((color >> shift) & 0xFF); }
inline int Alpha(ARGB color) { return Channel(color, 24); }
inline int Red(ARGB color) { return Channel(color, 16); }
inline int Green(ARGB color) { return Channel(color, 8); }
inline int Blue(ARGB color) { return Channel(color, 0); }

}  // namespace Gdiplus::testing
