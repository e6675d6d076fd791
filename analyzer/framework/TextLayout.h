#pragma once
// The framework's text: one string with a font, colour, alignment, trimming
// and optional wrapping, measured and drawn with GDI+. Fonts are chosen by a
// small kind number; kinds 0 to 3 take their family from the localised texts.

#include <memory>

#include "analyzer/framework/GdiPlusObjects.h"
#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/UString.h"

namespace Grandel {

class TextLayout {
 public:
  // A new layout owned by the caller.
  static TextLayout* Create();

  virtual ~TextLayout() = default;
  virtual void SetText(const UString& text) = 0;
  virtual UString GetText() const = 0;
  virtual void SetFont(int kind, int size) = 0;
  virtual void SetColor(const Color& color) = 0;
  virtual void SetWrapWidth(float width) = 0;
  // 1 and 2: path ellipsis; 3: character ellipsis; others none.
  virtual void SetTrimming(int code) = 0;
  // 2: centre; 3: far; others near.
  virtual void SetAlignment(int code) = 0;
  virtual void SetWrap(bool wrap) = 0;
  virtual float GetAscent() const = 0;
  virtual float GetDescent() const = 0;
  // 10000 when the measurement fails.
  virtual float MeasureWidth() const = 0;
  // The line height unless wrapping a text; 0 when the measurement fails.
  virtual float MeasureHeight() const = 0;
  virtual float GetLineHeight() const = 0;
};

// The family name of a font kind, built for all kinds at the first call and
// kept, so later language changes do not change it. Unknown kinds are kind 1.
UString FontFamilyName(int kind);

class TextLayoutWin : public TextLayout {
 public:
  TextLayoutWin();

  void SetText(const UString& text) override { text_ = text; }
  UString GetText() const override { return text_; }
  // Rebuilds the font only when the family name or the size changes.
  void SetFont(int kind, int size) override;
  void SetColor(const Color& color) override { color_ = color; }
  void SetWrapWidth(float width) override { wrapWidth_ = width; }
  void SetTrimming(int code) override;
  void SetAlignment(int code) override;
  void SetWrap(bool wrap) override { wrap_ = wrap; }
  float GetAscent() const override { return ascent_; }
  float GetDescent() const override { return descent_; }
  float MeasureWidth() const override;
  float MeasureHeight() const override;
  float GetLineHeight() const override { return lineHeight_; }

  // Rebuilds the font even when the size is unchanged.
  void SetFontSize(int size);
  Color GetColor() const { return color_; }

  // Drawn without the drawing context's alpha, in the layout's own colour.
  void DrawAt(GdiPlusGraphics* graphics, const Point& point) const;
  // Nothing for a rectangle without area. The rectangle is rounded outward
  // to whole pixels; the text is centred vertically, on one line unless
  // wrapping.
  void DrawInRect(GdiPlusGraphics* graphics, const Rect& rect) const;

  Gdiplus::StringAlignment Alignment() const { return alignment_; }
  Gdiplus::StringTrimming Trimming() const { return trimming_; }
  const GdiPlusFont& Font() const { return *font_; }

 private:
  void BuildFont();
  // Draws with a format of the flags, alignment and the trimming (none while
  // wrapping) in the layout rectangle.
  void Draw(GdiPlusGraphics* graphics, const Gdiplus::RectF& layout, INT flags,
            Gdiplus::StringAlignment lineAlignment) const;

  UString text_;
  Gdiplus::StringTrimming trimming_ = Gdiplus::StringTrimmingNone;
  Gdiplus::StringAlignment alignment_ = Gdiplus::StringAlignmentNear;
  Color color_{0, 0, 0, 1};
  bool wrap_ = false;
  UString familyName_;
  int size_ = -1;
  float wrapWidth_ = 10000.0f;
  float ascent_ = 0;
  float descent_ = 0;
  float lineHeight_ = 0;
  std::unique_ptr<GdiPlusFont> font_;
  GdiPlusBitmap measuringBitmap_;
  // Measuring leaves its failures here; the layout is not changed by it.
  mutable GdiPlusGraphics measuringGraphics_;
};

}  // namespace Grandel
