#pragma once
// The gallery's graph panes: each prints where its handles stand after every
// release, and a plain square handle for panes without a handle kind of
// their own.

#include <functional>
#include <string>

#include "analyzer/graph/GraphPane.h"

namespace graphgallery {

using Printer = std::function<void(const std::string&)>;

// Views start hidden.
inline void AttachShown(Grandel::View& view, Grandel::View& parent, float x, float y) {
  view.AttachTo(parent, x, y);
  view.SetVisible(true);
}

// "<name> down" after a press, "<name> dragged" after each drag, and after a
// release "<name> up <selected> x,y x,y ..." in the order the handles were
// added.
class GalleryPane : public GraphPane {
 public:
  GalleryPane(std::string name, GraphPaneListener* listener, Printer print);

  void MouseDown(const Point& point, int modifiers, bool doubleClick) override;
  void MouseDragged(const Point& point, int modifiers) override;
  void MouseUp(int modifiers) override;
  // Sizes the pane, its bitmap and its axes.
  void Place(Grandel::View& parent, const Rect& frame, float xMin, float xMax, float yMin, float yMax);

 private:
  std::string name_;
  Printer print_;
};

class MarkerHandle : public GraphControlPoint {
 public:
  MarkerHandle(GraphPane* pane, float atX, float atY);

  Rect GetHitRect() override;
  bool HitTest(const Point& point) override { return HitRectContains(GetHitRect(), point); }
  void Draw(Grandel::DrawingContext& context) override;
};

}  // namespace graphgallery
