/*
 * Hands each mouse event to the base pane first and reports it through the printer afterwards, so
 * a release line shows the handles as the base left them. A pane is placed before markers are
 * built on it, because a marker copies the axis limits once, in its constructor.
 */
#include "tools/graphgallery/GalleryPanes.h"

#include <cstdio>

namespace graphgallery {

GalleryPane::GalleryPane(std::string name, GraphPaneListener* listener, Printer print)
    : GraphPane(listener), name_(std::move(name)), print_(std::move(print)) {}

void GalleryPane::MouseDown(const Point& point, int modifiers, bool doubleClick) {
  GraphPane::MouseDown(point, modifiers, doubleClick);
  print_(name_ + " down");
}

void GalleryPane::MouseDragged(const Point& point, int modifiers) {
  GraphPane::MouseDragged(point, modifiers);
  print_(name_ + " dragged");
}

void GalleryPane::MouseUp(int modifiers) {
  GraphPane::MouseUp(modifiers);
  int selected = 0;
  std::string positions;
  // Positions are axis values, not pixels: a lone selected handle at 0, 0.5 adds " 0.000,0.500"
  // after the count 1.
  for (const auto& point : controlPoints) {
    if (point->selected) ++selected;
    char text[64];
    std::snprintf(text, sizeof text, " %.3f,%.3f", static_cast<double>(point->x), static_cast<double>(point->y));
    positions += text;
  }
  print_(name_ + " up " + std::to_string(selected) + positions);
}

void GalleryPane::Place(Grandel::View& parent, const Rect& frame, float xMin, float xMax, float yMin, float yMax) {
  AttachShown(*this, parent, frame.x, frame.y);
  // The bitmap starts at 0,0 because the frame's offset already went into the attachment.
  PrepareBitmap({0, 0, frame.width, frame.height});
  SetSize(frame.width, frame.height);
  xAxis.SetMinimum(xMin);
  xAxis.SetMaximum(xMax);
  yAxis.SetMinimum(yMin);
  yAxis.SetMaximum(yMax);
}

MarkerHandle::MarkerHandle(GraphPane* owner, float atX, float atY) : GraphControlPoint(owner) {
  xMin = owner->xAxis.min;
  xMax = owner->xAxis.max;
  yMin = owner->yAxis.min;
  yMax = owner->yAxis.max;
  SetPosition(atX, atY);
}

Rect MarkerHandle::GetHitRect() {
  constexpr float kSize = 9;
  // Centred on the handle: at pixel 100 the square spans 95.5 to 104.5.
  return {PixelX(x) - kSize / 2, PixelY(y) - kSize / 2, kSize, kSize};
}

void MarkerHandle::Draw(Grandel::DrawingContext& context) {
  const Rect hit = GetHitRect();
  context.FillRect(hit, {0, 0, 0, 1});
  // Inset by one pixel a side, the 7 by 7 fill leaves a black border.
  context.FillRect({hit.x + 1, hit.y + 1, hit.width - 2, hit.height - 2},
                   selected ? Color{1, 1, 1, 1} : Color{1, 0.55f, 0.1f, 1});
}

}  // namespace graphgallery
