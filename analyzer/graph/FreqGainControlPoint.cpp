/*
 * Keeps a handle and its bound values in step in both directions. A drag goes through MoveTo,
 * which stores the position and then writes it to the values; a change in a value comes back
 * through ValueChanged, which uses SetPosition and so writes nothing back. Bind and Unbind manage
 * the listener registrations, and any of the three values may be absent.
 */
#include "analyzer/graph/FreqGainControlPoint.h"

#include <array>
#include <cmath>

#include "analyzer/framework/ViewInput.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/SkinImages.h"

namespace {

// Indexed by band; bands 0 and 6 share column 1.
constexpr std::array<std::int32_t, FreqGainControlPoint::kBandCount> kBandColumns = {1, 2, 4, 3, 0, 5, 1};
constexpr float kSmallCell = 8;
constexpr float kLargeCell = 9;
constexpr float kLargeSize = 11;

float WholePixel(float value) { return std::trunc(value + 0.5f); }

}  // namespace

FreqGainControlPoint::FreqGainControlPoint(GraphPane* owner, std::int32_t bandIndex)
    : GraphControlPoint(owner),
      band(bandIndex),
      image(GetSkinImage(kSkinNVEQTargets)),
      largeImage(GetSkinImage(kSkinNVEQTargetsBold)) {}

// The values hold this object as a listener, so it must leave them before it goes.
FreqGainControlPoint::~FreqGainControlPoint() { Unbind(); }

void FreqGainControlPoint::Bind(ValuePreemptiveWithControlPoints* frequency, ValuePreemptiveWithControlPoints* gain,
                                Value* enable) {
  Unbind();
  frequencyValue = frequency;
  gainValue = gain;
  enableValue = enable;
  for (ValuePreemptiveWithControlPoints* value : {frequencyValue, gainValue}) {
    if (value == nullptr) continue;
    // Removing first keeps a single registration when frequency and gain are the same value.
    value->RemoveControlPointListener(this);
    value->AddControlPointListener(this);
  }
  if (enableValue != nullptr) enableValue->AddListener(this);
}

void FreqGainControlPoint::Unbind() {
  if (frequencyValue != nullptr) frequencyValue->RemoveControlPointListener(this);
  if (gainValue != nullptr) gainValue->RemoveControlPointListener(this);
  if (enableValue != nullptr) enableValue->RemoveListener(this);
  frequencyValue = nullptr;
  gainValue = nullptr;
  enableValue = nullptr;
}

std::int32_t FreqGainControlPoint::ImageColumn() const {
  if (band < 0 || band >= kBandCount) return kBandColumns[0];
  return kBandColumns[static_cast<std::size_t>(band)];
}

Rect FreqGainControlPoint::GetHitRect() {
  const float size = large ? kLargeSize : kSmallCell;
  return {PixelX(x) - size * 0.5f, PixelY(y) - size * 0.5f, size, size};
}

void FreqGainControlPoint::Draw(Grandel::DrawingContext& context) {
  const Grandel::DrawingContext::WithSavedState saved(context);
  const Rect drawn = GetHitRect();
  const Rect hit{WholePixel(drawn.Left()), WholePixel(drawn.Top()), drawn.Width(), drawn.Height()};
  const auto column = static_cast<float>(ImageColumn());
  if (!large) {
    context.ClipToRect(hit);
    // The clip shows one cell and the image slides beneath it: column 2 shifts it 16 pixels left,
    // and an unselected handle shifts it up 8 to reach the second row.
    context.DrawImage(*image, {hit.x - std::trunc(column * kSmallCell), hit.y - (selected ? 0 : kSmallCell)});
    return;
  }
  // The half-opaque black square is 11 wide and the cell 9, which leaves a one-pixel border all
  // round.
  context.FillRect(hit, {0, 0, 0, 0.5f});
  context.ClipToRect({hit.x + 1, hit.y + 1, kLargeCell, kLargeCell});
  context.DrawImage(*largeImage, {hit.x + 1 - kLargeCell * column, hit.y + 1});
}

void FreqGainControlPoint::DragStarted(std::int32_t modifiers, bool) {
  // Only Alt without Control or Shift toggles the band.
  if ((modifiers & Grandel::kModifierAlt) == 0 || (modifiers & (Grandel::kModifierControl | Grandel::kModifierShift)) != 0) return;
  disabled = !disabled;
  if (enableValue != nullptr) enableValue->SetFromControl(disabled ? 0.0f : 1.0f, 0, nullptr);
}

void FreqGainControlPoint::MoveTo(float newX, float newY) {
  GraphControlPoint::MoveTo(newX, newY);
  // Sends the stored x and y, not the arguments, because the base class may have limited them.
  if (frequencyValue != nullptr) frequencyValue->SetFromControlPoint(x, nullptr);
  if (gainValue != nullptr) gainValue->SetFromControlPoint(y, nullptr);
}

void FreqGainControlPoint::ValueChanged(Value* value, float display) {
  // Unbound pointers are null too, so a null value would otherwise match one of them.
  if (value == nullptr) return;
  if (value == frequencyValue) {
    SetPosition(display, y);
  } else if (value == gainValue) {
    SetPosition(x, display);
  } else if (value == enableValue) {
    disabled = display == 0.0f;
  }
}
