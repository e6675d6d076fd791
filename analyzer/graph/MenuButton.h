#pragma once
// The small triangle that opens a control panel's pop-up menu: a momentary
// button whose press (state 3) tells the client to open it.

#include <cstdint>

#include "analyzer/framework/PngImage.h"
#include "analyzer/graph/ButtonView.h"

class MenuButton : public ButtonView {
 public:
  // The panels pass a number that selects nothing.
  explicit MenuButton(std::int32_t unused = 0);

  void Draw(Grandel::DrawingContext& context) override;

 private:
  Grandel::PngImage* image;
};
