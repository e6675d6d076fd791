#pragma once
// The notice over a tool window's main view that no audio can be captured:
// shown while the device supports neither way of capturing, looked at again
// whenever its sample rate changes.

#include <memory>

#include "analyzer/Source/UIControl.h"
#include "analyzer/framework/TextLayout.h"
#include "analyzer/framework/View.h"

class Device;

class ScopeStatusNotification : public Grandel::View, public UIControl {
 public:
  // Attached to the window's view, hidden until a device without capture is
  // given; the views are the window's and are not owned.
  ScopeStatusNotification(Grandel::View* windowView, Grandel::View* centreOn);
  ~ScopeStatusNotification() override;

  // Mouse clicks pass through to the view below.
  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;
  void ValueChanged(Value* value, float display) override;

  // A device given before is released first; null releases only.
  void SetDevice(Device* device);
  void ReleaseDevice();
  // Into the middle of the view it is centred on.
  void Centre();

  bool IsShown() const { return shown_; }

 private:
  void Evaluate();

  std::unique_ptr<Grandel::TextLayout> text_;
  Grandel::View* centreOn_;
  Device* device_ = nullptr;
  Value* watched_ = nullptr;
  bool shown_ = false;
};
