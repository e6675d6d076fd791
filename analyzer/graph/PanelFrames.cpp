/*
 * Builds and strokes the frames around groups of controls, and paints a button background of
 * variable width from one image. A frame is an open path that runs clockwise from the right of its
 * title gap round to the left of it; a group with two titles gets one gap spanning both, then a
 * separate line between them.
 */
#include "analyzer/graph/PanelFrames.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// A line one pixel wide centred on 0.5 covers 0 to 1, a whole pixel, instead of half of two.
constexpr float kPixelCentre = 0.5f;
constexpr float kOpeningMargin = 1.0f;

// A negative width counts as none, so the right edge never falls left of x.
float Right(const Rect& rect) { return rect.x + std::max(rect.width, 0.0f); }
float Bottom(const Rect& rect) { return rect.y + std::max(rect.height, 0.0f); }

// Adds the arc and leaves the current point at its end.
void AddCorner(Grandel::Path& path, Rect box, float startDegrees, float radius) {
  constexpr float kQuarter = 90;
  path.AddArc(box, startDegrees, kQuarter);
  // The top right corner ends at 270 + 90 = 360 degrees, the point `radius` to the right of the
  // centre, where the right side begins.
  const double end = (startDegrees + kQuarter) * std::numbers::pi / 180;
  const Point centre{box.x + radius, box.y + radius};
  path.SetCurrentPoint(
      {static_cast<float>(centre.x + radius * std::cos(end)), static_cast<float>(centre.y + radius * std::sin(end))});
}

}  // namespace

std::unique_ptr<Grandel::Path> MakeRoundedRectPath(const Rect& outline, const Rect& gap, float radius) {
  auto path = std::make_unique<Grandel::Path>();
  const float left = outline.Left() + kPixelCentre;
  const float right = Right(outline) + kPixelCentre;
  const float top = outline.Top() + kPixelCentre;
  const float bottom = Bottom(outline) + kPixelCentre;
  const float r = radius;
  // The gap must leave room for both top corners, or the path stays empty, though not null. With
  // an outline from 0 to 100 and a radius of 6, the gap may reach from 6.5 to 94.5.
  if (!(Right(gap) + r <= right && left <= gap.Left() - r)) return path;
  const float d = 2 * r;
  path->MoveTo({Right(gap) + kOpeningMargin, top});
  path->LineTo({right - r, top});
  AddCorner(*path, {right - d, top, d, d}, 270, r);
  path->LineTo({right, bottom - r});
  AddCorner(*path, {right - d, bottom - d, d, d}, 0, r);
  path->LineTo({left + r, bottom});
  AddCorner(*path, {left, bottom - d, d, d}, 90, r);
  path->LineTo({left, top + r});
  AddCorner(*path, {left, top, d, d}, 180, r);
  path->LineTo({gap.Left() - kOpeningMargin, top});
  return path;
}

std::unique_ptr<Grandel::Path> MakeGroupFramePath(const Rect& outline, const Rect& first, const Rect& second,
                                                  float radius) {
  const float gapLeft = std::min(first.Left(), second.Left());
  const float gapTop = std::min(first.Top(), second.Top());
  const Rect gap{gapLeft, gapTop, std::max(Right(first), Right(second)) - gapLeft,
                 std::max(Bottom(first), Bottom(second)) - gapTop};
  std::unique_ptr<Grandel::Path> path = MakeRoundedRectPath(outline, gap, radius);
  const float top = outline.Top() + kPixelCentre;
  // Expects `first` to the left of `second`: if one ends at 40 and the other starts at 60, the
  // line runs from 41 to 59. It is added even when the frame itself came back empty.
  path->MoveTo({Right(first) + kOpeningMargin, top});
  path->LineTo({second.Left() - kOpeningMargin, top});
  return path;
}

void DrawGroupFrame(Grandel::DrawingContext& context, const Rect& outline, const Rect& first, const Rect& second) {
  constexpr float kRadius = 6.0f;
  constexpr Color kGrey{0.66f, 0.66f, 0.66f, 1.0f};
  context.StrokePath(*MakeGroupFramePath(outline, first, second, kRadius), kGrey, 1.0f);
}

void DrawMenuButtonBackground(Grandel::DrawingContext& context, Grandel::View& button, Grandel::PngImage& image) {
  constexpr float kImageWidth = 82;
  constexpr float kHeight = 21;
  constexpr float kLeftCap = 5;
  constexpr float kRightCap = 15;
  constexpr float kTile = 60;
  const float right = Right(button.GetBounds());
  auto drawClipped = [&](Rect clip, float imageX) {
    Grandel::DrawingContext::WithSavedState saved(context);
    context.ClipToRect(clip);
    context.DrawImage(image, {imageX, 0});
  };
  drawClipped({0, 0, kLeftCap, kHeight}, 0);
  // Places the image so that its last 15 columns, 67 to 82, fall into the clip.
  drawClipped({right - kRightCap, 0, kRightCap, kHeight}, right - kImageWidth);
  for (float x = kLeftCap; x < right - kRightCap; x += kTile) {
    // Image column 5 lands on x, so each tile repeats columns 5 to 65, and the last is cut at the
    // right cap: with `right` at 100 the tiles are 60 and 20 wide.
    drawClipped({x, 0, std::min(x + kTile, right - kRightCap) - x, kHeight}, x - kLeftCap);
  }
}
