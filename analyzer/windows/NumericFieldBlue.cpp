/*
 * Draws the field's current text in one colour and nothing else, inset on the side it is aligned
 * to.
 */
#include "analyzer/windows/NumericFieldBlue.h"

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/graph/TextView.h"
#include "analyzer/windows/ToolColors.h"

namespace {

constexpr int kFieldFontKind = 1;
constexpr int kFieldFontSize = 11;
// The text keeps this far from the side it is aligned to.
constexpr float kInset = 2.0f;

}  // namespace

void NumericFieldBlue::Draw(Grandel::DrawingContext& context) {
  const Size textSize = GetTextSize();
  // Negated tests also stop a size that is not a number.
  if (!(textSize.width > 0) || !(textSize.height > 0)) return;
  const UString text = CurrentText();
  if (text.empty()) return;
  Rect place = GetBounds();
  const std::int32_t alignment = GetTextAlignment();
  if (alignment == TextView::kAlignLeft) {
    // Moving the left edge and narrowing by the same amount keeps the right edge in place; other
    // alignments use the full bounds.
    place.x += kInset;
    place.width -= kInset;
  } else if (alignment == TextView::kAlignRight) {
    place.width -= kInset;
  }
  context.SetTextFont(kFieldFontKind, kFieldFontSize, kFieldTextColor);
  context.DrawText(text, alignment, place);
}
