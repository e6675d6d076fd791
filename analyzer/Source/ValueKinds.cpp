/*
 * Supplies the conversion laws, texts and update timing that set the value kinds apart, leaving
 * storage and listeners to Value. Timed kinds start a hold-off on each local change or undo, and
 * device updates arriving within it are dropped, not queued. The legacy pan also carries a mode
 * word that comes from the device and travels to listeners in place of the flags. Constant and
 * text kinds neutralise the parts of the base path that do not apply to them.
 */
#include "analyzer/Source/ValueKinds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analyzer/framework/CurrentTime.h"

namespace {

constexpr float kPanScale = 128.0f;
constexpr float kPanCentre = 64.0f;

}  // namespace

// The comparison is strict: after a change at 10.0 s an update at 11.9 s is dropped and one at
// 12.0 s is taken.
bool ValueTimer::IsHeld() const { return Grandel::CurrentTime() < holdOffDeadline_; }

void ValueTimer::Hold() { holdOffDeadline_ = Grandel::CurrentTime() + kHoldOffSeconds; }

void ValueTimer::ApplyUndoItem(const Grandel::UndoItem* item) {
  // Held before the restored value is stored and announced, so an update arriving while listeners
  // react cannot overwrite it.
  Hold();
  Value::ApplyUndoItem(item);
}

void ValueTimer::UpdateFromDevice(float raw, std::int32_t extra) {
  if (!IsHeld()) SetRawFromDevice(raw, extra);
}

void ValueTimer::UpdateFromDeviceAndNotify(float raw, std::int32_t extra) {
  if (IsHeld()) return;
  SetRawFromDevice(raw, extra);
  NotifyListeners();
}

void ValueTimer::SetWithUndo(float raw, std::int32_t flags, UIControl* originator) {
  Hold();
  Value::SetWithUndo(raw, flags, originator);
}

ValueLegacyFader::ValueLegacyFader(Device* device, ValueID id) : ValueTimer(device, id) { raw_ = kFullScale; }

// Goes through DisplayToRaw so that the text names the stepped value that would be stored, not the
// exact position.
UString ValueLegacyFader::FormatDisplay(float display) { return FormatRaw(DisplayToRaw(display)); }

UString ValueLegacyFader::FormatRaw(float raw) {
  // Raw 16384 gives 40 * log10(0.5), shown as "-12.0 dB". Raw 0 makes the logarithm minus
  // infinity, which the first branch catches.
  const double level = 40.0 * std::log10(std::trunc(raw) / kFullScale);
  UString text;
  if (level <= -90.0) {
    // The lowest step above zero, 256, is about -84 dB, so among stepped positions only 0 reads
    // "-inf".
    text = u"-inf";
  } else if (std::fabs(level) < 0.1) {
    // Avoids a signed zero: raw 32767 would otherwise print "-0.0".
    text = u"0.0";
  } else {
    text = FormatValueText(std::fabs(level) < 40.0 ? "%+.1f" : "%+.0f", level);
  }
  return text + u" dB";
}

float ValueLegacyFader::RawToDisplay(float raw) {
  return std::clamp(std::clamp(raw, 0.0f, kFullScale) / kFullScale, 0.0f, 1.0f);
}

float ValueLegacyFader::DisplayToRaw(float display) {
  const auto steps = std::min(static_cast<std::int32_t>(display * kFullScale), static_cast<std::int32_t>(kFullScale));
  // Clearing the low eight bits rounds down to a multiple of 256: display 0.503 becomes 16482 and
  // then 16384.
  return static_cast<float>(steps & ~0xFF);
}

float ValueLegacyLevelMeter::RawToDisplay(float raw) { return raw / ValueLegacyFader::kFullScale; }

float ValueLegacyLevelMeter::DisplayToRaw(float display) { return display * ValueLegacyFader::kFullScale; }

ValuePanLegacy::ValuePanLegacy(Device* device, ValueID id, bool widePan) : ValueTimer(device, id), widePan_(widePan) {
  // -1 lies outside the pan range of 0 to 128 and stays until a value is set.
  raw_ = -1.0f;
  second_ = kPanCentre;
}

void ValuePanLegacy::GetDisplayPair(float* display, std::int32_t* extra) {
  *display = RawToDisplay(raw_);
  *extra = modeWord_;
}

void ValuePanLegacy::GetRawPair(float* raw, std::int32_t* extra) {
  *raw = raw_;
  *extra = modeWord_;
}

void ValuePanLegacy::SetRawFromDevice(float raw, std::int32_t extra) {
  Value::SetRawFromDevice(raw, extra);
  modeWord_ = extra;
}

float ValuePanLegacy::GetSecondValue() { return IsNarrow() ? kPanScale : kPanCentre; }

void ValuePanLegacy::NotifyListeners() {
  if (GetListenerCount() <= 0) return;
  // Unlike the base, sends the mode word as the flags, so listeners also get it after an undo.
  NotifyListenersExcept(raw_, modeWord_, nullptr);
}

UString ValuePanLegacy::FormatDisplay(float display) { return FormatRaw(display * kPanScale); }

UString ValuePanLegacy::FormatRaw(float raw) {
  char text[16];
  if (IsNarrow()) {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(raw));
  } else {
    // Shown relative to the centre: 96 reads "+32", 32 reads "-32" and 64 a plain "0". In narrow
    // mode the raw number is printed as it is.
    const int offset = static_cast<int>(raw - kPanCentre);
    std::snprintf(text, sizeof text, offset >= 1 ? "+%d" : "%d", offset);
  }
  return UString(text, UString::kLatin1);
}

float ValuePanLegacy::RawToDisplay(float raw) { return raw / kPanScale; }

float ValuePanLegacy::DisplayToRaw(float display) {
  return static_cast<float>(static_cast<std::int32_t>(display * kPanScale));
}

// Repeats the base steps instead of calling them, since the base would send 0 where listeners
// expect the mode word.
void ValuePanLegacy::SetWithUndo(float raw, std::int32_t, UIControl* originator) {
  Hold();
  RecordUndo(raw);
  raw_ = raw;
  NotifyListenersExcept(raw, modeWord_, originator);
}

ValueSimpleConst::ValueSimpleConst(Device* device, ValueID id, float raw) : Value(device, id) { raw_ = raw; }

void ValueSimpleConst::ApplyUndoItem(const Grandel::UndoItem*) {}

void ValueSimpleConst::SetFromControl(float, std::int32_t, UIControl*) {}

// Empty so that a device report cannot replace the number given at construction.
void ValueSimpleConst::SetRawFromDevice(float, std::int32_t) {}

void ValueSimpleConst::UpdateFromDevice(float, std::int32_t) {}

void ValueSimpleConst::UpdateFromDeviceAndNotify(float, std::int32_t) {}

// The text kind makes undo restore the text and announce it through TextChanged.
ValueString::ValueString(Device* device, ValueID id) : Value(device, id) { kind_ = kKindText; }

float ValueString::RawToDisplay(float) { return 0.0f; }

float ValueString::DisplayToRaw(float) { return 0.0f; }

ValueStringGetFromHW::ValueStringGetFromHW(Device* device, ValueID id) : ValueString(device, id) {
  displayZero_ = true;
}

void ValuePreemptiveWithControlPoints::SetFromControlPoint(float display, UIControl* originator) {
  const float raw = DisplayToRaw(display);
  RecordUndo(raw);
  raw_ = raw;
  // Tells every ordinary listener, with no originator left out; only the control points below skip
  // it.
  NotifyListeners();
  const float shown = RawToDisplay(raw);
  const std::vector<UIControl*> controlPoints = controlPoints_;
  for (UIControl* controlPoint : controlPoints) {
    if (controlPoint && controlPoint != originator) controlPoint->ValueChangedWithFlags(this, shown, 0);
  }
}

void ValuePreemptiveWithControlPoints::RemoveControlPointListener(UIControl* controlPoint) {
  const auto found = std::find(controlPoints_.begin(), controlPoints_.end(), controlPoint);
  if (found != controlPoints_.end()) controlPoints_.erase(found);
}
