/*
 * Keeps a growing pool of tick label views for one axis. At extends the pool up to the index asked
 * for and HideFrom hides the tail, so nothing is destroyed when an axis needs fewer labels.
 */
#include "analyzer/windows/AxisLabelViews.h"

#include "analyzer/windows/PanelParts.h"

namespace {
constexpr std::int32_t kLabelFontSize = 11;
constexpr float kBaselineBelowTop = 10;
}  // namespace

TextView& AxisLabelViews::At(Grandel::View& window, std::size_t index) {
  while (views_.size() <= index) {
    const bool below = edge_ == Edge::kBelow;
    auto view = std::make_unique<TextView>();
    view->AttachTo(window, 0, 0);
    view->SetSize(LabelSize());
    view->alignment = below ? TextView::kAlignCentre : TextView::kAlignRight;
    view->clickable = false;
    view->baselineMode = below;
    view->baselineOffset = below ? kBaselineBelowTop : 0.0f;
    view->SetFontSize(kLabelFontSize);
    view->SetColor(kPanelLabelColor);
    views_.push_back(std::move(view));
  }
  // The views are held by pointer, so this reference survives later growth of the vector.
  return *views_[index];
}

void AxisLabelViews::HideFrom(std::size_t first) {
  for (std::size_t i = first; i < views_.size(); ++i) views_[i]->SetVisible(false);
}
