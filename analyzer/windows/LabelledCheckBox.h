#pragma once
// A check box of a tool window's panel with its label, which works the box
// when clicked as a click on the box would. Every new state of the box goes
// to the function the window gave. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "analyzer/graph/TextView.h"
#include "analyzer/windows/PanelLayout.h"
#include "analyzer/windows/PanelParts.h"
#include "analyzer/windows/TBOutputEnableCheckBox.h"

class LabelledCheckBox final : public TextView::Client {
 public:
  LabelledCheckBox() = default;
  LabelledCheckBox(const LabelledCheckBox&) = delete;
  LabelledCheckBox& operator=(const LabelledCheckBox&) = delete;

  // The box, on or off, and its label localised from `key`, on `panel`.
  void Attach(Grandel::View& panel, const char* key, const panel_layout::CheckBoxPlace& place, bool on,
              std::function<void(std::int32_t state)> changed);

  void LabelMouseDown(TextView* label, const Point& point, std::int32_t modifiers, bool doubleClick) override;
  void LabelMouseUp(TextView* label, std::int32_t modifiers) override;

  TBOutputEnableCheckBox* Box() const { return box_.get(); }
  TextView* Label() const { return label_.get(); }

 private:
  ButtonAction action_;
  std::unique_ptr<TBOutputEnableCheckBox> box_;
  std::unique_ptr<TextView> label_;
};
