#pragma once
// What a screenshot of the oscilloscope shows: where the trigger level line
// and the time-zero line lie, which pane they span, where the green
// (left input, Shared view) trace crosses the level line going up, and
// whether a white trace shows.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gui/testing/XTestDriver.h"

namespace scope_image {

struct Rgb {
  int r, g, b;
};

inline Rgb At(cairo_surface_t* image, int x, int y) {
  const std::uint32_t rgb = platform::gui::testing::RgbAt(image, x, y);
  return {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF)};
}

inline bool IsLevelBlue(Rgb c) { return c.b > 180 && c.r < 60 && c.g < 60; }
// (0.4, 1.0, 0.0): the left input's trace in the Shared view.
inline bool IsTraceGreen(Rgb c) { return c.g > 180 && c.r > 50 && c.r < 170 && c.b < 80; }
// The time-zero line (white at the axes' brightness) or a ruler over it
// (light blue): bright in every channel, blue at least as strong as red.
inline bool IsVerticalMarker(Rgb c) { return c.r > 90 && c.g > 90 && c.b > 90 && c.b >= c.r; }

struct Geometry {
  int levelRow = -1;
  int paneLeft = -1;
  int paneRight = -1;
  int timeZeroColumn = -1;
  int paneTop = -1;
  int Width() const { return paneRight - paneLeft + 1; }
};

// The level line is the row with the most blue; it spans the pane. The
// time-zero line (or a ruler over it) is the fullest vertical line near the
// middle of a time axis centred on the trigger point, and its top end is the
// pane's top.
inline std::optional<Geometry> FindGeometry(cairo_surface_t* image) {
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  Geometry found;
  int most = 0;
  for (int y = 0; y < height; ++y) {
    int count = 0;
    for (int x = 0; x < width; ++x) count += IsLevelBlue(At(image, x, y)) ? 1 : 0;
    if (count > most) {
      most = count;
      found.levelRow = y;
    }
  }
  if (most < 100) return std::nullopt;
  for (int x = 0; x < width; ++x) {
    if (!IsLevelBlue(At(image, x, found.levelRow))) continue;
    if (found.paneLeft < 0) found.paneLeft = x;
    found.paneRight = x;
  }
  most = 0;
  const int middle = (found.paneLeft + found.paneRight) / 2;
  for (int x = middle - 10; x <= middle + 10; ++x) {
    int count = 0;
    for (int y = 0; y < height; ++y) count += IsVerticalMarker(At(image, x, y)) ? 1 : 0;
    if (count > most) {
      most = count;
      found.timeZeroColumn = x;
    }
  }
  if (most < 50) return std::nullopt;
  // Up from the level line while the line (or a trace over it) goes on.
  found.paneTop = found.levelRow;
  while (found.paneTop > 0) {
    const Rgb above = At(image, found.timeZeroColumn, found.paneTop - 1);
    if (!IsVerticalMarker(above) && !IsTraceGreen(above) && !IsLevelBlue(above) && above.r < 200) break;
    --found.paneTop;
  }
  return found;
}

// The mean row of the green trace in a column, when the column shows it.
inline std::optional<double> TraceRow(cairo_surface_t* image, const Geometry& geometry, int x) {
  const int height = cairo_image_surface_get_height(image);
  double sum = 0;
  int count = 0;
  for (int y = geometry.paneTop; y < height; ++y) {
    if (IsTraceGreen(At(image, x, y))) {
      sum += y;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

// A white trace (every view mode but Shared draws white): the grid, at most
// 0.3 of white, is dimmer and the rulers are bluer. A smooth line leaves
// grey rather than white where it crosses pixels.
inline bool IsTraceWhite(Rgb c) { return c.r > 120 && c.g > 120 && c.b > 120 && std::abs(c.r - c.b) < 40; }

// How many of the pane's columns show a white trace between rows `top` and
// `bottom`, leaving out `besideLevel` rows either side of the level line.
inline int WhiteTraceColumns(cairo_surface_t* image, const Geometry& geometry, int top, int bottom, int besideLevel) {
  int columns = 0;
  for (int x = geometry.paneLeft; x <= geometry.paneRight; ++x) {
    for (int y = std::max(top, geometry.paneTop + 1); y <= bottom; ++y) {
      if (std::abs(y - geometry.levelRow) > besideLevel && IsTraceWhite(At(image, x, y))) {
        ++columns;
        break;
      }
    }
  }
  return columns;
}

// The columns where the green trace passes the level line going up (screen
// rows grow downwards), from left to right.
inline std::vector<double> RisingCrossings(cairo_surface_t* image, const Geometry& geometry) {
  std::vector<double> crossings;
  std::optional<double> before;
  for (int x = geometry.paneLeft; x <= geometry.paneRight; ++x) {
    const std::optional<double> row = TraceRow(image, geometry, x);
    if (!row) continue;
    if (before && *before > geometry.levelRow && *row <= geometry.levelRow) {
      // Between the two columns, where the row reaches the line.
      const double part = (*before - geometry.levelRow) / (*before - *row);
      crossings.push_back(x - 1 + part);
    }
    before = row;
  }
  return crossings;
}

}  // namespace scope_image
