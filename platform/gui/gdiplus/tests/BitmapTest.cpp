// Bitmaps over memory and from PNG files, drawn by pixels.

#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/gui/gdiplus/CallLog.h"
#include "platform/gui/gdiplus/tests/GdiplusTesting.h"

namespace Gdiplus {
namespace {

using testing::Alpha;
using testing::Blue;
using testing::Canvas;
using testing::Green;
using testing::Red;
using testing::Session;

// Writes straight into the caller's memory without telling the bitmap over it. Rows follow each
// other without padding: with a width of 3, pixel (2, 1) is element 5.
void PutPixel(std::vector<std::uint32_t>& pixels, int width, int x, int y, std::uint32_t argb) {
  pixels[static_cast<std::size_t>(y * width + x)] = argb;
}

TEST(GdiplusStartupTest, ObjectsAreMadeWhileAnyStartupLasts) {
  GdiplusStartupInput input;
  ULONG_PTR first = 0;
  ULONG_PTR second = 0;
  ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Ok);
  ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Ok);
  // One of two startups is still counted after this, so the path below can be made.
  GdiplusShutdown(first);
  GpPath* path = nullptr;
  EXPECT_EQ(GdipCreatePath(FillModeWinding, &path), Ok);
  GdipDeletePath(path);
  GdiplusShutdown(second);
  // The variable still holds the deleted path's address, so the null expected next shows that the
  // refused call cleared it.
  EXPECT_EQ(GdipCreatePath(FillModeWinding, &path), GdiplusNotInitialized);
  EXPECT_EQ(path, nullptr);
  GdiplusStartupInput wrongVersion;
  wrongVersion.GdiplusVersion = 2;
  // The version is refused before anything is counted, so no shutdown has to follow.
  EXPECT_EQ(GdiplusStartup(&first, &wrongVersion, nullptr), UnsupportedGdiplusVersion);
}

TEST(GdiplusBitmapTest, OpaquePixelsOfTheCallerShowTheirWritesAtTheNextDraw) {
  Session session;
  constexpr int kWidth = 3;
  // The bitmap reads this memory at later draws, so the vector must not be resized or destroyed
  // before the bitmap is disposed of.
  std::vector<std::uint32_t> pixels(kWidth * 2, 0);
  // The alpha byte of opaque pixels means nothing.
  PutPixel(pixels, kWidth, 2, 1, 0x00102030);
  GpBitmap* source = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(kWidth, 2, kWidth * 4, PixelFormat32bppRGB,
                                      reinterpret_cast<BYTE*>(pixels.data()), &source),
            Ok);
  Canvas canvas(kWidth, 2);
  ASSERT_EQ(GdipDrawImageRect(canvas.graphics(), source, 0, 0, kWidth, 2), Ok);
  // Stored with alpha 0, yet drawn and read back as fully opaque.
  EXPECT_EQ(canvas.Pixel(2, 1), 0xFF102030u);
  PutPixel(pixels, kWidth, 0, 0, 0x00405060);
  // No call announced the write just made. A bitmap that had copied the pixels when it was created
  // would still draw black at (0, 0).
  ASSERT_EQ(GdipDrawImageRect(canvas.graphics(), source, 0, 0, kWidth, 2), Ok);
  EXPECT_EQ(canvas.Pixel(0, 0), 0xFF405060u);
  GdipDisposeImage(source);
}

// The offset mode moves where pixel centres are taken to lie. A copy at the image's own size must
// not turn that into a shifted or blurred edge.
TEST(GdiplusBitmapTest, AnImageCopiedOneToOneCoversExactlyItsPixelsInEveryOffsetMode) {
  Session session;
  std::vector<std::uint32_t> pixels(4, 0xFF00FF00);
  GpBitmap* source = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 8, PixelFormat32bppRGB, reinterpret_cast<BYTE*>(pixels.data()), &source),
            Ok);
  for (const PixelOffsetMode mode : {PixelOffsetModeDefault, PixelOffsetModeNone, PixelOffsetModeHalf}) {
    // A fresh canvas for each mode, so that a correct result of the mode before cannot hide a
    // miss.
    Canvas canvas(4, 4, PixelFormat32bppRGB);
    canvas.Fill(0xFFFFFFFF, 0, 0, 4, 4);
    ASSERT_EQ(GdipSetPixelOffsetMode(canvas.graphics(), mode), Ok);
    ASSERT_EQ(GdipDrawImageRect(canvas.graphics(), source, 1, 1, 2, 2), Ok);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        // Drawn at (1, 1) with a size of 2 by 2, the image covers columns and rows 1 and 2. The
        // white around it shows any spill, and a half-covered edge would give a mixed colour.
        const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
        EXPECT_EQ(canvas.Pixel(x, y), inside ? 0xFF00FF00u : 0xFFFFFFFFu) << "mode " << mode << " at " << x << "," << y;
      }
    }
  }
  GdipDisposeImage(source);
}

TEST(GdiplusBitmapTest, StraightAlphaPixelsAreBlendedWhenDrawnAndReadAgainEachTime) {
  Session session;
  // Both pixels start fully transparent; the second stays so for the first draw.
  std::vector<std::uint32_t> pixels(2, 0);
  PutPixel(pixels, 2, 0, 0, 0x80FF0000);  // half-transparent red
  GpBitmap* source = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 1, 8, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pixels.data()), &source),
            Ok);
  Canvas canvas(2, 1, PixelFormat32bppRGB);
  canvas.Fill(0xFF0000FF, 0, 0, 2, 1);
  ASSERT_EQ(GdipDrawImageRect(canvas.graphics(), source, 0, 0, 2, 1), Ok);
  // Alpha 0x80 is 128 of 255: red gives 255 * 128 / 255 = 128, and the blue below keeps 255 * 127
  // / 255 = 127. The tolerance of 1 leaves room for rounding.
  const ARGB blended = canvas.Pixel(0, 0);
  EXPECT_NEAR(Red(blended), 128, 1);
  EXPECT_NEAR(Blue(blended), 127, 1);
  EXPECT_EQ(canvas.Pixel(1, 0), 0xFF0000FFu) << "a transparent pixel leaves the target alone";
  ARGB stored = 0;
  // Drawing needs the colours multiplied by alpha. This shows that the result is not written back
  // into the caller's memory.
  ASSERT_EQ(GdipBitmapGetPixel(source, 0, 0, &stored), Ok);
  EXPECT_EQ(stored, 0x80FF0000u) << "the caller's pixels stay straight";

  PutPixel(pixels, 2, 1, 0, 0xFF00FF00);
  // This pixel was transparent at the first draw, so a converted copy kept from then would leave
  // the target blue.
  ASSERT_EQ(GdipDrawImageRect(canvas.graphics(), source, 0, 0, 2, 1), Ok);
  EXPECT_EQ(canvas.Pixel(1, 0), 0xFF00FF00u);
  // Cleared again, the pixel leaves the target alone once more.
  PutPixel(pixels, 2, 1, 0, 0x0000FF00);
  // The write above sets alpha to 0 but leaves green in the colour bytes, so green would leak in
  // if they were not scaled by alpha. The fill removes the green of the draw before, which would
  // look the same as a leak.
  canvas.Fill(0xFF0000FF, 0, 0, 2, 1);
  ASSERT_EQ(GdipDrawImageRect(canvas.graphics(), source, 0, 0, 2, 1), Ok);
  EXPECT_EQ(canvas.Pixel(1, 0), 0xFF0000FFu);
  GdipDisposeImage(source);
}

// Every alpha with a few colours, straight, and the same premultiplied as
// the renderer rounds it.
struct PixelPair {
  // The same index in both vectors means the same pixel.
  std::vector<std::uint32_t> straight, premultiplied;
};

PixelPair EveryAlpha() {
  // Small and large channel values bring out rounding. A channel of 1 becomes 0 up to alpha 127,
  // since (127 + 127) / 255 is 0, and 1 from alpha 128 on.
  const std::uint32_t colours[] = {0xFFFFFF, 0x00FF00, 0x804020, 0x010203, 0xFE7F01};
  PixelPair pair;
  for (const std::uint32_t colour : colours) {
    for (std::uint32_t alpha = 0; alpha < 256; ++alpha) {
      std::uint32_t scaled = alpha << 24;
      // Adding 127 before dividing by 255 rounds to the nearest value: 128 at alpha 128 gives
      // 16511 / 255 = 64. The division binds tighter than the shift, so the finished channel is
      // what moves into place.
      for (const int shift : {0, 8, 16}) scaled |= (((colour >> shift) & 0xFF) * alpha + 127) / 255 << shift;
      pair.straight.push_back(alpha << 24 | colour);
      pair.premultiplied.push_back(scaled);
    }
  }
  return pair;
}

// The straight bitmap sets the standard and the premultiplied one has to match it exactly, with no
// tolerance, at three strengths of an added alpha scale.
TEST(GdiplusBitmapTest, PremultipliedPixelsOfTheCallerDrawAsTheStraightOnesTheyStandFor) {
  Session session;
  PixelPair pixels = EveryAlpha();
  const INT width = 256;
  // Five colours with 256 alphas each make 5 rows: a column is an alpha and a row is a colour.
  const INT height = static_cast<INT>(pixels.straight.size()) / width;
  GpBitmap* straight = nullptr;
  GpBitmap* premultiplied = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppARGB,
                                      reinterpret_cast<BYTE*>(pixels.straight.data()), &straight),
            Ok);
  ASSERT_EQ(GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppPARGB,
                                      reinterpret_cast<BYTE*>(pixels.premultiplied.data()), &premultiplied),
            Ok);
  GpImageAttributes* attributes = nullptr;
  ASSERT_EQ(GdipCreateImageAttributes(&attributes), Ok);
  // Full strength, half, and almost nothing, where even an opaque pixel keeps an alpha below 3 and
  // a difference in rounding would show most.
  for (const REAL alpha : {1.0f, 0.5f, 0.01f}) {
    ColorMatrix matrix{};
    // The identity leaves the colours alone; the fourth diagonal entry, set next, scales alpha.
    for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1;
    matrix.m[3][3] = alpha;
    // The attributes object is used again in each round, the new matrix taking the place of the
    // last.
    ASSERT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, &matrix, nullptr,
                                                ColorMatrixFlagsDefault),
              Ok);
    Canvas before(width, height, PixelFormat32bppRGB);
    Canvas after(width, height, PixelFormat32bppRGB);
    // Both canvases get the same opaque background, so a difference can come only from the
    // sources.
    for (const Canvas* canvas : {&before, &after}) canvas->Fill(0xFF3060C0, 0, 0, width, height);
    ASSERT_EQ(GdipDrawImageRectRect(before.graphics(), straight, 0, 0, width, height, 0, 0, width, height, UnitPixel,
                                    attributes, nullptr, nullptr),
              Ok);
    ASSERT_EQ(GdipDrawImageRectRect(after.graphics(), premultiplied, 0, 0, width, height, 0, 0, width, height,
                                    UnitPixel, attributes, nullptr, nullptr),
              Ok);
    for (INT y = 0; y < height; ++y) {
      for (INT x = 0; x < width; ++x) {
        // An assertion rather than an expectation: the first mismatch ends the test instead of
        // reporting up to 1280 pixels a round.
        ASSERT_EQ(after.Pixel(x, y), before.Pixel(x, y)) << "alpha " << alpha << " at " << x << "," << y;
      }
    }
  }
  GdipDisposeImageAttributes(attributes);
  GdipDisposeImage(straight);
  GdipDisposeImage(premultiplied);
}

TEST(GdiplusBitmapTest, PremultipliedPixelsOfTheCallerShowTheirWritesAtTheNextDrawAndReadBackStraight) {
  Session session;
  // All zero is a clear pixel in premultiplied form as well.
  std::vector<std::uint32_t> pixels(2, 0);
  GpBitmap* source = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 1, 8, PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(pixels.data()), &source),
            Ok);
  Canvas canvas(2, 1, PixelFormat32bppRGB);
  canvas.Fill(0xFF0000FF, 0, 0, 2, 1);
  ASSERT_EQ(GdipDrawImageRect(canvas.graphics(), source, 0, 0, 2, 1), Ok);
  EXPECT_EQ(canvas.Pixel(0, 0), 0xFF0000FFu) << "a clear pixel leaves the target alone";
  PutPixel(pixels, 2, 0, 0, 0x80800000);  // half-transparent red, premultiplied
  PutPixel(pixels, 2, 1, 0, 0xFF00FF00);
  // The first draw saw clear pixels, so both results below depend on the memory being read again.
  ASSERT_EQ(GdipDrawImageRect(canvas.graphics(), source, 0, 0, 2, 1), Ok);
  // The stored red of 128 is already scaled and is added as it is to what remains of the blue.
  // Scaling it a second time would give about 64.
  EXPECT_NEAR(Red(canvas.Pixel(0, 0)), 128, 1);
  EXPECT_NEAR(Blue(canvas.Pixel(0, 0)), 127, 1);
  EXPECT_EQ(canvas.Pixel(1, 0), 0xFF00FF00u);
  ARGB stored = 0;
  ASSERT_EQ(GdipBitmapGetPixel(source, 0, 0, &stored), Ok);
  // Reading divides by alpha again: 128 * 255 / 128 = 255, so the stored 0x80800000 comes back
  // with full red.
  EXPECT_EQ(stored, 0x80FF0000u) << "read back as straight alpha";
  GdipDisposeImage(source);

  // Made without pixels, the bitmap is a surface of its own to draw on.
  Canvas own(1, 1, PixelFormat32bppPARGB);
  own.Fill(0x80FF0000, 0, 0, 1, 1);
  // The colour goes in and comes out straight, although the format holds it premultiplied.
  EXPECT_EQ(own.Pixel(0, 0), 0x80FF0000u);
}

// A draw brings up to date only the straight pixels it reads, wherever the
// caller wrote since: a part drawn one to one, and a part scaled, which also
// reads the pixel beside it.
TEST(GdiplusBitmapTest, APartDrawnShowsItsStraightPixelsAsTheyAreNow) {
  Session session;
  constexpr int kSide = 8;
  std::vector<std::uint32_t> pixels(kSide * kSide, 0);
  GpBitmap* source = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(kSide, kSide, kSide * 4, PixelFormat32bppARGB,
                                      reinterpret_cast<BYTE*>(pixels.data()), &source),
            Ok);
  Canvas canvas(kSide, kSide, PixelFormat32bppRGB);
  // Drawing the whole image first means every pixel has been read once, so the draws below must
  // notice what changed since.
  ASSERT_EQ(GdipDrawImageRect(canvas.graphics(), source, 0, 0, kSide, kSide), Ok);
  PutPixel(pixels, kSide, 5, 6, 0xFFFF0000);
  // The part spans columns and rows 4 to 7 in both source and target, so the red pixel at (5, 6)
  // stays in its place.
  ASSERT_EQ(GdipDrawImageRectRect(canvas.graphics(), source, 4, 4, 4, 4, 4, 4, 4, 4, UnitPixel, nullptr, nullptr,
                                  nullptr),
            Ok);
  EXPECT_EQ(canvas.Pixel(5, 6), 0xFFFF0000u);
  // A transparent source pixel over the untouched canvas, which reads as opaque black.
  EXPECT_EQ(canvas.Pixel(4, 4), 0xFF000000u);

  // Scaled up twice from the 2 x 2 pixels at (1, 1): the pixel at (3, 2)
  // beside them shades the right edge.
  PutPixel(pixels, kSide, 1, 1, 0xFF0000FF);
  PutPixel(pixels, kSide, 3, 2, 0xFF00FF00);
  // Clears what the earlier draws left, so the colours checked below come from the scaled draw.
  canvas.Fill(0xFF000000, 0, 0, kSide, kSide);
  ASSERT_EQ(GdipDrawImageRectRect(canvas.graphics(), source, 0, 0, 4, 4, 1, 1, 2, 2, UnitPixel, nullptr, nullptr,
                                  nullptr),
            Ok);
  // The target's first pixel falls inside source pixel (1, 1), whose blue outweighs its
  // transparent neighbours.
  EXPECT_GT(Blue(canvas.Pixel(0, 0)), 128);
  // By pixel centres, target column 3 lies at 1 + 3.5 / 2 = 2.75 in the source. That is past the
  // centre of column 2 at 2.5, so some of column 3 is mixed in although it is outside the source
  // rectangle.
  EXPECT_GT(Green(canvas.Pixel(3, 2)), 0);
  GdipDisposeImage(source);
}

TEST(GdiplusBitmapTest, BadSizesFormatsAndStridesGiveNoBitmap) {
  Session session;
  // Enough memory for the 2 by 2 cases; the cases with bad sizes pass no memory at all.
  std::vector<std::uint32_t> pixels(4);
  auto* scan0 = reinterpret_cast<BYTE*>(pixels.data());
  struct Case {
    INT width, height, stride;
    PixelFormat format;
    BYTE* scan0;
    Status status;
  };
  const Case cases[] = {
      {0, 1, 0, PixelFormat32bppRGB, nullptr, InvalidParameter},
      {1, -1, 0, PixelFormat32bppRGB, nullptr, InvalidParameter},
      {2, 2, 4, PixelFormat32bppRGB, scan0, InvalidParameter},   // stride shorter than a row
      {2, 2, 9, PixelFormat32bppARGB, scan0, InvalidParameter},  // stride not whole pixels
      {2, 2, 8, 0x21808, scan0, NotImplemented},                 // a format the program never uses
  };
  for (const Case& c : cases) {
    // Starts as a pointer that is not null, so the null expected below must have been written by
    // the failing call. It is never followed.
    GpBitmap* bitmap = reinterpret_cast<GpBitmap*>(1);
    EXPECT_EQ(GdipCreateBitmapFromScan0(c.width, c.height, c.stride, c.format, c.scan0, &bitmap), c.status);
    EXPECT_EQ(bitmap, nullptr);
  }
}

class GdiplusPngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs at the same time from sharing or deleting each
    // other's files.
    folder_ =
        std::filesystem::temp_directory_path() / ("gdiplus-png-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A 4 by 2 PNG: opaque green on the left half, transparent on the right.
  std::u16string WritePng(const std::string& name) {
    // A new Cairo image surface is fully transparent, so the right half needs no drawing.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 2);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_rectangle(cr, 0, 0, 2, 2);
    cairo_fill(cr);
    cairo_destroy(cr);
    const std::filesystem::path file = folder_ / name;
    // An expectation, not an assertion, since a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    return Wide(file);
  }

  // Turns each byte into one UTF-16 unit, so the path has to be plain ASCII.
  static std::u16string Wide(const std::filesystem::path& file) {
    const std::string text = file.string();
    return std::u16string(text.begin(), text.end());
  }

  Session session_;
  std::filesystem::path folder_;
};

TEST_F(GdiplusPngTest, LoadsSizesAndDrawsAPng) {
  const std::u16string file = WritePng("green.png");
  GpImage* image = nullptr;
  // Calls made earlier in the process would otherwise add to the single one expected below.
  ResetCallCounts();
  ASSERT_EQ(GdipLoadImageFromFile(file.c_str(), &image), Ok);
  EXPECT_EQ(CallCount("GdipLoadImageFromFile"), 1);
  UINT width = 0;
  UINT height = 0;
  EXPECT_EQ(GdipGetImageWidth(image, &width), Ok);
  EXPECT_EQ(GdipGetImageHeight(image, &height), Ok);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(height, 2u);
  Canvas canvas(6, 2, PixelFormat32bppRGB);
  canvas.Fill(0xFFFFFFFF, 0, 0, 6, 2);
  // Drawn one column in, the green half lands on columns 1 and 2 and the transparent half on 3 and
  // 4.
  ASSERT_EQ(GdipDrawImageRect(canvas.graphics(), image, 1, 0, 4, 2), Ok);
  EXPECT_EQ(canvas.Pixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(canvas.Pixel(1, 1), 0xFF00FF00u);
  EXPECT_EQ(canvas.Pixel(2, 0), 0xFF00FF00u);
  // The file's alpha survives loading: without it this pixel would be black or green instead of
  // the white beneath.
  EXPECT_EQ(canvas.Pixel(3, 0), 0xFFFFFFFFu);
  GdipDisposeImage(image);
}

TEST_F(GdiplusPngTest, AMissingOrUndecodableFileGivesANullImage) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is loaded.
  std::ofstream(folder_ / "broken.png") << "not a picture";
  const std::u16string missing = Wide(folder_ / "missing.png");
  const std::u16string broken = Wide(folder_ / "broken.png");
  GpImage* image = nullptr;
  EXPECT_EQ(GdipLoadImageFromFile(missing.c_str(), &image), FileNotFound);
  EXPECT_EQ(image, nullptr);
  // Which error an undecodable file gives is left open; what matters is that it fails and yields
  // no image.
  EXPECT_NE(GdipLoadImageFromFile(broken.c_str(), &image), Ok);
  EXPECT_EQ(image, nullptr);
  Canvas canvas(1, 1);
  // A failed load leaves a null image, and drawing it is refused with a status, so a caller that
  // missed the failure does not crash.
  EXPECT_EQ(GdipDrawImageRect(canvas.graphics(), image, 0, 0, 1, 1), InvalidParameter);
}

TEST_F(GdiplusPngTest, AColourMatrixScalesAlphaAndASourceRectangleIsScaled) {
  const std::u16string file = WritePng("green.png");
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(file.c_str(), &image), Ok);
  GpImageAttributes* attributes = nullptr;
  ASSERT_EQ(GdipCreateImageAttributes(&attributes), Ok);
  ColorMatrix matrix{};
  // As above, an identity matrix with the alpha entry halved on the next line.
  for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1;
  matrix.m[3][3] = 0.5f;
  ASSERT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, &matrix, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  Canvas canvas(8, 4, PixelFormat32bppRGB);
  // The first green column, stretched to four columns.
  ASSERT_EQ(
      GdipDrawImageRectRect(canvas.graphics(), image, 0, 0, 4, 4, 0, 0, 1, 2, UnitPixel, attributes, nullptr, nullptr),
      Ok);
  // Opaque green at half alpha over black gives 255 * 0.5, about 128. Columns 0 and 3 are held to
  // the same value as the middle, so the stretched edges may not fade.
  for (int x = 0; x < 4; ++x) {
    EXPECT_NEAR(Green(canvas.Pixel(x, 2)), 128, 1) << x;
    EXPECT_EQ(Red(canvas.Pixel(x, 2)), 0) << x;
  }
  // The destination ends before column 4, so this pixel keeps the canvas's black.
  EXPECT_EQ(canvas.Pixel(5, 2), 0xFF000000u) << "nothing beyond the destination";

  // A copy of the accepted matrix, so the one entry changed next is the sole reason for the
  // refusal.
  ColorMatrix other = matrix;
  other.m[0][1] = 1;  // red into green: not a plain alpha scale
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, &other, nullptr,
                                              ColorMatrixFlagsDefault),
            NotImplemented);
  GdipDisposeImageAttributes(attributes);
  GdipDisposeImage(image);
}

}  // namespace
}  // namespace Gdiplus
