/*
 * Keeps a small text box beside the selected band handle, showing the band's frequency, note name
 * and gain. ShowBand looks up the band's values and registers as their listener; from then on
 * ValueChanged renews the text concerned, moves the box and asks for a redraw. Draw works from the
 * stored texts alone. The value pointers and the registrations belong together: listening has to
 * stop before a pointer is replaced or cleared, and Release does both at the end.
 */
#include "analyzer/windows/FlyingEQReadout.h"

#include <cmath>
#include <utility>
#include <vector>

#include "analyzer/Source/ValueKinds.h"
#include "analyzer/graph/FreqGainControlPoint.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/windows/AxisTexts.h"
#include "analyzer/windows/DataForUI.h"

namespace {

constexpr int kReadoutFontKind = 1;
constexpr int kReadoutFontSize = 10;
constexpr Color kTextColor{1, 1, 1, 1};
constexpr Color kBackground{0, 0, 0, 0.5f};
constexpr float kLineHeight = 10.0f;
constexpr float kTextHeight = 9.0f;
constexpr float kTextLeft = 1.0f;
constexpr float kFirstLine = 1.0f;
constexpr int kLeftAligned = 0;
constexpr float kHandleGap = 2.0f;

// A template so that the derived value type and plain Value both fit; a value that was not found
// is passed over.
template <typename Listened>
void StopListeningTo(Listened* value, UIControl* listener) {
  if (value != nullptr) value->RemoveListener(listener);
}

}  // namespace

FlyingEQReadout::FlyingEQReadout(Device* device, Grandel::View* owner) : device_(device), owner_(owner) {
  Grandel::View::SetSize(kWidth, kHeight);
  SetFont(kReadoutFontKind, kReadoutFontSize, kTextColor);
}

// Without this the device's values would keep a listener pointer to a destroyed readout.
FlyingEQReadout::~FlyingEQReadout() { Release(); }

void FlyingEQReadout::StopListening() {
  StopListeningTo(frequency_, this);
  StopListeningTo(gain_, this);
  StopListeningTo(width_, this);
}

void FlyingEQReadout::ForgetValues() {
  frequency_ = nullptr;
  gain_ = nullptr;
  width_ = nullptr;
}

// Leaves the old band's values first, while the pointers still lead to them; otherwise they would
// go on notifying the readout. Texts are cleared because ShowFrequency and ShowGain leave them
// alone when their value is missing. A null handle ends with a hidden readout bound to nothing.
void FlyingEQReadout::ShowBand(FreqGainControlPoint* handle, std::int32_t band) {
  StopListening();
  frequencyText_.clear();
  noteText_.clear();
  gainText_.clear();
  handle_ = handle;
  if (handle == nullptr) {
    ForgetValues();
    SetVisible(false);
    return;
  }
  frequency_ = dynamic_cast<ValuePreemptiveWithControlPoints*>(
      EQBandValue(device_, channel_, output_, band, DataForUI::kFrequency));
  gain_ =
      dynamic_cast<ValuePreemptiveWithControlPoints*>(EQBandValue(device_, channel_, output_, band, DataForUI::kGain));
  width_ = EQBandValue(device_, channel_, output_, band, DataForUI::kWidth);
  for (Value* value : {static_cast<Value*>(frequency_), static_cast<Value*>(gain_), width_}) {
    if (value != nullptr) value->AddListener(this);
  }
  ShowFrequency();
  ShowGain();
  if (frequency_ != nullptr) {
    PlaceNearHandle();
    SetVisible(true);
  }
  Invalidate();
}

void FlyingEQReadout::ShowFrequency() {
  if (frequency_ == nullptr) return;
  frequencyText_ = frequency_->FormatRaw(frequency_->GetRaw());
  // The note comes from the converted value in hertz, not from the formatted text: 440 Hz is 48
  // semitones above 27.5 Hz, which is A4.
  noteText_ = FormatNoteName(PitchOfFrequency(ConvertedValue(frequency_)));
}

void FlyingEQReadout::ShowGain() {
  if (gain_ != nullptr) gainText_ = gain_->FormatRaw(gain_->GetRaw());
}

void FlyingEQReadout::PlaceNearHandle() {
  if (handle_ == nullptr) return;
  const float frequency = frequency_ != nullptr ? ConvertedValue(frequency_) : DataForUI::kDefaultFrequency;
  const float gain = gain_ != nullptr ? ConvertedValue(gain_) : DataForUI::kDefaultGain;
  const GraphPane& pane = *handle_->pane;
  const Size paneSize = pane.GetSize();
  // Normalize gives a fraction of the axis, scaled here to pixels. Gain grows upward but rows
  // count downward, hence the 1 - : a gain at 0.75 of the axis in a pane 200 high lies at row 50.
  const float handleX = pane.xAxis.Normalize(frequency) * paneSize.width;
  const float handleY = (1 - pane.yAxis.Normalize(gain)) * paneSize.height;
  const Rect bounds = handle_->GetHitRect();
  const Rect owner = owner_->GetFrame();
  // The box goes to the left of the handle, clear of it by half the handle's width and the gap.
  // With the owner at 10, a handle 8 wide and handleX 200, x is floor(204.5 - kWidth). A result
  // that is not finite becomes 0.
  const float x = std::floor(owner.x - bounds.width / 2 + handleX + 0.5f - kWidth - kHandleGap);
  const float y = std::floor(owner.y - bounds.height / 2 + handleY + 0.5f);
  // A handle near the pane's left or top edge would put the readout off
  // the window.
  SetPosition(std::isfinite(x) ? std::fmax(x, 0.0f) : 0.0f, std::isfinite(y) ? std::fmax(y, 0.0f) : 0.0f);
}

// StopListening reaches the values through the pointers that ForgetValues clears, so the order
// matters.
void FlyingEQReadout::Release() {
  StopListening();
  ForgetValues();
  channel_ = kReleasedChannel;
  SetVisible(false);
}

bool FlyingEQReadout::SupportsFeature(int feature) { return feature == Grandel::kFeatureResizeNote; }

// The null checks keep a null value from matching a band value that was not found. The number
// passed along is ignored, as the texts are read from the value itself.
void FlyingEQReadout::ValueChanged(Value* value, float) {
  if (value == frequency_ && value != nullptr) {
    ShowFrequency();
  } else if (value == gain_ && value != nullptr) {
    ShowGain();
  } else {
    return;  // the width shows nowhere
  }
  PlaceNearHandle();
  Invalidate();
}

void FlyingEQReadout::Draw(Grandel::DrawingContext& context) {
  if (handle_ == nullptr) return;
  float line = kFirstLine;
  // The frequency keeps the first row even when empty, while note and gain take a row just when
  // they have text. With all three the tops are 1, 11 and 21 and the background is 31 high;
  // without a gain it is 21.
  std::vector<std::pair<const UString*, float>> lines = {{&frequencyText_, line}};
  for (const UString* text : {&noteText_, &gainText_}) {
    if (text->empty()) continue;
    line += kLineHeight;
    lines.push_back({text, line});
  }
  context.FillRect({0, 0, kWidth, line + kLineHeight}, kBackground);
  for (const auto& [text, top] : lines)
    context.DrawText(*text, kLeftAligned, {kTextLeft, top, kWidth - 1, kTextHeight});
}
