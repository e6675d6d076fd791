/*
 * Builds a check box with its caption and sends presses and releases on the caption to the box, so
 * that both act as one control.
 */
#include "analyzer/windows/LabelledCheckBox.h"

void LabelledCheckBox::Attach(Grandel::View& panel, const char* key, const panel_layout::CheckBoxPlace& place, bool on,
                              std::function<void(std::int32_t state)> changed) {
  action_.SetAction(std::move(changed));
  box_ = std::make_unique<TBOutputEnableCheckBox>();
  box_->AttachTo(panel, place.box);
  box_->SetClient(&action_);
  box_->SetState(on ? kButtonOn : kButtonOff);
  box_->SetVisible(true);
  label_ = MakePanelLabel(panel, key, place.label);
  label_->clickable = true;
  label_->SetClient(this);
}

// Before Attach label_ is null, so without the first test a null argument would match it and reach
// a null box_.
void LabelledCheckBox::LabelMouseDown(TextView* label, const Point&, std::int32_t modifiers, bool doubleClick) {
  if (label && label == label_.get()) box_->MouseDown({2.0f, 2.0f}, modifiers, doubleClick);
}

void LabelledCheckBox::LabelMouseUp(TextView* label, std::int32_t modifiers) {
  if (label && label == label_.get()) box_->MouseUp(modifiers);
}
