#pragma once
// A memory surface in the framework's settings, with straight-alpha pixels
// that tests read back, and GDI+ started around it.

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/GdiPlusObjects.h"
#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/UsesGdiPlus.h"

namespace Grandel::testing {

// The English resources folder of a test root.
inline std::filesystem::path EnglishResources(const std::filesystem::path& root) {
  return root / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
}

// A PNG of one colour (components 0 to 1, straight alpha).
inline void WriteSolidPng(const std::filesystem::path& file, int width, int height, Color color) {
  std::filesystem::create_directories(file.parent_path());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  EXPECT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

class TestSurface {
 public:
  TestSurface(int width, int height) : width_(width), height_(height) {
    EXPECT_EQ(
        Gdiplus::GdipCreateBitmapFromScan0(width, height, 0, Gdiplus::PixelFormat32bppARGB, nullptr, bitmap_.out()),
        Gdiplus::Ok);
    EXPECT_EQ(Gdiplus::GdipGetImageGraphicsContext(bitmap_.handle(), graphics_.out()), Gdiplus::Ok);
    ApplySurfaceSettings(graphics_);
  }

  GdiPlusGraphics* graphics() { return &graphics_; }

  Gdiplus::ARGB Pixel(int x, int y) const {
    Gdiplus::ARGB color = 0;
    EXPECT_EQ(Gdiplus::GdipBitmapGetPixel(bitmap_.handle(), x, y, &color), Gdiplus::Ok);
    return color;
  }

  // The smallest rectangle holding every pixel drawn; empty when none is.
  Rect InkBounds() const {
    int left = width_, top = height_, right = -1, bottom = -1;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (Pixel(x, y) == 0) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    if (right < 0) return {};
    return {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left + 1),
            static_cast<float>(bottom - top + 1)};
  }

  // Every pixel, row by row.
  std::vector<Gdiplus::ARGB> Pixels() const {
    std::vector<Gdiplus::ARGB> pixels;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) pixels.push_back(Pixel(x, y));
    }
    return pixels;
  }

  int MaximumAlpha() const {
    int maximum = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) maximum = std::max(maximum, static_cast<int>(Pixel(x, y) >> 24));
    }
    return maximum;
  }

 private:
  UsesGdiPlus gdiplus_;
  int width_;
  int height_;
  GdiPlusBitmap bitmap_;
  GdiPlusGraphics graphics_;
};

// What a drawing leaves on a surface that holds an earlier picture and is
// to be cleared, as a view's buffer when the view is drawn again; and what
// it leaves on a cleared surface. The two must be the same.
struct DrawnAgain {
  std::vector<Gdiplus::ARGB> overEarlierPicture;
  std::vector<Gdiplus::ARGB> onClearedSurface;
};

inline DrawnAgain DrawAgain(int width, int height, const std::function<void(DrawingContext&)>& draw) {
  const Rect surface{0, 0, static_cast<float>(width), static_cast<float>(height)};
  TestSurface used(width, height);
  TestSurface cleared(width, height);
  {
    DrawingContext earlier;
    earlier.SetGraphics(used.graphics());
    earlier.FillRect(surface, {0.9f, 0.1f, 0.1f, 0.6f});
    earlier.FillRect({1, 1, surface.width / 2, surface.height / 2}, {0.1f, 0.8f, 0.2f, 1});
  }
  DrawingContext again;
  again.SetGraphics(used.graphics());
  again.StartCoverage(surface);
  draw(again);
  again.FinishCoverage();
  DrawingContext fresh;
  fresh.SetGraphics(cleared.graphics());
  draw(fresh);
  return {used.Pixels(), cleared.Pixels()};
}

}  // namespace Grandel::testing
