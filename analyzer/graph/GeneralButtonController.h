#pragma once
// A button drawn as one frame of a strip image, chosen by its state and
// whether it is active, with an optional caption; bound to a device value it
// writes the value at the press and follows the value's changes.

#include <cstdint>

#include "analyzer/Source/UIControl.h"
#include "analyzer/Source/Value.h"
#include "analyzer/framework/PngImage.h"
#include "analyzer/framework/UString.h"
#include "analyzer/graph/ButtonView.h"

// Where a button's frames lie in its image.
struct ButtonGrid {
  enum Row : int {
    // The clip rectangle in the button's view, where the chosen frame lands.
    kButton = 0,
    kOff = 2,
    kOn = 3,
    kPressedOff = 4,
    kPressedOn = 5,
    kInactiveOff = 6,
    kInactiveOn = 7,
    // Caption rectangles: for the settled frames, and for the pressed ones.
    kCaption = 8,
    kPressedCaption = 9,
  };
  Rect rows[10]{};
};

// The check boxes' grid: 10 × 10 frames, off at x 0 and on at x 10.
ButtonGrid CheckBoxGrid();

class GeneralButtonController : public ButtonView, public UIControl {
 public:
  // Image owned by the image cache.
  GeneralButtonController(Grandel::PngImage* image, float width, float height, const ButtonGrid& grid);
  ~GeneralButtonController() override;

  void Draw(Grandel::DrawingContext& context) override;
  // Asks the client first; an accepted change is written to the bound value.
  bool AllowStateChange(std::int32_t newState, std::int32_t modifiers) override;
  // A value bound before is unbound first.
  virtual void BindValue(Value* newValue);
  virtual void UnbindValue();
  void ValueChanged(Value* changed, float display) override;

  void SetCaption(const UString& text) { caption = text; }

 private:
  // Exactly 1 turns the button on; anything else, for binding, off.
  void FollowDisplay(float display, bool anyOtherTurnsOff);

  UString caption;
  Grandel::PngImage* image;
  ButtonGrid grid;
  Value* value = nullptr;
};
