// The drawing context: colour bytes, the guard outside drawing, alpha on
// fills, images and layouts, saved states, and the clearing of a surface
// drawn again.

#include "analyzer/framework/DrawingContext.h"

#include <cmath>
#include <functional>
#include <limits>

#include "analyzer/framework/ColorBytes.h"
#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/gui/gdiplus/CallLog.h"

namespace Grandel {
namespace {

using testing::DrawAgain;
using testing::DrawnAgain;
using testing::TestSurface;

TEST(ColorBytesTest, BytesAreTheLowBitsOfTheTruncatedProductForEveryFloat) {
  struct Case {
    float component;
    int byte;
  };
  const Case cases[] = {
      {0.0f, 0},
      {1.0f, 255},
      {0.5f, 127},
      {0.999f, 254},
      {1.5f, 126},   // 382 mod 256: not clamped
      {-0.5f, 129},  // -127 in two's complement
      {-1.0f, 1},
      {2.0f, 254},
      {1e30f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {-std::numeric_limits<float>::infinity(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ColorByte(c.component), c.byte) << c.component;
  // The second argument scales the alpha alone: 1 times 0.5 gives 127, or 0x7F, in the top byte.
  // Left out, as in the next check, it leaves the alpha at 0xFF.
  EXPECT_EQ(ToARGB({0, 0, 0, 1}, 0.5f), 0x7F000000u);
  EXPECT_EQ(ToARGB({1, 0.5f, 0, 1}), 0xFFFF7F00u);
}

class DrawingContextTest : public ::testing::Test {
 protected:
  // Declared before the context, so it is destroyed after it: the graphics handed to SetGraphics
  // outlive the context that draws on them.
  TestSurface surface_{40, 40};
  DrawingContext context_;
};

TEST_F(DrawingContextTest, FillsCarryTheContextAlpha) {
  context_.SetGraphics(surface_.graphics());
  context_.SetAlpha(0.5f);
  context_.FillRect({0, 0, 4, 4}, {0, 0, 0, 1});
  // The colour's alpha 1 times the context's 0.5 is 127.5, cut to 0x7F; black leaves the other
  // three bytes at zero.
  EXPECT_EQ(surface_.Pixel(1, 1), 0x7F000000u);
  // A negative width reaches left from x.
  context_.SetAlpha(1.0f);
  // From x 20 a width of -4 covers the columns 16 to 19, so pixel 17 is red, while column 20 is
  // the excluded right edge and stays empty.
  context_.FillRect({20, 10, -4, 2}, {1, 0, 0, 1});
  EXPECT_EQ(surface_.Pixel(17, 10), 0xFFFF0000u);
  EXPECT_EQ(surface_.Pixel(20, 10), 0u);
}

TEST_F(DrawingContextTest, GuardedOperationsWithoutGraphicsThrowButTextDrawsNothing) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because no case captures anything; the fixture's context
    // comes in as the argument.
    void (*draw)(DrawingContext&);
  };
  const Case guarded[] = {
      {"FillRect",
       [](DrawingContext& c) {
         c.FillRect({0, 0, 1, 1}, {0, 0, 0, 1});
       }},
      {"FillPath",
       [](DrawingContext& c) {
         c.FillPath(Path(), {0, 0, 0, 1});
       }},
      {"StrokePath",
       [](DrawingContext& c) {
         c.StrokePath(Path(), {0, 0, 0, 1}, 1);
       }},
      {"ClipToRect",
       [](DrawingContext& c) {
         c.ClipToRect({0, 0, 1, 1});
       }},
      {"SaveState", [](DrawingContext& c) { c.SaveState(); }},
      {"RestoreState", [](DrawingContext& c) { c.RestoreState(); }},
  };
  // The capture is opened and read once per case, since googletest allows only one capture of
  // stdout at a time and the text must belong to this operation alone.
  for (const Case& c : guarded) {
    ::testing::internal::CaptureStdout();
    try {
      c.draw(context_);
      ADD_FAILURE() << c.what << " did not throw";
    } catch (ULONG code) {
      // 0xFFFFFFCE is -50 as a signed 32-bit number. Only a ULONG is caught here, so an operation
      // that throws an int of -50 would fail the test.
      EXPECT_EQ(code, 0xFFFFFFCEu) << c.what;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Attempt to draw outside of Draw event") << c.what;
  }
  ::testing::internal::CaptureStdout();
  // Unlike the operations above, the two text calls must return without a throw and without
  // printing, even though the context has never been given graphics.
  EXPECT_NO_THROW(context_.DrawText(u"label", 1, {0, 0, 20, 20}));
  EXPECT_NO_THROW(context_.DrawTextLayout(&context_.TextStyle(), {0, 0}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(DrawingContextTest, ARestoreWithoutASaveIsIgnoredWithADiagnostic) {
  context_.SetGraphics(surface_.graphics());
  // The clip makes a wrongly honoured restore visible: the later fill covers the whole surface,
  // yet pixel (20, 20) lies outside the 10 by 10 clip and must stay empty.
  context_.ClipToRect({0, 0, 10, 10});
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(context_.RestoreState());
  EXPECT_NE(::testing::internal::GetCapturedStdout(), "");
  context_.FillRect({0, 0, 40, 40}, {1, 0, 0, 1});
  EXPECT_EQ(surface_.Pixel(20, 20), 0u) << "the clip is still in force";
}

TEST_F(DrawingContextTest, SavedStatesBringBackClipAndAlpha) {
  context_.SetGraphics(surface_.graphics());
  {
    // The object needs a name so that it lives until the closing brace, where its destructor
    // restores the state. An unnamed temporary would restore at once, before the clip and alpha
    // below are changed.
    DrawingContext::WithSavedState saved(context_);
    context_.ClipToRect({0, 0, 10, 10});
    context_.SetAlpha(0.25f);
  }
  EXPECT_EQ(context_.GetAlpha(), 1.0f);
  context_.FillRect({0, 0, 40, 40}, {1, 0, 0, 1});
  EXPECT_EQ(surface_.Pixel(20, 20), 0xFFFF0000u);
}

TEST_F(DrawingContextTest, TheTextColourFollowsTheAlphaOnlyWhenItChanges) {
  context_.SetTextFont(7, 12, {1, 0, 0, 1});
  EXPECT_EQ(context_.TextStyle().GetColor(), (Color{1, 0, 0, 1}));
  // Blue is set past the context, which still remembers red from SetTextFont. Setting the alpha it
  // already has leaves blue alone, but a real change rebuilds the colour from the remembered red
  // with the new alpha.
  context_.TextStyle().SetColor({0, 0, 1, 1});
  context_.SetAlpha(1.0f);
  EXPECT_EQ(context_.TextStyle().GetColor(), (Color{0, 0, 1, 1})) << "same alpha: untouched";
  context_.SetAlpha(0.5f);
  EXPECT_EQ(context_.TextStyle().GetColor(), (Color{1, 0, 0, 0.5f}));
}

// A surface to be cleared is cleared before the first drawing unless that
// drawing replaces every pixel with an opaque one: a view drawn again ends
// with exactly what it draws on a cleared surface, whatever it held.
TEST(DrawingContextClearTest, ASurfaceDrawnAgainEndsAsACleared) {
  struct Case {
    const char* what;
    // A std::function and not a plain pointer, because two of the cases capture the stroke helper.
    std::function<void(DrawingContext&)> draw;
  };
  static constexpr Color kOpaque{0.2f, 0.6f, 0.9f, 1};
  static constexpr Rect kAll{0, 0, 40, 40};
  // A thin diagonal touches few pixels, so remains of the earlier picture would show almost
  // everywhere if the clearing were missed.
  auto stroke = [](DrawingContext& context) {
    Path line;
    line.MoveTo({2, 3});
    line.LineTo({37.5f, 30});
    context.StrokePath(line, {1, 1, 0.5f, 1}, 1.5f);
  };
  // The cases sit on both sides of the rule for skipping the clearing. With no drawing at all, the
  // used surface must still be clear once FinishCoverage has returned.
  const Case cases[] = {
      {"nothing", [](DrawingContext&) {}},
      {"an opaque fill of all of it", [](DrawingContext& c) { c.FillRect(kAll, kOpaque); }},
      {"an opaque fill beyond it on fractional edges",
       [](DrawingContext& c) {
         // Reaches from -0.5 to 40.5 across and from -0.25 to 40.5 down, so each pixel is wholly
         // covered in spite of the fractional edges.
         c.FillRect({-0.5f, -0.25f, 41, 40.75f}, kOpaque);
       }},
      {"an opaque fill ending inside a pixel",
       [](DrawingContext& c) {
         // The bottom row is covered only down to 39.5, so earlier pixels could shine through its
         // other half.
         c.FillRect({0, 0, 40, 39.5f}, kOpaque);
       }},
      {"an opaque fill at a fractional place",
       [](DrawingContext& c) {
         // Column 0 is covered only from 0.5 onwards, although the fill runs past the right edge.
         c.FillRect({0.5f, 0, 40, 40}, kOpaque);
       }},
      {"a translucent fill of all of it",
       [](DrawingContext& c) {
         c.FillRect(kAll, {1, 1, 1, 0.5f});
       }},
      {"an opaque fill at half alpha",
       [](DrawingContext& c) {
         // The colour alone is opaque; the context's alpha makes the fill translucent, so looking
         // at the colour would not be enough.
         c.SetAlpha(0.5f);
         c.FillRect(kAll, kOpaque);
       }},
      {"an opaque fill clipped",
       [](DrawingContext& c) {
         // The fill asks for the whole surface, but the clip keeps it from the columns 20 to 39.
         c.ClipToRect({0, 0, 20, 40});
         c.FillRect(kAll, kOpaque);
       }},
      {"a stroke, then an opaque fill of all of it",
       [&](DrawingContext& c) {
         stroke(c);
         c.FillRect(kAll, kOpaque);
       }},
      {"an opaque fill of all of it, then a stroke",
       [&](DrawingContext& c) {
         c.FillRect(kAll, kOpaque);
         stroke(c);
       }},
      {"a text",
       [](DrawingContext& c) {
         c.DrawText(UString(u"Level"), 1, {2, 2, 36, 14});
       }},
  };
  for (const Case& c : cases) {
    // Each drawing runs twice, once over an earlier picture with coverage tracking and once on a
    // fresh surface, so a case must not depend on state left by its first run.
    const DrawnAgain drawn = DrawAgain(40, 40, c.draw);
    EXPECT_EQ(drawn.overEarlierPicture, drawn.onClearedSurface) << c.what;
  }
}

TEST_F(DrawingContextTest, TextIntoAnEmptyRectangleLeavesTheTextStyleAlone) {
  context_.SetGraphics(surface_.graphics());
  context_.TextStyle().SetText(u"before");
  context_.TextStyle().SetAlignment(3);
  // A height of 0 must end the call before the text or the alignment is stored in the shared
  // style; the same text in a 40 by 20 rectangle further down does replace it.
  context_.DrawText(u"after", 2, {0, 0, 20, 0});
  EXPECT_EQ(context_.TextStyle().GetText(), u"before");
  EXPECT_EQ(context_.TextStyle().Alignment(), Gdiplus::StringAlignmentFar);
  EXPECT_EQ(surface_.InkBounds(), Rect{});
  context_.DrawText(u"after", 2, {0, 0, 40, 20});
  EXPECT_EQ(context_.TextStyle().GetText(), u"after");
  EXPECT_NE(surface_.InkBounds(), Rect{});
}

TEST_F(DrawingContextTest, ASeparateLayoutIsDrawnAtHalfAlphaAndKeepsItsColour) {
  context_.SetGraphics(surface_.graphics());
  const Color styleColor = context_.TextStyle().GetColor();
  std::unique_ptr<TextLayout> layout(TextLayout::Create());
  layout->SetFont(7, 30);
  layout->SetColor({0, 0, 0, 1});
  // U+2588 is the full block, a solid glyph, so some pixels are covered completely and the highest
  // alpha is the pure product: 0.5 times 255, cut to 127.
  layout->SetText(u"\u2588");
  context_.SetAlpha(0.5f);
  context_.DrawTextLayout(layout.get(), {2, 2});
  EXPECT_EQ(surface_.MaximumAlpha(), 127);
  EXPECT_EQ(static_cast<TextLayoutWin*>(layout.get())->GetColor(), (Color{0, 0, 0, 1}));
  // SetAlpha put the 0.5 into the context's own style, while the separate layout above got its
  // full alpha back after being drawn.
  EXPECT_EQ(context_.TextStyle().GetColor(), (Color{styleColor.red, styleColor.green, styleColor.blue, 0.5f}));
  // A null layout must be accepted; the check is simply that the call returns.
  context_.DrawTextLayout(nullptr, {0, 0});
}

class DrawingContextImageTest : public DrawingContextTest {
 protected:
  // The order matters: earlier singletons and cached images are dropped first, and the picture is
  // on disk before the locator is initialised. The test root already exists here, since members
  // are built before the constructor body.
  DrawingContextImageTest() {
    ResourceLocator::ResetForTesting();
    ResetPngImageCacheForTesting();
    testing::WriteSolidPng(testing::EnglishResources(root_.Path()) / "White.png", 4, 4, {1, 1, 1, 1});
    ResourceLocator::Instance().Init();
    ResourceLocator::Instance().SetLanguage("enUS");
  }
  // Runs before root_ is destroyed, so neither the image cache nor the locator outlives the folder
  // it was filled from.
  ~DrawingContextImageTest() override {
    ResetPngImageCacheForTesting();
    ResourceLocator::ResetForTesting();
  }
  platform::ScopedTestRoot root_;
};

TEST_F(DrawingContextImageTest, ImagesGoThroughTheColourMatrixOnlyBelowFullAlpha) {
  context_.SetGraphics(surface_.graphics());
  PngImageWin* image = GetPngImage("White");
  struct Case {
    float alpha;
    int plain;
    int throughMatrix;
    int drawnAlpha;
  };
  // 0.999 is the closest case to full alpha: 254.7 is cut to 254, and the image must already take
  // the matrix route.
  for (const Case& c : {Case{1.0f, 1, 0, 255}, Case{0.999f, 0, 1, 254}, Case{0.5f, 0, 1, 127}}) {
    // The counts add up across calls, so they start from zero for each alpha.
    Gdiplus::ResetCallCounts();
    context_.SetAlpha(c.alpha);
    context_.DrawImage(*image, {10, 10});
    EXPECT_EQ(Gdiplus::CallCount("GdipDrawImageRect"), c.plain) << c.alpha;
    EXPECT_EQ(Gdiplus::CallCount("GdipDrawImageRectRect"), c.throughMatrix) << c.alpha;
    EXPECT_NEAR(static_cast<int>(surface_.Pixel(11, 11) >> 24), c.drawnAlpha, 1) << c.alpha;
    // Without the clearing, the opaque white of the first case would lie under the later
    // translucent ones and keep their pixel alpha at 255.
    context_.SetAlpha(1.0f);
    Gdiplus::GdipGraphicsClear(surface_.graphics()->handle(), 0);
  }
  EXPECT_EQ(surface_.Pixel(14, 14), 0u) << "drawn at its own size";
}

}  // namespace
}  // namespace Grandel
