// Off-screen bitmaps: pixel layout, bounds, fills, sizes no buffer can hold,
// and drawing with the context's alpha.

#include "analyzer/graph/Bmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"

namespace {

// Widened to int, the bytes of a failed comparison are printed as numbers.
std::vector<int> BytesOf(const Bmp& bitmap) {
  return std::vector<int>(bitmap.Pixels(), bitmap.Pixels() + bitmap.ByteCount());
}

TEST(BmpTest, PixelsAreBlueGreenRedAlphaInRowsOfWidthTimesFour) {
  // Declared before the bitmap, it is destroyed after it; the other tests keep the same order.
  Grandel::UsesGdiPlus gdiplus;
  Bmp bitmap(3, 2, true);
  ASSERT_EQ(bitmap.ByteCount(), 24u);
  std::memset(bitmap.Pixels(), 0, bitmap.ByteCount());
  // The pixel starts at byte (1 × 3 + 2) × 4 = 20. The arguments come as red, green, blue, alpha,
  // but the bytes are stored blue first.
  bitmap.SetPixel(2, 1, 10, 20, 30, 40);
  std::vector<int> expected(24, 0);
  expected[20] = 30;
  expected[21] = 20;
  expected[22] = 10;
  expected[23] = 40;
  EXPECT_EQ(BytesOf(bitmap), expected);
  // Outside the bitmap nothing changes.
  bitmap.SetPixel(3, 0, 1, 1, 1, 1);
  bitmap.SetPixel(0, 2, 1, 1, 1, 1);
  // Column 3 of row 0 would be byte 12, the first pixel of row 1, so a check against the buffer's
  // end alone would let it through. Alpha 255 beats the stored 0, which leaves only the bounds to
  // stop this write.
  bitmap.SetPixelIfMoreOpaque(3, 0, 1, 1, 1, 255);
  EXPECT_EQ(BytesOf(bitmap), expected);
}

TEST(BmpTest, OnlyAMoreOpaquePointOverwritesAPixel) {
  Grandel::UsesGdiPlus gdiplus;
  Bmp bitmap(1, 1, false);
  bitmap.SetPixel(0, 0, 1, 2, 3, 100);
  // An equal alpha is not enough; the stored pixel stays until a strictly higher one arrives, 101
  // over 100 below.
  bitmap.SetPixelIfMoreOpaque(0, 0, 9, 9, 9, 100);
  EXPECT_EQ(BytesOf(bitmap), (std::vector<int>{3, 2, 1, 100}));
  bitmap.SetPixelIfMoreOpaque(0, 0, 7, 8, 9, 101);
  EXPECT_EQ(BytesOf(bitmap), (std::vector<int>{9, 8, 7, 101}));
}

TEST(BmpTest, FillTruncatesComponentsAndKeepsTheLowByte) {
  Grandel::UsesGdiPlus gdiplus;
  struct Case {
    Color colour;
    std::vector<int> pixel;
  };
  // Each component is multiplied by 255, truncated, and cut to its low byte: 0.5 gives 127, 1.5
  // gives 382 and so 126, -1 gives -255 and so 1, 2 gives 510 and so 254. NaN, infinity and values
  // too large for an integer give 0. The expected bytes are in stored order, blue first.
  const Case cases[] = {
      {{1, 0.5f, 0, 1}, {0, 127, 255, 255}},
      {{1.5f, -1, 0, 2}, {0, 1, 126, 254}},  // not clamped
      {{std::numeric_limits<float>::quiet_NaN(), 0, std::numeric_limits<float>::infinity(), 1e30f}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bmp bitmap(2, 1, false);
    bitmap.Fill(c.colour);
    // The bitmap has two pixels, so the expected bytes are repeated to show that the fill goes
    // past the first.
    std::vector<int> expected = c.pixel;
    expected.insert(expected.end(), c.pixel.begin(), c.pixel.end());
    EXPECT_EQ(BytesOf(bitmap), expected) << c.colour.red;
  }
}

TEST(BmpTest, AnEmptyBitmapHasNoPixelsAndDrawsNothing) {
  Grandel::testing::TestSurface surface(4, 4);
  // Either side being zero is enough to leave no buffer, so the fill and both pixel writes must do
  // nothing.
  for (auto [width, height] : {std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    Bmp bitmap(width, height, true);
    EXPECT_EQ(bitmap.Pixels(), nullptr);
    bitmap.Fill({1, 1, 1, 1});
    bitmap.SetPixel(0, 0, 1, 1, 1, 1);
    bitmap.SetPixelIfMoreOpaque(0, 0, 1, 1, 1, 1);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    bitmap.Draw(context, {0, 0, 4, 4}, {0, 0, 4, 4});
    EXPECT_EQ(surface.MaximumAlpha(), 0);
  }
}

TEST(BmpTest, ASizeNoBufferCanHoldFailsAsAnAllocation) {
  Grandel::UsesGdiPlus gdiplus;
  constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();
  // Each of these wraps to a short buffer when width × height × 4 is taken in
  // 32 bits; none is allocated.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {0x40000000u, 4}, {0x20000000u, 2}, {1, 0x80000000u}, {kLargest, kLargest}};
  // In 32 bits the first three sizes come to 0 bytes and the last to 4, so a wrapped product would
  // allocate without complaint and later writes would run past the buffer.
  for (auto [width, height] : sizes) EXPECT_THROW(Bmp(width, height, true), std::bad_alloc) << width << "×" << height;
}

class BmpDrawTest : public ::testing::Test {
 protected:
  void SetUp() override { context_.SetGraphics(surface_.graphics()); }

  Grandel::testing::TestSurface surface_{8, 8};
  Grandel::DrawingContext context_;
};

TEST_F(BmpDrawTest, DrawsTheSourceRectangleAtTheContextAlpha) {
  Bmp bitmap(2, 1, true);
  bitmap.SetPixel(0, 0, 255, 0, 0, 0);  // the alpha byte of an opaque bitmap is ignored
  bitmap.SetPixel(1, 0, 0, 0, 255, 0);
  // Only the second pixel, the blue one, is taken, and it lands at (2, 3). The ink bounds below
  // show that the red one was not drawn along with it.
  bitmap.Draw(context_, {1, 0, 1, 1}, {2, 3, 1, 1});
  EXPECT_EQ(surface_.Pixel(2, 3), 0xFF0000FFu);
  EXPECT_EQ(surface_.InkBounds(), (Rect{2, 3, 1, 1}));

  context_.SetAlpha(0.5f);
  bitmap.Draw(context_, {0, 0, 1, 1}, {5, 5, 1, 1});
  const Gdiplus::ARGB half = surface_.Pixel(5, 5);
  EXPECT_NEAR(static_cast<int>(half >> 24), 128, 1);
  // Pixel returns colour that is not multiplied by alpha, so half-opaque red still reads as full
  // red.
  EXPECT_EQ(half & 0xFFFFFFu, 0xFF0000u);
}

TEST_F(BmpDrawTest, WritesShowAtTheNextDrawAndNegativeSizesAreNormalised) {
  Bmp bitmap(1, 1, false);
  bitmap.SetPixel(0, 0, 0, 255, 0, 255);
  bitmap.Draw(context_, {0, 0, 1, 1}, {0, 0, 1, 1});
  EXPECT_EQ(surface_.Pixel(0, 0), 0xFF00FF00u);
  // The pixel turns from green to blue after a first draw. A picture kept from that draw would
  // still show green.
  bitmap.SetPixel(0, 0, 0, 0, 255, 255);
  // A negative width reaches left of the origin, as every kit rectangle does.
  bitmap.Draw(context_, {1, 0, -1, 1}, {1, 0, 1, 1});
  EXPECT_EQ(surface_.Pixel(1, 0), 0xFF0000FFu);
}

TEST_F(BmpDrawTest, AnOpaqueBitmapDrawsAsAStraightOneOfFullAlphaAtAnyContextAlpha) {
  // Every colour byte a pixel can have, on an opaque backdrop.
  Bmp opaque(256, 1, true), straight(256, 1, false);
  // Red rises while green falls, so each takes all 256 levels across the row.
  for (std::uint32_t x = 0; x < 256; ++x) {
    const auto level = static_cast<std::uint8_t>(x);
    const auto other = static_cast<std::uint8_t>(255 - x);
    opaque.SetPixel(x, 0, level, other, level / 2, 255);
    straight.SetPixel(x, 0, level, other, level / 2, 255);
  }
  Grandel::testing::TestSurface surfaces[2] = {{256, 1}, {256, 1}};
  Bmp* bitmaps[2] = {&opaque, &straight};
  for (float alpha : {1.0f, 0.8f, 0.5f, 0.33f, 0.01f}) {
    for (int i = 0; i < 2; ++i) {
      Grandel::DrawingContext context;
      context.SetGraphics(surfaces[i].graphics());
      // The backdrop is filled before the alpha is set, so it is opaque at each alpha tried.
      context.FillRect({0, 0, 256, 1}, {0.2f, 0.4f, 0.6f, 1});
      context.SetAlpha(alpha);
      bitmaps[i]->Draw(context, {0, 0, 256, 1}, {0, 0, 256, 1});
    }
    for (int x = 0; x < 256; ++x) ASSERT_EQ(surfaces[0].Pixel(x, 0), surfaces[1].Pixel(x, 0)) << alpha << " at " << x;
  }
}

// An opaque bitmap drawn over the whole of a view's buffer drawn again needs
// no clearing first, scaled or not; every other bitmap draw does. Either way
// the buffer ends as a cleared one would.
TEST_F(BmpDrawTest, ABufferDrawnAgainWithABitmapEndsAsACleared) {
  Bmp opaque(8, 8, true), straight(8, 8, false);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // The largest value is 7 × 32 + 7 × 3 = 245, so no level wraps.
      const auto level = static_cast<std::uint8_t>(x * 32 + y * 3);
      opaque.SetPixel(x, y, level, static_cast<std::uint8_t>(255 - level), 90, 255);
      // Alpha runs from 0 in the first column to 252 in the last, so this bitmap is nowhere fully
      // opaque and an earlier picture would show through it.
      straight.SetPixel(x, y, level, 40, static_cast<std::uint8_t>(y * 30), static_cast<std::uint8_t>(x * 36));
    }
  }
  struct Case {
    const char* what;
    Bmp* bitmap;
    Rect from, to;
    float alpha;
  };
  // Covering the buffer is what counts. A shift by 1 leaves column 0 bare, a shift by -0.5 ends at
  // 7.5 and half covers the last column, and a source starting at -2 has no pixels for its first
  // two columns. Half alpha lets the old picture through even at full cover.
  const Case cases[] = {
      {"opaque, pixel for pixel", &opaque, {0, 0, 8, 8}, {0, 0, 8, 8}, 1},
      {"opaque, one pixel to the right", &opaque, {0, 0, 8, 8}, {1, 0, 8, 8}, 1},
      {"opaque, at a fractional place", &opaque, {0, 0, 8, 8}, {-0.5f, 0, 8, 8}, 1},
      {"opaque, scaled beyond the buffer", &opaque, {0, 0, 8, 8}, {-1, -1, 10, 10}, 1},
      {"opaque, half of it stretched over the buffer", &opaque, {0, 0, 4, 8}, {0, 0, 8, 8}, 1},
      {"opaque, from a rectangle reaching beyond it", &opaque, {-2, 0, 8, 8}, {0, 0, 8, 8}, 1},
      {"opaque, at half alpha", &opaque, {0, 0, 8, 8}, {0, 0, 8, 8}, 0.5f},
      {"straight, pixel for pixel", &straight, {0, 0, 8, 8}, {0, 0, 8, 8}, 1},
  };
  for (const Case& c : cases) {
    const Grandel::testing::DrawnAgain drawn = Grandel::testing::DrawAgain(8, 8, [&](Grandel::DrawingContext& context) {
      context.SetAlpha(c.alpha);
      c.bitmap->Draw(context, c.from, c.to);
    });
    // The same drawing is compared over an earlier picture and on a cleared surface, so any
    // leftover pixel makes the two differ.
    EXPECT_EQ(drawn.overEarlierPicture, drawn.onClearedSurface) << c.what;
  }
}

}  // namespace
