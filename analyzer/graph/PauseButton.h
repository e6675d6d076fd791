#pragma once
// The analysis windows' pause button: a toggle that cannot be refused, whose
// image is hidden and shown in turn every second while it is on.

#include <cstdint>

#include "analyzer/framework/PngImage.h"
#include "analyzer/framework/Timer.h"
#include "analyzer/graph/ButtonView.h"

class PauseButton : public ButtonView, public Grandel::Timer {
 public:
  PauseButton();

  void Draw(Grandel::DrawingContext& context) override;
  // Tells the client, whatever it answers, and blinks in the on states.
  bool AllowStateChange(std::int32_t newState, std::int32_t modifiers) override;
  void Fire() override;

  bool IsBlinking() const { return blinking; }
  bool IsShown() const { return shown; }

 private:
  // A strip of four 10 × 10 frames: off, on, pressed off, pressed on.
  Grandel::PngImage* image;
  bool blinking = false;
  bool shown = true;
};
