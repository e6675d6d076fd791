/*
 * Builds one axis's controls on a panel and routes what is typed into them to the window's
 * callbacks. Attach places every control hidden or shown and then applies the current mode, which
 * the menu's state holds. Every later mode change goes through SetMode to ShowRows, while typed
 * values arrive in NumericFieldChanged and are matched to a field by address in Take.
 */
#include "analyzer/windows/AxisGroup.h"

#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/windows/PanelLayout.h"
#include "analyzer/windows/PanelParts.h"

namespace {

constexpr float kTitleLeft = 20;
constexpr Point kMenuButtonOffset{90, 3};
constexpr float kUpperRowBelowTop = 12;
constexpr float kLowerRowBelowTop = 26;

// An empty std::function would throw when called, so a missing action counts as a refusal.
bool Apply(const std::function<bool(float)>& action, float value) { return action && action(value); }

}  // namespace

void AxisGroup::Attach(Grandel::View& panel, float top, Actions actions, FirstLook look, bool hideSelection) {
  const bool vertical = direction_ == Direction::kVertical;
  actions_ = std::move(actions);
  refillOnMode_ = hideSelection;
  title_ = MakePanelLabel(panel, vertical ? "Vertical" : "Horizontal", {kTitleLeft, top});
  menu_.SetLabels({"ZoomOffset", "MinMax"});
  menu_.Attach(panel, {{kMenuButtonOffset.x, top + kMenuButtonOffset.y}, std::nullopt}, hideSelection,
               [this](std::int32_t mode) { SetMode(mode); });
  const panel_layout::FieldRow upper(top + kUpperRowBelowTop);
  const panel_layout::FieldRow lower(top + kLowerRowBelowTop);
  // All four fields start hidden. Each row position holds two of them, and ShowRows reveals at
  // most one per row.
  PlacePanelField(panel, zoom_, *this, upper.FieldAt(), false);
  PlacePanelField(panel, vertical ? maximum_ : minimum_, *this, upper.FieldAt(), false);
  PlacePanelField(panel, position_, *this, lower.FieldAt(), false);
  PlacePanelField(panel, vertical ? minimum_ : maximum_, *this, lower.FieldAt(), false);
  upperLabel_ = MakePanelLabel(panel, "Zoom", upper.LabelAt());
  lowerLabel_ = MakePanelLabel(panel, "Pos", lower.LabelAt());
  ShowRows(look.namedAs, look.shown);
  // A mode set before Attach was only recorded, so it takes effect here, over the first look.
  SetMode(menu_.mode);
  menu_.Fill();
}

void AxisGroup::SetMode(std::int32_t mode) {
  menu_.mode = mode;
  if (mode == kZoomOffset || mode == kMinMax) ShowRows(mode, true);
  if (refillOnMode_) menu_.Fill();
}

void AxisGroup::ShowRows(std::int32_t rows, bool shown) {
  // Before Attach there are no labels, and SetMode may already run then.
  if (!upperLabel_) return;
  const bool limits = rows == kMinMax;
  zoom_.SetVisible(shown && !limits);
  position_.SetVisible(shown && !limits);
  minimum_.SetVisible(shown && limits);
  maximum_.SetVisible(shown && limits);
  const bool vertical = direction_ == Direction::kVertical;
  const char* upper = "Zoom";
  const char* lower = "Pos";
  if (limits) {
    upper = vertical ? "Max" : "Min";
    lower = vertical ? "Min" : "Max";
  }
  for (auto [label, key] : {std::pair{upperLabel_.get(), upper}, std::pair{lowerLabel_.get(), lower}}) {
    label->SetText(Grandel::LocalizedString(key));
    label->SizeToText();
  }
}

bool AxisGroup::NumericFieldChanged(NumericField* field, float value, std::int32_t modifiers) {
  const bool taken = Take(field, value, modifiers);
  // Runs after refusals too, and only for the group whose field was typed in.
  if (actions_.afterEach) actions_.afterEach();
  return taken;
}

bool AxisGroup::Take(NumericField* field, float value, std::int32_t modifiers) {
  if (field == &zoom_) {
    if (!Apply(actions_.zoom, value)) return false;
    // The linked action is called directly, not through its Take, so the other group's own link is
    // not followed.
    if (linked_ && (modifiers & kShiftKey) != 0) {
      linked_->zoom_.SetValue(value);
      Apply(linked_->actions_.zoom, value);
    }
    return true;
  }
  if (field == &position_) return Apply(actions_.position, value);
  if (field == &minimum_) return Apply(actions_.minimum, value);
  if (field == &maximum_) return Apply(actions_.maximum, value);
  return false;
}
