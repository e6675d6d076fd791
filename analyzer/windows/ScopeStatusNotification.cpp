/*
 * Shows a half-transparent box with one localized sentence whenever neither capture feature of the
 * current device is supported. SetDevice replaces the device, listens to one of its global values
 * and evaluates at once; later changes of that value lead through ValueChanged back to Evaluate.
 * Position is separate from visibility: the box moves only when Centre is called.
 */
#include "analyzer/windows/ScopeStatusNotification.h"

#include <cmath>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/Value.h"
#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/LocalizedStrings.h"

namespace {

constexpr int kNoticeFontKind = 1;
constexpr int kNoticeFontSize = 10;
constexpr float kMargin = 10.0f;
constexpr std::int32_t kSampleRateValue = 5;
// The device's two ways of capturing audio.
constexpr std::int32_t kCaptureFeature = 5;
constexpr std::int32_t kOtherCaptureFeature = 6;

}  // namespace

ScopeStatusNotification::ScopeStatusNotification(Grandel::View* windowView, Grandel::View* centreOn)
    : text_(Grandel::TextLayout::Create()), centreOn_(centreOn) {
  if (windowView != nullptr) AttachTo(*windowView, 0, 0);
  SetVisible(false);
  text_->SetText(Grandel::LocalizedString("ScopeAudioNotAvailable"));
  text_->SetFont(kNoticeFontKind, kNoticeFontSize);
  text_->SetColor({1, 1, 1, 1});
  // Text and font must be set before measuring. The margin counts on both sides, so a text 120
  // wide gives a box 140 wide.
  SetSize(text_->MeasureWidth() + 2 * kMargin, text_->MeasureHeight() + 2 * kMargin);
}

ScopeStatusNotification::~ScopeStatusNotification() { ReleaseDevice(); }

bool ScopeStatusNotification::SupportsFeature(int feature) { return feature == 4; }

void ScopeStatusNotification::Draw(Grandel::DrawingContext& context) {
  context.FillRect(GetBounds(), {0, 0, 0, 0.5f});
  context.DrawTextLayout(text_.get(), {kMargin, kMargin});
}

void ScopeStatusNotification::SetDevice(Device* device) {
  ReleaseDevice();
  device_ = device;
  if (device_ == nullptr) return;
  watched_ = device_->GetGlobalValue(kSampleRateValue);
  if (watched_ != nullptr) watched_->AddListener(this);
  Evaluate();
}

// The listener goes before the pointers are cleared; visibility stays as the last evaluation left
// it.
void ScopeStatusNotification::ReleaseDevice() {
  if (watched_ != nullptr) watched_->RemoveListener(this);
  watched_ = nullptr;
  device_ = nullptr;
}

void ScopeStatusNotification::ValueChanged(Value* value, float) {
  if (value == watched_) Evaluate();
}

// Needs a device: SetDevice returns early on null, and ReleaseDevice stops listening as it drops
// the pointer.
void ScopeStatusNotification::Evaluate() {
  const bool shown = !device_->SupportsFeature(kCaptureFeature) && !device_->SupportsFeature(kOtherCaptureFeature);
  if (shown == shown_) return;
  shown_ = shown;
  SetVisible(shown);
}

void ScopeStatusNotification::Centre() {
  if (centreOn_ == nullptr) return;
  const Rect target = centreOn_->GetFrame();
  const Size own = GetSize();
  // Truncation keeps the offset whole: a box 140 wide in a target 301 wide starts at 81, from
  // 81.5.
  SetPosition(target.x + std::trunc((target.width - own.width) * 0.5f + 1.0f),
              target.y + std::trunc((target.height - own.height) * 0.5f + 1.0f));
}
