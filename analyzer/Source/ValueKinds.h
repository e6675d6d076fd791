#pragma once
// The kinds of device value: they differ only in their conversion laws, in
// the timing of device updates and in their texts.

#include "analyzer/Source/Value.h"

class ValuePreemptive : public Value {
 public:
  using Value::Value;
};

// display = (raw - low) / (high - low) on a value kind.
template <typename Base>
class LinearScaled : public Base {
 public:
  LinearScaled(Device* device, ValueID id, float scaleLow, float scaleHigh) : Base(device, id) {
    this->scaleLow_ = scaleLow;
    this->scaleHigh_ = scaleHigh;
  }
  float RawToDisplay(float raw) override { return (raw - this->scaleLow_) / (this->scaleHigh_ - this->scaleLow_); }
  float DisplayToRaw(float display) override {
    return static_cast<float>((static_cast<double>(this->scaleHigh_) - this->scaleLow_) * display + this->scaleLow_);
  }
};

class ValuePreemptiveScaler : public LinearScaled<ValuePreemptive> {
 public:
  using LinearScaled::LinearScaled;
};

// For 2 s after a local change or an undo, values echoed by the device do not
// overwrite the user's.
class ValueTimer : public Value {
 public:
  static constexpr double kHoldOffSeconds = 2.0;

  using Value::Value;
  void ApplyUndoItem(const Grandel::UndoItem* item) override;
  void UpdateFromDevice(float raw, std::int32_t extra) override;
  void UpdateFromDeviceAndNotify(float raw, std::int32_t extra) override;
  void SetWithUndo(float raw, std::int32_t flags, UIControl* originator) override;

 protected:
  bool IsHeld() const;
  void Hold();

 private:
  double holdOffDeadline_ = 0.0;
};

class ValueTimerScaler : public LinearScaled<ValueTimer> {
 public:
  using LinearScaled::LinearScaled;
};

// A fader of 0 to 32768 in steps of 256, shown in dB.
class ValueLegacyFader : public ValueTimer {
 public:
  static constexpr float kFullScale = 32768.0f;

  ValueLegacyFader(Device* device, ValueID id);
  UString FormatDisplay(float display) override;
  UString FormatRaw(float raw) override;
  float RawToDisplay(float raw) override;
  float DisplayToRaw(float display) override;
};

class ValueLegacyLevelMeter : public Value {
 public:
  using Value::Value;
  float RawToDisplay(float raw) override;
  float DisplayToRaw(float display) override;
};

// A pan of 0 to 128 with the device's mode word beside it.
class ValuePanLegacy : public ValueTimer {
 public:
  static constexpr std::int32_t kNarrowMode = 0x20000;

  ValuePanLegacy(Device* device, ValueID id, bool widePan);
  void GetDisplayPair(float* display, std::int32_t* extra) override;
  void GetRawPair(float* raw, std::int32_t* extra) override;
  // The mode word comes with the raw value, also through the held updates.
  void SetRawFromDevice(float raw, std::int32_t extra) override;
  float GetSecondValue() override;
  void NotifyListeners() override;
  UString FormatDisplay(float display) override;
  UString FormatRaw(float raw) override;
  float RawToDisplay(float raw) override;
  float DisplayToRaw(float display) override;
  void SetWithUndo(float raw, std::int32_t flags, UIControl* originator) override;

 private:
  bool IsNarrow() const { return modeWord_ == kNarrowMode && !widePan_; }

  std::int32_t modeWord_ = 0;
  bool widePan_;
};

// A number fixed when the device builds it.
class ValueSimpleConst : public Value {
 public:
  ValueSimpleConst(Device* device, ValueID id, float raw);
  void ApplyUndoItem(const Grandel::UndoItem* item) override;
  void SetFromControl(float display, std::int32_t flags, UIControl* originator) override;
  void SetRawFromDevice(float raw, std::int32_t extra) override;
  void UpdateFromDevice(float raw, std::int32_t extra) override;
  void UpdateFromDeviceAndNotify(float raw, std::int32_t extra) override;
};

class ValueString : public Value {
 public:
  ValueString(Device* device, ValueID id);
  float RawToDisplay(float raw) override;
  float DisplayToRaw(float display) override;
};

// A text the hardware reports; its display is that of 0.
class ValueStringGetFromHW : public ValueString {
 public:
  ValueStringGetFromHW(Device* device, ValueID id);
};

// A value that also keeps graph control points as listeners. The program makes
// none; the graph kit's EQ handles bind to it.
class ValuePreemptiveWithControlPoints : public ValuePreemptive {
 public:
  using ValuePreemptive::ValuePreemptive;

  // Records the change, stores it, tells the value's listeners and then every
  // control point but the originator.
  void SetFromControlPoint(float display, UIControl* originator);
  // The caller checks that the control point is not listening yet.
  void AddControlPointListener(UIControl* controlPoint) { controlPoints_.push_back(controlPoint); }
  void RemoveControlPointListener(UIControl* controlPoint);

 private:
  std::vector<UIControl*> controlPoints_;
};
