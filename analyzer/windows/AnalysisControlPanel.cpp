/*
 * Draws the group outlines it owns and takes a new set as a whole.
 */
#include "analyzer/windows/AnalysisControlPanel.h"

bool AnalysisControlPanel::SupportsFeature(int feature) { return feature == Grandel::kFeatureResizeNote; }

void AnalysisControlPanel::Draw(Grandel::DrawingContext& context) {
  constexpr Color kFrameColor{0.66f, 0.66f, 0.66f, 1.0f};
  for (const auto& frame : frames_) context.StrokePath(*frame, kFrameColor, 1.0f);
}

void AnalysisControlPanel::SetGroupFrames(std::vector<std::unique_ptr<Grandel::Path>> frames) {
  frames_ = std::move(frames);
  // The old paths are gone by now, so the picture on screen is out of date.
  Invalidate();
}
