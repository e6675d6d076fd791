// Text layouts: font kinds and their fall-backs, rebuilds, measures, and
// drawing into a rectangle, with the tests' DejaVu-only fonts.

#include "analyzer/framework/TextLayout.h"

#include <memory>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "platform/gui/gdiplus/CallLog.h"

namespace Grandel {
namespace {

using testing::TestSurface;

// The family is asked from the built font, so the result names what was found after any fall-back,
// not what was requested. GdipGetFamilyName takes no buffer length and expects room for
// LF_FACESIZE, that is 32, units.
std::u16string FamilyOf(const GdiPlusFont& font) {
  GdiPlusFontFamily family;
  EXPECT_EQ(Gdiplus::GdipGetFamily(font.handle(), family.out()), Gdiplus::Ok);
  WCHAR name[32] = {};
  Gdiplus::GdipGetFamilyName(family.handle(), name, 0);
  return name;
}

class TextLayoutTest : public ::testing::Test {
 protected:
  // Declared before layout_, so it is constructed first and destroyed last: the layout's fonts are
  // freed while GDI+ is still in use.
  UsesGdiPlus gdiplus_;
  TextLayoutWin layout_;
};

TEST_F(TextLayoutTest, AMissingFamilyFallsBackAndKeepsItsItalicAndSize) {
  layout_.SetFont(6, 14);  // "Helvetica Neue Bold Italic" at 13 points
  const GdiPlusFont& font = layout_.Font();
  // Both start at values the checks below refuse, so a getter that writes nothing cannot pass.
  INT style = -1;
  Gdiplus::REAL size = 0;
  Gdiplus::GdipGetFontStyle(font.handle(), &style);
  Gdiplus::GdipGetFontSize(font.handle(), &size);
  EXPECT_EQ(style, Gdiplus::FontStyleItalic);
  EXPECT_EQ(size, 13);
  // Neither it nor "Tahoma" is installed: the generic family draws it, not
  // made bold by the name.
  EXPECT_EQ(FamilyOf(font), u"DejaVu Sans");

  layout_.SetFont(4, 14);  // "Helvetica Neue Bold": regular
  Gdiplus::GdipGetFontStyle(layout_.Font().handle(), &style);
  EXPECT_EQ(style, Gdiplus::FontStyleRegular);
}

TEST_F(TextLayoutTest, TheFontIsRebuiltOnlyForANewFamilyOrSizeButAlwaysBySetFontSize) {
  layout_.SetFont(7, 12);
  // The first SetFont has built a font already; the steps start from kind 7 at size 12.
  Gdiplus::ResetCallCounts();
  struct Step {
    const char* what;
    void (*apply)(TextLayoutWin&);
    int builds;
  };
  // Each step starts from the state the step before left, so their order matters. Kind 1 after
  // kind 4 is a new family and builds once; kind 9 after kind 1 has the same family name and size
  // and builds nothing. SetFontSize builds again even with the size that SetFont was last given.
  const Step steps[] = {
      {"same kind and size", [](TextLayoutWin& l) { l.SetFont(7, 12); }, 0},
      {"new size", [](TextLayoutWin& l) { l.SetFont(7, 13); }, 1},
      {"new family", [](TextLayoutWin& l) { l.SetFont(4, 13); }, 1},
      {"kind 9 is kind 1's family", [](TextLayoutWin& l) { l.SetFont(1, 13); }, 1},
      {"kind 9 after kind 1", [](TextLayoutWin& l) { l.SetFont(9, 13); }, 0},
      {"same size by SetFontSize", [](TextLayoutWin& l) { l.SetFontSize(13); }, 1},
  };
  for (const Step& step : steps) {
    const int before = Gdiplus::CallCount("GdipCreateFont");
    step.apply(layout_);
    EXPECT_EQ(Gdiplus::CallCount("GdipCreateFont") - before, step.builds) << step.what;
  }
  // A kind may share another's family: 9 and the out-of-range -1 both give the name of kind 1.
  EXPECT_EQ(FontFamilyName(9), FontFamilyName(1));
  EXPECT_EQ(FontFamilyName(-1), FontFamilyName(1));
}

TEST_F(TextLayoutTest, MetricsComeFromTheFontAtOnePixelPerPoint) {
  layout_.SetFont(7, 14);  // 13 pixels per em of DejaVu Sans
  // DejaVu Sans has 2048 units per em, and its ascent of 1901 and descent of 483 add up to the
  // line height of 2384. At 13 pixels per em that gives about 12.07 + 3.07 = 15.13 pixels.
  EXPECT_NEAR(layout_.GetLineHeight(), 2384.0 * 13 / 2048, 1e-3);
  EXPECT_NEAR(layout_.GetAscent(), 1901.0 * 13 / 2048, 1e-3);
  EXPECT_NEAR(layout_.GetDescent(), 483.0 * 13 / 2048, 1e-3);
}

TEST_F(TextLayoutTest, AHeightIsTheLineHeightUnlessAWrappedTextNeedsMoreLines) {
  layout_.SetFont(7, 14);
  const UString sentence(u"a sentence long enough to need several lines");
  // Wrapping is still off here, so even the long sentence is one line, and an empty text keeps the
  // height of a line rather than zero.
  for (const UString& text : {UString(), UString(u"x"), sentence}) {
    layout_.SetText(text);
    EXPECT_EQ(layout_.MeasureHeight(), layout_.GetLineHeight());
  }
  layout_.SetWrap(true);
  layout_.SetWrapWidth(60);
  // At a width of 60 the sentence breaks into more than two lines; the empty text after it still
  // measures one.
  EXPECT_GT(layout_.MeasureHeight(), 2 * layout_.GetLineHeight());
  layout_.SetText(UString());
  EXPECT_EQ(layout_.MeasureHeight(), layout_.GetLineHeight());
  layout_.SetText(u"MM");
  const float two = layout_.MeasureWidth();
  layout_.SetText(u"MMMM");
  // Twice the letters must give twice the width, which rules out a fixed margin in the measure.
  // With a margin p, two letters measure 2m + p and four measure 4m + p, which is p short of the
  // double.
  EXPECT_NEAR(layout_.MeasureWidth(), 2 * two, 0.5);
}

TEST_F(TextLayoutTest, AlignmentAndTrimmingCodesMapOntoGdiPlus) {
  struct Case {
    int code;
    Gdiplus::StringAlignment alignment;
    Gdiplus::StringTrimming trimming;
  };
  // Code 1 keeps the near alignment but trims with a path ellipsis, so the two settings do not run
  // in step. Codes outside 0 to 3, here 4 and -7, act as code 0 for both.
  const Case cases[] = {
      {0, Gdiplus::StringAlignmentNear, Gdiplus::StringTrimmingNone},
      {1, Gdiplus::StringAlignmentNear, Gdiplus::StringTrimmingEllipsisPath},
      {2, Gdiplus::StringAlignmentCenter, Gdiplus::StringTrimmingEllipsisPath},
      {3, Gdiplus::StringAlignmentFar, Gdiplus::StringTrimmingEllipsisCharacter},
      {4, Gdiplus::StringAlignmentNear, Gdiplus::StringTrimmingNone},
      {-7, Gdiplus::StringAlignmentNear, Gdiplus::StringTrimmingNone},
  };
  for (const Case& c : cases) {
    layout_.SetAlignment(c.code);
    layout_.SetTrimming(c.code);
    EXPECT_EQ(layout_.Alignment(), c.alignment) << c.code;
    EXPECT_EQ(layout_.Trimming(), c.trimming) << c.code;
  }
}

// Full blocks fill their whole cell, so the ink shows the layout rectangle
// the text was clipped to.
TEST_F(TextLayoutTest, ARectangleIsRoundedOutwardToWholePixels) {
  TestSurface surface(60, 40);
  layout_.SetFont(7, 40);
  layout_.SetAlignment(2);
  layout_.SetText(u"\u2588\u2588\u2588\u2588\u2588");
  // The rectangle spans 10.5 to 31 across and 2.25 to 14.35 down. Left and top round down to 10
  // and 2, right and bottom round up to 31 and 15, which leaves a width of 21 and a height of 13.
  // The five blocks are wider than that, so the ink reaches both sides.
  layout_.DrawInRect(surface.graphics(), {10.5f, 2.25f, 20.5f, 12.1f});
  EXPECT_EQ(surface.InkBounds(), (Rect{10, 2, 21, 13}));
}

TEST_F(TextLayoutTest, NothingIsDrawnWithoutTextAreaOrGraphics) {
  TestSurface surface(20, 20);
  // The text is set for the first four calls, so each of them lacks just one thing: height, a
  // positive width, or graphics. The last call has graphics but an empty text.
  layout_.SetText(u"x");
  layout_.DrawInRect(surface.graphics(), {0, 0, 10, 0});
  layout_.DrawInRect(surface.graphics(), {0, 0, -10, 10});
  layout_.DrawInRect(nullptr, {0, 0, 10, 10});
  layout_.DrawAt(nullptr, {0, 0});
  layout_.SetText(UString());
  layout_.DrawAt(surface.graphics(), {0, 0});
  EXPECT_EQ(surface.InkBounds(), Rect{});
}

}  // namespace
}  // namespace Grandel
