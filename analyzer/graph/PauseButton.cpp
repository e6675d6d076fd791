/*
 * Ties the button's on and off states to its own timer, whose ticks flip whether Draw paints the
 * image at all.
 */
#include "analyzer/graph/PauseButton.h"

#include "analyzer/graph/SkinImages.h"

namespace {

constexpr float kFrameSize = 10;
constexpr double kBlinkPeriod = 1.0;

}  // namespace

PauseButton::PauseButton() : image(GetSkinImage(kSkinPauseButton)) { SetSize(kFrameSize, kFrameSize); }

bool PauseButton::AllowStateChange(std::int32_t newState, std::int32_t modifiers) {
  AskClient(newState, modifiers);
  const bool on = newState == kButtonOn || newState == kButtonPressedOn;
  const bool off = newState == kButtonOff || newState == kButtonPressedOff;
  // The flag keeps a move between on and pressed on from restarting the timer in mid-blink.
  if (on && !blinking) {
    SetPeriod(kBlinkPeriod);
    blinking = true;
    shown = true;
    Start(false);
  } else if (off && blinking) {
    blinking = false;
    // Stopping in a hidden half would otherwise leave the button invisible.
    shown = true;
    Stop();
  }
  return true;
}

void PauseButton::Fire() {
  shown = !shown;
  Invalidate();
}

void PauseButton::Draw(Grandel::DrawingContext& context) {
  if (!shown || state < kButtonOff || state > kButtonPressedOn) return;
  const Grandel::DrawingContext::WithSavedState saved(context);
  context.ClipToRect({0, 0, kFrameSize, kFrameSize});
  // State 2 puts the strip at -20, so that its third frame falls inside the clip.
  context.DrawImage(*image, {-kFrameSize * static_cast<float>(state), 0});
}
