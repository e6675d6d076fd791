#pragma once
// What the controls of a tool window's panel are made of: labels in grey at
// size 10, fields of 50 x 12, a field's value with the rules it keeps, and a
// button client that hands a button's new state to a function. The places
// are the panel's coordinates; each window keeps its places in one layout
// table (see PanelLayout.h).

#include <cstdint>
#include <functional>
#include <memory>

#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/View.h"
#include "analyzer/graph/ButtonView.h"
#include "analyzer/graph/NumericField.h"
#include "analyzer/graph/TextView.h"

inline constexpr Color kPanelLabelColor{0.66f, 0.66f, 0.66f, 1.0f};
inline constexpr Size kPanelFieldSize{50, 12};

// A label on `panel`, its text localised from `key`, sized to it and shown.
std::unique_ptr<TextView> MakePanelLabel(Grandel::View& panel, const char* key, const Point& at);
// A 50 x 12 field on `panel` telling `client` of its changes.
void PlacePanelField(Grandel::View& panel, NumericField& field, NumericFieldClient& client, const Point& at,
                     bool visible);

// A field's value and the rules it owns from now on (a null rule keeps the field's own).
struct FieldRules {
  float value = 0;
  float reset = 0;
  float minimum = -1;
  float maximum = 1;
  std::unique_ptr<Incrementor> incrementor;
  std::unique_ptr<MouseTrackWarper> warper;
  std::unique_ptr<StringDisplay> display;

  // Takes ownership of the three rules.
  static FieldRules Make(float value, float reset, float minimum, float maximum, Incrementor* incrementor,
                         MouseTrackWarper* warper, StringDisplay* display);
};
void SetFieldRules(NumericField& field, FieldRules rules);

// Hands every new state of the buttons it is the client of to one function.
class ButtonAction final : public ButtonView::Client {
 public:
  explicit ButtonAction(std::function<void(std::int32_t state)> action = {}) : action_(std::move(action)) {}
  void SetAction(std::function<void(std::int32_t state)> action) { action_ = std::move(action); }
  // Always true: the state changes.
  bool ButtonEvent(ButtonView* button, std::int32_t newState, std::int32_t modifiers) override;

 private:
  std::function<void(std::int32_t state)> action_;
};
