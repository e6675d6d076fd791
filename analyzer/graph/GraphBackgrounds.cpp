/*
 * Fills a pane with one colour, through the drawing context or in its bitmap.
 */
#include "analyzer/graph/GraphBackgrounds.h"

#include <cstring>

#include "analyzer/graph/GraphPane.h"

void SolidGraphBkgd::Draw(GraphPane* pane, Grandel::DrawingContext& context) {
  // Only the frame's size matters, as the fill starts at 0, 0.
  const Rect frame = pane->GetFrame();
  context.FillRect({0, 0, frame.width, frame.height}, color_);
}

void SolidGraphBitmapBkgd::DrawIntoBitmap(GraphPane*, Bmp* bitmap) {
  if (bitmap == nullptr) return;
  if (color_ == Color{0, 0, 0, 1}) {
    if (bitmap->Pixels() != nullptr) std::memset(bitmap->Pixels(), 0, bitmap->ByteCount());
    return;
  }
  bitmap->Fill(color_);
}
