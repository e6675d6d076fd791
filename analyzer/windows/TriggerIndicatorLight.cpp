/*
 * Keeps the last trigger state and asks for a redraw only when it changes; drawing then slides the
 * image strip sideways to bring that state's frame into the view.
 */
#include "analyzer/windows/TriggerIndicatorLight.h"

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/graph/SkinImages.h"

namespace {

constexpr float kFrame = 9.0f;

}  // namespace

TriggerIndicatorLight::TriggerIndicatorLight() : image_(GetSkinImage(kSkinTriggerIndicator)) { SetSize(kFrame, kFrame); }

bool TriggerIndicatorLight::SupportsFeature(int) { return false; }

void TriggerIndicatorLight::SetTriggerState(std::int32_t state) {
  if (state == state_) return;
  state_ = state;
  Invalidate();
}

void TriggerIndicatorLight::Draw(Grandel::DrawingContext& context) {
  if (image_ == nullptr) return;
  const bool known = state_ >= kTriggerHolding && state_ <= kTriggerTriggered;
  // A state numbered 2 draws the strip at -18, two frames to the left. An unknown state shows the
  // first frame.
  const float x = known ? -kFrame * static_cast<float>(state_) : 0.0f;
  context.DrawImage(*image_, {x, 0.0f});
}
