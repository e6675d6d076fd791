/*
 * Sets up a panel's labels and fields in one fixed sequence each and forwards button states. A
 * field's value and rules travel as a FieldRules: Make wraps raw pointers in owning ones, and
 * SetFieldRules hands each rule that is present on to the field.
 */
#include "analyzer/windows/PanelParts.h"

#include "analyzer/framework/LocalizedStrings.h"

namespace {
constexpr std::int32_t kLabelFontSize = 10;
}  // namespace

std::unique_ptr<TextView> MakePanelLabel(Grandel::View& panel, const char* key, const Point& at) {
  auto label = std::make_unique<TextView>();
  label->AttachTo(panel, at);
  label->SetFontSize(kLabelFontSize);
  label->SetColor(kPanelLabelColor);
  label->SetText(Grandel::LocalizedString(key));
  // Measured last, since the size depends on both the font size and the text.
  label->SizeToText();
  label->SetVisible(true);
  return label;
}

void PlacePanelField(Grandel::View& panel, NumericField& field, NumericFieldClient& client, const Point& at,
                     bool visible) {
  field.AttachTo(panel, at);
  field.SetSize(kPanelFieldSize);
  field.SetClient(&client);
  field.SetVisible(visible);
}

FieldRules FieldRules::Make(float value, float reset, float minimum, float maximum, Incrementor* incrementor,
                            MouseTrackWarper* warper, StringDisplay* display) {
  FieldRules rules;
  rules.value = value;
  rules.reset = reset;
  rules.minimum = minimum;
  rules.maximum = maximum;
  // Each pointer must come from new and have no other owner; null is allowed.
  rules.incrementor.reset(incrementor);
  rules.warper.reset(warper);
  rules.display.reset(display);
  return rules;
}

void SetFieldRules(NumericField& field, FieldRules rules) {
  field.SetValue(rules.value);
  field.SetDefaultValue(rules.reset);
  field.SetRange(rules.minimum, rules.maximum);
  // release gives up ownership, so the rule is not deleted with `rules` when the function returns.
  if (rules.incrementor) field.SetIncrementor(rules.incrementor.release());
  if (rules.warper) field.SetMouseTrackWarper(rules.warper.release());
  if (rules.display) field.SetStringDisplay(rules.display.release());
}

bool ButtonAction::ButtonEvent(ButtonView*, std::int32_t newState, std::int32_t) {
  if (action_) action_(newState);
  return true;
}
