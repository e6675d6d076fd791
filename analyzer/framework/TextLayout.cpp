/*
 * Lays out, measures and draws one string through the GDI+ flat API. Changing the family or size
 * ends in BuildFont, which replaces the font and refreshes the cached line height, ascent and
 * descent that the getters and MeasureHeight return. The other setters only store values, which
 * are turned into GDI+ formats and brushes anew at each measurement or drawing. Measuring runs on
 * a private one-pixel surface, so it needs no target, while DrawAt and DrawInRect choose a layout
 * rectangle and flags and share Draw.
 */
#include "analyzer/framework/TextLayout.h"

#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include "analyzer/framework/ColorBytes.h"
#include "analyzer/framework/LocalizedStrings.h"

namespace Grandel {
namespace {

using namespace Gdiplus;

constexpr float kNoLimit = 10000.0f;
constexpr int kKindCount = 8;
constexpr REAL kDotsPerInch = 72.0f;

// A name's position is its kind number, so reordering the list changes the font callers get.
const std::array<UString, kKindCount>& FamilyNames() {
  static const std::array<UString, kKindCount> names{
      LocalizedString("Font1"),
      LocalizedString("Font2"),
      LocalizedString("Font3"),
      LocalizedString("Font4"),
      UString("Helvetica Neue Bold", UString::kLatin1),
      UString("Helvetica Neue Condensed Bold", UString::kLatin1),
      UString("Helvetica Neue Bold Italic", UString::kLatin1),
      UString("Helvetica Neue", UString::kLatin1),
  };
  return names;
}

// The generic family, fetched once found and kept for the process. A text laid
// out before GDI+ started finds none; the next one looks again, so no later
// text goes without a font.
GpFontFamily* GenericSansSerif() {
  // Makes the test and the fetch one step, so two threads cannot both fill the shared pointer.
  static std::mutex lock;
  static GpFontFamily* family = nullptr;
  std::lock_guard guard(lock);
  if (family == nullptr) GdipGetGenericFontFamilySansSerif(&family);
  return family;
}

// The requested family, else "Tahoma", else a copy of the generic one.
void FindFamily(const UString& name, GdiPlusFontFamily& family) {
  if (family.Track(GdipCreateFontFamilyFromName(name.c_str(), nullptr, family.out())) == Ok) return;
  if (family.Track(GdipCreateFontFamilyFromName(u"Tahoma", nullptr, family.out())) == Ok) return;
  family.Track(GdipCloneFontFamily(GenericSansSerif(), family.out()));
}

}  // namespace

TextLayout* TextLayout::Create() { return new TextLayoutWin; }

UString FontFamilyName(int kind) {
  const auto& names = FamilyNames();
  // The range is tested before the cast, as a negative kind would turn into a huge index.
  return kind >= 0 && kind < kKindCount ? names[static_cast<std::size_t>(kind)] : names[1];
}

TextLayoutWin::TextLayoutWin() : font_(std::make_unique<GdiPlusFont>()) {
  MakeSurface(1, 1, measuringBitmap_, measuringGraphics_);
  // The size starts at -1, so SetFont cannot return early here and the first font is built.
  SetFont(0, 12);
}

void TextLayoutWin::SetFont(int kind, int size) {
  const UString family = FontFamilyName(kind);
  if (size == size_ && family == familyName_) return;
  familyName_ = family;
  size_ = size;
  BuildFont();
}

void TextLayoutWin::SetFontSize(int size) {
  size_ = size;
  BuildFont();
}

void TextLayoutWin::SetTrimming(int code) {
  trimming_ = code == 1 || code == 2 ? StringTrimmingEllipsisPath
              : code == 3            ? StringTrimmingEllipsisCharacter
                                     : StringTrimmingNone;
}

void TextLayoutWin::SetAlignment(int code) {
  alignment_ = code == 2 ? StringAlignmentCenter : code == 3 ? StringAlignmentFar : StringAlignmentNear;
}

void TextLayoutWin::BuildFont() {
  GdiPlusFontFamily family;
  FindFamily(familyName_, family);
  // Only italic is asked for as a style; a bold face is selected through its family name, with the
  // regular style.
  const INT style = familyName_.Find("Italic") != UString::npos ? FontStyleItalic : FontStyleRegular;
  // Surfaces have 72 dots per inch, so size n draws n - 1 pixels per em.
  auto font = std::make_unique<GdiPlusFont>();
  font->Track(GdipCreateFont(family.handle(), static_cast<REAL>(size_ - 1), style, UnitPoint, font->out()));
  font_ = std::move(font);

  REAL height = 0;
  font_->Track(GdipGetFontHeightGivenDPI(font_->handle(), kDotsPerInch, &height));
  lineHeight_ = height;
  GdiPlusFontFamily fontFamily;
  font_->Track(GdipGetFamily(font_->handle(), fontFamily.out()));
  REAL em = 0;
  UINT16 emHeight = 0;
  UINT16 cellAscent = 0;
  UINT16 cellDescent = 0;
  font_->Track(GdipGetFontSize(font_->handle(), &em));
  fontFamily.Track(GdipGetEmHeight(fontFamily.handle(), style, &emHeight));
  fontFamily.Track(GdipGetCellAscent(fontFamily.handle(), style, &cellAscent));
  fontFamily.Track(GdipGetCellDescent(fontFamily.handle(), style, &cellDescent));
  // Without an em height there is nothing to divide by, so ascent and descent keep their previous
  // values.
  if (emHeight == 0) return;
  // Font design units are scaled to the em size: with an em height of 2048, a cell ascent of 1536
  // and size 12 (em 11), the ascent is 1536 * 11 / 2048 = 8.25.
  ascent_ = static_cast<float>(static_cast<double>(cellAscent) * em / emHeight);
  descent_ = static_cast<float>(static_cast<double>(cellDescent) * em / emHeight);
}

float TextLayoutWin::MeasureWidth() const {
  // Filled beforehand, so a failed call leaves the width at 10000.
  RectF box{0, 0, kNoLimit, kNoLimit};
  // GDI+ takes a zero width and height as no limit. No format is passed either, so wrapping,
  // trimming and alignment do not affect the width.
  const RectF unlimited{0, 0, 0, 0};
  measuringGraphics_.Track(GdipMeasureString(measuringGraphics_.handle(), text_.c_str(), static_cast<INT>(text_.size()),
                                             font_->handle(), &unlimited, nullptr, &box, nullptr, nullptr));
  return box.Width;
}

float TextLayoutWin::MeasureHeight() const {
  if (!wrap_ || text_.empty()) return lineHeight_;
  GdiPlusStringFormat format;
  format.Track(GdipCreateStringFormat(0, 0, format.out()));
  format.Track(GdipSetStringFormatAlign(format.handle(), alignment_));
  format.Track(GdipSetStringFormatTrimming(format.handle(), trimming_));
  // Starts at zero, which is the height returned if the call fails.
  RectF box{0, 0, 0, 0};
  const RectF layout{0, 0, wrapWidth_, kNoLimit};
  measuringGraphics_.Track(GdipMeasureString(measuringGraphics_.handle(), text_.c_str(), static_cast<INT>(text_.size()),
                                             font_->handle(), &layout, format.handle(), &box, nullptr, nullptr));
  return box.Height;
}

// Uses the graphics unchecked; both callers return early when it is null.
void TextLayoutWin::Draw(GdiPlusGraphics* graphics, const RectF& layout, INT flags,
                         StringAlignment lineAlignment) const {
  GdiPlusSolidFill brush;
  brush.Track(GdipCreateSolidFill(ToARGB(color_), brush.out()));
  GdiPlusStringFormat format;
  format.Track(GdipCreateStringFormat(flags, 0, format.out()));
  format.Track(GdipSetStringFormatAlign(format.handle(), alignment_));
  format.Track(GdipSetStringFormatLineAlign(format.handle(), lineAlignment));
  format.Track(GdipSetStringFormatTrimming(format.handle(), wrap_ ? StringTrimmingNone : trimming_));
  graphics->Track(GdipDrawString(graphics->handle(), text_.c_str(), static_cast<INT>(text_.size()), font_->handle(),
                                 &layout, format.handle(), brush.handle()));
}

void TextLayoutWin::DrawAt(GdiPlusGraphics* graphics, const Point& point) const {
  if (text_.empty() || graphics == nullptr) return;
  // Horizontal alignment works inside this box, so the point is the text's left edge only with
  // near alignment; otherwise the text shifts by the box's width.
  Draw(graphics, {point.x, point.y, wrap_ ? wrapWidth_ : kNoLimit, kNoLimit}, 0, StringAlignmentNear);
}

void TextLayoutWin::DrawInRect(GdiPlusGraphics* graphics, const Rect& rect) const {
  // Written as negated comparisons so that a NaN width or height is rejected too.
  if (text_.empty() || graphics == nullptr || !(rect.width > 0) || !(rect.height > 0)) return;
  // Position and size are rounded separately: left 10.6 and width 20.2 become 10 and 21.
  const RectF layout{std::floor(rect.Left()), std::floor(rect.Top()), std::ceil(rect.width), std::ceil(rect.height)};
  Draw(graphics, layout, wrap_ ? 0 : StringFormatFlagsNoWrap, StringAlignmentCenter);
}

}  // namespace Grandel
