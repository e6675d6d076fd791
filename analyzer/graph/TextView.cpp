/*
 * Shows a text layout at an offset worked out when the text or font size changes, not at each
 * draw, and passes mouse presses and releases to the client while the view is clickable.
 */
#include "analyzer/graph/TextView.h"

#include "analyzer/framework/SubView.h"

namespace {

constexpr int kFontKind = 1;

}  // namespace

TextView::TextView() : layout(Grandel::TextLayout::Create()) {}

void TextView::Relayout() {
  textOffset = ComputeTextOffset();
  Invalidate();
}

void TextView::SetText(const UString& text) {
  if (layout) layout->SetText(text);
  Relayout();
}

void TextView::SetFontSize(std::int32_t size) {
  if (layout) layout->SetFont(kFontKind, size);
  Relayout();
}

void TextView::SetColor(const Color& color) {
  // Colour changes no measurement, so the stored offset stands.
  if (layout) layout->SetColor(color);
  Invalidate();
}

void TextView::SizeToText() {
  // At left alignment the x offset is 0 at any width, so resizing leaves textOffset valid.
  if (alignment != kAlignLeft || !layout) return;
  // Directly, so subclasses that react to SetSize are not asked.
  State().SetSize(layout->MeasureWidth(), layout->MeasureHeight());
}

Point TextView::ComputeTextOffset() const {
  if (!layout) return {0, 0};
  Point offset{0, 0};
  // Negative when the text is wider than the frame. With 100 and 60, centred text starts at 20,
  // right-aligned at 40.
  const float freeWidth = GetFrame().width - layout->MeasureWidth();
  if (alignment == kAlignCentre) offset.x = freeWidth * 0.5f;
  if (alignment == kAlignRight) offset.x = freeWidth;
  if (baselineMode) offset.y = baselineOffset - layout->GetAscent();
  return offset;
}

void TextView::Draw(Grandel::DrawingContext& context) {
  if (layout) context.DrawTextLayout(layout.get(), textOffset);
}

void TextView::MouseDown(const Point& point, int modifiers, bool doubleClick) {
  if (client != nullptr && clickable) client->LabelMouseDown(this, point, modifiers, doubleClick);
}

void TextView::MouseUp(int modifiers) {
  if (client != nullptr && clickable) client->LabelMouseUp(this, modifiers);
}
