#pragma once
// The scope window's trigger lamp: holding, waiting or triggered, drawn as
// one 9 × 9 frame of the "TriggerIndicator" strip.

#include <cstdint>

#include "analyzer/framework/PngImage.h"
#include "analyzer/framework/View.h"
#include "analyzer/windows/ScopeViewReports.h"

class TriggerIndicatorLight : public ScopeTriggerIndicator, public Grandel::View {
 public:
  TriggerIndicatorLight();

  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;
  // The same state again draws nothing anew.
  void SetTriggerState(std::int32_t state) override;

  std::int32_t GetTriggerState() const { return state_; }

 private:
  std::int32_t state_ = kTriggerHolding;
  Grandel::PngImage* image_;
};
