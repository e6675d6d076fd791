/*
 * Draws a black field and, over it, one vertical stroke from the centre row to a row worked out
 * from the value.
 */
#include "analyzer/windows/CorrelationLevelMeter.h"

#include <cmath>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/Path.h"

namespace {

constexpr float kBarPlace = 3.0f;
constexpr float kBarWidth = 2.0f;

}  // namespace

bool CorrelationLevelMeter::SupportsFeature(int) { return false; }

void CorrelationLevelMeter::Draw(Grandel::DrawingContext& context) {
  const Rect bounds = GetBounds();
  context.FillRect(bounds, {0, 0, 0, 1});
  if (!std::isfinite(value)) return;
  const float centreRow = std::floor(bounds.height * 0.5f) + 0.5f;
  // Rows count downward, hence 1 - value: at height 100 a value of 0.5 ends at row 25 and -1 at
  // row 100.
  barEndRow_ = (1.0f - value) * 0.5f * bounds.height;
  Grandel::Path bar;
  bar.MoveTo({kBarPlace, centreRow});
  bar.LineTo({kBarPlace, barEndRow_});
  context.StrokePath(bar, color, kBarWidth);
}
