// Font families, fonts, formats, and text measured and drawn, with the
// tests' DejaVu-only fonts.

#include <string>

#include "platform/gui/gdiplus/tests/GdiplusTesting.h"

namespace Gdiplus {
namespace {

using testing::Canvas;
using testing::Session;

std::u16string FamilyName(GpFontFamily* family) {
  // GdipGetFamilyName takes no buffer length and expects room for LF_FACESIZE, which is 32
  // characters.
  WCHAR name[32] = {};
  EXPECT_EQ(GdipGetFamilyName(family, name, 0), Ok);
  return name;
}

class GdiplusTextTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the session and the canvas already exist. The
  // destructor body likewise frees the font and family before them.
  GdiplusTextTest() {
    EXPECT_EQ(GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family_), Ok);
    EXPECT_EQ(GdipCreateFont(family_, 13, FontStyleRegular, UnitPoint, &font_), Ok);
  }
  ~GdiplusTextTest() override {
    GdipDeleteFont(font_);
    GdipDeleteFontFamily(family_);
  }

  RectF Measure(const std::u16string& text, RectF layout, GpStringFormat* format = nullptr, INT* lines = nullptr) {
    // The box starts as ones, so a call that never wrote it can't pass for an empty measure.
    // Length -1 means the text ends at its null.
    RectF box{1, 1, 1, 1};
    EXPECT_EQ(GdipMeasureString(canvas_.graphics(), text.c_str(), -1, font_, &layout, format, &box, nullptr, lines),
              Ok);
    return box;
  }

  // Declaration order matters: GDI+ has to start before the canvas is built, and members go in
  // reverse, so the canvas is gone before shutdown.
  Session session_;
  Canvas canvas_{200, 40};
  GpFontFamily* family_ = nullptr;
  GpFont* font_ = nullptr;
};

TEST_F(GdiplusTextTest, FamiliesAreFoundByTheirExactNameInAnyCase) {
  struct Case {
    const char16_t* name;
    Status status;
    const char16_t* installed;
  };
  // The third column is the spelling the font itself reports, whatever the case of the request;
  // null marks a name that must be refused.
  const Case cases[] = {
      {u"DejaVu Sans", Ok, u"DejaVu Sans"},
      {u"dejavu sans", Ok, u"DejaVu Sans"},
      {u"DEJAVU SANS MONO", Ok, u"DejaVu Sans Mono"},
      {u"DejaVu Sans Bold", FontFamilyNotFound, nullptr},  // a name is only a family
      {u"Helvetica Neue Bold", FontFamilyNotFound, nullptr},
      {u"Tahoma", FontFamilyNotFound, nullptr},
      {u"DejaVu", FontFamilyNotFound, nullptr},
      {u"", FontFamilyNotFound, nullptr},
  };
  for (const Case& c : cases) {
    GpFontFamily* family = nullptr;
    EXPECT_EQ(GdipCreateFontFamilyFromName(c.name, nullptr, &family), c.status);
    if (c.installed != nullptr) {
      EXPECT_EQ(FamilyName(family), c.installed);
    } else {
      EXPECT_EQ(family, nullptr);
    }
    GdipDeleteFontFamily(family);
  }
  GpFontFamily* generic = nullptr;
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&generic), Ok);
  EXPECT_EQ(FamilyName(generic), u"DejaVu Sans");
  GdipDeleteFontFamily(generic);
}

TEST_F(GdiplusTextTest, DesignMetricsAndHeightsComeFromTheFace) {
  // These are design units, 2048 to the em. Line spacing equals ascent plus descent here: 1901 +
  // 483 = 2384.
  UINT16 em = 0, ascent = 0, descent = 0, spacing = 0;
  ASSERT_EQ(GdipGetEmHeight(family_, FontStyleRegular, &em), Ok);
  ASSERT_EQ(GdipGetCellAscent(family_, FontStyleRegular, &ascent), Ok);
  ASSERT_EQ(GdipGetCellDescent(family_, FontStyleRegular, &descent), Ok);
  ASSERT_EQ(GdipGetLineSpacing(family_, FontStyleRegular, &spacing), Ok);
  EXPECT_EQ(em, 2048);
  EXPECT_EQ(ascent, 1901);
  EXPECT_EQ(descent, 483);
  EXPECT_EQ(spacing, 2384);
  REAL height = 0;
  ASSERT_EQ(GdipGetFontHeightGivenDPI(font_, 72, &height), Ok);
  // At 72 DPI 13 points are 13 pixels, so the height is 2384 / 2048 of 13, about 15.13.
  EXPECT_NEAR(height, 2384.0 * 13 / 2048, 1e-3);
  REAL size = 0;
  GdipGetFontSize(font_, &size);
  EXPECT_EQ(size, 13);
  GpFontFamily* ofFont = nullptr;
  ASSERT_EQ(GdipGetFamily(font_, &ofFont), Ok);
  EXPECT_EQ(FamilyName(ofFont), u"DejaVu Sans");
  GdipDeleteFontFamily(ofFont);
}

TEST_F(GdiplusTextTest, MeasuresGrowWithTheTextAndTheSize) {
  // A layout of zero size sets no limit, so the text is measured at its natural extent.
  const RectF none{0, 0, 0, 0};
  const RectF one = Measure(u"M", none);
  const RectF three = Measure(u"MMM", none);
  EXPECT_GT(one.Width, 5);
  // Fixed padding around a string would count once in the long text but three times on the right,
  // so this tolerance leaves room for less than 0.25 of it.
  EXPECT_NEAR(three.Width, 3 * one.Width, 0.5);
  EXPECT_NEAR(one.Height, 2384.0 * 13 / 2048, 0.5) << "one line is the font's line spacing";
  const RectF empty = Measure(u"", none);
  EXPECT_EQ(empty.Width, 0);
  EXPECT_EQ(empty.Height, 0);
}

TEST_F(GdiplusTextTest, FormatsAlignWrapAndTrim) {
  GpStringFormat* format = nullptr;
  ASSERT_EQ(GdipCreateStringFormat(0, 0, &format), Ok);
  const std::u16string word = u"Word";
  // The natural size comes from the same font, so the expected positions below hold without fixed
  // glyph widths.
  const RectF natural = Measure(word, {0, 0, 0, 0});
  struct Case {
    StringAlignment align;
    double left;
  };
  // The box runs from x 10 to 110. A word 40 wide would start at 10, at 10 + 60 / 2 = 40 and at
  // 110 - 40 = 70.
  for (const Case& c : {Case{StringAlignmentNear, 10}, Case{StringAlignmentCenter, 10 + (100 - natural.Width) / 2},
                        Case{StringAlignmentFar, 110 - natural.Width}}) {
    GdipSetStringFormatAlign(format, c.align);
    EXPECT_NEAR(Measure(word, {10, 0, 100, 30}, format).X, c.left, 0.5) << c.align;
  }
  // Horizontal alignment goes back to near, and the vertical one is then tested by itself through
  // Y.
  GdipSetStringFormatAlign(format, StringAlignmentNear);
  GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
  EXPECT_NEAR(Measure(word, {0, 0, 100, 40}, format).Y, (40 - natural.Height) / 2, 0.5);

  const std::u16string sentence = u"a sentence far too long for the narrow box";
  INT lines = 0;
  const RectF wrapped = Measure(sentence, {0, 0, 80, 200}, format, &lines);
  EXPECT_GT(lines, 1);
  EXPECT_LE(wrapped.Width, 80);
  // Without wrapping the one line is reported at its full width, past the 80 of the box. The flag
  // stays set for the trimming below, which therefore has to shorten that single line.
  GdipSetStringFormatFlags(format, StringFormatFlagsNoWrap);
  EXPECT_GT(Measure(sentence, {0, 0, 80, 200}, format, &lines).Width, 80);
  EXPECT_EQ(lines, 1);
  for (StringTrimming trimming : {StringTrimmingEllipsisPath, StringTrimmingEllipsisCharacter}) {
    GdipSetStringFormatTrimming(format, trimming);
    const RectF trimmed = Measure(sentence, {0, 0, 80, 200}, format, &lines);
    EXPECT_LE(trimmed.Width, 80) << trimming;
    EXPECT_EQ(lines, 1) << trimming;
  }
  GdipDeleteStringFormat(format);
}

TEST_F(GdiplusTextTest, TextIsDrawnInItsColourAndClippedToItsRectangle) {
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFFFF0000, &brush);
  const RectF box{0, 0, 30, 20};
  // An M is wider than 5 pixels in this font, so twelve need over 60 and must be cut at the box's
  // right edge, 30.
  ASSERT_EQ(GdipDrawString(canvas_.graphics(), u"MMMMMMMMMMMM", -1, font_, &box, nullptr, brush), Ok);
  int inked = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 200; ++x) {
      const ARGB pixel = canvas_.Pixel(x, y);
      if (pixel == 0) continue;
      EXPECT_LT(x, 30) << "outside the layout rectangle";
      // Pixels are read with straight alpha, so a soft glyph edge has a lower alpha but still full
      // red.
      EXPECT_EQ(testing::Red(pixel), 255);
      ++inked;
    }
  }
  // The loop skips blank pixels, so without this count an empty canvas would pass.
  EXPECT_GT(inked, 30);
  GdipDeleteBrush(brush);
}

TEST_F(GdiplusTextTest, BadFontsAreRefused) {
  // An invalid non-null start value shows that the failed call clears the output itself. It must
  // never be used as a font.
  GpFont* font = reinterpret_cast<GpFont*>(1);
  EXPECT_EQ(GdipCreateFont(family_, 0, FontStyleRegular, UnitPoint, &font), InvalidParameter);
  EXPECT_EQ(font, nullptr);
  EXPECT_EQ(GdipCreateFont(nullptr, 10, FontStyleRegular, UnitPoint, &font), InvalidParameter);
  EXPECT_EQ(GdipCreateFont(family_, 10, FontStyleRegular, UnitDisplay, &font), InvalidParameter);
}

}  // namespace
}  // namespace Gdiplus
