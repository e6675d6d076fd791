/*
 * Holds a parameter's raw number or text and carries changes between controls, the device and the
 * undo list. A control's change is converted to raw units, recorded for undo, stored and told to
 * the other listeners, then ganged if its flags ask for it. A device update skips the undo record,
 * and reaches listeners only through the notifying variant. Subclasses alter this path by
 * overriding the conversions and the virtual steps, so the code here calls those rather than
 * touching raw_ for display.
 */
#include "analyzer/Source/Value.h"

#include <algorithm>
#include <cstdio>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/UndoListManager.h"
#include "analyzer/framework/TextEncoding.h"
#include "analyzer/framework/UndoItem.h"

namespace {

// A number's text never needs more; the formats in use stay well inside it.
constexpr std::size_t kNumberTextBytes = 16;

// Exactly one conversion, of a floating-point kind; "%%" aside.
bool IsOneFloatingConversion(const std::string& format) {
  int conversions = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos) ++j;
    // Anything but flags, digits and a dot before the conversion letter is refused, so "%*f",
    // which would read a second argument, fails just as "%d" or a trailing "%" does. "%+.1f%%"
    // passes with a count of one.
    if (j >= format.size() || std::string_view("eEfFgGaA").find(format[j]) == std::string_view::npos) return false;
    ++conversions;
    i = j;
  }
  return conversions == 1;
}

}  // namespace

void UIControl::TextChanged(Value*, const UString&) {}

void UIControl::ValueChangedWithFlags(Value* value, float display, std::int32_t) { ValueChanged(value, display); }

bool UIControl::WantsUpdates() { return true; }

UString FormatValueText(const std::string& format, double number) {
  if (!IsOneFloatingConversion(format)) return {};
  char text[kNumberTextBytes] = {};
  const int length = std::snprintf(text, sizeof text, format.c_str(), number);
  if (length < 0) return {};
  std::u16string wide;
  // snprintf returns the length the full text would have had, so it is cut to the 15 characters
  // stored: 1e20 under "%0.2f" reports 24.
  Grandel::MacCodePageToWide(text, static_cast<int>(std::min<std::size_t>(length, sizeof text - 1)), wide);
  return UString(std::move(wide));
}

Value::Value(Device* device, ValueID id) : device_(device), id_(id) {}

Value::~Value() = default;

// Writes the field directly instead of going through SetWithUndo, so restoring a value does not
// call RecordUndo again. An item that does not hold a float restores 0.
void Value::ApplyUndoItem(const Grandel::UndoItem* item) {
  if (kind_ == kKindNumber) {
    const auto* number = dynamic_cast<const Grandel::SimpleUndoItem<float>*>(item);
    raw_ = number ? number->GetValue() : 0.0f;
    NotifyListeners();
  } else if (kind_ == kKindText) {
    text_ = Grandel::UndoItemString(item);
    NotifyTextChanged();
  }
}

void Value::GetDisplayPair(float* display, std::int32_t* extra) {
  *display = RawToDisplay(raw_);
  *extra = 0;
}

float Value::GetDisplay() { return RawToDisplay(displayZero_ ? 0.0f : raw_); }

// The raw value is computed once and used for both the local change and the gang, so the device
// receives what was stored here and not the display figure. A value without a device is changed
// alone.
void Value::SetFromControl(float display, std::int32_t flags, UIControl* originator) {
  const float raw = DisplayToRaw(display);
  SetWithUndo(raw, flags, originator);
  if ((flags & kGangFlags) != 0 && device_) device_->PropagateGang(id_, raw, flags, this);
}

float Value::GetSecondDisplay() { return RawToDisplay(GetSecondValue()); }

float Value::GetRaw() { return raw_; }

void Value::GetRawPair(float* raw, std::int32_t*) { *raw = raw_; }

void Value::SetRawFromDevice(float raw, std::int32_t) {
  hasValue_ = true;
  raw_ = raw;
}

// Stores silently: listeners keep showing the old value until something notifies them.
void Value::UpdateFromDevice(float raw, std::int32_t extra) { SetRawFromDevice(raw, extra); }

void Value::UpdateFromDeviceAndNotify(float raw, std::int32_t extra) {
  SetRawFromDevice(raw, extra);
  NotifyListeners();
}

void Value::SetSecondValue(float value) { second_ = value; }

float Value::GetSecondValue() { return second_; }

bool Value::HasActiveListener() {
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [](UIControl* control) { return control && control->WantsUpdates(); });
}

void Value::NotifyListeners() {
  if (listenerCount_ <= 0) return;
  const float display = RawToDisplay(raw_);
  // A listener may remove itself while it is told.
  const std::vector<UIControl*> listeners = listeners_;
  for (UIControl* control : listeners) control->ValueChangedWithFlags(this, display, 0);
}

// Asking for the text also marks the value as present, so HasValue() is true afterwards.
UString Value::GetText() {
  hasValue_ = true;
  return text_;
}

UString Value::FormatDisplay(float display) {
  return stringDisplay_ ? stringDisplay_->Format(this, raw_) : FormatNumber(display);
}

UString Value::FormatRaw(float raw) { return stringDisplay_ ? stringDisplay_->Format(this, raw) : FormatNumber(raw); }

float Value::RawToDisplay(float raw) { return raw; }

float Value::DisplayToRaw(float display) { return display; }

void Value::SetWithUndo(float raw, std::int32_t, UIControl* originator) {
  // Must come before the assignment, because RecordUndo takes the old value from raw_.
  RecordUndo(raw);
  raw_ = raw;
  // The control that made the change shows it already.
  NotifyListenersExcept(raw, 0, originator);
}

UString Value::FormatNumber(float number) { return FormatValueText("%0.2f", number); }

// Adding a control twice keeps one entry, so a single RemoveListener is enough. listenerCount_ is
// refreshed on both paths because the notifiers return early on it.
void Value::AddListener(UIControl* control) {
  if (std::find(listeners_.begin(), listeners_.end(), control) == listeners_.end()) listeners_.push_back(control);
  listenerCount_ = static_cast<std::int32_t>(listeners_.size());
}

std::int32_t Value::RemoveListener(UIControl* control) {
  const auto found = std::find(listeners_.begin(), listeners_.end(), control);
  if (found != listeners_.end()) listeners_.erase(found);
  listenerCount_ = static_cast<std::int32_t>(listeners_.size());
  return listenerCount_;
}

void Value::NotifyTextChanged() {
  const std::vector<UIControl*> listeners = listeners_;
  for (UIControl* control : listeners) {
    if (control) control->TextChanged(this, text_);
  }
}

// Walks a copy of the list so that a listener may add or remove listeners while it is told. A null
// except leaves nobody out.
void Value::NotifyListenersExcept(float raw, std::int32_t flags, UIControl* except) {
  if (listenerCount_ <= 0) return;
  const float display = RawToDisplay(raw);
  const std::vector<UIControl*> listeners = listeners_;
  for (UIControl* control : listeners) {
    if (control && control != except) control->ValueChangedWithFlags(this, display, flags);
  }
}

void Value::RecordUndo(float newRaw) {
  // An empty label turns recording off: the value still changes, but no undo step is made.
  if (label_.empty()) return;
  auto before = std::make_unique<Grandel::SimpleUndoItem<float>>(raw_);
  auto after = std::make_unique<Grandel::SimpleUndoItem<float>>(newRaw);
  // Runs before RecordChange so that the group is already open when the change is recorded.
  if (undoList_) undoList_->ChangeMade(label_);
  RecordChange(std::move(before), std::move(after));
}

StringDisplayScalerPrintf::StringDisplayScalerPrintf(float inputLow, float inputHigh, float outputLow, float outputHigh,
                                                     const UString& format)
    : inputLow_(inputLow), inputHigh_(inputHigh), outputLow_(outputLow), outputHigh_(outputHigh), format_(format) {}

// Works in doubles and does not clamp, so a raw value outside the input range is extrapolated.
// With input 0 to 128 and output -10 to 10, raw 64 gives 20 * 64 / 128 - 10 = 0. The input bounds
// must differ.
UString StringDisplayScalerPrintf::Format(Value*, float raw) {
  const double output = (static_cast<double>(outputHigh_) - outputLow_) * (static_cast<double>(raw) - inputLow_) /
                            (static_cast<double>(inputHigh_) - inputLow_) +
                        outputLow_;
  return FormatValueText(format_.ToASCII(' '), output);
}
