#pragma once
// A small floating label beside the selected EQ band handle: the band's
// frequency, its note name and its gain, following the band's values while
// they change. Hidden while no band is selected.

#include <cstdint>

#include "analyzer/Source/UIControl.h"
#include "analyzer/framework/View.h"

class Device;
class FreqGainControlPoint;
class Value;
class ValuePreemptiveWithControlPoints;

class FlyingEQReadout : public Grandel::View, public UIControl {
 public:
  static constexpr float kWidth = 45.0f;
  static constexpr float kHeight = 31.0f;
  // The channel of a released readout: no device has it.
  static constexpr std::uint32_t kReleasedChannel = 0xFFFF;

  // `owner` is the graph view whose handles the readout follows.
  FlyingEQReadout(Device* device, Grandel::View* owner);
  ~FlyingEQReadout() override;

  // A null handle forgets the band and hides the readout.
  void ShowBand(FreqGainControlPoint* handle, std::int32_t band);
  // Right edge 2 pixels left of the handle, top level with its top, and
  // never left of or above the owner's parent.
  void PlaceNearHandle();
  void Release();

  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;
  void ValueChanged(Value* value, float display) override;

  const UString& FrequencyText() const { return frequencyText_; }
  const UString& NoteText() const { return noteText_; }
  const UString& GainText() const { return gainText_; }

 private:
  void StopListening();
  void ForgetValues();
  void ShowFrequency();
  void ShowGain();

  Device* device_;
  Grandel::View* owner_;
  ValuePreemptiveWithControlPoints* frequency_ = nullptr;
  ValuePreemptiveWithControlPoints* gain_ = nullptr;
  Value* width_ = nullptr;
  FreqGainControlPoint* handle_ = nullptr;
  UString frequencyText_;
  UString noteText_;
  UString gainText_;
  std::uint32_t channel_ = 0;
  bool output_ = false;
};
