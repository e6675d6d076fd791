#pragma once
// The control panel on a tool window's right: a 119 x 360 view holding the
// window's controls and the outlines of its groups. It takes no clicks and no
// keyboard focus itself; its controls do.

#include <memory>
#include <vector>

#include "analyzer/framework/Path.h"
#include "analyzer/framework/View.h"

class AnalysisControlPanel : public Grandel::View {
 public:
  static constexpr float kWidth = 119;
  static constexpr float kHeight = 360;

  // Only the resize note: the panel is inert under the mouse and the keys.
  bool SupportsFeature(int feature) override;
  // Strokes every outline, 1 pixel wide, in the labels' grey.
  void Draw(Grandel::DrawingContext& context) override;

  // Replaces the outlines and redraws.
  void SetGroupFrames(std::vector<std::unique_ptr<Grandel::Path>> frames);
  const std::vector<std::unique_ptr<Grandel::Path>>& GroupFrames() const { return frames_; }

 private:
  std::vector<std::unique_ptr<Grandel::Path>> frames_;
};
